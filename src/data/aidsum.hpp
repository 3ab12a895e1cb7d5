// The summary of the data read: the table of the data variables and its
// listing.
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

// The data summary.  This build has none: the Note "AIDSUM is not available
// in this build" (the run goes on).
void AIDSUM(ERROR_HANDLER& eh);

// The listing of the data summary (the summary option, with listing files);
// the Note "AIDDIS is not available in this build".
void AIDDIS(ERROR_HANDLER& eh);

}  // namespace miv
