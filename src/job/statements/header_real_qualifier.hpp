// The real value of a qualifier on a header line of a relationship-matrix
// file ("!LDET 123.45"), blanked out of the line once read.
// Holds MI_DPOPTN.
#pragma once

#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// `forms` holds the qualifier in two forms of `k` characters back to back
// ("!LDE!lde"); with both in the line the earlier one counts.  Neither in
// the line: returns 0 and leaves it alone.  Otherwise letters directly after
// the form belong to the qualifier (the "T" of "!LDET"); a "!" or "~" right
// after them means no value.  The number that follows is returned, or
// `default_value` when there is none or it is 0 or -1e-37; the qualifier and
// its number are blanked.  A field that is not a number is MI_ININTR's
// terminating error (recorded here when the field cannot begin a number); the
// default is then returned and the line unchanged.
wp MI_DPOPTN(ERROR_HANDLER& eh, std::string& line, std::string_view forms, i8 k, wp default_value);

}  // namespace miv
