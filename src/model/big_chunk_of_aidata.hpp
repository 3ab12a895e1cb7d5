// The variance-structure set-up of a model whose design matrix is formed.
#pragma once

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// This build has no structure set-up: the terminating error "the
// variance-structure set-up (BIG_CHUNK_OF_AIDATA) is not available in this
// build", with stop code 0.
void BIG_CHUNK_OF_AIDATA(ERROR_HANDLER& eh, i8& stop_code);

}  // namespace miv
