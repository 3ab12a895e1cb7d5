// R-inverse residuals and projection diagonals of the data records: beside
// the residual e_i of every record, (R^-1 e)_i and the diagonal element
// P_ii of R^-1 - a R^-1 W C^-1 W' R^-1, C the coefficient matrix as the
// absorption of the iteration left it (W the design over the equations of
// positive status).
// R-inverse residuals and projection diagonals: W7KRIE, W7KRIE_UNI, W7KRIE_MULT
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/scores/r_scores.hpp"
#include "engine/equations/r_structure_rows.hpp"

namespace miv {

// The equations as the absorption left them, in position order: the dense
// block of positions 1 ... NDENSE (packed by rows; element (U, j) the
// coupling of U with j at the elimination of U, (U, U) its pivot), the
// absorbed rows of the sparse positions (row U in cells FACTOR_START(U - 1)
// + 1 ... FACTOR_START(U): its diagonal cell, its entries with falling
// columns, its head cell whose column is the row marker), the reciprocal
// pivot of every position and MME_ORDER (2 x NEQ: row 1 the status of each
// equation, row 2 the equation at each position).
struct ABSORBED_EQUATIONS {
  const fvector<wp>& dense;
  const SPARSE_MTX_LLIST& factor;
  const fvector<i8>& FACTOR_START;
  i8 NDENSE = 1;
  const fvector<wp>& PIVOTS;
  const fmatrix<i8>& MME_ORDER;
  i8 NEQ = 1;
};

struct W7KRIE_ARGS {
  const DESIGN_ROWS& design;
  const ABSORBED_EQUATIONS& equations;
  i8 NSECT = 1;
  const fmatrix<i8>& NRSECT;   // 3 x NSECT: records, residual parameter, first structure
  i8 G = 1;                    // structures of each section's residual model
  const fmatrix<i8>& STRUC;
  fmatrix<i8>& structure_descriptors;
  fmatrix<i8>& parameter_descriptors;
  AINV_MTXS& links;            // handed to W7KXXR
  AINV_MTXS& known;            // handed to W7KXXR (the scaling store)
  std::vector<i8>& work;       // work record of W7KXXR
  fmatrix<wp>& table;          // n x (at least 3): residual in, columns 2 and 3 out
  wp sigma2 = 1.0;
  const fvector<wp>& GAMMAS;
  i8 NCELL = 0;
  i8 multivariate = 0;         // > 0: W7KRIE_MULT
};

// Dispatches to W7KRIE_UNI (multivariate indicator <= 0) or W7KRIE_MULT.
void W7KRIE(ERROR_HANDLER& eh, const W7KRIE_ARGS& x);

// Columns 2 and 3 of every record.  A record's work is what it reaches:
// only the positions that its design entries and their fill touch are
// visited, from the highest down, as a sweep over all positions would.
void W7KRIE_UNI(ERROR_HANDLER& eh, const W7KRIE_ARGS& x);

// Checks the sections of a multivariate analysis; writes nothing.
void W7KRIE_MULT(ERROR_HANDLER& eh, const W7KRIE_ARGS& x);

}  // namespace miv
