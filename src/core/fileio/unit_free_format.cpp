/*
 * Connects the free-format text layer to units: a write sends one line, and a read pulls lines
 * through a LINE_SOURCE that stops at any nonzero status.
 */
#include "core/fileio/unit_free_format.hpp"

#include <string>

#include "core/fileio/units.hpp"
#include "core/text/free_format.hpp"

namespace miv {

i8 UNIT_WRITE_FREE(i4 unit, std::span<const FORMAT_VALUE> items, bool advance) {
  return UNIT_WRITE(unit, free_format_line(items), advance);
}

LINE_SOURCE UNIT_LINE_SOURCE(i4 unit, i8* iostat) {
  // The callable keeps the iostat pointer, so its target must outlive the source.
  return [unit, iostat](std::string& line) {
    const i8 s = UNIT_READ_LINE(unit, line);
    if (iostat != nullptr) *iostat = s;
    return s == IOSTAT_OK;
  };
}

i8 UNIT_READ_FREE(i4 unit, std::span<const READ_TARGET> targets, i8* failed_item) {
  i8 iostat = IOSTAT_OK;
  std::optional<std::string> current;
  if (UNIT_IN_LINE(unit)) {
    std::string rest;
    iostat = UNIT_READ_LINE(unit, rest);
    if (iostat != IOSTAT_OK) return iostat;
    current = std::move(rest);
  }
  const i4 s = free_format_read(UNIT_LINE_SOURCE(unit, &iostat), targets,
                                current ? std::optional<std::string_view>(*current) : std::nullopt, failed_item);
  if (s == IO_OK) return IOSTAT_OK;
  // The reader sees a failed read as an end too; iostat tells a unit error from the real end.
  if (s == IO_END) return iostat == IOSTAT_OK ? IOSTAT_END : iostat;
  return IOERR_BAD_VALUE;
}

}  // namespace miv
