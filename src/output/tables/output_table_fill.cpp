// Holds OTT_ADD_COLUMN, OTT_NEXT_ROW, OTT_SET_REAL_VALUES, OTT_SET_INTEGER_VALUES,
//   OTT_SET_STRING_VALUES, OTT_SET_COLUMN_REAL_WP, OTT_SET_COLUMN_INTEGER,
//   OTT_MARK_ALL_ROWS_FILLED (declared in output/tables/output_table_fill.hpp).

#include "output/tables/output_table_fill.hpp"

#include <algorithm>
#include <array>

#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"
#include "output/tables/output_scalar_type.hpp"

namespace miv {
namespace {

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

void internal_error(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_INTERNAL});
}

// The columns a store is sized for: its type's count, or the room it already
// has when that is larger, so that sizing a store never takes room back.
i8 real_columns(const OUTPUT_TABLE& t) {
  return std::max(t.cinfo.nc_real, t.real_col.allocated() ? t.real_col.rows() : 0);
}
i8 integer_columns(const OUTPUT_TABLE& t) {
  return std::max(t.cinfo.nc_integer, t.integer_col.allocated() ? t.integer_col.rows() : 0);
}
i8 string_columns(const OUTPUT_TABLE& t) {
  return std::max(t.cinfo.nc_string, t.string_col ? static_cast<i8>(t.string_col->size()) : 0);
}

// Sizes the stores for `rows` rows.  When the rows grow, every store follows
// (each keeps exactly alloc_nrows rows); otherwise only the store of `type`
// is made or given the columns of its type.  False when the handler is left
// terminated.
bool size_stores(OUTPUT_TABLE& t, ERROR_HANDLER& eh, i8 type, i8 rows) {
  const i8 nrows = std::max(t.alloc_nrows, rows);
  OTT_ALLOC_ARGS a{.extend_columns = true, .extend_rows = true};
  const bool all = nrows > t.alloc_nrows;
  if (all || type == ot_col_type_real) a.nreal = real_columns(t);
  if (all || type == ot_col_type_integer) a.ninteger = integer_columns(t);
  if (all || type == ot_col_type_string) a.nstring = string_columns(t);
  OTT_ALLOC_DATA_STORES(t, eh, nrows, a);
  return !eh.terminate;
}

// Whether the store of a type has the cell (pos, row).
bool has_cell(const OUTPUT_TABLE& t, i8 type, i8 pos, i8 row) {
  if (pos < 1 || row < 1) return false;
  switch (type) {
    case ot_col_type_real:
      return t.real_col.allocated() && t.real_col.rows() >= pos && t.real_col.columns() >= row;
    case ot_col_type_integer:
      return t.integer_col.allocated() && t.integer_col.rows() >= pos && t.integer_col.columns() >= row;
    case ot_col_type_string:
      return t.string_col && static_cast<i8>(t.string_col->size()) >= pos &&
             (*t.string_col)[static_cast<std::size_t>(pos - 1)].SAT_SIZE() >= row;
    default:
      return false;
  }
}

// Reads a cut-off text into the column: the operator at its start gives the
// kind, the number after it the value, and the whole text is the label.
// False when the number part does not read as a number.
bool read_cutoff(INDIVIDUAL_COLUMN_INFO& c, std::string_view s) {
  i8 kind = cft_cut_none;
  std::size_t from = 0;
  if (s.size() >= 2) {
    if (s.starts_with("<=")) {
      kind = cft_cut_less_than_or_equal_to;
      from = 2;
    } else if (s.starts_with("<")) {
      kind = cft_cut_less_than;
      from = 1;
    } else if (s.starts_with(">=")) {
      kind = cft_cut_greater_than_or_equal_to;
      from = 2;
    } else if (s.starts_with(">")) {
      kind = cft_cut_greater_than;
      from = 1;
    }
  }
  c.cutoff_type = kind;
  const std::string_view number = s.substr(from);
  if (!number.empty()) {
    wp value = 0.0;
    i8 failed = 0;
    STRING_TO_REAL_WP(number, value, &failed);
    if (failed != 0) return false;
    c.cutoff_val = value;
  }
  c.cutoff_label.emplace(s);
  return true;
}

// What the three row-wise setters share, by type.
struct ROW_TYPE {
  i8 type;
  const char* word;  // "real", "integer", "string"
  i8 OUTPUT_TABLE::*in_row;
  i8 COLUMN_INFO::*columns;
};
constexpr ROW_TYPE real_row{ot_col_type_real, "real", &OUTPUT_TABLE::nreal_in_row, &COLUMN_INFO::nc_real};
constexpr ROW_TYPE integer_row{ot_col_type_integer, "integer", &OUTPUT_TABLE::ninteger_in_row,
                               &COLUMN_INFO::nc_integer};
constexpr ROW_TYPE string_row{ot_col_type_string, "string", &OUTPUT_TABLE::nstring_in_row,
                              &COLUMN_INFO::nc_string};

