// Free-format transfers on units: the free-format text layer
// (core/text/free_format.hpp) joined to the lines of a formatted unit.
#pragma once

#include <initializer_list>
#include <span>

#include "core/base/kinds.hpp"
#include "core/text/format_io.hpp"

namespace miv {

// A value that does not suit its item in a free-format read.
inline constexpr i8 IOERR_BAD_VALUE = 5020;

// One free-format write of the items as one line of the unit (see
// free_format_line); with advance false the line stays open for the next
// write.  A write of no items ends an open line or writes an empty one.
// Returns the unit's status.
i8 UNIT_WRITE_FREE(i4 unit, std::span<const FORMAT_VALUE> items, bool advance = true);
inline i8 UNIT_WRITE_FREE(i4 unit, std::initializer_list<FORMAT_VALUE> items, bool advance = true) {
  return UNIT_WRITE_FREE(unit, std::span<const FORMAT_VALUE>(items.begin(), items.size()), advance);
}

// One free-format read of the targets from the unit: it starts with the rest
// of a line a non-advancing read left, else with the next line, takes as many
// lines as it needs and leaves the unit after its last line.  Returns 0;
// IOSTAT_END when the file ends first; IOERR_BAD_VALUE when a value does not
// suit its item (failed_item, 1-based, names it); or the unit's error status.
i8 UNIT_READ_FREE(i4 unit, std::span<const READ_TARGET> targets, i8* failed_item = nullptr);
inline i8 UNIT_READ_FREE(i4 unit, std::initializer_list<READ_TARGET> targets) {
  return UNIT_READ_FREE(unit, std::span<const READ_TARGET>(targets.begin(), targets.size()));
}

// The lines of a unit as a line source; *iostat (when given) receives the
// status of the last read.
LINE_SOURCE UNIT_LINE_SOURCE(i4 unit, i8* iostat = nullptr);

}  // namespace miv
