// Outlier statistics of the random effects: for every equation e of a random
// term, beside its solution u_e, (G^-1 u)_e and the diagonal of G^-1 -
// s G^-1 C^-1 G^-1 at e (G the term's matrix scaled by s, C the coefficient
// matrix as the absorption of the iteration left it).  All columns of G^-1
// are pushed through the elimination of the absorbed equations at once, held
// as sorted linked rows (one row per position, columns the equations).
// Outlier statistics of the random effects: W7KGIUA
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/containers/linked_rows.hpp"
#include "engine/outliers/r_inverse_residuals.hpp"

namespace miv {

struct W7KGIUA_ARGS {
  i8 NFACT = 0;
  const fvector<i8>& RLEVEL;         // equations of each term (term 1 starts at equation 1)
  const fvector<i8>& TERM_GROUP;     // a term takes part when its group is <= 0 or CURRENT_GROUP
  i8 CURRENT_GROUP = 0;
  const fvector<i8>& TYFACT;         // 0 none, 1 ... 10000 scaled identity, above: m * 10000 + first
                                     // structure, negative: continues the term before
  const fvector<wp>& GAMMAS;
  fmatrix<wp>& table;                // NEQ x (at least 3): solutions in, columns 2 and 3 out
  const fmatrix<i8>& STRUC;
  fmatrix<i8>& structure_descriptors;
  fmatrix<i8>& parameter_descriptors;
  const ABSORBED_EQUATIONS& equations;
  i8& level;                         // the outlier level (first word of the outlier pair)
  wp scale = 1.0;                    // s
  fvector<LINKED_ROW_NODE>& nodes;   // the linked work list, owned by the iteration
  i8& capacity;
  AINV_MTXS& links;                  // handed to W7KXXR
  AINV_MTXS& known;
  std::vector<i8>& work;
};

// Columns 2 and 3 of the table when the level is at least 3 (below 3 the
// table is not touched).  A structured term whose G^-1 row does not fit the
// list gives the notice "Out of memory calculating outlier statistics." and
// its continuation; the level becomes 1 and columns 2 and 3 are all 0.
void W7KGIUA(ERROR_HANDLER& eh, const W7KGIUA_ARGS& x);

}  // namespace miv
