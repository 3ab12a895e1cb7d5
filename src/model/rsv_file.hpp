// Initial values from the parameter files of an earlier run.
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

// Reads the parameter file of an earlier run when the job asks to continue
// from one.  This build reads none: such a job stops with "continuing from
// an earlier run is not available in this build"; any other has nothing to
// read.
void HANDLE_RSV_FILE(ERROR_HANDLER& eh, bool continue_run);

}  // namespace miv
