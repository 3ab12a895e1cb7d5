// The output items of a model object (and of a pedigree-inverse object) that
// the host reads as JSON text by identifier.
//
// An identifier arrives upper-cased and is split at every ":".  A first part
// OPTIONAL marks the item optional: an identifier that names nothing, or
// more than can be answered, then gives the empty text instead of an error.
// The keyword or name is the first part after the prefix:
//
//   AVAILABLE_OUTPUT[_FULL]           the catalogue of the output store
//   AVAILABLE_OUTPUT[_FULL]:T[:TAG]   a table's (a column's) description
//   AVAILABLE_OUTPUT[_FULL]:S         a scalar's type (with _FULL its value)
//   ERROR_INFORMATION                 the object's own messages, as the last
//                                     call that recorded any left them
//   INPUT_JSON[:PATH...]              the job built from what is stored now,
//                                     standardised, whole or the node that
//                                     the path names (model object only)
//   CURRENT_OPTIONS                   the API options (model object only)
//   T, T:TITLES, T:FOOTNOTES, T:TAG   a table, its titles, its footnotes, the
//                                     values of one of its columns
//   S                                 a scalar's value under its name
//
// Keywords come before names: a table or scalar named like a keyword is
// never reached.  An identifier that is not optional and names nothing gives
// "the output information with ID <id> can not be output via JSON"
// (ehc_invalid_input).  An empty or blank identifier gives the empty text
// without a message.
// Holds MOT_OUTPUT_JSON, MOT_GET_INFO_FROM_JSON, MOT_INPUT_JSON_FROM_TREE, MOT_WALK_JSON_PATH.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/object_type.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "output/registry/output_table_store_type.hpp"

namespace miv {

// Answers the identifier into text from the store and the object's own
// handler.  The text is unset when nothing is returned (an empty or blank
// identifier, a failure) and set, possibly to "", when an item is returned
// (an optional item that names nothing gives "").  `obj` (for
// CURRENT_OPTIONS) and `parts` (for INPUT_JSON) are given for a model object
// only; without them those two keywords name nothing.  For INPUT_JSON the split identifier, prefix
// included, is moved into `parts` and the text stays unset: the caller then
// hands the parts to MOT_GET_INFO_FROM_JSON.
void MOT_OUTPUT_JSON(ERROR_HANDLER& eh, std::string_view id, std::optional<std::string>& text,
                     const OUTPUT_TABLE_STORE& store, const ERROR_HANDLER& object_eh,
                     const MIV_OBJECT* obj = nullptr, STRING_ARRAY* parts = nullptr);

// INPUT_JSON: builds the job from the object's datasets and stored texts (no
// options text of a process call), standardises it without expanding the
// wald, na_action and predict parts, and prints the whole job or, with a
// path, the node it names into text; an optional path that names nothing
// gives "", a failure leaves the text unset.
void MOT_GET_INFO_FROM_JSON(MIV_OBJECT& obj, ERROR_HANDLER& eh, const STRING_ARRAY& parts,
                            std::optional<std::string>& text);

// The answer to the parts of INPUT_JSON from a job tree already built and
// standardised: the job, or the node that the path after INPUT_JSON names,
// printed into text.  A path that names nothing gives "" for an optional
// item, else "the output information with ID <the parts joined with colons>
// can not be output via JSON" (ehc_invalid_input) and no text.
void MOT_INPUT_JSON_FROM_TREE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, const STRING_ARRAY& parts,
                              std::optional<std::string>& text);

// The node reached from `node` along parts first ... size of `parts`: in an
// object the member whose name is the part in lower case, in an array the
// element at the position the part gives (from 1; "2.0" reads as 2).  Null
// when a step finds nothing, or the walk would go below a value.  With
// first beyond the size, the node itself.
JPTR MOT_WALK_JSON_PATH(JSON_CORE& json, JPTR node, const STRING_ARRAY& parts, i8 first);

}  // namespace miv