// Checks a row-wise setter's e values against the current row and makes sure
// their cells exist.  False (a message recorded) when nothing may be stored.
bool row_values_fit(OUTPUT_TABLE& t, ERROR_HANDLER& eh, const ROW_TYPE& rt, i8 e) {
  const i8 in_row = t.*rt.in_row;
  const i8 limit = t.cinfo.*rt.columns;
  const std::string word(rt.word);
  if (in_row + e > limit) {
    internal_error(eh, i0(e) + " additional " + word + " values added for row " + i0(t.current_row) + " making " +
                           i0(in_row + e) + " " + word + " columns in total, expected at most " + i0(limit));
    return false;
  }
  if (t.current_row < 1) {
    internal_error(eh, i0(e) + " " + word + " values added before the first row");
    return false;
  }
  if (!has_cell(t, rt.type, in_row + e, t.current_row)) {
    // The store of a type whose first column came after the stores were
    // made: it is made now, so that no value is lost.
    if (!size_stores(t, eh, rt.type, t.current_row)) return false;
    if (!has_cell(t, rt.type, in_row + e, t.current_row)) return false;
  }
  return true;
}

template <class T, std::size_t N>
i8 leading_values(const std::array<std::optional<T>, N>& v) {
  i8 e = 0;
  while (e < static_cast<i8>(N) && v[static_cast<std::size_t>(e)]) ++e;
  return e;
}

// A whole integer or real column: checks, sizing, then the values.
template <class T>
void set_column(OUTPUT_TABLE& t, ERROR_HANDLER& eh, i8 column, std::span<const T> values, i8 type,
                fmatrix<T>& store) {
  if (column < 1 || column > t.cinfo.ncol || column > t.cinfo.list_size()) {
    internal_error(eh, i0(column) + " is out of range");
    return;
  }
  const INDIVIDUAL_COLUMN_INFO& c = t.cinfo.column(column);
  if (c.type != type) {
    internal_error(eh, i0(column) + " is of the wrong type");
    return;
  }
  const i8 p = c.pos;
  const auto n = static_cast<i8>(values.size());
  if (p < 1) {
    internal_error(eh, i0(column) + " has no place in the table's store");
    return;
  }
  if (!store.allocated() || store.columns() < n || store.rows() < p) {
    // The rows grow to the values given, so nothing is written outside the
    // store, also for a table not sized in advance.
    if (!size_stores(t, eh, type, n)) return;
    if (!store.allocated() || store.columns() < n || store.rows() < p) return;
  }
  for (i8 i = 1; i <= n; ++i) store(p, i) = values[static_cast<std::size_t>(i - 1)];
  t.nrows = std::max(t.nrows, n);
  t.something_allocated = true;
}

}  // namespace

// ---------------------------------------------------------------------------

void OTT_ADD_COLUMN(OUTPUT_TABLE& t, ERROR_HANDLER& eh, i8 type, std::string_view tag,
                    const OTT_ADD_COLUMN_ARGS& a) {
  MIV_ROUTINE(eh, "OTT_ADD_COLUMN");
  COLUMN_INFO& ci = t.cinfo;
  const i8 old = ci.ncol;
  CIT_RESIZE(ci, eh, old + 1, old);
  if (ci.list_size() < old + 1) return;  // recorded by the resize
  ci.ncol = old + 1;
  INDIVIDUAL_COLUMN_INFO& c = ci.column(old + 1);
  // A column that cannot be added leaves no trace: the count goes back and
  // the entry is a new one again.
  const auto roll_back = [&] {
    c = INDIVIDUAL_COLUMN_INFO{};
    ci.ncol = old;
  };

  ICIT_RESET(c);
  c.type = type;
  c.tag.emplace(tag);
  c.justify = a.justify.value_or(2);
  c.display_missing = a.display_missing.value_or(true);
  if (a.name) c.name = *a.name;
  if (a.fmt) c.fmt = *a.fmt;
  if (a.cutoff && !read_cutoff(c, *a.cutoff)) {
    internal_error(eh, *a.cutoff + " is an invalid cutoff");
    roll_back();
    return;
  }

  i8* count = nullptr;
  bool store_short = false;
  OTT_ALLOC_ARGS grow{.extend_columns = true};
  switch (type) {
    case ot_col_type_integer:
      count = &ci.nc_integer;
      store_short = t.integer_col.allocated() && t.integer_col.rows() < ci.nc_integer + 1;
      // Room for further columns comes with it (doubling), so that adding
      // columns one at a time does not copy the store each time.
      grow.ninteger = ci.nc_integer + 1;
      grow.exact = false;
      break;
    case ot_col_type_real:
      count = &ci.nc_real;
      store_short = t.real_col.allocated() && t.real_col.rows() < ci.nc_real + 1;
      grow.nreal = ci.nc_real + 1;
      grow.exact = false;
      break;
    case ot_col_type_string:
      count = &ci.nc_string;
      store_short = t.string_col && static_cast<i8>(t.string_col->size()) < ci.nc_string + 1;
      grow.nstring = ci.nc_string + 1;
      break;
    default:
      internal_error(eh, OST_TYPE_NAME(type) + " is an invalid column type");
      roll_back();
      return;
  }
  if (store_short) {
    OTT_ALLOC_DATA_STORES(t, eh, t.alloc_nrows, grow);
    if (eh.terminate) {
      roll_back();
      return;
    }
  }
  ++*count;
  c.pos = *count;
  t.populated = true;
}

