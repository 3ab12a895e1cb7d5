// Derivative matrices for denominator degrees of freedom by algebraic
// derivatives: the dense equations with the sparse ones absorbed, and for
// every variance parameter the packed matrix X'V^-1 (dV/dtheta) V^-1 X over
// the dense equations, with a weighted sum over pairs of parameters.
// Derivative matrices for denominator df: W7KKAD
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/containers/linked_rows.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// The arguments of W7KKAD, in their order.
struct W7KKAD_ARGS {
  // Packed lower triangle (by rows) of order r: the NEQ equations without the
  // inverse variance-structure contributions, then one row per data value of
  // the residual sections.  Changed: the sparse equations are absorbed.
  fvector<wp>& a;
  // The factor of the sparse part: the cells of position q are
  // pointers(q-1)+1 ... pointers(q), the first the pivot d(q), the others
  // (position IX(1, e), value X(e)) its couplings.  pointers covers NEQD ... NEQ.
  const SPARSE_MTX_LLIST& factor;
  const fvector<i8>& pointers;
  // Released and allocated: NEQD(NEQD+1)/2 rows, columns 0 ... n.
  fmatrix<wp>& DOTD;
  i8 r = 0;
  i8 NEQ = 0;
  i8 NEQD = 0;
  i8 NDOTD = 0;                          // NEQD(NEQD+1)/2
  i8 NFACT = 0;
  const fvector<i8>& term_sizes;         // equations of each term
  const fmatrix<i8>& equations;          // 2 x NEQ: term of each equation; equation at each position
  const fvector<i8>& status;             // a term takes part when status <= 0 or == active_status
  i8 active_status = 0;
  const fvector<i8>& variance_codes;     // 1 ... 10000 one parameter; above: m * 10000 + first STRUC row
  const fvector<wp>& GAMMAS;
  const fvector<i8>& constraint_codes;
  fmatrix<i8>& parameter_records;        // 6 x NGAMMA; words 1 ... 3 the derivative of the structure matrix
  i8 NSPAT = 0;
  const fmatrix<i8>& NRSECT;             // 3 x NSECT: data values, residual parameter, STRUC row
  i8 NSECT = 0;
  const fmatrix<i8>& STRUC;              // rows: 1 order, 2 parameters, 3 model code, 4 first parameter, 5 lead count
  fmatrix<i8>& structure_records;        // 6 x STRUC columns; words 1 ... 3 the structure matrix
  const fvector<wp>& pair_weights;       // packed, order n
  i8 n = 0;                              // estimated variance parameters
  i8& AIOPT43;                           // out: column of the last single-parameter term
  i8 AIOPT44 = 0;                        // >= 1: form column 0
  const fmatrix<i8>& parameter_list;     // 2 x NGAMMA: position of each parameter; parameter at each position
  i8 scale_position = 0;
  wp sigma2 = 1.0;
  AINV_MTXS& structures;
  AINV_MTXS& known;
  fvector<LINKED_ROW_NODE>& nodes;       // the sparse-row store, one head per sparse position
  i8& capacity;
};

// Forms DOTD.  Failures: an allocation failure of DOTD or the inverse order
// records -999 with max(NDOTD * n, NMAX), of the parameter table with 3n; a
// failure inside GROWLL or W7KWVP ends the call at once.
void W7KKAD(ERROR_HANDLER& eh, const W7KKAD_ARGS& x);

}  // namespace miv
