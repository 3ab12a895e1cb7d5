// Holds OTT_INITIALISE, OTT_RESET, OTT_ALLOC_DATA_STORES, OTT_RESIZE, OTT_TYPE_NAME,
//   OTT_TYPE_FROM_NAME (declared in output/tables/output_table_type.hpp).

#include "output/tables/output_table_type.hpp"

#include <algorithm>
#include <limits>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "output/tables/output_lists.hpp"
#include "output/tables/output_scalar_type.hpp"

namespace miv {
namespace {

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// The product of two non-negative counts, saturated instead of overflowing.
i8 saturated_product(i8 a, i8 b) noexcept {
  if (a <= 0 || b <= 0) return 0;
  if (a > std::numeric_limits<i8>::max() / b) return std::numeric_limits<i8>::max();
  return a * b;
}

// Adding table rows exactly to a store whose column count stays: the rows
// are appended in place (the store's second extent), with storage that grows
// geometrically, so a table filled one row at a time costs amortised
// constant time per row while its extents stay exact.  Returns false when
// this is not such a growth; `failed` is set when the memory could not be
// had (recorded as the reallocation records it, the store as it was).
template <class T>
bool append_store_rows(ERROR_HANDLER& eh, fmatrix<T>& store, i8 n1, i8 n2, bool exact,
                       const char* routine, bool& failed) {
  failed = false;
  if (!exact || !store.allocated() || store.rlbound() != 1 || store.clbound() != 1) return false;
  if (n1 != store.rows() || n2 <= store.columns()) return false;
  if (store.append_columns(n2 - store.columns(), T{0})) return true;
  failed = true;
  EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n1, .routine = routine});
  return true;
}

// The store has at least n1 x n2 cells.  A reallocation asked of a handler
// that is already terminated changes nothing; the store must then not be
// taken as sized.
template <class T>
bool store_holds(const fmatrix<T>& store, i8 n1, i8 n2) {
  return store.allocated() && store.rows() >= n1 && store.columns() >= n2;
}

// Gives a numeric store n1 x n2 cells through the engine's reallocation,
// keeping the cells of the part common to the old and new shapes; every
// other cell is 0.  A failed allocation is recorded by the reallocation and
// leaves the store as it was; returns false then.
bool resize_cell_store(ERROR_HANDLER& eh, fmatrix<wp>& store, i8 n1, i8 n2, bool exact) {
  bool failed = false;
  if (append_store_rows(eh, store, n1, n2, exact, "REALLOCATE_REAL_WP_2D_OUT", failed)) return !failed;
  const i8 before = eh.n_messages;
  REALLOCATE_REAL_WP_2D(eh, store, {.new_rows = std::max<i8>(n1, 0), .new_columns = std::max<i8>(n2, 0),
                                    .keep = true, .exact = exact, .fill = 0.0});
  return !(eh.terminate && eh.n_messages != before) && store_holds(store, n1, n2);
}
bool resize_cell_store(ERROR_HANDLER& eh, fmatrix<i8>& store, i8 n1, i8 n2, bool exact) {
  bool failed = false;
  if (append_store_rows(eh, store, n1, n2, exact, "REALLOCATE_INTEGER_I8B_2D_OUT", failed)) return !failed;
  const i8 before = eh.n_messages;
  REALLOCATE_INTEGER_I8B_2D(eh, store, {.new_rows = std::max<i8>(n1, 0), .new_columns = std::max<i8>(n2, 0),
                                        .keep = true, .exact = exact, .fill = i8{0}});
  return !(eh.terminate && eh.n_messages != before) && store_holds(store, n1, n2);
}

void table_too_small(ERROR_HANDLER& eh, i8 ncols, i8 requested, i4 id) {
  EHT_ADD_MESSAGE(eh, {.message = "table too small, ncols = " + i0(ncols) +
                                  ", requested column = " + i0(requested),
                       .etype = ETYPE_INTERNAL,
                       .id = id});
}

