// The definitions a job gives for its model terms: splines, basis functions,
// families of terms, selection indices and value lists.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// The "spline" part.  This build stops a job that has one with
// "spline is not available in this build"; so do the four below for theirs.
void HANDLE_SPLINE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job);

// The "mbf" part.
void HANDLE_MBF(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job);

// The "fam" part.
void HANDLE_FAM(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job);

// The "gindex" part.
void HANDLE_GINDEX(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job);

// The "pval" part.
void HANDLE_PVAL(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job);

}  // namespace miv
