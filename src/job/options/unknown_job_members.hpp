// Members of the job that its standard form does not know: a misspelled key
// ("randm", "optoins", "skp") would otherwise be passed over in silence.
// Holds REPORT_UNKNOWN_JOB_MEMBERS.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// Walks the members of the standardised job, of its "model" and of its
// "data_file" objects; each member that none of the readers of the job
// knows draws the Warning (kind 1004) "<path> is an unknown key" (for
// instance "model.randm is an unknown key"), and the work goes on.  The keys
// of "options" are checked where the options are read.
void REPORT_UNKNOWN_JOB_MEMBERS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job);

}  // namespace miv
