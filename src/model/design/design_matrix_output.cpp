// Holds STORE_DESIGN_MTX_TABLE, DESIGN_FILE_FIELD, WRITEDESIGNMAT.

#include "model/design/design_matrix_output.hpp"

#include <cmath>
#include <string>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "output/tables/output_table_fill.hpp"

namespace miv {

namespace {

// Wider than the 13 and 14 characters of the two number formats, so neighbouring fields stay
// separated by at least two blanks.
constexpr i8 FIELD_WIDTH = 16;
// The single-precision value of 0.001, widened.
constexpr wp FIXED_FORM_LOWER = 0.0010000000474974513;

// Entries of row i (1-based): first and last, 1-based.
void row_range(std::span<const i8> starts, i8 R, i8 E, i8 i, i8& first, i8& last) {
  // starts holds zero-based offsets, and the last row ends at E, so starts[R] is never read. With
  // R = 2, E = 5 and starts = {0, 3}, row 1 is entries 1 to 3 and row 2 is 4 to 5. An empty row
  // gives last = first - 1, which the callers' loops skip.
  first = starts[static_cast<std::size_t>(i - 1)] + 1;
  last = i < R ? starts[static_cast<std::size_t>(i)] : E;
}

// True when the written number carries an exponent: an exponent letter, or a
// sign after a digit (the form of exponents of three digits).
bool has_exponent(std::string_view t) {
  for (std::size_t k = 0; k < t.size(); ++k) {
    const char c = t[k];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') return true;
    // A sign not preceded by a digit belongs to the number itself, as in -0.5, and is passed over.
    if ((c == '+' || c == '-') && k > 0 && t[k - 1] >= '0' && t[k - 1] <= '9') return true;
  }
  return false;
}

}  // namespace

void STORE_DESIGN_MTX_TABLE(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, i8 R, i8 E, std::span<const wp> values,
                            std::span<const i8> columns, std::span<const i8> starts) {
  MIV_ROUTINE(eh, "STORE_DESIGN_MTX_TABLE");
  const i8 it = OTST_REGISTER_TABLE(store, eh);
  if (eh.terminate) return;
  OUTPUT_TABLE& t = *store.table(it);
  OTT_INITIALISE(t, eh, "TABLE_DESIGN_MTX", {.nrows = E});
  if (eh.terminate) return;
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "VALUES", {.name = "VALUES"});
  if (eh.terminate) return;
  OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "ROWID", {.name = "ROWID"});
  if (eh.terminate) return;
  OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "COLID", {.name = "COLID"});
  if (eh.terminate) return;
  for (i8 i = 1; i <= R; ++i) {
    i8 first = 0, last = 0;
    row_range(starts, R, E, i, first, last);
    for (i8 k = first; k <= last; ++k) {
      OTT_NEXT_ROW(t, eh);
      if (eh.terminate) return;
      OTT_SET_REAL_VALUES(t, eh, values[static_cast<std::size_t>(k - 1)]);
      // Row and column number go in together, in the order in which ROWID and COLID were added
      // above.
      OTT_SET_INTEGER_VALUES(t, eh, i, columns[static_cast<std::size_t>(k - 1)]);
      if (eh.terminate) return;
    }
  }
}

std::string DESIGN_FILE_FIELD(wp value) {
  const wp a = std::fabs(value);
  std::string number = (a > FIXED_FORM_LOWER && a < 10.0) ? format_text("(F13.7)", {value})
                                                           : format_text("(G14.5)", {value});
  // Stripping zeros from an exponent would change the value: 0.10000E+10 would become 0.10000E+1.
  // Without an exponent the loop stops at the decimal point at the latest, so 2.5000000 becomes
  // 2.5 and 3.0000000 becomes 3. with its point kept.
  if (!has_exponent(number)) {
    std::size_t n = len_trim(number);
    while (n > 0 && number[n - 1] == '0') number[--n] = ' ';
  }
  number.resize(FIELD_WIDTH, ' ');
  return number;
}

void WRITEDESIGNMAT(ERROR_HANDLER& eh, i8 R, i8 C, i8 E, std::span<const wp> values,
                    std::span<const i8> columns, std::span<const i8> starts, std::string_view file_root) {
  MIV_ROUTINE(eh, "WRITEDESIGNMAT");
  const std::string name = trim(file_root) + ".des";
  i4 unit = -1;
  if (UNIT_OPEN_NEW(unit, {.file = name, .form = "formatted", .status = "replace"}) != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "unable to open file " + name, .etype = ETYPE_ERROR, .ecode = ehc_io_error,
                         .terminate = true});
    return;
  }
  const i8 width = C > 1 ? FIELD_WIDTH * (C - 1) : 0;
  std::string line;
  // Checked before the reserve so that a refusal is reported through eh; the unit is already open
  // and must be closed on this path.
  if (!allocation_permitted(static_cast<std::size_t>(width + 1))) {
    EHT_ADD_MESSAGE(eh, {.etype = ETYPE_ERROR, .ecode = ehc_alloc_fail, .terminate = true, .iv = width + 1});
    UNIT_CLOSE(unit);
    return;
  }
  line.reserve(static_cast<std::size_t>(width + 1));
  const std::string zero = DESIGN_FILE_FIELD(0.0);
  for (i8 i = 1; i <= R; ++i) {
    i8 next = 0, last = 0;
    row_range(starts, R, E, i, next, last);
    // This relies on each row storing its response first; otherwise a design value would be
    // skipped.
    next += 1;  // the response (column 1) is not written
    line.assign(1, ' ');
    for (i8 c = 2; c <= C; ++c) {
      // Merges the stored entries with the full column range, which needs increasing column
      // numbers. With C = 5 and stored columns 1, 2, 5, the line gets a value, two zeros and a
      // value.
      if (next <= last && columns[static_cast<std::size_t>(next - 1)] == c) {
        line += DESIGN_FILE_FIELD(values[static_cast<std::size_t>(next - 1)]);
        next += 1;
      } else {
        line += zero;
      }
    }
    // A line without fields (C = 1) keeps its single blank.
    line.resize(len_trim(line) == 0 ? 1 : len_trim(line));
    UNIT_WRITE(unit, line);
  }
  EHT_ADD_MESSAGE(eh, {.message = "design matrix written to " + name, .etype = ETYPE_NOTICE});
  UNIT_CLOSE(unit);
}

}  // namespace miv
