// Pretty printing of an output table: the checks, the print formats, the
// cell writer, the transposed and packed layouts, and the frame of titles
// and footnotes around the body.
// Holds OTT_PRETTY_PRINT, OTT_CHECK_DATA_STORES, OTT_BUILD_PRINT_FORMATS,
//   OTT_DEFAULT_PRINT_FORMAT, OTT_PRINT_CELL, OTT_PRETTY_PRINT_TABLE_TRANSPOSED,
//   OTT_PRETTY_PRINT_PACKED_SYM_MTX.
#include "output/forms/output_table_print.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/base/ftext.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/numeric_helpers.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"
#include "output/tables/individual_column_info_type.hpp"
#include "output/tables/output_lists.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/forms/output_table_layout.hpp"
#include "output/forms/output_table_lines.hpp"
#include "output/tables/titles_footnotes.hpp"

namespace miv {
namespace {

// Turns a table into printed text in a fixed sequence: OTT_PRETTY_PRINT checks the column stores,
// builds one format text per column, prints the titles, hands the body to one layout and closes
// with the footnotes. Problems are reported through the error handler, whose terminate flag
// decides whether the next stage runs. The format texts are the shared working state: a layout
// receives the list by reference and may widen it, while the table stays const. Transposed cells
// go through ott_write_cell, whereas the packed layout reads the numeric stores directly. Both
// test that a cell exists before reading it.
std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Columns that can be read: those counted and described.
i8 described_columns(const OUTPUT_TABLE& t) noexcept {
  // The smaller of the two counts, never below 0. With ncol = 5 and three descriptions the result
  // is 3, so a loop up to it can call column(c) without passing the end of the list.
  return std::max<i8>(0, std::min(t.cinfo.ncol, t.cinfo.list_size()));
}

// "Table: NAME (created in RNAME): ", the start of every message about a table.
std::string table_prefix(const OUTPUT_TABLE& t) {
  std::string p = "Table: ";
  // A name that is not set is left out, so a table with neither name gives just "Table: ".
  if (t.name) p += *t.name + " ";
  if (t.rname) p += "(created in " + *t.rname + "): ";
  return p;
}

// The first index of a numeric store is the column's position and the second the table row, so pos
// is tested against the matrix's row bounds and row against its column bounds. An unallocated
// store fails before its bounds are read.
template <class T>
bool has_cell(const fmatrix<T>& store, i8 pos, i8 row) noexcept {
  return store.allocated() && pos >= store.rlbound() && pos <= store.rubound() && row >= store.clbound() &&
         row <= store.cubound();
}

// The text of the string cell (pos, row); null when the store lacks it.
const STRING_ARRAY_ELEMENT* text_cell(const OUTPUT_TABLE& t, i8 pos, i8 row) noexcept {
  // Positions and rows count from 1. The position is checked before it becomes a zero-based index,
  // since position 0 would wrap round to a huge unsigned value.
  if (!t.string_col || pos < 1 || pos > static_cast<i8>(t.string_col->size())) return nullptr;
  const STRING_ARRAY& sa = (*t.string_col)[static_cast<std::size_t>(pos - 1)];
  if (row < 1 || row > sa.SAT_SIZE()) return nullptr;
  return &sa.element(row);
}

// True when the store holds the cells of rows 1 to nrows of the column.
bool store_holds(const OUTPUT_TABLE& t, const INDIVIDUAL_COLUMN_INFO& col) {
  // Testing the first and the last row is enough, because the rows of a store form one unbroken
  // range. nrows must be at least 1 here, which OTT_CHECK_DATA_STORES makes sure of before it
  // calls.
  switch (col.type) {
    case ot_col_type_integer:
      return has_cell(t.integer_col, col.pos, 1) && has_cell(t.integer_col, col.pos, t.nrows);
    case ot_col_type_real:
      return has_cell(t.real_col, col.pos, 1) && has_cell(t.real_col, col.pos, t.nrows);
    case ot_col_type_string:
      return text_cell(t, col.pos, 1) != nullptr && text_cell(t, col.pos, t.nrows) != nullptr;
    default:
      return true;
  }
}

// Whether the first edit descriptor of a usable format can write the
// column's values.
bool format_suits(const EDIT_FORMAT& f, i8 type) {
  if (!f.ok()) return false;
  if (type != ot_col_type_integer && type != ot_col_type_real && type != ot_col_type_string) return true;
  // Only the first data descriptor decides, since the switch returns at once; items that write no
  // value are stepped over. For a real column F8.3 passes and I5 is refused.
  for (const EDIT_FORMAT::ITEM& it : f.items()) {
    if (it.op != EDIT_FORMAT::OP::data) continue;
    switch (type) {
      case ot_col_type_integer: return it.letter == 'I' || it.letter == 'G';
      case ot_col_type_real: return std::string_view("FEDSG").find(it.letter) != std::string_view::npos;
      default: return it.letter == 'A' || it.letter == 'G';
    }
  }
  return false;  // a format without a data descriptor would print nothing
}

// Decimal digits of the smallest power of ten at least m: ceil(log10 m).
i4 ceil_log10(std::uint64_t m) noexcept {
  // For m = 250, p goes 1, 10, 100, 1000 while d reaches 3. An exact power stops one step sooner,
  // 100 giving 2, and both 0 and 1 give 0.
  i4 d = 0;
  std::uint64_t p = 1;
  while (p < m) {
    ++d;
    if (p > std::numeric_limits<std::uint64_t>::max() / 10) break;  // 10^19 and beyond: m fits below
    p *= 10;
  }
  return d;
}

// Length without leading and trailing blanks.
std::size_t trimmed_length(std::string_view s) noexcept {
  // Trailing blanks go first, so the loop over the leading ones stops at n and a blank text gives
  // 0.
  const std::size_t n = len_trim(s);
  std::size_t k = 0;
  while (k < n && s[k] == ' ') ++k;
  return n - k;
}

// Number of decimal digits of m (at least 1).
i4 decimal_digits(std::uint64_t m) noexcept {
  i4 d = 1;
  for (; m >= 10; m /= 10) ++d;
  return d;
}

std::uint64_t magnitude(i8 v) noexcept {
  // The negation is done in unsigned arithmetic because the most negative i8 has no positive
  // counterpart and -v would overflow. For -5 the wrap-round gives 5.
  return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Cells

void ott_write_cell(OTT_LINE_WRITER& out, const OUTPUT_TABLE& t, i8 r, i8 c, const EDIT_FORMAT& pf,
                    const EDIT_FORMAT& tf, i4 width) {
  if (c < 1 || c > described_columns(t)) return;
  const INDIVIDUAL_COLUMN_INFO& col = t.cinfo.column(c);
  switch (col.type) {
    case ot_col_type_integer:
      if (has_cell(t.integer_col, col.pos, r)) out.value(pf, t.integer_col(col.pos, r));
      break;
    case ot_col_type_real: {
      if (!has_cell(t.real_col, col.pos, r)) break;
      const wp v = t.real_col(col.pos, r);
      // The order of the tests matters. A hidden missing value ends here as an empty text, which
      // the text format's width turns into blanks; one that is to be displayed goes on to the
      // tests below. NaN is dealt with before the cut-off, so ICIT_MEETS_CUTOFF is not asked about
      // it.
      if (IS_MISSING_VALUE(v) && !col.display_missing) {
        out.value(tf, std::string_view());
      } else if (std::isnan(v)) {
        const std::string na = JUSTIFY_STRING("NA", width, su_justify_center);
        out.value(tf, std::string_view(na));
      } else if (ICIT_MEETS_CUTOFF(col, v)) {
        // Without a label, a value that meets the cut-off leaves a blank field and its number is
        // not shown.
        out.value(tf, col.cutoff_label ? std::string_view(*col.cutoff_label) : std::string_view());
      } else {
        out.value(pf, v);
      }
      break;
    }
    case ot_col_type_string: {
      const STRING_ARRAY_ELEMENT* e = text_cell(t, col.pos, r);
      if (e == nullptr) break;
      // Left and centre have to be built into the text beforehand, since an A descriptor wider
      // than its text sets it to the right: "ab" through A5 comes out after three blanks. Other
      // justifications are left to the descriptor.
      if (e->is_set() && (col.justify == su_justify_left || col.justify == su_justify_center)) {
        const std::string j = JUSTIFY_STRING(e->view(), width, col.justify);
        out.value(pf, std::string_view(j));
      } else {
        out.value(pf, e->view());
      }
      break;
    }
    default:
      break;
  }
}

void OTT_PRINT_CELL(const OUTPUT_TABLE& table, i4 unit, i8 row, i8 col, std::string_view print_format,
                    std::string_view text_format, i4 width) {
  const EDIT_FORMAT pf(print_format);
  const EDIT_FORMAT tf(text_format);
  // The writer lives for this one cell. leave_open passes its text on with the unit's line open,
  // so a further call can continue the same line; a cell that wrote nothing sends nothing.
  OTT_LINE_WRITER out(unit);
  ott_write_cell(out, table, row, col, pf, tf, width);
  out.leave_open();
}

// ---------------------------------------------------------------------------
// Checks and formats

void OTT_CHECK_DATA_STORES(const OUTPUT_TABLE& t, ERROR_HANDLER& eh) {
  const auto report = [&](const std::string& text) {
    EHT_ADD_MESSAGE(eh, {.message = table_prefix(t) + text, .etype = ETYPE_INTERNAL});
  };
  const i8 listed = t.cinfo.list_size();
  for (i8 i = 1; i <= t.cinfo.ncol; ++i) {
    // The list length is tested first, so column(i) is not called for an entry that does not
    // exist. The loop runs to ncol and not to described_columns, so that a missing description is
    // reported instead of passed over.
    if (i > listed || t.cinfo.column(i).type == 0 || t.cinfo.column(i).pos <= 0) {
      report("column " + i0(i) + " has not been populated correctly");
      return;
    }
    // A table without rows needs no stores, so the type and position test above is all its columns
    // have to pass.
    if (t.nrows < 1) continue;
    const INDIVIDUAL_COLUMN_INFO& col = t.cinfo.column(i);
    std::string store;
    bool allocated = true;
    switch (col.type) {
      case ot_col_type_integer:
        store = "INTEGER_COL";
        allocated = t.integer_col.allocated();
        if (!allocated) report(store + " array is not allocated, but column " + i0(i) + " is flagged as an integer");
        break;
      case ot_col_type_real:
        store = "REAL_COL";
        allocated = t.real_col.allocated();
        if (!allocated) report(store + " array is not allocated, but column " + i0(i) + " is flagged as a real");
        break;
      case ot_col_type_string:
        store = "STRING_COL";
        allocated = t.string_col.has_value();
        if (!allocated) report(store + " array is not allocated, but column " + i0(i) + " is flagged as a string");
        break;
      default:
        report("unknown column type: " + OST_TYPE_NAME(col.type));
        return;
    }
    if (!allocated) return;
    if (!store_holds(t, col)) {
      report(store + " array is too small for column " + i0(i) + " and " + i0(t.nrows) + " rows");
      return;
    }
  }
}

std::string OTT_DEFAULT_PRINT_FORMAT(const OUTPUT_TABLE& t, i8 c) {
  if (c < 1 || c > t.cinfo.list_size()) return "()";
  const INDIVIDUAL_COLUMN_INFO& col = t.cinfo.column(c);
  switch (col.type) {
    case ot_col_type_integer: {
      std::uint64_t m = 0;
      std::uint64_t m_negative = 0;  // largest magnitude among the negative values
      for (i8 r = 1; r <= t.nrows; ++r) {
        // The first missing row ends the scan, and the width then rests on the rows read so far.
        if (!has_cell(t.integer_col, col.pos, r)) break;
        const i8 v = t.integer_col(col.pos, r);
        m = std::max(m, magnitude(v));
        if (v < 0) m_negative = std::max(m_negative, magnitude(v));
      }
      // Worked widths: m = 7 gives 1 + 1 = 2, m = 100 gives 2 + 1 = 3 and m = 101 gives 3 + 1 = 4.
      i4 w = m == 0 ? 1 : ceil_log10(m) + 1;
      // That leaves no room for the sign of a negative value whose magnitude
      // is a power of ten (-1, -10, ...): such a column gets the one more
      // character it needs, and no other column is widened.
      if (m_negative > 0) w = std::max(w, decimal_digits(m_negative) + 1);
      return "(I" + INTEGER_I4B_TO_STRING(w) + ")";
    }
    case ot_col_type_real:
      return "(E15.8)";
    case ot_col_type_string: {
      i8 w = 1;
      for (i8 r = 1; r <= t.nrows; ++r) {
        const STRING_ARRAY_ELEMENT* e = text_cell(t, col.pos, r);
        if (e == nullptr) break;
        if (e->is_set()) w = std::max<i8>(w, static_cast<i8>(e->TEXT->size()));
      }
      return "(A" + i0(w) + ")";
    }
    default:
      return "()";
  }
}

bool OTT_BUILD_PRINT_FORMATS(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, std::vector<std::string>& formats) {
  const i8 n = described_columns(t);
  if (!make_output_list(formats, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = t.cinfo.ncol});
    return false;
  }
  for (i8 c = 1; c <= n; ++c) {
    const INDIVIDUAL_COLUMN_INFO& col = t.cinfo.column(c);
    std::string& f = formats[static_cast<std::size_t>(c - 1)];
    // The default is worked out only where it is needed, since for integer and string columns it
    // scans the rows.
    if (!col.fmt || is_blank(*col.fmt)) {
      f = OTT_DEFAULT_PRINT_FORMAT(t, c);
      continue;
    }
    f = "(" + *col.fmt + ")";
    // The format is parsed in its brackets, as the layouts will use it. A misfit does not end the
    // loop: the column falls back to its default and the next one follows.
    if (!format_suits(EDIT_FORMAT(f), col.type)) {
      std::string d = OTT_DEFAULT_PRINT_FORMAT(t, c);
      EHT_ADD_MESSAGE(eh, {.message = table_prefix(t) + "the format " + *col.fmt + " of column " + i0(c) +
                                      " cannot print its values, " + d + " is used instead",
                           .etype = ETYPE_WARNING});
      // Moved only now, because the message above still quotes it.
      f = std::move(d);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Transposed layout

void OTT_PRETTY_PRINT_TABLE_TRANSPOSED(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, i4 unit,
                                       std::vector<std::string>& formats, std::optional<i8> values_per_line) {
  MIV_ROUTINE(eh, "OTT_PRETTY_PRINT_TABLE_TRANSPOSED");
  const i8 n = values_per_line.value_or(0);
  const i8 ncol = described_columns(t);
  // A shorter list from the caller is filled up with empty texts, so that the indexing by c - 1
  // below stays in range.
  if (static_cast<i8>(formats.size()) < ncol) formats.resize(static_cast<std::size_t>(ncol));

  // The longest heading without its trailing blanks, or 0 when no column has one; 0 switches the
  // labels and their margin off below. The bound of 1 << 30 keeps the conversion to i4 in range.
  i4 lw = 0;
  for (i8 c = 1; c <= ncol; ++c) {
    const auto& name = t.cinfo.column(c).name;
    if (name && !is_blank(*name)) lw = std::max(lw, static_cast<i4>(std::min<std::size_t>(len_trim(*name), 1u << 30)));
  }
  i4 vw = 0;
  // All widths are read before any format is widened, so the result does not depend on column
  // order. Widths of 8 and 12 give 12 for both columns.
  for (i8 c = 1; c <= ncol; ++c) vw = std::max(vw, FIRST_INTEGER_IN_STRING(formats[static_cast<std::size_t>(c - 1)]));
  for (i8 c = 1; c <= ncol; ++c) {
    // A column without a name keeps its own format width, though it counted towards vw. The call
    // below gets a copy, so vw stays as it is for the next column and for the text format.
    if (!t.cinfo.column(c).name) continue;
    i4 width = vw;
    WIDEN_FORMAT_WIDTH(formats[static_cast<std::size_t>(c - 1)], width);
  }
  const EDIT_FORMAT label_format("(A" + INTEGER_I4B_TO_STRING(lw) + ")");
  const EDIT_FORMAT text_format("(A" + INTEGER_I4B_TO_STRING(vw) + ")");

  OTT_LINE_WRITER out(unit);
  for (i8 c = 1; c <= ncol; ++c) {
    const EDIT_FORMAT print_format(formats[static_cast<std::size_t>(c - 1)]);
    if (lw > 0) {
      const auto& name = t.cinfo.column(c).name;
      const std::string_view heading = name ? std::string_view(*name) : std::string_view();
      const std::size_t core = trimmed_length(heading);
      const std::string label = JUSTIFY_STRING(heading, lw, core < 3 ? su_justify_center : su_justify_left);
      out.value(label_format, std::string_view(label));
      out.blanks(2);
    }
    // With labels, n = 3 and 7 rows, the lines hold rows 1 to 2, 3 to 5 and 6 to 7: the break
    // comes before a multiple of n, and the label takes the place of one value on the first line.
    for (i8 r = 1; r <= t.nrows; ++r) {
      // No break before the last value, and none that would leave an empty
      // first line (one value a line, no labels).
      if (n > 0 && r % n == 0 && r != t.nrows && (r > 1 || lw > 0)) {
        out.end_line();
        if (lw > 0) out.blanks(static_cast<std::size_t>(lw) + 2);
      }
      ott_write_cell(out, t, r, c, print_format, text_format, vw);
    }
    out.end_line();
  }
}

// ---------------------------------------------------------------------------
// Packed symmetric layout

void OTT_PRETTY_PRINT_PACKED_SYM_MTX(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, i4 unit,
                                     std::vector<std::string>& formats, std::optional<i8> values_per_line) {
  MIV_ROUTINE(eh, "OTT_PRETTY_PRINT_PACKED_SYM_MTX");
  if (t.cinfo.ncol != 1) {
    EHT_ADD_MESSAGE(eh, {.message = "was expecting only a single column in a packed matrix, ncols = " + i0(t.cinfo.ncol),
                         .etype = ETYPE_INTERNAL});
    return;
  }
  const i8 k = PACKED_TRIANGLE_ORDER(t.nrows);
  // The count is worked out again from k, which exposes a number of rows that is no triangle:
  // orders 3 and 4 need 6 and 10 rows, so no k matches 7.
  if (t.nrows < 0 || k * (k + 1) / 2 != t.nrows) {
    EHT_ADD_MESSAGE(eh, {.message = "number of rows does not tie up with a matrix of order " + i0(k) +
                                    ", nrows = " + i0(t.nrows) + ", expected number = " + i0(k * (k + 1) / 2),
                         .etype = ETYPE_INTERNAL});
    return;
  }
  if (formats.empty() || t.cinfo.list_size() < 1) return;
  // More values a line than a matrix row holds change nothing; the bound
  // keeps the repeat count within the formatter's range.
  const i8 n = values_per_line.value_or(k);
  // The first value of a line has its own descriptor, so the repeated group needs one less than
  // the line holds. For k = 5, n = 3 gives m = 2, while n = 1 is raised to two values, m = 1. The
  // lower bound of 1 keeps the repeat count valid when k is 1.
  const i8 m = std::min(std::max<i8>(n, 2) - 1, std::max<i8>(k - 1, 1));
  const std::string& f = formats[0];
  // With (F8.3) and m = 2 this reads (((F8.3),:,2(1X,(F8.3)))). The colon ends the output when a
  // short row runs out of values. By Fortran's rule a format with values left over resumes at its
  // last inner group; the extra outer pair makes that the whole line, so a continued line starts
  // without the separating blank.
  const EDIT_FORMAT line_format("((" + f + ",:," + i0(m) + "(1X," + f + ")))");

  const INDIVIDUAL_COLUMN_INFO& col = t.cinfo.column(1);
  // The count of columns of a kind and the column's own type must agree; if neither pair does, the
  // layout returns without printing.
  const bool real = t.cinfo.nc_real == 1 && col.type == ot_col_type_real;
  const bool integer = !real && t.cinfo.nc_integer == 1 && col.type == ot_col_type_integer;
  if (!real && !integer) return;

  OTT_LINE_WRITER out(unit);
  std::vector<FORMAT_VALUE> row;
  row.reserve(static_cast<std::size_t>(k));
  for (i8 i = 1; i <= k; ++i) {
    row.clear();
    // Row i follows the (i - 1)i/2 values of the rows before it, a division without remainder
    // because one of two neighbouring numbers is even. For i = 3 the bounds are 4 and 6.
    for (i8 r = (i - 1) * i / 2 + 1; r <= i * (i + 1) / 2; ++r) {
      if (real && has_cell(t.real_col, col.pos, r)) row.emplace_back(t.real_col(col.pos, r));
      if (integer && has_cell(t.integer_col, col.pos, r)) row.emplace_back(t.integer_col(col.pos, r));
    }
    // The line is ended even when the format reports a failure, so the next matrix row starts on a
    // fresh line.
    out.values_line(line_format, row);
  }
}

// ---------------------------------------------------------------------------
// The table

void OTT_PRETTY_PRINT(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, const OTT_PRINT_ARGS& args) {
  MIV_ROUTINE(eh, "OTT_PRETTY_PRINT");
  const i4 unit = args.unit.value_or(OTT_DEFAULT_PRINT_UNIT);
  const bool transposed = args.transposed.value_or(false);

  // Comes first because the default formats and the layouts read the descriptions and stores that
  // it checks.
  OTT_CHECK_DATA_STORES(t, eh);
  if (eh.terminate) return;
  std::vector<std::string> formats;
  // An unsuitable format only leaves a warning, but a failed allocation or a terminated handler
  // stops here, before the first title is written.
  if (!OTT_BUILD_PRINT_FORMATS(t, eh, formats) || eh.terminate) return;

  if (t.titles) {
    // The smaller of the stated count and the list's length bounds the loop, which keeps the index
    // in range.
    const i8 n = std::min(t.ntitles, static_cast<i8>(t.titles->size()));
    for (i8 i = 1; i <= n; ++i) TFT_PRINT((*t.titles)[static_cast<std::size_t>(i - 1)], unit, false, false);
  }

  // The packed kind is tested first and so wins over a transposed request.
  if (t.type == ott_type_packed_sym_mtx) {
    OTT_PRETTY_PRINT_PACKED_SYM_MTX(t, eh, unit, formats, args.values_per_line);
  } else if (transposed && t.nspan_col_labels == 0 && t.line_inserts.n_inserts == 0) {
    OTT_PRETTY_PRINT_TABLE_TRANSPOSED(t, eh, unit, formats, args.values_per_line);
  } else {
    OTT_PRETTY_PRINT_TABLE(t, eh, unit, formats);
  }

  if (!eh.terminate) OTT_PRINT_FOOTNOTES(t, unit, false);
}

}  // namespace miv
