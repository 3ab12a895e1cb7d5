// Holds OTT_ADD_TO_JPTR, OTT_TO_JSTR, OTT_ADD_TABLE_COLUMN_TO_JPTR, OTT_SET_FROM_JPTR,
//   OTT_TABLE_COLUMN_TO_JSTR (declared in output/forms/output_table_json.hpp).

#include "output/forms/output_table_json.hpp"

#include <algorithm>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "output/tables/output_lists.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/spanning_labels.hpp"
#include "output/tables/titles_footnotes.hpp"

namespace miv {
namespace {

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Both forms of OTT_ADD_TO_JPTR use this test, so a populated table with no rows yields a null
// node or an empty root, with no error message from this code.
bool has_object(const OUTPUT_TABLE& t) noexcept { return t.populated && t.nrows > 0 && t.cinfo.ncol > 0; }

// Total length of the set cells in rows 1..nrows of every text column.
i8 text_length(const OUTPUT_TABLE& t) noexcept {
  if (!t.string_col) return 0;
  // The declared count and the stored list can differ; taking the smaller keeps the index below
  // inside the list.
  const i8 n = std::min(t.cinfo.nc_string, static_cast<i8>(t.string_col->size()));
  i8 total = 0;
  for (i8 p = 1; p <= n; ++p) total += (*t.string_col)[static_cast<std::size_t>(p - 1)].SAT_TOTAL_LENGTH(t.nrows);
  return total;
}

// Writes into obj, which the caller has already created and checked for null. The three lengths
// describe the whole table even when full is false.
void fill_table_object(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, JSON_CORE& json, JPTR obj, bool full) {
  const COLUMN_INFO& ci = t.cinfo;
  json.add_integer(obj, "lrv", ci.nc_real * t.nrows);
  json.add_integer(obj, "liv", ci.nc_integer * t.nrows);
  // Each text cell counts one terminator, set or not, plus the characters of the set cells: one
  // text column over 3 rows with "a", "bc" and an unset cell gives 1*3 + 3 = 6.
  json.add_integer(obj, "lcv", ci.nc_string * t.nrows + text_length(t));
  // OTT_SET_FROM_JPTR turns this name back into a type through OTT_TYPE_FROM_NAME, so the two name
  // functions must agree.
  json.add_string(obj, "type", OTT_TYPE_NAME(t.type, false));
  json.add_integer(obj, "nrows", t.nrows);
  // The column set's members go straight into the table's object, not into a nested one;
  // CIT_SET_FROM_JPTR is likewise given the table's own node.
  CIT_ADD_TO_JPTR(ci, eh, json, obj, full);
  if (!full) return;
  OTT_ADD_TITLE_FOOTNOTES_TO_JPTR(eh, json, obj, t.ntitles, t.titles, "titles");
  if (t.span_labels && t.nspan_col_labels > 0) {
    JPTR labels = json.add_array(obj, "spanning_labels");
    const i8 n = std::min(t.nspan_col_labels, static_cast<i8>(t.span_labels->size()));
    for (i8 k = 1; k <= n; ++k) SLT_ADD_TO_JPTR((*t.span_labels)[static_cast<std::size_t>(k - 1)], eh, json, labels);
  }
  // The inserted lines go out whenever there are any, with or without
  // spanning labels (the writer adds nothing when there are none).
  LITS_ADD_TO_JPTR(t.line_inserts, eh, json, obj, "line_inserts");
  OTT_ADD_TITLE_FOOTNOTES_TO_JPTR(eh, json, obj, t.nfootnotes, t.footnotes, "footnotes");
}

// True when every row of the column has a cell in the table's store of its
// type (text cells beyond a column's list count as never set).
bool column_cells_stored(const OUTPUT_TABLE& t, const INDIVIDUAL_COLUMN_INFO& c) noexcept {
  // With no rows no cell will be read, so an unallocated store is acceptable and the column
  // becomes an empty array.
  if (t.nrows <= 0) return true;
  const i8 p = c.pos;
  switch (c.type) {
    case ot_col_type_integer:
      // Numeric stores are indexed (pos, row): pos is checked against rows() and the table's row
      // count against columns().
      return t.integer_col.allocated() && p >= 1 && p <= t.integer_col.rows() && t.nrows <= t.integer_col.columns();
    case ot_col_type_real:
      return t.real_col.allocated() && p >= 1 && p <= t.real_col.rows() && t.nrows <= t.real_col.columns();
    case ot_col_type_string:
      return t.string_col && p >= 1 && p <= static_cast<i8>(t.string_col->size());
    default:
      // An unknown type passes here so that the switch in fill_column_values reports it as a type
      // error, not as missing cells.
      return true;
  }
}

void fill_column_values(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, JSON_CORE& json, JPTR array, i8 column) {
  const INDIVIDUAL_COLUMN_INFO& c = t.cinfo.column(column);
  // Checked before the first element is added, so a failure leaves the caller's array in place but
  // empty.
  if (!column_cells_stored(t, c)) {
    EHT_ADD_MESSAGE(eh, {.message = "column " + i0(column) + " has no cells in the table's store, pos = " +
                                    i0(c.pos),
                         .etype = ETYPE_INTERNAL});
    return;
  }
  const i8 p = c.pos;
  switch (c.type) {
    case ot_col_type_integer:
      // JSON array elements have no names; "TEMP" only fills the name argument.
      for (i8 r = 1; r <= t.nrows; ++r) json.add_integer(array, "TEMP", t.integer_col(p, r));
      break;
    case ot_col_type_real:
      for (i8 r = 1; r <= t.nrows; ++r) json.add_real(array, "TEMP", t.real_col(p, r));
      break;
    case ot_col_type_string: {
      if (t.nrows <= 0) break;  // no cells, and the text store may not exist yet
      const STRING_ARRAY& cells = (*t.string_col)[static_cast<std::size_t>(p - 1)];
      // A column's list may be shorter than the table: with 2 stored cells and 3 rows, the third
      // element is "".
      for (i8 r = 1; r <= t.nrows; ++r)
        json.add_string(array, "TEMP", r <= cells.SAT_SIZE() ? cells.element(r).view() : std::string_view());
      break;
    }
    default:
      EHT_ADD_MESSAGE(eh, {.message = "unexpected column type: " + OST_TYPE_NAME(c.type),
                           .etype = ETYPE_INTERNAL});
      break;
  }
}

// Must hold before cinfo.column(column) is called. Positions count from 1, and both the declared
// count and the real list length bound them.
bool valid_column(const OUTPUT_TABLE& t, i8 column) noexcept {
  return column >= 1 && column <= t.cinfo.ncol && column <= t.cinfo.list_size();
}

void invalid_column(ERROR_HANDLER& eh, i8 column) {
  EHT_ADD_MESSAGE(eh, {.message = i0(column) + " is an invalid column ID", .etype = ETYPE_INTERNAL});
}

// Needs a valid column. A given member_name is used even when empty; a column without a tag gives
// an empty name.
std::string column_name(const OUTPUT_TABLE& t, i8 column, std::optional<std::string_view> member_name) {
  if (member_name) return std::string(*member_name);
  return t.cinfo.column(column).tag.value_or("");
}

}  // namespace

JPTR OTT_ADD_TO_JPTR(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent,
                     std::optional<bool> full) {
  MIV_ROUTINE(eh, "OTT_ADD_TO_JPTR");
  JPTR obj = nullptr;
  if (has_object(t)) {
    obj = json.add_object(parent, t.name.value_or(""));
    if (obj != nullptr) fill_table_object(t, eh, json, obj, full.value_or(false));
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
  return obj;
}

JPTR OTT_ADD_TO_JPTR(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, JSON_CORE& json, JSON_OWNED& root,
                     std::optional<bool> full) {
  // Returns before MIV_ROUTINE because the parent form runs it itself.
  if (root) return OTT_ADD_TO_JPTR(t, eh, json, root.get(), full);
  MIV_ROUTINE(eh, "OTT_ADD_TO_JPTR");
  if (has_object(t)) {
    JSON_OWNED obj = json.create_object(t.name.value_or(""));
    if (obj) {
      fill_table_object(t, eh, json, obj.get(), full.value_or(false));
      // The object is filled through its raw pointer while the local owner holds it, then
      // ownership passes to root. Until then root stays empty.
      root = std::move(obj);
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
  return root.get();
}

std::string OTT_TO_JSTR(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, const OTT_TO_JSTR_ARGS& a) {
  MIV_ROUTINE(eh, "OTT_TO_JSTR");
  if (!a.tag) {
    JSON_CORE json;
    JSON_OWNED root;
    OTT_ADD_TO_JPTR(t, eh, json, root, a.full);
    // An empty root means that no object was made, as for a table without rows.
    if (!root) return {};
    return json.print_to_string(root.get());
  }
  const i8 column = CIT_FIND_COLUMN(t.cinfo, *a.tag);
  if (column == 0) {
    if (!a.optional.value_or(false)) {
      std::string msg = "unable to find " + *a.tag;
      if (t.name && !is_blank(*t.name)) msg += " in table " + *t.name;
      EHT_ADD_MESSAGE(eh, {.message = std::move(msg), .ecode = ehc_invalid_syntax});
    }
    // The result is "" whether or not the tag was optional; only the message in eh tells the two
    // cases apart.
    return {};
  }
  const INDIVIDUAL_COLUMN_INFO& c = t.cinfo.column(column);
  i8 size = t.nrows;
  if (c.type == ot_col_type_string) {
    const i8 p = c.pos;
    // This and the range check on p must come before the store is indexed below; they apply to a
    // table with no rows too.
    if (!t.string_col) {
      EHT_ADD_MESSAGE(eh, {.message = "pos = " + i0(p) + ", but string_col is not allocated",
                           .etype = ETYPE_INTERNAL});
      return {};
    }
    const i8 ncols = static_cast<i8>(t.string_col->size());
    if (p < 1 || p > ncols) {
      EHT_ADD_MESSAGE(eh, {.message = "pos = " + i0(p) + ", but size(string_col) = " + i0(ncols),
                           .etype = ETYPE_INTERNAL});
      return {};
    }
    // For 3 rows holding "a", "bc" and an unset cell: 3 + 3*3 + 2 = 14.
    size = (*t.string_col)[static_cast<std::size_t>(p - 1)].SAT_TOTAL_LENGTH(t.nrows) + 3 * t.nrows + 2;
  }
  return ICIT_TO_JSTR(c, eh, a.full, t.nrows, size);
}

void OTT_ADD_TABLE_COLUMN_TO_JPTR(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent,
                                  i8 column, std::optional<std::string_view> member_name) {
  MIV_ROUTINE(eh, "OTT_ADD_TABLE_COLUMN_TO_JPTR");
  // Tested first because column_name and fill_column_values both read the column's entry.
  if (!valid_column(t, column)) {
    invalid_column(eh, column);
  } else {
    JPTR array = json.add_array(parent, column_name(t, column, member_name));
    if (array != nullptr) fill_column_values(t, eh, json, array, column);
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void OTT_ADD_TABLE_COLUMN_TO_JPTR(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, JSON_CORE& json, JSON_OWNED& root,
                                  i8 column, std::optional<std::string_view> member_name) {
  if (root) {
    OTT_ADD_TABLE_COLUMN_TO_JPTR(t, eh, json, root.get(), column, member_name);
    return;
  }
  // Tested before root is created, so an invalid position leaves root empty and
  // OTT_TABLE_COLUMN_TO_JSTR can return "".
  if (!valid_column(t, column)) {
    MIV_ROUTINE(eh, "OTT_ADD_TABLE_COLUMN_TO_JPTR");
    invalid_column(eh, column);
    PARSE_ANY_JSON_ERRORS(eh, json);
    return;
  }
  root = json.create_object("TOP_LEVEL");
  OTT_ADD_TABLE_COLUMN_TO_JPTR(t, eh, json, root.get(), column, member_name);
}

void OTT_SET_FROM_JPTR(OUTPUT_TABLE& t, ERROR_HANDLER& eh, JSON_CORE& json, JPTR node) {
  MIV_ROUTINE(eh, "OTT_SET_FROM_JPTR");
  // Set before anything is read, so it stays true even if a later step records an error.
  t.populated = true;
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, "nrows", t.nrows);
  CIT_SET_FROM_JPTR(t.cinfo, eh, json, node);
  OTT_SET_TITLE_FOOTNOTES_FROM_JPTR(eh, json, node, t.ntitles, t.titles, "titles");
  std::string kind;
  json.get_string(node, "type", kind);
  t.type = OTT_TYPE_FROM_NAME(kind);
  bool found = false;
  JPTR labels = json.get(node, "spanning_labels", found);
  // Without this member the table keeps its label list and count as they were. fill_table_object
  // writes it only with full and at least one label.
  if (found) {
    const i8 n = json.count(labels);
    std::vector<SPANNING_LABEL> list;
    // An existing list is never replaced. On this early return the rows, columns, titles and type
    // read above stay in t.
    if (t.span_labels || !make_output_list(list, n)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
      PARSE_ANY_JSON_ERRORS(eh, json);
      return;
    }
    // Children count from 1. An empty array skips the loop and still stores an empty list with
    // count 0.
    JPTR child = n > 0 ? json.child_at(labels, 1) : nullptr;
    // Follows the sibling links instead of looking up each child by position; the null test ends
    // the walk if the chain is shorter than n.
    for (i8 k = 1; k <= n && child != nullptr; ++k, child = json.next(child))
      SLT_SET_FROM_JPTR(list[static_cast<std::size_t>(k - 1)], eh, json, child);
    // The list is filled locally and moved in whole, with its count set right after, so t never
    // holds a partly read list.
    t.span_labels = std::move(list);
    t.nspan_col_labels = n;
  }
  OTT_SET_TITLE_FOOTNOTES_FROM_JPTR(eh, json, node, t.nfootnotes, t.footnotes, "footnotes");
  PARSE_ANY_JSON_ERRORS(eh, json);
}

std::string OTT_TABLE_COLUMN_TO_JSTR(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, i8 column) {
  MIV_ROUTINE(eh, "OTT_TABLE_COLUMN_TO_JSTR");
  JSON_CORE json;
  JSON_OWNED root;
  OTT_ADD_TABLE_COLUMN_TO_JPTR(t, eh, json, root, column);
  // Only root decides the result: a valid column whose cells are missing from the store still
  // gives text, with an empty array and a message in eh.
  if (!root) return {};
  return json.print_to_string(root.get());
}

}  // namespace miv