// Sizes the text store for nstring (> 0) columns of nrows texts.  The
// columns the store gains are built first, each in full; the existing
// columns then grow in place (a column's storage grows geometrically, so
// adding one row at a time costs amortised constant time), a growth that
// fails being undone; shrinks come last, as they cannot fail.  So a failure
// leaves the store as it was.  Returns false when a failure was recorded.
bool alloc_text_store(OUTPUT_TABLE& t, ERROR_HANDLER& eh, i8 nrows, i8 nstring,
                      bool extend_columns, bool exact) {
  auto& store = t.string_col;
  if (store && store->empty()) store.reset();
  const i8 have = store ? static_cast<i8>(store->size()) : 0;
  if (!extend_columns && store && have < nstring) {
    table_too_small(eh, have, nstring, 3);
    return false;
  }
  const bool existed = store.has_value();
  const i8 nr = std::max<i8>(nrows, 0);
  const i8 ncols = std::max(have, nstring);
  const auto column = [&](i8 j) -> STRING_ARRAY& { return (*store)[static_cast<std::size_t>(j)]; };

  // Texts wanted in existing column j (0-based): the first nstring columns
  // are fitted when short, or with exact when of any other length; further
  // columns keep theirs.
  const auto wanted = [&](i8 j) -> i8 {
    const i8 s = column(j).SAT_SIZE();
    return j < nstring && (s < nr || (exact && s != nr)) ? nr : s;
  };

  // 1. The columns the store gains.
  std::vector<STRING_ARRAY> next;
  if (ncols > have) {
    if (!make_output_list(next, ncols)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nstring, .id = existed ? 6 : 4});
      return false;
    }
    for (i8 j = have; j < ncols; ++j) {
      if (static_cast<std::size_t>(nr) > std::numeric_limits<std::size_t>::max() / sizeof(STRING_ARRAY_ELEMENT) ||
          !allocation_permitted(static_cast<std::size_t>(nr) * sizeof(STRING_ARRAY_ELEMENT))) {
        EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = saturated_product(nr, nstring),
                             .id = existed ? 7 : 5});
        return false;
      }
      auto& col = next[static_cast<std::size_t>(j)];
      col.SAT_RESIZE(eh, nr);
      if (!col.SAT_IS_ALLOCATED()) return false;  // recorded by the list
    }
  }

  // 2. Existing columns that grow, in place; undone on failure.
  std::vector<i8> grown_from;
  for (i8 j = 0; j < have; ++j) {
    const i8 s = column(j).SAT_SIZE();
    const i8 w = wanted(j);
    if (w <= s) continue;
    if (grown_from.empty()) grown_from.assign(static_cast<std::size_t>(have), -1);
    column(j).SAT_RESIZE(eh, w);
    if (column(j).SAT_SIZE() != w) {
      for (i8 k = 0; k < j; ++k)
        if (grown_from[static_cast<std::size_t>(k)] >= 0)
          column(k).SAT_RESIZE(eh, grown_from[static_cast<std::size_t>(k)]);
      return false;  // recorded by the list
    }
    grown_from[static_cast<std::size_t>(j)] = s;
  }

  // 3. Shrinks, which need no memory.
  for (i8 j = 0; j < have; ++j) {
    const i8 w = wanted(j);
    if (w < column(j).SAT_SIZE()) column(j).SAT_RESIZE(eh, w);
  }

  // 4. The gained columns join the store.
  if (ncols > have) {
    for (i8 j = 0; j < have; ++j) next[static_cast<std::size_t>(j)] = std::move(column(j));
    store = std::move(next);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

void OTT_RESET(OUTPUT_TABLE& t) {
  t.span_labels.reset();
  CIT_RESET(t.cinfo);
  LITS_RESET(t.line_inserts);
  t.string_col.reset();
  t.real_col.release();
  t.integer_col.release();
  t.titles.reset();
  t.footnotes.reset();
  t.rname.reset();
  t.name.emplace();
  t.populated = false;
  t.alloc_nrows = 0;
  t.something_allocated = false;
  t.nrows = 0;
  t.type = ott_type_unknown;
  t.nspan_col_labels = 0;
  t.current_row = 0;
  t.nstring_in_row = 0;
  t.nreal_in_row = 0;
  t.ninteger_in_row = 0;
  t.ntitles = 0;
  t.nfootnotes = 0;
}

void OTT_INITIALISE(OUTPUT_TABLE& t, ERROR_HANDLER& eh, std::string_view name,
                    const OTT_INITIALISE_ARGS& a) {
  OTT_RESET(t);
  t.name.emplace(name);
  t.type = a.type.value_or(ott_type_table);
  if (a.rname) {
    t.rname = *a.rname;
  } else if (eh.stack.size >= 1) {
    std::string top = EHT_GET_ROUTINE_NAME(eh);
    if (!is_blank(top)) t.rname = std::move(top);
  }
  if (a.nrows) {
    // Set-up goes on whatever the outcome; the handler carries any failure.
    OTT_ALLOC_DATA_STORES(t, eh, *a.nrows,
                          {.nreal = a.nreal, .ninteger = a.ninteger, .nstring = a.nstring});
  }
  if (a.ntitles) {
    std::vector<TITLE_FOOTNOTE> list;
    if (!make_output_list(list, *a.ntitles)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = *a.ntitles, .id = 4});
      return;
    }
    t.titles = std::move(list);
  }
  if (a.nfootnotes) {
    std::vector<TITLE_FOOTNOTE> list;
    if (!make_output_list(list, *a.nfootnotes)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = *a.nfootnotes, .id = 5});
      return;
    }
    t.footnotes = std::move(list);
  }
  t.populated = true;
}

