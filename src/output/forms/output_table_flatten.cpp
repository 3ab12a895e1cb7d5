// Holds OTT_SQUASH_TABLE_DATA_I4B, OTT_SQUASH_TABLE_DATA_I8B, OTT_SQUASH_TABLE_DATA_SHARED.

#include "output/forms/output_table_flatten.hpp"

#include <algorithm>
#include <limits>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "output/tables/output_scalar_type.hpp"

namespace miv {
namespace {

// Copies the cells of an output table, or of one chosen column, into flat arrays of reals and
// integers and one text in which each cell ends with a null character. The three entry points
// share squash_common, which counts what is needed, compares it with the capacities, checks that
// the cells are stored and only then writes reals and text. The I4B and I8B forms copy the
// integers last, after it has returned true. When room is short, the capacities come back as the
// needed counts, so a caller can enlarge its arrays and call again.
std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Stops at the largest i8 instead of overflowing; the division tests this before the
// multiplication is made. A zero or negative count gives 0.
i8 product(i8 a, i8 b) noexcept {
  if (a <= 0 || b <= 0) return 0;
  if (a > std::numeric_limits<i8>::max() / b) return std::numeric_limits<i8>::max();
  return a * b;
}

// Also stops at the largest i8. b must not be negative, or the subtraction in the test would
// itself overflow.
i8 sum(i8 a, i8 b) noexcept {
  return a > std::numeric_limits<i8>::max() - b ? std::numeric_limits<i8>::max() : a + b;
}

// Positions count from 1. Null means no text store or a position outside it, which text_length
// takes as length 0 and text_cells as missing cells.
const STRING_ARRAY* text_column(const OUTPUT_TABLE& t, i8 pos) {
  if (!t.string_col || pos < 1 || pos > static_cast<i8>(t.string_col->size())) return nullptr;
  return &(*t.string_col)[static_cast<std::size_t>(pos - 1)];
}

// Summed lengths of the set cells among the first n cells of a text column.
i8 text_length(const OUTPUT_TABLE& t, i8 pos, i8 n) {
  const STRING_ARRAY* col = text_column(t, pos);
  return col != nullptr ? col->SAT_TOTAL_LENGTH(n) : 0;
}

// The name of the output in messages: its ID, else the table's name.
std::string output_name(const OUTPUT_TABLE& t, const OTT_SQUASH_ARGS& a) {
  return trim(a.id ? *a.id : std::string_view(t.name.value_or("")));
}

// Selection and counts.  False (message recorded) for a whole table with
// nothing to give.
bool plan(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, const OTT_SQUASH_ARGS& a, OTT_SQUASH_REPORT& r) {
  const COLUMN_INFO& ci = t.cinfo;
  r = OTT_SQUASH_REPORT{};
  r.row_order = a.row_order.value_or(true);
  if (a.column) {
    // A column number takes precedence over an ID and is clamped: in a table of 4 columns, 9
    // selects column 4 and -3 gives 0, the whole table.
    r.selected = std::clamp<i8>(*a.column, 0, std::max<i8>(ci.ncol, 0));
  } else if (a.id) {
    // A result that is not positive leaves the whole table selected; the ID then serves only to
    // name the output in messages.
    r.selected = CIT_FIND_COLUMN(ci, *a.id);
  }
  const i8 n = t.nrows;
  if (r.selected > 0) {
    // A selected column beyond the list keeps all counts at 0, so the call succeeds and writes
    // nothing.
    if (r.selected <= ci.list_size()) {
      const INDIVIDUAL_COLUMN_INFO& c = ci.column(r.selected);
      r.pos = c.pos;
      switch (c.type) {
        case ot_col_type_integer: r.ninteger = n; break;
        case ot_col_type_real: r.nreal = n; break;
        // One terminator per row plus the texts: rows "ab", unset and "c" need 3 + 3 = 6
        // characters.
        case ot_col_type_string: r.nchar = sum(n, text_length(t, c.pos, n)); break;
        default: break;
      }
    }
    return true;
  }
  r.nreal = product(n, ci.nc_real);
  r.ninteger = product(n, ci.nc_integer);
  // Counts one terminator per cell first; the loop then adds the text lengths column by column.
  r.nchar = product(n, ci.nc_string);
  for (i8 p = 1; p <= ci.nc_string; ++p) r.nchar = sum(r.nchar, text_length(t, p, n));
  if (r.nreal == 0 && r.ninteger == 0 && r.nchar == 0) {
    const std::string text =
        a.id || a.column
            ? "the output information with ID " + output_name(t, a) + " can not be output via this call due to its type"
            : std::string("unable to output information via this call due to its type");
    EHT_ADD_MESSAGE(eh, {.message = text, .ecode = ehc_invalid_input});
    return false;
  }
  return true;
}

// Whether the stores hold every cell the selection reads; a table whose
// counts run ahead of its stores is refused rather than read outside them.
template <class T>
bool numeric_cells(const fmatrix<T>& store, i8 columns, i8 rows) {
  if (columns <= 0 || rows <= 0) return true;
  // The store is turned round: its first index is the table column and its second the table row,
  // hence rows() against columns.
  return store.allocated() && store.rows() >= columns && store.columns() >= rows;
}
bool text_cells(const OUTPUT_TABLE& t, i8 pos, i8 rows) {
  if (rows <= 0) return true;
  const STRING_ARRAY* col = text_column(t, pos);
  return col != nullptr && col->SAT_SIZE() >= rows;
}
bool cells_stored(const OUTPUT_TABLE& t, const OTT_SQUASH_REPORT& r) {
  const i8 n = t.nrows;
  if (r.selected > 0) {
    // At most one count is nonzero for a selected column, so one store is checked. The test of
    // r.pos is needed because numeric_cells accepts a position below 1 as nothing to read.
    if (r.nreal > 0) return r.pos >= 1 && numeric_cells(t.real_col, r.pos, n);
    if (r.ninteger > 0) return r.pos >= 1 && numeric_cells(t.integer_col, r.pos, n);
    if (r.nchar > 0) return text_cells(t, r.pos, n);
    return true;
  }
  if (!numeric_cells(t.real_col, t.cinfo.nc_real, n) || !numeric_cells(t.integer_col, t.cinfo.nc_integer, n))
    return false;
  for (i8 p = 1; p <= t.cinfo.nc_string; ++p)
    if (!text_cells(t, p, n)) return false;
  return true;
}

// Calls f(value) for every selected integer, in the order they are written;
// stops early when f returns false.
template <class F>
bool each_integer(const OUTPUT_TABLE& t, const OTT_SQUASH_REPORT& r, F f) {
  const i8 n = t.nrows;
  if (r.selected > 0) {
    for (i8 i = 1; i <= n; ++i)
      if (!f(t.integer_col(r.pos, i))) return false;
    return true;
  }
  const i8 m = t.cinfo.nc_integer;
  // With 2 columns and 3 rows, row order visits (p, i) as (1,1), (2,1), (1,2), (2,2), (1,3),
  // (2,3); column order visits (1,1), (1,2), (1,3), (2,1), (2,2), (2,3).
  if (r.row_order) {
    for (i8 i = 1; i <= n; ++i)
      for (i8 p = 1; p <= m; ++p)
        if (!f(t.integer_col(p, i))) return false;
  } else {
    for (i8 p = 1; p <= m; ++p)
      for (i8 i = 1; i <= n; ++i)
        if (!f(t.integer_col(p, i))) return false;
  }
  return true;
}

// A value of the selected integers that a 4-byte integer cannot hold.
std::optional<i8> integer_out_of_range(const OUTPUT_TABLE& t, const OTT_SQUASH_REPORT& r) {
  // A selected real or text column has a position in its own store. Without this return,
  // each_integer would read integer_col at that position.
  if (r.ninteger == 0) return std::nullopt;
  std::optional<i8> bad;
  each_integer(t, r, [&](i8 v) {
    if (v >= std::numeric_limits<i4>::min() && v <= std::numeric_limits<i4>::max()) return true;
    bad = v;
    return false;
  });
  return bad;
}

void copy_reals(const OUTPUT_TABLE& t, const OTT_SQUASH_REPORT& r, wp* out) {
  const i8 n = t.nrows;
  if (r.selected > 0) {
    for (i8 i = 1; i <= n; ++i) *out++ = t.real_col(r.pos, i);
    return;
  }
  const i8 m = t.cinfo.nc_real;
  if (r.row_order) {
    // A single copy works only when the store has exactly m rows. A taller store has unused cells
    // after the first m of each of its columns, which the loop below steps over.
    if (t.real_col.rows() == m) {  // the rows lie one after another in the store
      std::copy(t.real_col.data(), t.real_col.data() + m * n, out);
      return;
    }
    for (i8 i = 1; i <= n; ++i) out = std::copy(t.real_col.column(i), t.real_col.column(i) + m, out);
  } else {
    for (i8 p = 1; p <= m; ++p)
      for (i8 i = 1; i <= n; ++i) *out++ = t.real_col(p, i);
  }
}

// An unset cell adds just its terminator, so it reads like an empty text, but the cells after it
// keep their places.
void append_cell(const STRING_ARRAY& col, i8 row, std::string& text) {
  if (col.is_set(row)) text += col.text(row);
  text += '\0';
}

void build_text(const OUTPUT_TABLE& t, const OTT_SQUASH_REPORT& r, std::string& text) {
  const i8 n = t.nrows;
  text.reserve(static_cast<std::size_t>(r.nchar));
  if (r.selected > 0) {
    // Dereferenced without a test: cells_stored has already confirmed that the column exists and
    // has enough rows.
    const STRING_ARRAY& col = *text_column(t, r.pos);
    for (i8 i = 1; i <= n; ++i) append_cell(col, i, text);
    return;
  }
  const i8 m = t.cinfo.nc_string;
  // With a single text column both orders give the same text, and the other branch looks the
  // column up just once.
  if (r.row_order && m >= 2) {
    for (i8 i = 1; i <= n; ++i)
      for (i8 p = 1; p <= m; ++p) append_cell(*text_column(t, p), i, text);
  } else {
    for (i8 p = 1; p <= m; ++p) {
      const STRING_ARRAY& col = *text_column(t, p);
      for (i8 i = 1; i <= n; ++i) append_cell(col, i, text);
    }
  }
}

// Everything but the integers.  True when the arrays may be written (the
// reals and the text are then written); false after a recorded error.
bool squash_common(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, wp* reals, i8& nreal_capacity, bool have_integers,
                   i8& ninteger_capacity, std::string& text, i8& ntext_capacity, OTT_SQUASH_REPORT& r,
                   const OTT_SQUASH_ARGS& a, bool four_byte_integers) {
  // Emptied before any check, so a refused call leaves no earlier text behind.
  text.clear();
  if (!plan(t, eh, a, r)) return false;
  // A null array holds nothing.
  const i8 real_room = reals != nullptr ? nreal_capacity : std::min<i8>(nreal_capacity, 0);
  // A null array is accepted if no value of its kind is needed. A negative capacity is kept as it
  // is and refused even then, since -1 < 0.
  const i8 integer_room = have_integers ? ninteger_capacity : std::min<i8>(ninteger_capacity, 0);
  if (real_room < r.nreal || integer_room < r.ninteger || ntext_capacity < r.nchar) {
    EHT_ADD_MESSAGE(eh, {.message = "size of at least one supplied array is too small", .ecode = ehc_too_small});
    // All three needed counts are returned even if only one array was short.
    nreal_capacity = r.nreal;
    ninteger_capacity = r.ninteger;
    ntext_capacity = r.nchar;
    return false;
  }
  if (!cells_stored(t, r)) {
    EHT_ADD_MESSAGE(eh, {.message = "the output information with ID " + output_name(t, a) +
                                    " has fewer stored cells than its rows and columns",
                         .etype = ETYPE_INTERNAL});
    return false;
  }
  // The range test runs before anything is written, so one integer that does not fit leaves the
  // reals untouched and the text empty.
  if (four_byte_integers) {
    if (const auto bad = integer_out_of_range(t, r)) {
      EHT_ADD_MESSAGE(eh, {.message = "the integer " + i0(*bad) + " in the output information with ID " +
                                      output_name(t, a) + " does not fit in a 4-byte integer",
                           .ecode = ehc_invalid_input});
      return false;
    }
  }
  if (r.nreal > 0) copy_reals(t, r, reals);
  if (r.nchar > 0) build_text(t, r, text);
  return true;
}

template <class I>
void copy_integers(const OUTPUT_TABLE& t, const OTT_SQUASH_REPORT& r, I* out) {
  // Guards the store as in integer_out_of_range: a selected column of another type must not be
  // looked up among the integers.
  if (r.ninteger == 0) return;
  each_integer(t, r, [&](i8 v) {
    *out++ = static_cast<I>(v);
    return true;
  });
}

// A count written back into a 4-byte capacity; a count beyond its range
// comes back as the largest 4-byte value rather than wrapped.
i4 narrowed(i8 v) noexcept {
  return static_cast<i4>(std::clamp<i8>(v, std::numeric_limits<i4>::min(), std::numeric_limits<i4>::max()));
}

}  // namespace

// ---------------------------------------------------------------------------

void OTT_SQUASH_TABLE_DATA_SHARED(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, wp* reals, i8& nreal_capacity,
                                  i8& ninteger_capacity, std::string& text, i8& ntext_capacity,
                                  OTT_SQUASH_REPORT& report, const OTT_SQUASH_ARGS& args) {
  MIV_ROUTINE(eh, "OTT_SQUASH_TABLE_DATA_SHARED");
  // There is no integer array here, so ninteger_capacity is taken at its word and no integers are
  // copied; the report gives the selection, position and order.
  squash_common(t, eh, reals, nreal_capacity, true, ninteger_capacity, text, ntext_capacity, report, args, false);
}

void OTT_SQUASH_TABLE_DATA_I8B(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, wp* reals, i8& nreal_capacity,
                               i8* integers, i8& ninteger_capacity, std::string& text, i8& ntext_capacity,
                               const OTT_SQUASH_ARGS& args) {
  MIV_ROUTINE(eh, "OTT_SQUASH_TABLE_DATA_I8B");
  OTT_SQUASH_REPORT r;
  // Integers are copied only on success, because only then are their room and their stored cells
  // confirmed.
  if (squash_common(t, eh, reals, nreal_capacity, integers != nullptr, ninteger_capacity, text, ntext_capacity, r,
                    args, false))
    copy_integers(t, r, integers);
}

void OTT_SQUASH_TABLE_DATA_I4B(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, wp* reals, i4& nreal_capacity,
                               i4* integers, i4& ninteger_capacity, std::string& text, i4& ntext_capacity,
                               const OTT_SQUASH_ARGS& args) {
  MIV_ROUTINE(eh, "OTT_SQUASH_TABLE_DATA_I4B");
  i8 nreal = nreal_capacity;
  i8 ninteger = ninteger_capacity;
  i8 ntext = ntext_capacity;
  OTT_SQUASH_REPORT r;
  if (squash_common(t, eh, reals, nreal, integers != nullptr, ninteger, text, ntext, r, args, true))
    copy_integers(t, r, integers);
  // After success these are the caller's own values again; after a shortage they are the needed
  // counts, with 3000000000 coming back as 2147483647.
  nreal_capacity = narrowed(nreal);
  ninteger_capacity = narrowed(ninteger);
  ntext_capacity = narrowed(ntext);
}

}  // namespace miv
