// Scores of the residual (R) variance parameters, added to the scores of the
// G parameters: section by section for univariate analyses (the kernel over
// the section's records, or the two-dimensional route for an identity over
// blocks of records times one structure), unit by unit for multivariate ones.
// Scores of the residual (R) parameters: W7KSCR, W7KSCR_UNI, W7KSCR_MULT, W7KSCR_UNI_SCORES
#pragma once

#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/scores/score_steps.hpp"

namespace miv {

// The design rows of the records: record r's row starts at position
// record_row(r) + 1 with the response (equation 1; -1e-37 when missing),
// then its equations in ascending order; it ends before the first entry whose
// equation is not above its predecessor's.
struct DESIGN_ROWS {
  const fvector<wp>& coef;
  const fvector<i8>& eqn;
  const fvector<i8>& record_row;
};

// The arguments of W7KSCR that its steps read, in their order.
struct W7KSCR_ARGS {
  const DESIGN_ROWS& design;
  const INVERSE_BLOCKS& inverse;
  i8 NSECT = 0;
  const fmatrix<i8>& NRSECT;           // 3 x NSECT: records, section variance, first structure
  const fmatrix<i8>& PARAMETER_MAP;
  const SCORE_STRUCTURES& structures;
  const fmatrix<i8>& equation_status;  // 2 x NEQ; (1, e) >= 0: e takes part
  i8 NEQ = 0;
  i8 NSPAT = 1;
  const fvector<wp>& LOGDET_DERIVATIVES;
  fvector<wp>& SCORES;
  const fvector<wp>& GAMMAS;
  const fvector<i8>& CONSTRAINT_CODES;
  i8 NTRT = 1;
  i8 NECODE = 0;
  const fvector<i8>& UNIT_PATTERN;     // multivariate: pattern of each unit
  i8 WEIGHTS_ID = 0;
  wp DF_OFFSET = 0.0;
  i8 RECORD_ADJUSTMENT = 0;
  wp DF_FACTOR = 0.0;
  i8 NGAMMA = 0;
  i8 NPAR = 0;
  fmatrix<i8>* PATTERN_TABLE = nullptr;  // 5 x NECODE (multivariate)
};

// W7KSCR_UNI when NECODE <= 0, else W7KSCR_MULT.
void W7KSCR(ERROR_HANDLER& eh, const W7KSCR_ARGS& x);

// Section by section: the two-dimensional route for NSPAT = 2 with an
// unparametrised identity first structure of larger order than the second,
// the kernel otherwise.  Allocation failure: -999 with NEQ.
void W7KSCR_UNI(ERROR_HANDLER& eh, const W7KSCR_ARGS& x);

// Trait records in units of NTRT with their missing-value patterns.
void W7KSCR_MULT(ERROR_HANDLER& eh, const W7KSCR_ARGS& x);

// The scores of section i (first structure P, variance parameter g_s, records
// o + 1 ... o + nrec): for the section variance and every parameter of its
// structures, S = 1/2 tr(C M) with M = W' A W accumulated over the records,
// then the score formula.  `marks` has one entry per equation.
void W7KSCR_UNI_SCORES(ERROR_HANDLER& eh, const W7KSCR_ARGS& x, i8 i, i8 P, i8 g_s, i8 o, i8 nrec, wp sigma2,
                       fvector<i8>& marks);

}  // namespace miv
