// Further set-up of the terms once they stand in their final order: the
// per-position level counts and constraint codes, the equation counts of the
// model and of its dense block, the random terms, and the default step size
// of the parameter updates.
// Holds MORE_AIDATA_SETUP.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The 32-bit step sizes, widened.
inline constexpr wp STEP_SIZE_ONE_TRAIT = static_cast<wp>(0.316F);
inline constexpr wp STEP_SIZE_TRAITS = static_cast<wp>(0.3F);
inline constexpr wp STEP_SIZE_NON_NORMAL = static_cast<wp>(0.01F);

struct MORE_AIDATA_SETUP_ARGS {
  i8 NFACT = 0;
  i8 dense = 0;          // the dense limit as the term ordering leaves it
  i8 known_limit = 0;    // a kind -2 term whose matrix number is at or above it has no matrix
  i8 NTRT = 1;
  i8 gdense = 0;         // levels of the GRM term taken into the dense block, or 0
  i8 family1 = 1, family2 = 1;  // GLM family codes of the two responses (1 gaussian)
  const fvector<i8>* NEWORD = nullptr;
  fmatrix<i8>* INTER = nullptr;  // INTER(4) of a random kind -1 term becomes 1
  const fixed_text_vector* FACTOR = nullptr;
  const fvector<i8>* FLEVEL = nullptr;
  const fvector<i8>* GMCSTR = nullptr;
  i8 maxiterations = -999;       // -999 when not given
  fvector<wp>* GAMMAS = nullptr;  // 0.0 for an and() term afterwards
  wp* step_size = nullptr;        // in: the option (0.0 when not given); out: the step size

  // Results.
  i8 FIRST_RANDOM_TERM = 0;
  i8 RANDOM_TERM_COUNT = 1;  // one more than the random terms
  i8 NEQR = 1;               // one more than the equations
  i8 NEQD = 1;               // one more than the dense equations (with the GRM term's levels)
  i8 NEQ_DENSE_FIXED = 1;    // one more than the equations of the dense fixed terms
  i8 NFACTP = 0;             // in: used when NFACT < 1; out: the last position of a term
  fvector<i8>* work = nullptr;   // the caller's per-position list: NFACT zeros
  fvector<i8>* GCODE = nullptr;  // constraint code of each position's parameter
  fvector<i8>* LEVELL = nullptr; // levels of each position's term (0 for and() terms)
};

// Walks the terms in order.  Errors (terminating) that end the walk: "no
// .giv file for X", "X is null model term, with a non zero gamma, gamma = g"
// and "invalid model term: X [r, l, j]".  The step size: 0.316 (one trait) or
// 0.3 when not given, then 1.0 when maxiterations is 2 or less, then 0.01
// when the family codes add up to 3 or more.
void MORE_AIDATA_SETUP(ERROR_HANDLER& eh, MORE_AIDATA_SETUP_ARGS& a);

}  // namespace miv
