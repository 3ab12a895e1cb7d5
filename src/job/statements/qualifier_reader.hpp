// Qualifier values on statement lines: a "!" and a keyword, optionally
// followed by a value (!SKIP 2, !DOPART 3, a quoted file name).  The
// qualifier and its value are blanked out of the line, so that what stays can
// be read further and nothing is read twice.
// Holds MI_OPTION, READ_QUALIFIER_DIGITS.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// `qualifier` holds two forms of length q back to back ("!DI!di", "!GRO!gro");
// the first form is looked for first, then the second.  Neither present:
// returns 0 and leaves the line alone.  Otherwise the qualifier is blanked and
// the text after it scanned: a run of digits is the value (negative after a
// "-"), and without one the value is `default_value`; the scan ends before the
// next "!" or "~", after the digits, or at the 13th separator.  Letters right
// after the keyword belong to it (!DOPART for !DOP).  A quoted text goes to
// `text_out` (its length to `text_length`) when given; names after the
// qualifiers NAM, USE, CON and ..SV likewise.  The scanned part is blanked.
// q below 1: no qualifier, the scan starts after position -q.
i8 MI_OPTION(ERROR_HANDLER& eh, std::string& line, std::string_view qualifier, i8 q, i8 default_value,
             std::optional<bool> level_marker = std::nullopt, std::string* text_out = nullptr,
             i8* text_length = nullptr);

// The value of the run of digits that begins at line[at] (counted from 0),
// with `at` moved past it.  A value beyond the 8-byte range is the
// terminating error "integer too large parsing: <form> <digits>" and gives
// the largest 8-byte integer.
i8 READ_QUALIFIER_DIGITS(ERROR_HANDLER& eh, std::string_view line, std::size_t& at, std::string_view form);

}  // namespace miv
