// VCC constraint statements: linear relations between variance parameters
// given by their numbers.
#pragma once

#include <string>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "model/variance_parameter_state.hpp"

namespace miv {

// Reads one statement (followed by 20 blanks) and applies it to the
// parameter links and values; `status` 1 when it cannot be read.  Not
// available in this build: records the terminating "AIVCC is not available
// in this build".
void AIVCC(ERROR_HANDLER& eh, std::string& statement, i8& vcc_offset, VARIANCE_PARAMETER_STATE& s, i4& status);

}  // namespace miv
