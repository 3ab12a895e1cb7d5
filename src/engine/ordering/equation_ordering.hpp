// The elimination order of the sparse equations (W7KEORB): a minimum-degree
// ordering on the explicit graph of ordering_graph.hpp, run as sweeps over a
// degree-sorted window with a moving threshold, with supervariables, mass
// elimination, near-dense equations moved to the front, equations of degree
// <= 2 taken first, product-term supervariables and the orders of one
// designated two-factor block.  The last decimal digit of ISORT selects the
// variant (0: the initial placement only).
//
// Positions: the equation eliminated first takes position NEQ; equations
// moved to the front take the lowest free positions after the dense part and
// are absorbed last.  Positions 1 ... NDENSE hold equations 1 ... NDENSE.
#pragma once

#include <array>
#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

struct W7KEORB_ARGS {
  const SPARSE_MTX_LLIST& rows;       // the sparse part of the coefficient matrix
  fmatrix<i8>& EQN_ORDER;             // 2 x NEQ (out)
  i8 NDENSE = 0;
  i8 NEQ = 0;
  const fvector<i8>& RLEVEL;          // equations of each term
  i8 NFACT = 0;
  const fvector<i8>& TYFACT;          // term codes
  const fmatrix<i8>& STRUC;
  std::span<const i8> LEADING_EQNS;   // placed first after the dense part
  i8 ISORT = 3;
  std::array<i8, 3> DESIGNATED_BLOCK{};  // start, E, F
  const AINV_MTXS& registry;          // known matrices (storage kind 7: sparse)
  // Receives, when given, the cells in use of the ordering graph at the end
  // of a completed ordering: the most cells it held, one per entry.
  i8* graph_cells = nullptr;
};

void W7KEORB(ERROR_HANDLER& eh, const W7KEORB_ARGS& a);

}  // namespace miv
