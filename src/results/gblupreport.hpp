// The standard errors of the marker effects of a genomic model and the
// marker report (summary on unit 7, the "mef" file, the larger effects on
// unit 11).
#pragma once

#include <span>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AINV_MTX;

// What the standard errors of the marker effects read.
struct GBLUPPEV_ARGS {
  const AINV_MTX* genomic = nullptr;  // the registry entry of the inverse genomic matrix
  std::span<wp> se;                   // out: one per marker effect
  std::span<const wp> dense;          // the dense block of the inverse coefficient matrix
};

// What the marker report reads.
struct GBLUPREPORT_ARGS {
  std::span<const wp> se;             // standard errors of the marker effects
  std::string_view file_root;
  std::string_view open_position;
  i8 kind = 0;                        // the solutions-file kind
};

// This build records "the standard errors of the marker effects (GBLUPPEV)
// are not available in this build" (code ehc_not_implemented, terminating).
void GBLUPPEV(ERROR_HANDLER& eh, const GBLUPPEV_ARGS& a);

// This build records "the marker report (GBLUPREPORT) is not available in
// this build" (code ehc_not_implemented, terminating).
void GBLUPREPORT(ERROR_HANDLER& eh, const GBLUPREPORT_ARGS& a);

}  // namespace miv
