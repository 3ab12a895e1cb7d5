// Value lists of statement lines: numbers, ranges with a step, repeats,
// divisions, weighted groups in braces, level names of a factor, and the
// name of a secondary file whose contents become the list.
// Holds REPLACE_ELLIPSIS, READ_VALUE_LIST.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/statements/line_reader.hpp"
#include "job/statements/level_numbers.hpp"

namespace miv {

// The line a list is read from (the reader state's current_line) and where
// its continuation lines come from: GTLINE on `unit`, the file `path`, with
// `kind` passed on to it.
struct VALUE_LIST_INPUT {
  GTLINE_DATA& gd;
  i4& unit;
  std::string_view path;
  bool echo = false;
  std::optional<i4> kind = std::nullopt;
};

// The factor whose level names a list may hold (0: none, only numbers) and
// its label tables; a factor without tables is an internal error.
struct VALUE_LIST_LEVELS {
  i8 factor = 0;
  const MI_LEVNUM_TABLES* tables = nullptr;
};

// Replaces every "..." of the first `length` columns of `text` by two blanks
// and a colon, so that 1...5 reads as the range 1 : 5.
void REPLACE_ELLIPSIS(std::string& text, i8 length);

// Reads one list of values into list(1 ...), starting after column
// `position` (0: at column 1) of in.gd.current_line; on return `count` values
// are set and `position` names the last column consumed.  The list's room R
// is list.size().  `list_flag` is 1 after a syntax error or when the input
// ended while a continuation line was due, else 0; the values read before a
// syntax error stay.
//
//   * "..." reads as ":"; a line ending in "FORCE" continues over the
//     following lines until the list holds R values;
//   * numbers (a decimal point makes it a real list), separated by blanks
//     or commas; a comma that ends the line continues on the next one;
//   * a : b, the range from a to b: the step is 1.0 after one value, else the
//     last difference when a factor is given or the list is real (else the
//     step kept so far); the values a + k * step short of b + 1% of a step;
//     a step other than 1.0 gives the Notice "Expanded ... ";
//   * n*v, n copies of v (0*v removes n); x/d, x divided by d;
//   * {...}/w and {...}*w, the group divided or multiplied by w;
//   * a quoted level name of the factor (MI_LEVNUM);
//   * "!", "@" and letters end the list, the position on the column before;
//     brackets are ignored with a Warning;
//   * a quoted file name as the first item: its numbers (or one field of
//     each record with ",c", every field with ",*"; level names when a factor
//     is given and a record holds a quote) are the list.
void READ_VALUE_LIST(ERROR_HANDLER& eh, const VALUE_LIST_INPUT& in, i8& position, std::span<wp> list, i8& count,
                     bool real_list, i8& list_flag, const VALUE_LIST_LEVELS& levels = {});

}  // namespace miv
