// Initial values and constraint codes of single variance parameters named in
// the job's "initial_values".
// Holds GET_INITIAL_VALUES_FROM_JSON.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// For each element {"term", "value", "constraint"} of job.initial_values, in
// order: the parameter named `term` in `names` (its position in GAMMAS) gets
// the value and the code of the first letter of the constraint (P Z U F C S B
// H).  Elements with neither value nor constraint are skipped.  Errors (code
// 6, ending the run; the loop stops at the first):
//   "an initial value was supplied for the term <T>, but it is not in the model"
//   "at least two initial values have been supplied for <T>, <v1> and <v2>"
//   "unexpected constraint code (<text>) supplied for term <T>"
//   "at least two constraints have been supplied for <T>, <L> and <text>"
void GET_INITIAL_VALUES_FROM_JSON(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, fvector<wp>& gammas,
                                  fvector<i8>& codes, const STRING_ARRAY& names);

}  // namespace miv
