/*
 * Formats values into lines and writes them to a unit, stopping at the first write that fails;
 * lines written before it remain.
 */
#include "core/fileio/unit_formatted.hpp"

#include <string>
#include <vector>

#include "core/fileio/units.hpp"

namespace miv {

i8 UNIT_WRITE_FORMATTED(i4 unit, const EDIT_FORMAT& format, std::span<const FORMAT_VALUE> values, bool advance) {
  // The lines are made first, so that a format error writes nothing.
  std::vector<std::string> lines;
  OUTPUT_RECORD record;
  const i4 s = format.write(values, record, [&lines](std::string&& line) { lines.push_back(std::move(line)); },
                            advance);
  if (s != IO_OK) return IOERR_BAD_FORMAT;
  for (const std::string& line : lines) {
    const i8 iostat = UNIT_WRITE(unit, line);
    if (iostat != IOSTAT_OK) return iostat;
  }
  // The unfinished last line is left in record rather than in lines, and goes out without a line
  // end.
  if (!advance && !record.empty()) return UNIT_WRITE(unit, record.text, false);
  return IOSTAT_OK;
}

}  // namespace miv
