// The fown directive: the user's order of the terms of the Wald F tests.
// Holds GETFOWN.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/statements/statement_model.hpp"
#include "json/json_core.hpp"

namespace miv {

// The fown list (element 1 the last element in use, then per entry its term
// count and term codes, a code negated inside a bracket group) and the flag
// that an entry was added.
struct FOWN_LIST {
  fvector<i8> list;
  i8 given = 0;
};

// Adds the block of one fown entry: the node's text (20 blanks appended) is
// read by READMD with the terms fixed, and its n terms are appended as
// n, code 1, ..., code n; element 1 then points at the last code and `given`
// is set.  A new list is [0, 0] and element 1 is raised to 1 first.  A text
// the reader cannot take records the Error "failed to parse the fown
// directive: " + the text as the reader left it; then, or after a terminating
// message of the reader, the list is unchanged.  When the entry named terms
// the model lacks (the reader added factors) the block is still added and the
// Notice "the fown model information refers to model terms not in the model"
// is followed by the continuation "fown information: " + the entry's text.
void GETFOWN(ERROR_HANDLER& eh, STATEMENT_MODEL& m, JSON_CORE& json, JPTR fown, FOWN_LIST& fown_list);

}  // namespace miv
