// The fown directive: the user's order of the terms of the Wald F tests.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// The fown list (element 1 the last element in use, then per entry its term
// count and term codes) and the flag that an entry was added.
struct FOWN_LIST {
  fvector<i8> list;
  i8 given = 0;
};

// Adds the block of one fown entry.  This build reads none: every entry
// records the terminating "the fown directive is not available in this
// build" and the list stays as it is.
void GETFOWN(ERROR_HANDLER& eh, JSON_CORE& json, JPTR fown, FOWN_LIST& fown_list);

}  // namespace miv
