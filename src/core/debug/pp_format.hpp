// Shared by the dump routines: the lines that an edit-descriptor text writes
// for a list of values, through the engine's formatter.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/text/edit_format.hpp"
#include "core/text/format_io.hpp"

namespace miv {

// Every record the format writes, each followed by a line end.  With
// leave_open the last record gets no line end, so that the next write
// continues it; blanks that positioning left pending at its end are written
// then, as they would be before the next write's characters.  A format the
// formatter cannot use writes nothing.
std::string pp_format_lines(const EDIT_FORMAT& format, std::span<const FORMAT_VALUE> values, bool leave_open = false);
std::string pp_format_lines(std::string_view format, std::span<const FORMAT_VALUE> values, bool leave_open = false);

}  // namespace miv
