// The job options: the walk over the job's "options" object into the
// settings of the core data and the debug word of the call's handler.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct CORE_DATA;

// Reads the options node (null: the job has none).  This build reads only
// `debug` (an integer, "NoValueSupplied" 1023, into the handler's debug
// word), `maxiterations` (an integer, "NoValueSupplied" 1) and
// `process_stage` ("preprocess" STAGE_STOP 1, "all" 99, any other
// text the Error "invalid value supplied for option process_stage, was
// expecting one of: preprocess or all", which stops the walk); every other
// key draws the Warning that it is not implemented and will be ignored.
void UPDATE_OPTIONS_FROM_JPTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR options, CORE_DATA& cd);

}  // namespace miv
