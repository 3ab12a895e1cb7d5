// The working variables of the average-information step (W7KWVA): their
// absorption through the eliminated mixed-model equations, then the
// inversion of those equations (the dense block in place, the sparse factor
// at its pattern) with the diagonal of the inverse back in model order.
//
// Equations in absorption order 1 ... neq, 1 the response, 1 ... ndense the
// dense block P (packed, element (i, j), i <= j, at j(j - 1)/2 + i; column k
// holds the coefficients of equation k at its elimination); d the reciprocal
// pivots (0 singular); the sparse factor L with column ends C (column k at
// positions C(k - 1) + 1 ... C(k): its diagonal slot, then its rows
// descending, the last possibly the response's row 1), as the absorption
// leaves them (C = its row positions).
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/containers/linked_rows.hpp"
#include "engine/pass/inverse_renumbering_type.hpp"

namespace miv {

struct W7KWVA_ARGS {
  fvector<wp>& COMBINED;              // released; filled by W7KWVK when K_SWITCH > 0
  i8 K_SWITCH = 0;
  fvector<wp>& P;                     // the dense block (in: eliminated; out: inverse of 2 ... ndense)
  i8 NP = 0;
  SPARSE_MTX_LLIST& INVERSE;          // out: the inverse at the factor's pattern in model order (W7KWVI)
  SPARSE_MTX_LLIST& L;                // the factor; its values receive the inverse at its pattern
  fvector<LINKED_ROW_NODE>& nodes;    // working-variable rows, node e the head of equation e (model order)
  i8& lx;                             // nodes used
  i8& free_head;                      // head of the reusable nodes
  i8& nwvfr;                          // reusable nodes
  i8& mx;                             // capacity
  i8 nwv = 0;
  fvector<wp>& A;                     // packed nwv x nwv, reduced in place
  i8 ndense = 1;
  i8 neq = 1;
  const fmatrix<i8>& ORDER;           // row 2: the equation at each position
  fvector<i8>& C;                     // column ends of L (recomputed with L by W7KWVI)
  fvector<wp>& D;                     // in: reciprocal pivots by position; out: inverse diagonal, model order
  i8 unit = 0;                        // unit of rows written to a file (named in the message; never read)
  i8 threads = 1;
  i8 solution_mode = 0;               // positive: the inversion only
  i8 no_supernodes = 0;               // 1: every sparse column is inverted alone
  // The model terms, for the rows of extended factor-analytic structures:
  // NFACT terms, RLEVEL(t) the equations of term t (its equations follow
  // those of terms 1 ... t-1 and equation 1), TERM_CODES(t) = 10000 s + f for
  // s structures from STRUC column f (below 10000: none).  STRUC rows 1 the
  // order, 3 the model code (15 the extended factor-analytic model), 4 the
  // first parameter in GAMMAS, 6 the number of factors.
  i8 NFACT = 0;
  std::span<const i8> RLEVEL{};
  std::span<const i8> TERM_CODES{};
  const fmatrix<i8>* STRUC = nullptr;
  std::span<const wp> GAMMAS{};
  // For the output sparse inverse (W7KWVI): the equation swaps made by the
  // absorption set-up and a minimum size of the output.
  i8 SWAPS = 0;
  i8 MIN_INVERSE_SIZE = 0;
  // false: INVERSE is left empty and L alone carries the inverse in model
  // order (the caller reads nothing else), so that the renumbering needs no
  // second copy of the inverse as large as L.
  bool inverse_rows = true;
  // With inverse_rows false: the record of the renumbering kept from the
  // last pass (see W7KWVI), remade when the pattern or the numbering
  // changes; null renumbers in full.
  INVERSE_RENUMBERING* renumbering = nullptr;
  // When set: increased by the number of supernodes whose inversion a team
  // of more than one thread shared.
  i8* shared_supernodes = nullptr;
};

// Adds the rows of extended factor-analytic variables with a zero specific
// variance into the rows of their factors, then absorbs the working variables
// (A -= d(a) w w' for every equation a from neq down with d(a) != 0, w its
// row, propagated to the rows below), unless the solution mode is positive;
// then inverts the equations, returns d to model order and builds INVERSE,
// the inverse at the factor's pattern in model order (L and C then describe
// the same pattern in model order).
void W7KWVA(ERROR_HANDLER& eh, const W7KWVA_ARGS& a);

}  // namespace miv