void OTT_NEXT_ROW(OUTPUT_TABLE& t, ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "OTT_NEXT_ROW");
  const i8 row_before = t.current_row;
  const i8 nrows_before = t.nrows;
  const i8 alloc_before = t.alloc_nrows;
  ++t.current_row;
  t.nrows = std::max(t.nrows, t.current_row);
  if (t.nrows > t.alloc_nrows || !t.something_allocated) {
    t.alloc_nrows = std::max(t.alloc_nrows, t.nrows);
    OTT_ALLOC_DATA_STORES(t, eh, t.alloc_nrows,
                          {.nreal = real_columns(t),
                           .ninteger = integer_columns(t),
                           .nstring = string_columns(t),
                           .extend_columns = true,
                           .extend_rows = true});
    if (eh.terminate) {
      // The row was not had: the pointer and the counts stay with the rows
      // the stores hold.
      t.current_row = row_before;
      t.nrows = nrows_before;
      t.alloc_nrows = alloc_before;
      return;
    }
  }
  t.nstring_in_row = 0;
  t.nreal_in_row = 0;
  t.ninteger_in_row = 0;
}

void OTT_SET_REAL_VALUES(OUTPUT_TABLE& t, ERROR_HANDLER& eh, std::optional<wp> v1, std::optional<wp> v2,
                         std::optional<wp> v3, std::optional<wp> v4, std::optional<wp> v5) {
  MIV_ROUTINE(eh, "OTT_SET_REAL_VALUES");
  const std::array<std::optional<wp>, 5> v{v1, v2, v3, v4, v5};
  const i8 e = leading_values(v);
  if (e == 0 || !row_values_fit(t, eh, real_row, e)) return;
  for (i8 k = 0; k < e; ++k) t.real_col(++t.nreal_in_row, t.current_row) = *v[static_cast<std::size_t>(k)];
}

void OTT_SET_INTEGER_VALUES(OUTPUT_TABLE& t, ERROR_HANDLER& eh, std::optional<i8> v1, std::optional<i8> v2,
                            std::optional<i8> v3, std::optional<i8> v4, std::optional<i8> v5) {
  MIV_ROUTINE(eh, "OTT_SET_INTEGER_VALUES");
  const std::array<std::optional<i8>, 5> v{v1, v2, v3, v4, v5};
  const i8 e = leading_values(v);
  if (e == 0 || !row_values_fit(t, eh, integer_row, e)) return;
  for (i8 k = 0; k < e; ++k) t.integer_col(++t.ninteger_in_row, t.current_row) = *v[static_cast<std::size_t>(k)];
}

void OTT_SET_STRING_VALUES(OUTPUT_TABLE& t, ERROR_HANDLER& eh, std::optional<std::string_view> v1,
                           std::optional<std::string_view> v2, std::optional<std::string_view> v3,
                           std::optional<std::string_view> v4, std::optional<std::string_view> v5) {
  MIV_ROUTINE(eh, "OTT_SET_STRING_VALUES");
  const std::array<std::optional<std::string_view>, 5> v{v1, v2, v3, v4, v5};
  const i8 e = leading_values(v);
  if (e == 0 || !row_values_fit(t, eh, string_row, e)) return;
  for (i8 k = 0; k < e; ++k) {
    STRING_ARRAY& column = (*t.string_col)[static_cast<std::size_t>(t.nstring_in_row++)];
    column.element(t.current_row).TEXT.emplace(*v[static_cast<std::size_t>(k)]);
  }
}

void OTT_SET_COLUMN_REAL_WP(OUTPUT_TABLE& t, ERROR_HANDLER& eh, i8 column, std::span<const wp> values) {
  MIV_ROUTINE(eh, "OTT_SET_COLUMN_REAL_WP");
  set_column(t, eh, column, values, ot_col_type_real, t.real_col);
}

void OTT_SET_COLUMN_INTEGER(OUTPUT_TABLE& t, ERROR_HANDLER& eh, i8 column, std::span<const i8> values) {
  MIV_ROUTINE(eh, "OTT_SET_COLUMN_INTEGER");
  set_column(t, eh, column, values, ot_col_type_integer, t.integer_col);
}

void OTT_MARK_ALL_ROWS_FILLED(OUTPUT_TABLE& t, ERROR_HANDLER& eh) {
  COLUMN_INFO& ci = t.cinfo;
  if (t.real_col.allocated() && ci.nc_real == 0) ci.nc_real = t.real_col.rows();
  if (t.integer_col.allocated() && ci.nc_integer == 0) ci.nc_integer = t.integer_col.rows();
  if (t.string_col && ci.nc_string == 0) ci.nc_string = static_cast<i8>(t.string_col->size());
  t.current_row = t.alloc_nrows - 1;
  OTT_NEXT_ROW(t, eh);
}

}  // namespace miv
