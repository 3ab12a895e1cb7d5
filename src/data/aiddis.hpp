// The data display: the listing of the levels of the factors once the data
// summary has counted them.
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

// The display (the summary option, with listing files).  This build has
// none: the Note "AIDDIS is not available in this build" (the run goes on).
void AIDDIS(ERROR_HANDLER& eh);

}  // namespace miv
