// The BLUP covariance report of a term whose effects form a matrix (several
// traits, many levels), written to the .res file.
// BLUP covariance report of a matrix term: AIDUUS
#pragma once

#include <span>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The options of one report, as the solutions report passes them.
struct AIDUUS_ARGS {
  std::span<const wp> effects;        // L x t, column k the L levels of trait k
  i8 t = 0;
  i8 L = 0;
  const fmatrix<i8>* structures = nullptr;  // (row, column): 1 size, 2 and 5 parameter counts, 3 kind, 4 first parameter
  i4 unit = 11;
  i8 e = 0;                           // reference code: mode e div 10000, structure row e mod 10000
  std::span<const wp> parameters;     // the fitted variance parameters
  std::string_view name;              // the term name, shown in 48 columns
  bool variogram = false;             // the variogram may be drawn
  bool print = false;                 // passed on to the variogram
  bool signed_lags = false;           // passed on to the variogram
  i8 term = 0;
};

// Nothing unless t > 1 and e > 1.  Mode 1 (kriging) writes "KRIGE" and the
// structure row first.  Mode 2 with a spatial structure row hands the effects
// to the sample variogram (when t L <= 10000) and stops.  Otherwise, for
// L > t + 10: the fitted matrix of a kind-9 structure ("[FITTED]"), the
// uncentred BLUP covariance with correlations ("[BLUPS]") and the BLUP
// correlations rescaled by the fitted variances.  A work allocation that
// fails records code -999 and writes nothing more.
void AIDUUS(ERROR_HANDLER& eh, const AIDUUS_ARGS& args);

}  // namespace miv
