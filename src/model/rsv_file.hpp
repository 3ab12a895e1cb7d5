// Initial values from the parameter files of an earlier run.
#pragma once

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// This build reads none: the error "the parameter files of an earlier run
// (HANDLE_RSV_FILE) are not available in this build".
void HANDLE_RSV_FILE(ERROR_HANDLER& eh);

}  // namespace miv
