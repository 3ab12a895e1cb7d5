// Working variables of an extended factor-analytic component whose partner
// at the other end of a direct product is a known relationship matrix.
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

struct W7KWVQ_ARGS {
  std::span<const wp> solutions;   // the term's solutions
  std::span<wp> work;              // the solutions after the middle component (or a copy)
  std::span<wp> product;           // the work buffer of the product
  i8 layout = 1;                   // 1: XFA first, 2: XFA last
  i8 xfa_order = 0, other_order = 0, traits = 0;
  i8 xfa_code = 0;
  AINV_MTXS* known = nullptr;
  i8 known_id = 0;                 // the relationship matrix (its inverse in the store)
  std::span<const wp> specific;    // the XFA's specific variances in GAMMAS
};

// Not in this build: records "the working variables of XFA components with
// a relationship-matrix partner (W7KWVQ) are not available in this build"
// (ehc_not_implemented, terminating).
void W7KWVQ(ERROR_HANDLER& eh, const W7KWVQ_ARGS& a);

}  // namespace miv
