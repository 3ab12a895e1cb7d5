// Scores of the G-structure parameters: the first derivatives of the REML
// log-likelihood with respect to the variance parameters of the random
// terms, rebuilt in every iteration.
// Scores of the G-structure parameters: W7KSCG
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/scores/score_steps.hpp"

namespace miv {

// The arguments of W7KSCG, in their order; the structure tables and the
// inverse coefficient matrix are passed as records.
struct W7KSCG_ARGS {
  const fmatrix<i8>& PARAMETER_MAP;     // 2 x NGAMMA; (1, g) the position of g in SCORES
  fvector<wp>& SCORES;                  // released and allocated with NPAR entries
  i8 NFACT = 0;
  const fvector<i8>& RLEVEL;
  const fvector<i8>& TERM_GROUP;
  i8 CURRENT_GROUP = 0;
  const fvector<wp>& GAMMAS;
  const fvector<i8>& TYFACT;
  fvector<wp>& EQN_SCORE_TERMS;         // by equation; rebuilt at XFA traits with zero specific variances
  i8 NEQ = 0;
  const SCORE_STRUCTURES& structures;
  const INVERSE_BLOCKS& inverse;
  const fvector<wp>& LOGDET_DERIVATIVES;
  i8 NGAMMA = 0;
  i8 NPAR = 0;
  // The sparse cells of `inverse` (the same object), rewritten for the
  // equations of XFA traits with zero specific variances; null: such a term
  // cannot be scored.
  SPARSE_MTX_LLIST* inverse_cells = nullptr;
  // The equations' status records (2 x NEQ); word 1 marks the equations
  // that take part.
  const fmatrix<i8>* equation_list = nullptr;
};

// Rebuilds SCORES from zero and adds the score of every variance parameter of
// the selected random terms: scaled identities directly, single and
// two-structure terms through W7KSCF, general products through W7KSCB and
// W7KSCA.  A failed term (an allocation failure, a terminating neighbour, a
// structure without parameters, a misplaced or second zero-variance XFA
// structure) ends the loop; the scores added stay.  An XFA component with
// zero specific variances, first or last in its product with structures
// without parameters (identities and known matrices, which together are its
// partner), has its score matrix adjusted (W7KSCX) and the inverse cells of
// its zero-variance traits rebuilt from the factor equations
// (CLEAR_ZERO_WEIGHT_ENTRIES); beside a structure with parameters of its own
// the scores stop with an error.
void W7KSCG(ERROR_HANDLER& eh, const W7KSCG_ARGS& x);

}  // namespace miv
