// Date and time fields of data files.  A date becomes a day number of the
// 1900 system (1 January 1900 is day 1, and 1900 counts as a leap year, so
// 1 March 1900 is day 61 and 1 January 2000 day 36526); a time of day becomes
// seconds after midnight.
// Holds PARSE_DATE_TIME.
#pragma once

#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The field is the text up to its first blank.  The separator is "/" when the
// field holds one, else ":" (a time), else "-"; the field must hold exactly
// the form a<sep>b<sep>c with non-empty parts.  The middle part of a date may
// be a month name (Jan ... Dec, case as shown).  Dates are read day first,
// or year first when the first part is at least 32 and the last below 32;
// field code -3 reads them month first.  Two-digit years: 0 to 32 are in the
// 2000s, 33 to 199 in the 1900s.  Each date records the Notice of the order
// used (once per order and separator); an invalid date records the Warning
// "Invalid DATE string <field> " and gives MISSING_VALUE; a time out of range
// records "Invalid TIME string <field> " and gives its seconds all the same.
wp PARSE_DATE_TIME(ERROR_HANDLER& eh, std::string_view text, i8 field_code);

}  // namespace miv
