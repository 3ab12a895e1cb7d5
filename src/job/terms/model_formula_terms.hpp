// The model parts of the JSON job ("fixed", "random", "sparse", ...) read
// term by term into the factor list and the term lists.
// Holds PARSE_MODEL_FORMULA_FROM_JPTR, LOOP_OVER_TERMS_FROM_JPTR, COMPLETE_LEVEL_TERMS,
//   ADD_TERM_FROM_JPTR.
#pragma once

#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/terms/model_term_context.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// The starting value of a random term's variance parameter when the term
// gives none: 0.1 in single precision, widened.
inline constexpr wp DEFAULT_RANDOM_GAMMA = static_cast<wp>(0.1f);

// Reads one model part (nothing when `part_node` is null): the node's own
// name is the part name; its "terms" array (missing: the error "missing key
// <part>.terms") is walked with the link counter at 0.
void PARSE_MODEL_FORMULA_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR part_node,
                                   MODEL_TERM_CONTEXT& c, MODEL_TERM_LISTS& lists);

// Walks a terms array.  A "linked" block raises the link counter and its
// terms take the new value as their link group (nested blocks likewise);
// every other element is read by ADD_TERM_FROM_JPTR, once per level while
// the reader advances the level counter.  Without GAMMAS every result is
// listed (0 included); with GAMMAS a result is listed only when it is a
// factor, the element is not "drop": true and the factor is not listed yet,
// with the starting value: "random" the element's "values" (element `level`
// of an array, else the default when past its end; a single value), default
// DEFAULT_RANDOM_GAMMA; other parts 0.  An error stops the walk; what was
// listed stays.
void LOOP_OVER_TERMS_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR terms,
                               std::string_view part, i8& link_counter, i8 link_group, MODEL_TERM_CONTEXT& c,
                               MODEL_TERM_LISTS& lists);

// Gives each term that an at(f) without levels expanded (the list the walk
// made, see OPEN_LEVEL_TERM) the levels of f beyond those it was made with,
// now that FLEVEL(f) holds the levels of the data: the term's node is read
// again from the first missing level on, and each new level's term follows
// the last term of its family in the term lists, with the family's link
// group and the starting value the walk gives that level.  Each list in
// `alongside` (one entry per term) moves with the terms, the new term taking
// the entry of the family's last.  A family whose last term is no longer
// listed, or whose factor has no more levels than were made, is left alone.
void COMPLETE_LEVEL_TERMS(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, MODEL_TERM_CONTEXT& c,
                          MODEL_TERM_LISTS& lists, const std::vector<OPEN_LEVEL_TERM>& open,
                          const std::vector<fvector<i8>*>& alongside);

// The factor of one term: an interaction, a function call or a plain term,
// read by its reader; after a plain term the level counter is 0.
void ADD_TERM_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view part, JSON_CORE& json,
                        JPTR node, i8& K, MODEL_TERM_CONTEXT& c, i8* RECURSE_LVL = nullptr);

}  // namespace miv
