// The field reader of text files: one numeric field of a line, with the
// missing codes of data ("*", ".", "NA", "na", an empty field between two
// commas, minus zero) and lines continued behind a trailing comma.
// Holds ININTR.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/statements/line_reader.hpp"

namespace miv {

// Where the field is read: exactly one of `line` and `state`.  With `state`
// the field is read from its current_line, and a line continued behind a
// trailing comma is read through GTLINE from the state's job_unit, under the
// name `file_name` (required with `state`).
struct ININTR_SOURCE {
  std::string* line = nullptr;
  GTLINE_DATA* state = nullptr;
  std::optional<std::string_view> file_name;
};

// Reads the field at `position` (0 means 1; one comma there is stepped over)
// into `value` (MISSING_VALUE for a missing or unreadable field) and
// `whole_value` (its truncation toward zero, 0 when no number was read).
// The position is left:
//   * on the blank or comma behind a number (a tab there made a blank), or on
//     the number's last character when another character follows it;
//   * past a missing code (see SCAN_NUMERIC_FIELD);
//   * one before a field that does not begin like a number;
//   * unchanged after a number text that does not convert, recorded as the
//     error "Unable to parse value at " + the 11 characters from its start
//     (not terminating).
// A comma with only blanks behind it asks for a continuation line: the next
// line of the state's reader becomes its current_line and the field is sought
// there from column 1 (a continuation line that begins with "NA", "na", "*"
// or "." before a separator gives a missing value, the position on that
// separator).  No continuation line is the error "Failed to read continuation
// line" (not terminating), with the position 1.  A continuation read that
// terminates the handler returns at once.
//
// Internal errors (terminating): no source ("was expecting either line or gd
// to be present"), a state without a file name ("was expecting binfle to be
// present if gd is present"), a trailing comma on a given line ("was not
// expecting a continuation line").
void ININTR(ERROR_HANDLER& eh, bool echo, i8& position, i8& whole_value, wp& value, const ININTR_SOURCE& source);

}  // namespace miv
