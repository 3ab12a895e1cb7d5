// Absorption of the prediction rows.
//
// Every predicted value is a linear function K b of the solutions of the
// mixed-model equations C b = r.  The prediction design leaves K by
// equation in the prediction linked list (row e: the coefficients of the
// values whose design involves equation e).  W7KPRA appends those rows to
// the equations as the absorption of the pass left them and eliminates them
// by the same Gaussian elimination, so that PV = K C^-1 r and, within each
// predict statement, VPV = K C^-1 K' without ever inverting C.  A value that
// leans on an equation found singular is marked not estimable.
//
// The absorbed equations (in position order):
//  - positions 1 ... NDENSE: the dense block CDENSE, a packed lower triangle
//    by rows, element (j, c) at j(j-1)/2 + c; (j, 1) the right-hand side of
//    j, (j, c) for 2 <= c < j its coupling with c when j was absorbed;
//  - sparse position j > NDENSE: cells COLEND(j-1)+1 ... COLEND(j) of the
//    sparse part (IX(1, .) the row, X the value): the diagonal (not read),
//    the off-diagonal entries a_ij (i < j, falling i), and last the
//    right-hand-side cell whose row is the row marker (0: no right-hand
//    side and no propagation).  The cell at COLEND(j-1)+2 names the row that
//    is absorbed next among j's rows;
//  - DINV(j) = 1/a_jj, 0 for an equation found singular;
//  - EQORDER(2, i): the equation (design numbering) at position i.
//
// IPV (2 x NPVALS): row 2 the first value of each value's statement (0 an
// empty value, one slot); row 1 is written here: VPV(IPV(1, k) + k') is the
// covariance of k and k' (|IPV(2, k)| <= k' <= k).  A value found not
// estimable gets IPV(2, k) = -|IPV(2, k)|; IPV(1, 1) = -123456789 marks an
// absorption that stopped part way (a node column above NPVALS with one
// value).
#pragma once

#include <span>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/prediction_rows/prediction_linked_list.hpp"

namespace miv {

// Marks an absorption of the prediction rows that stopped part way.
inline constexpr i8 W7KPRA_STOPPED = -123456789;

// Work entries and coefficients below this size do not enter the variances.
inline constexpr wp W7KPRA_SMALL = 1e-11;

// Coefficients on a singular equation above this size make a value not
// estimable.
inline constexpr wp W7KPRA_ESTIMABLE = 1e-5;

// A sparse column of more positions than this propagates in parallel.
inline constexpr i8 W7KPRA_PARALLEL_SPAN = 200;

struct W7KPRA_ARGS {
  std::span<const wp> CDENSE;          // packed dense block (index 1 at element 0)
  const SPARSE_MTX_LLIST& sparse;      // absorbed sparse columns
  PRED_LINKLIST& list;
  i8& LINKLIST_USED;
  i8 NPVALS = 0;
  fmatrix<i8>& IPV;                    // 2 x NPVALS
  fvector<wp>& PV;                     // NPVALS
  fvector<wp>& VPV;
  i8 VPV_LENGTH = 0;                   // the given length of VPV
  i8 NDENSE = 1;
  i8 NEQ = 1;
  const fmatrix<i8>& EQORDER;          // 2 x NEQ
  const fvector<i8>& COLEND;           // covers NDENSE ... NEQ
  const fvector<wp>& DINV;             // NEQ
  // For the kind-15 (XFA) expansion: the model terms, their equation
  // counts, the structure table (row 1 levels, 3 model code, 4 start of the
  // weight table in GAMMAS, 6 extra levels), the term codes 10000 s + f (s
  // entries from structure f) and GAMMAS.
  i8 NFACTP = 0;
  std::span<const i8> term_equations;  // NFACTP
  const fmatrix<i8>& STRUC;
  std::span<const i8> term_codes;      // NFACTP
  std::span<const wp> GAMMAS;
  i8 EQCODE_MARK = 0;
  std::span<const i8> EQCODE;          // per equation, design numbering (may be empty)
  i4 threads = 1;                      // threads of the parallel steps (capped by the load)
  // The dense block is eliminated in panels through BLAS-3 when at least
  // this many values have coefficients on it (and it holds more than one
  // equation); below, row by row.
  i8 panel_values = 32;
};

// Equations per panel of the dense block: narrow, since the row steps
// within a panel are scalar work while the updates across panels are
// single BLAS-3 calls.
inline constexpr i8 W7KPRA_PANEL = 32;

// The model code of the XFA structure.
inline constexpr i8 W7KPRA_XFA_CODE = 15;

// The prediction rows a fit hands to the passes of the iteration: the list
// the design filled, its used count, IPV and the estimability codes.
struct W7KPRA_ROWS {
  PRED_LINKLIST list;
  i8 used = 0;
  fmatrix<i8> IPV;
  std::vector<i8> EQCODE;
  i8 EQCODE_MARK = 0;
};

// Absorbs the prediction rows into PV, VPV and IPV.  Failures: allocation
// (ehc_alloc_fail with the size), the internal messages "predict absorb
// error - row is empty" / "predict absorb error - insert before" for a
// layout the rows do not fit, and a VPV too short for the offsets; each
// terminates.  Its parallel steps, and the BLAS calls of the dense block,
// use no more threads than the processors other programs leave idle
// (THREADS_FOR_LOAD); the caller's thread count comes back on return.
void W7KPRA(ERROR_HANDLER& eh, const W7KPRA_ARGS& a);

}  // namespace miv
