// The check that the job handlers of this build share: a part of the job
// whose handler this build lacks stops the run with an error naming it.
#pragma once

#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// The terminating error "<what> is not available in this build" (code
// ehc_not_implemented).
void REPORT_NOT_AVAILABLE(ERROR_HANDLER& eh, std::string_view what);

// REPORT_NOT_AVAILABLE(key) when node (may be null) has a member named key;
// true when it had.
bool REFUSE_JOB_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, std::string_view key);

}  // namespace miv
