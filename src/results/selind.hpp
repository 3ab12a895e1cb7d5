// Selection indexes of the levels of a factor from the solutions of a term
// and weights, with their standard errors, written to the .sli file.
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// What the brief listing hands to the selection-index writer.
struct SELIND_ARGS {
  std::span<const wp> solutions;  // of the indexed term, from its first equation
  i8 R = 0;                       // weights per index
  std::span<const wp> weights;    // R for each index in turn
  i8 NI = 0;                      // number of indexes
  i8 outer = 0;                   // INTER(3, f): outer levels
  i8 inner = 0;                   // INTER(4, f): size of an inner block
  i8 first = 0;                   // first equation of the term
  i8 term = 0;                    // its term number f
  wp sigma2 = 1.0;
  i4 unit = -1;                   // the .sli file
};

// This build records "selection indexes (SELIND) are not available in this
// build" (code ehc_not_implemented, terminating).
void SELIND(ERROR_HANDLER& eh, const SELIND_ARGS& a);

}  // namespace miv
