// The model object: everything a host hands in for one linear-mixed-model job
// and everything that processing the job produces.
#pragma once

#include <memory>

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct MIV_OBJECT {
  ERROR_HANDLER error_handler;
};

// A new model object in its initial state; NULL (with the allocation failure
// recorded) when it cannot be made.
std::unique_ptr<MIV_OBJECT> ALLOCATE_MIV_OBJECT(ERROR_HANDLER& eh);

// Empties the object without destroying it.
void MOT_CLEAR(MIV_OBJECT& obj);

}  // namespace miv
