// The fixed text of the failure code of a pass: what the fitting driver
// shows as the final message of a fit that could not complete a pass.
// The fixed text of the failure code of a pass: FAILURE_CODE_TEXT
#pragma once

#include <string>

#include "core/base/kinds.hpp"

namespace miv {

// Width of a failure text: the text is left-adjusted and blank-padded.
inline constexpr std::size_t FAILURE_TEXT_WIDTH = 60;

// Overwrites `text` with the text of the code in 60 characters.  For code
// 3020 a note of three lines goes to the main listing as well, when it is
// open.
void FAILURE_CODE_TEXT(i8 code, std::string& text);

}  // namespace miv
