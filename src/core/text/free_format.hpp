// Free format: writing a list of values without a format, and reading values
// separated by blanks, commas or line ends.
//
// A free-format write starts with one blank and writes each item after a
// blank, except that a text directly after another text follows it with
// nothing between.  Texts are written unchanged; T or F for logicals;
// integers right-aligned in 11 characters (4-byte) or 20 (8-byte); 64-bit
// reals with 17 significant digits in 25 characters and 32-bit reals with 9
// in 16, in fixed point for magnitudes from 0.1 below 10 to the power of the
// digits (followed by 5 or 4 blanks) and as d.ddd...E+xxx otherwise.  So
// " ab           1 c   2.5000000000000000      d T e" is the write of "a",
// "b", 1, "c", 2.5, "d", true and "e".  A write of nothing ends the line.
//
// A free-format read starts on a new line, takes values separated by blanks,
// tabs, commas or line ends from as many lines as it needs, and leaves the rest
// of its last line unread.  Two commas in a row (or a comma first) leave an
// item unchanged; r*value stands for r equal values and r* for r items left
// unchanged; "/" ends the read and leaves the remaining items unchanged.  Texts
// may be quoted with ' or " (a doubled quote stands for one, and a quoted text
// may go on over a line end); unquoted texts end at a blank, comma or "/".
// Logicals are T or F, optionally after a point, followed by anything
// (".true.", "t", "False").  Integers are an optional sign and digits;
// reals also take a point, an exponent (E, D or a bare sign), NaN and Inf.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/text/format_io.hpp"

namespace miv {

// Appends the free-format text of the items to `line` (a new line starts as
// the empty text).
void append_free_format(std::string& line, std::span<const FORMAT_VALUE> items);

// The line written by one free-format write of the items ("" for none).
std::string free_format_line(std::span<const FORMAT_VALUE> items);
inline std::string free_format_line(std::initializer_list<FORMAT_VALUE> items) {
  return free_format_line(std::span<const FORMAT_VALUE>(items.begin(), items.size()));
}

// One free-format write onto a record that may hold an open line: the items
// continue that line; with `advance` the line is then passed to `sink`,
// otherwise it stays open.  A write of no items with `advance` ends the open
// line, or writes an empty line when none is open.
void free_format_write(std::span<const FORMAT_VALUE> items, OUTPUT_RECORD& record, const LINE_SINK& sink,
                       bool advance = true);

// One free-format read of the targets from `source` (or first from `current`,
// the unread rest of a line, when given).  Returns IO_OK; IO_END when the
// input ends before every target has a value (the targets read so far keep
// their values); IO_BAD_VALUE or IO_OVERFLOW when a value does not suit its
// target, with `failed_item` (1-based) naming it.  A read of no targets passes
// over one line.
i4 free_format_read(const LINE_SOURCE& source, std::span<const READ_TARGET> targets,
                    std::optional<std::string_view> current = std::nullopt, i8* failed_item = nullptr);
inline i4 free_format_read(const LINE_SOURCE& source, std::initializer_list<READ_TARGET> targets) {
  return free_format_read(source, std::span<const READ_TARGET>(targets.begin(), targets.size()));
}

// A free-format read from the one line `text`.
i4 free_format_read_text(std::string_view text, std::span<const READ_TARGET> targets, i8* failed_item = nullptr);
inline i4 free_format_read_text(std::string_view text, std::initializer_list<READ_TARGET> targets) {
  return free_format_read_text(text, std::span<const READ_TARGET>(targets.begin(), targets.size()));
}

}  // namespace miv
