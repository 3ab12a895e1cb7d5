// Model terms named in predict statements: JSON term lists turned into the
// positions of the terms' factor names in the model's factor table.
// Holds GET_TERM_IDS_FROM_FORMULA_JPTR, PREDICT_TERM_LIST, PREDICT_TERM_VALUES,
//   FLATTEN_INTERACTION.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// The term list of `node` is its member "terms", or the node itself when it
// is an array; any other node has an empty list, silently.  `ids` receives,
// for each term node in order, the 1-based position of its user-facing
// factor name among the first `count` names (exact, trailing blanks
// ignored).  The first name not found is the error (code 6)
//   "invalid term supplied" [+ " " + context] + ", " + name + " is unknown"
// and the entries after it stay 0.  A pending JSON error is reported at the
// end.
void GET_TERM_IDS_FROM_FORMULA_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR node,
                                    std::vector<i8>& ids, i8 count, std::span<const std::string> names,
                                    std::optional<std::string_view> context = std::nullopt);

// The term list of a node as GET_TERM_IDS_FROM_FORMULA_JPTR takes it: its
// member "terms", or the node itself when it is an array; null otherwise.
JPTR PREDICT_TERM_LIST(JSON_CORE& json, JPTR node);

// The "values" of a term node that is an object holding them, read as a list
// of reals (a single number, or numeric text, gives one value); `found`
// tells whether the node had them.  Other nodes give an empty list.
void PREDICT_TERM_VALUES(ERROR_HANDLER& eh, JSON_CORE& json, JPTR term, std::vector<wp>& values, bool& found);

// A new array named `name` holding copies of the elements of the array
// `list`, each interaction node (one with "interaction") replaced by copies
// of its components; one level only, so an interaction inside an
// interaction is copied whole.  The new array is independent of the job
// tree and belongs to the caller.  An interaction whose "interaction"
// member cannot be read is reported as a missing key (kind 1001); the copies
// made so far are kept.
void FLATTEN_INTERACTION(ERROR_HANDLER& eh, JSON_CORE& json, JPTR list, JSON_OWNED& flat, std::string_view name);

}  // namespace miv
