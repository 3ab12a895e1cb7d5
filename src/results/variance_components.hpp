// The variance parameters turned into variance components for the report:
// ratios to the residual variance (gamma form) scaled to components, and the
// sampling variance matrix of the parameters carried along as J V J'.
#pragma once

#include <span>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// What GAMMAS_TO_COMPONENTS reads (and V, which it changes).
struct GAMMAS_TO_COMPONENTS_ARGS {
  i8 ngamma = 0;
  i8 m = 0;                           // order of V
  std::span<const wp> gammas;         // the fitted parameters
  std::span<wp> V;                    // packed lower triangle by rows of the parameters' variance matrix
  wp sigma2 = 0.0;                    // the residual variance
  wp sqrt_scale = 1.0;                // the square root of the scale
  wp scale = 1.0;
  i8 nsect = 0;
  const fmatrix<i8>* nrsect = nullptr;  // (2, 1): the residual parameter of the first section
  std::span<const i8> kinds;          // kind code by parameter
  i8 ntrt = 0;
  std::span<const i8> ai_positions;   // position in V by parameter, 0 for none
};

// Row and column k of the packed symmetric matrix V of order m after the
// change of variable x_k -> b x_k + c x_s (values before the change used):
// V(k,k) = c^2 V(s,s) + 2 b c V(s,k) + b^2 V(k,k), V(k,j) = b V(k,j) + c V(s,j).
void PACKED_JACOBIAN_ROW_UPDATE(std::span<wp> V, i8 m, i8 s, i8 k, wp b, wp c);

// The component of every parameter by its position in V (0 for the residual
// and the parameters skipped), and V turned into J V J': kinds 3, 5 and from
// 7 unscaled, kind 6 times the square root of the scale, others times the
// scale.  A component vector that cannot be allocated records code -999 with
// ngamma.
void GAMMAS_TO_COMPONENTS(ERROR_HANDLER& eh, const GAMMAS_TO_COMPONENTS_ARGS& args, std::vector<wp>& components);

}  // namespace miv
