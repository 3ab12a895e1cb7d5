// JSON forms of column descriptions and column sets.
// Holds ICIT_ADD_TO_JPTR, ICIT_TO_JSTR, ICIT_SET_FROM_JPTR, CIT_ADD_TO_JPTR, CIT_SET_FROM_JPTR.
#include <algorithm>

#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "output/tables/column_info_type.hpp"
#include "output/tables/output_lists.hpp"
#include "output/tables/output_scalar_type.hpp"

namespace miv {
namespace {

// Writes column descriptions and column sets into JSON trees and reads them back. Both ways of
// adding a column, under a parent or as an owned root, fill the object through one routine, so the
// text form and the set form share their keys. Reading is made for the full form: the short form
// stops after the position, while the reader asks for members such as justify without a found
// flag. Routines that add to or read from a tree finish by passing the JSON core's errors to the
// error handler.
void fill_column_object(const INDIVIDUAL_COLUMN_INFO& c, JSON_CORE& json, JPTR obj,
                        const ICIT_JSON_ARGS& a) {
  if (c.tag) json.add_string(obj, "tag", *c.tag);
  if (a.nrows) json.add_integer(obj, "nrows", *a.nrows);
  if (a.size) json.add_integer(obj, "size", *a.size);
  json.add_string(obj, "type", OST_TYPE_NAME(c.type, false));
  json.add_integer(obj, "pos", c.pos);
  if (!a.full.value_or(false)) return;
  if (c.name) json.add_string(obj, "name", *c.name);
  if (c.fmt && !is_blank(*c.fmt)) json.add_string(obj, "fmt", *c.fmt);
  json.add_string(obj, "justify", JUSTIFY_NAME_FROM_CODE(c.justify, false));
  // The three cut-off members go in together or not at all, because the reader takes the presence
  // of cutoff_type as the sign that the other two exist. An unset label is therefore written as an
  // empty text instead of being left out.
  if (c.cutoff_type != cft_cut_none) {
    json.add_string(obj, "cutoff_type", CUTOFF_NAME_FROM_CODE(c.cutoff_type, false));
    json.add_real(obj, "cutoff_val", c.cutoff_val);
    json.add_string(obj, "cutoff_label", c.cutoff_label.value_or(""));
  }
  json.add_logical(obj, "display_missing", c.display_missing);
}

std::string object_name(const ICIT_JSON_ARGS& a) { return a.object_name.value_or("TEMP"); }

}  // namespace

JPTR ICIT_ADD_TO_JPTR(const INDIVIDUAL_COLUMN_INFO& c, ERROR_HANDLER& eh, JSON_CORE& json,
                      JPTR parent, const ICIT_JSON_ARGS& a) {
  MIV_ROUTINE(eh, "ICIT_ADD_TO_JPTR");
  JPTR obj = json.add_object(parent, object_name(a));
  if (obj != nullptr) fill_column_object(c, json, obj, a);
  PARSE_ANY_JSON_ERRORS(eh, json);
  return obj;
}

// An empty root becomes the column's object, owned by the caller. A root that already holds a node
// gets the column as a child, and the result is then that child, not the root.
JPTR ICIT_ADD_TO_JPTR(const INDIVIDUAL_COLUMN_INFO& c, ERROR_HANDLER& eh, JSON_CORE& json,
                      JSON_OWNED& root, const ICIT_JSON_ARGS& a) {
  if (root) return ICIT_ADD_TO_JPTR(c, eh, json, root.get(), a);
  MIV_ROUTINE(eh, "ICIT_ADD_TO_JPTR");
  JSON_OWNED obj = json.create_object(object_name(a));
  if (obj) {
    fill_column_object(c, json, obj.get(), a);
    // Ownership moves only once the object is filled; when no object could be created, root stays
    // empty and the result is null.
    root = std::move(obj);
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
  return root.get();
}

std::string ICIT_TO_JSTR(const INDIVIDUAL_COLUMN_INFO& c, ERROR_HANDLER& eh, std::optional<bool> full,
                         std::optional<i8> nrows, std::optional<i8> size) {
  MIV_ROUTINE(eh, "ICIT_TO_JSTR");
  JSON_CORE json;
  JSON_OWNED root;
  // The root starts empty, so the column's object is itself the top of the printed text.
  ICIT_ADD_TO_JPTR(c, eh, json, root, {.full = full, .nrows = nrows, .size = size});
  return json.print_to_string(root.get());
}

void ICIT_SET_FROM_JPTR(INDIVIDUAL_COLUMN_INFO& c, ERROR_HANDLER& eh, JSON_CORE& json, JPTR node) {
  MIV_ROUTINE(eh, "ICIT_SET_FROM_JPTR");
  // Every read first empties its result, so a text read with a found flag is
  // set (and empty) also when its key is missing.
  std::string text;
  bool found = false;
  json.get_string(node, "tag", text, &found);
  c.tag = text;
  json.get_string(node, "type", text);
  c.type = OST_TYPE_FROM_NAME(text);
  json.get_integer(node, "pos", c.pos);
  // The writer omits an unset name, so a missing key is no error here. After a round trip such a
  // name is set but empty, no longer unset; the same holds for tag and fmt.
  json.get_string(node, "name", text, &found);
  c.name = text;
  json.get_string(node, "fmt", text, &found);
  c.fmt = text;
  json.get_string(node, "justify", text);
  c.justify = JUSTIFY_CODE_FROM_NAME(text);
  json.get_string(node, "cutoff_type", text, &found);
  if (found) {
    c.cutoff_type = CUTOFF_CODE_FROM_NAME(text);
    json.get_real(node, "cutoff_val", c.cutoff_val);
    json.get_string(node, "cutoff_label", text);
    c.cutoff_label = text;
  } else {
    // Only the type is reset; cutoff_val and cutoff_label keep what c held before the call.
    c.cutoff_type = cft_cut_none;
  }
  json.get_logical(node, "display_missing", c.display_missing);
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void CIT_ADD_TO_JPTR(const COLUMN_INFO& ci, ERROR_HANDLER& eh, JSON_CORE& json, JPTR node,
                     std::optional<bool> full) {
  MIV_ROUTINE(eh, "CIT_ADD_TO_JPTR");
  json.add_integer(node, "ncols", ci.ncol);
  // An empty set is written as its ncols alone, and the reader likewise looks for nothing more
  // when ncols is 0.
  if (ci.ncol > 0) {
    json.add_integer(node, "ncols_real", ci.nc_real);
    json.add_integer(node, "ncols_integer", ci.nc_integer);
    json.add_integer(node, "ncols_string", ci.nc_string);
    if (ci.columns) {
      JPTR array = json.add_array(node, "columns");
      const i8 n = std::min(ci.ncol, ci.list_size());
      for (i8 j = 1; j <= n; ++j) ICIT_ADD_TO_JPTR(ci.column(j), eh, json, array, {.full = full});
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void CIT_SET_FROM_JPTR(COLUMN_INFO& ci, ERROR_HANDLER& eh, JSON_CORE& json, JPTR node) {
  MIV_ROUTINE(eh, "CIT_SET_FROM_JPTR");
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, "ncols", ci.ncol);
  if (ci.ncol > 0) {
    GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, "ncols_real", ci.nc_real);
    GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, "ncols_integer", ci.nc_integer);
    GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, "ncols_string", ci.nc_string);
    std::vector<INDIVIDUAL_COLUMN_INFO> list;
    // ci must arrive without a list: one that already has columns ends in the same allocation
    // error as a failed make_output_list. The counts in ci have been overwritten by then.
    if (ci.columns || !make_output_list(list, ci.ncol)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = ci.ncol});
    } else {
      // The list has to be in place before the loop, which fills the columns through ci.column(j).
      ci.columns = std::move(list);
      JPTR array = json.get(node, "columns");
      // The array may hold fewer entries than ncols. With ncols 4 and two entries, columns 3 and 4
      // stay as make_output_list left them.
      const i8 n = std::min(ci.ncol, json.count(array));
      JPTR child = n > 0 ? json.child_at(array, 1) : nullptr;
      for (i8 j = 1; j <= n && child != nullptr; ++j, child = json.next(child))
        ICIT_SET_FROM_JPTR(ci.column(j), eh, json, child);
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
