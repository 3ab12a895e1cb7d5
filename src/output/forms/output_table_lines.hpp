// The line under construction while a table is printed, shared by the
// pretty printer and the plain layout.  Cells go through the engine's
// edit-descriptor formatter onto the open line; separators and labels are
// appended as they stand.  A finished line goes to the output unit as one
// write; a format that ends lines by itself ("/") hands each finished line on
// as it comes.
#pragma once

#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/format_io.hpp"

namespace miv {

class OTT_LINE_WRITER {
 public:
  explicit OTT_LINE_WRITER(i4 unit) : unit_(unit), sink_([unit](std::string&& line) { UNIT_WRITE(unit, line); }) {}
  OTT_LINE_WRITER(const OTT_LINE_WRITER&) = delete;
  OTT_LINE_WRITER& operator=(const OTT_LINE_WRITER&) = delete;

  // Appends the text at the current position (blanks left pending by
  // positioning are written first).
  void text(std::string_view s) {
    place();
    rec_.text.append(s);
    rec_.position = rec_.text.size();
  }
  void blanks(std::size_t n) { text(std::string(n, ' ')); }

  // One value through a format, the line left open.  A format that cannot
  // be used writes nothing.
  i4 value(const EDIT_FORMAT& format, const FORMAT_VALUE& v) {
    return format.write(std::span<const FORMAT_VALUE>(&v, 1), rec_, sink_, false);
  }
  // All the values through a format, the line ended afterwards.
  i4 values_line(const EDIT_FORMAT& format, std::span<const FORMAT_VALUE> vs) {
    const i4 st = format.write(vs, rec_, sink_, true);
    if (st != IO_OK) end_line();
    return st;
  }

  // Ends the current line (an empty line when nothing was written on it).
  void end_line() {
    UNIT_WRITE(unit_, rec_.text);
    rec_.clear();
  }
  // Hands what the line holds to the unit and leaves the unit's line open.
  void leave_open() {
    place();
    if (!rec_.text.empty()) UNIT_WRITE(unit_, rec_.text, false);
    rec_.clear();
  }

 private:
  void place() {
    if (rec_.position > rec_.text.size()) rec_.text.append(rec_.position - rec_.text.size(), ' ');
  }

  i4 unit_;
  LINE_SINK sink_;
  OUTPUT_RECORD rec_;
};

struct OUTPUT_TABLE;

// Writes the cell of row r and column c (both from 1) onto the open line:
// the value through the column's print format, or a text through the text
// format in place of a value (a blank for a hidden missing value, "NA"
// centred in `width` for a value that is not a number, the cut-off label).
// A cell outside the table's stores writes nothing.
void ott_write_cell(OTT_LINE_WRITER& out, const OUTPUT_TABLE& table, i8 row, i8 col,
                    const EDIT_FORMAT& print_format, const EDIT_FORMAT& text_format, i4 width);

}  // namespace miv
