// Formatted transfers on units: an edit-descriptor format (core/text/edit_format.hpp)
// joined to the lines of a formatted unit, as a listing routine writes
//   WRITE (unit, '(I4,1X,A52,F10.4)') i, bar, total
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/format_io.hpp"

namespace miv {

// A format that cannot be used (see EDIT_FORMAT::error) or that does not suit
// a value's type.
inline constexpr i8 IOERR_BAD_FORMAT = 5021;

// One formatted write of the values: every line the format makes is written
// to the unit; with advance false the last one stays open for the next write.
// Returns 0, IOERR_BAD_FORMAT (no line is written then) or the unit's error
// status.
i8 UNIT_WRITE_FORMATTED(i4 unit, const EDIT_FORMAT& format, std::span<const FORMAT_VALUE> values,
                        bool advance = true);
inline i8 UNIT_WRITE_FORMATTED(i4 unit, const EDIT_FORMAT& format, std::initializer_list<FORMAT_VALUE> values,
                               bool advance = true) {
  return UNIT_WRITE_FORMATTED(unit, format, std::span<const FORMAT_VALUE>(values.begin(), values.size()), advance);
}

// The same with the format given as text, parsed for this write.
inline i8 UNIT_WRITE_FORMATTED(i4 unit, std::string_view format, std::initializer_list<FORMAT_VALUE> values,
                               bool advance = true) {
  return UNIT_WRITE_FORMATTED(unit, EDIT_FORMAT(format), std::span<const FORMAT_VALUE>(values.begin(), values.size()),
                              advance);
}

}  // namespace miv
