// JSON forms of an output table.
//
// The table's object describes the table, not its cells:
//   "lrv", "liv", "lcv"  lengths of the real, integer and character arrays
//                        that flattening the whole table fills (the text
//                        cells with one terminator each)
//   "type", "nrows"      the table's kind (bare name) and rows filled
//   "ncols", ...         the column set (COLUMN_INFO's JSON form)
//   with full also "titles", "spanning_labels", "line_inserts" and
//   "footnotes" in this order, each only when the table has some.
// A table that is not set up, has no rows or no columns has no object.
//
// The cells reach the host as flat arrays, or one column at a time as the
// values array written by OTT_ADD_TABLE_COLUMN_TO_JPTR.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {

// Adds the table's object, named after the table, as the last member of
// parent; the second form adds it to root when root holds a node and
// otherwise makes it the root.  Nothing is added for a table without an
// object.  Returns the new object (null when none was added).
JPTR OTT_ADD_TO_JPTR(const OUTPUT_TABLE& table, ERROR_HANDLER& eh, JSON_CORE& json, JPTR parent,
                     std::optional<bool> full = std::nullopt);
JPTR OTT_ADD_TO_JPTR(const OUTPUT_TABLE& table, ERROR_HANDLER& eh, JSON_CORE& json, JSON_OWNED& root,
                     std::optional<bool> full = std::nullopt);

struct OTT_TO_JSTR_ARGS {
  std::optional<bool> full;         // default false
  std::optional<std::string> tag;   // a column's tag: that column's description
  std::optional<bool> optional;     // default false: an unknown tag is an error
};

// Without a tag: the table's object as JSON text ("" for a table without an
// object, recording nothing).  With a tag: the description of that column
// with "nrows" (the table's rows) and "size" (a text column: the length of
// its texts plus 3 per row plus 2; other columns: the rows).  An unknown tag
// records "unable to find <tag> in table <name>" (ehc_invalid_syntax) unless
// optional is true, and gives "".
std::string OTT_TO_JSTR(const OUTPUT_TABLE& table, ERROR_HANDLER& eh, const OTT_TO_JSTR_ARGS& args = {});

// Adds the values of column `column` (its position in the column set, from
// 1) as an array member named member_name (default the column's tag): one
// element per row, integers, reals or strings as stored (an unset text cell
// gives ""), no missing-value handling.  With an empty root, a root object
// "TOP_LEVEL" is made first.  An invalid position records the internal
// message "<column> is an invalid column ID" and adds nothing.
void OTT_ADD_TABLE_COLUMN_TO_JPTR(const OUTPUT_TABLE& table, ERROR_HANDLER& eh, JSON_CORE& json,
                                  JPTR parent, i8 column,
                                  std::optional<std::string_view> member_name = std::nullopt);
void OTT_ADD_TABLE_COLUMN_TO_JPTR(const OUTPUT_TABLE& table, ERROR_HANDLER& eh, JSON_CORE& json,
                                  JSON_OWNED& root, i8 column,
                                  std::optional<std::string_view> member_name = std::nullopt);

// Reads a table's object back: "nrows" (kept when missing), the column set
// (into a set without a list), the titles, the kind ("type", required; an
// unknown name gives 0), the spanning labels (when present; a table that
// already holds a label list records an allocation failure and reads no
// labels nor footnotes) and the footnotes.  The name, the cells, the line
// inserts and the lengths are not read.
void OTT_SET_FROM_JPTR(OUTPUT_TABLE& table, ERROR_HANDLER& eh, JSON_CORE& json, JPTR node);

// An object with the one member of OTT_ADD_TABLE_COLUMN_TO_JPTR, as JSON
// text; "" for an invalid position.
std::string OTT_TABLE_COLUMN_TO_JSTR(const OUTPUT_TABLE& table, ERROR_HANDLER& eh, i8 column);

}  // namespace miv
