// The relationship-matrix and marker files that the job names.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// Reads the job's "grm_file" and "marker_file" parts.  This build reads
// neither: a job with one stops with "<key> is not available in this build".
void HANDLE_GIV_GRM_MARKER_FILES(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job);

}  // namespace miv
