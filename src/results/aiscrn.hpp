// The regression screen of the terms of the dense equations: every sub-model
// of a range of sizes evaluated as an ordinary least-squares regression, as
// the table TABLE_AISCREEN.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/output_table_type.hpp"

namespace miv {

// What the screen reads.  The augmented dense block has the response in row
// and column 1: (1, 1) the scale, (i, 1) the solution of equation i.
struct AISCRN_ARGS {
  std::span<const wp> dense;           // packed lower triangle by rows of order n
  i8 n = 0;
  const fvector<i8>& term_index;       // by model term: its term number
  const fvector<i8>& df;               // by model term: numerator degrees of freedom
  const fvector<i8>& rlevel;           // by model term: its equations
  const fvector<i8>& single_factor;    // by term number
  i8 request = 0;                      // the screen request (above 0)
};

// Fills `table` as TABLE_AISCREEN.
// This build records "the regression screen (AISCRN) is not available in
// this build" (code ehc_not_implemented, terminating).
void AISCRN(ERROR_HANDLER& eh, OUTPUT_TABLE& table, const AISCRN_ARGS& a);

}  // namespace miv
