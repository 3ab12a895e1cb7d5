// Qualifier and directive names of statement lines in upper case, so that
// they can be written in either case.
// Holds UPCASE_DIRECTIVES.
#pragma once

#include <string>

#include "core/base/kinds.hpp"

namespace miv {

// Within the first min(limit, trimmed length) characters, the letters that
// directly follow each "!" become upper case, up to the first character that
// is not a letter; that character is passed over, so in "!abc!def" only abc
// changes.  Everything else stays as written.
void UPCASE_DIRECTIVES(std::string& line, i8 limit);

}  // namespace miv