void OTT_ALLOC_DATA_STORES(OUTPUT_TABLE& t, ERROR_HANDLER& eh, i8 nrows, const OTT_ALLOC_ARGS& a) {
  MIV_ROUTINE(eh, "OTT_ALLOC_DATA_STORES");
  const bool extend_columns = a.extend_columns.value_or(false);
  const bool extend_rows = a.extend_rows.value_or(false);
  const bool exact = a.exact.value_or(true);

  // 1. Rows.
  if (t.alloc_nrows == 0) {
    t.alloc_nrows = nrows;
  } else if (!extend_rows && t.alloc_nrows < nrows) {
    EHT_ADD_MESSAGE(eh, {.message = "table too small, alloc_nrows = " + i0(t.alloc_nrows) +
                                    ", number of data points = " + i0(nrows),
                         .etype = ETYPE_INTERNAL});
    return;
  }

  // 2. Real store.
  if (a.nreal) {
    const i8 nreal = *a.nreal;
    if (nreal > 0) {
      if (!extend_columns && t.real_col.allocated() && t.real_col.rows() < nreal) {
        table_too_small(eh, t.real_col.rows(), nreal, 1);
        return;
      }
      if (!resize_cell_store(eh, t.real_col, nreal, nrows, exact)) return;
    }
    t.something_allocated = true;
    t.alloc_nrows = nrows;
  }

  // 3. Integer store.
  if (a.ninteger) {
    const i8 ninteger = *a.ninteger;
    if (ninteger > 0) {
      if (!extend_columns && t.integer_col.allocated() && t.integer_col.rows() < ninteger) {
        table_too_small(eh, t.integer_col.rows(), ninteger, 2);
        return;
      }
      if (!resize_cell_store(eh, t.integer_col, ninteger, nrows, exact)) return;
    }
    t.something_allocated = true;
    t.alloc_nrows = nrows;
  }

  // 4. Text store.
  if (!a.nstring) return;
  if (*a.nstring > 0 && !alloc_text_store(t, eh, nrows, *a.nstring, extend_columns, exact)) return;

  // 5.
  t.something_allocated = true;
  t.alloc_nrows = nrows;
}

void OTT_RESIZE(OUTPUT_TABLE& t, ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "OTT_RESIZE");
  if (!t.something_allocated || t.nrows == t.alloc_nrows) return;
  OTT_ALLOC_DATA_STORES(t, eh, t.nrows,
                        {.nreal = t.cinfo.nc_real,
                         .ninteger = t.cinfo.nc_integer,
                         .nstring = t.cinfo.nc_string,
                         .extend_rows = true,
                         .exact = true});
}

std::string OTT_TYPE_NAME(i8 code, std::optional<bool> with_code) {
  std::string r(UNKNOWN_NAME);
  if (code >= 0 && code < static_cast<i8>(OTT_TYPE_NAMES.size()) &&
      !OTT_TYPE_NAMES[static_cast<std::size_t>(code)].empty())
    r.assign(OTT_TYPE_NAMES[static_cast<std::size_t>(code)]);
  if (with_code.value_or(true)) r += " (" + i0(code) + ")";
  return r;
}

i8 OTT_TYPE_FROM_NAME(std::string_view name) {
  for (std::size_t k = 0; k < OTT_TYPE_NAMES.size(); ++k)
    if (!OTT_TYPE_NAMES[k].empty() && text_eq(name, OTT_TYPE_NAMES[k])) return static_cast<i8>(k);
  return ott_type_unknown;
}

}  // namespace miv
