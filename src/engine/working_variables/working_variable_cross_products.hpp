// The cross products of the working variables that the average-information
// step absorbs: Q'R^-1 Q into WV_CROSS (packed lower triangle by rows,
// element (i, j) at i(i - 1)/2 + j) and W'R^-1 Q into the right-hand-side
// rows WV_RHS_ROWS (one linked row per equation), record by record; and the
// G rows of product-structure terms added to those right-hand sides.
// Cross products of the working variables: W7KWVX, W7KWVX_UNI, W7KWVX_MULTI, W7KWV1, W7KWVC
#pragma once

#include <span>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/containers/linked_rows.hpp"
#include "engine/pass/rhs_sums_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// A cell store of linked rows with its counters (see working_variable_rows.hpp).
struct WV_ROW_STORE {
  fvector<LINKED_ROW_NODE>& cells;
  i8& lx;
  i8& free_head;
  i8& nwvfr;
  i8& mx;
};

// The direct path for one record.  wv (NWV) holds y at the response's
// position and the scaled residual at the residual's; the G part of the
// record's design row (rows of G_WV_ROWS, head = equation) is added to it in
// place.  u = weight * wv; WV_CROSS(i, j) += u(j) wv(i) for wv(i) != 0 (NaN
// counts), j <= i; x(k) u is added to the right-hand-side row of every
// equation of the design row from the response entry P on whose status
// (row 1 of equation_status) is not negative.  `u_work`, when given, is the
// caller's buffer for u, kept over the records of a pass (grown here when
// short), so that no record allocates.  Errors: -999 with NWV; "something
// wrong with workspace" (internal, value 6).
void W7KWV1(ERROR_HANDLER& eh, fvector<wp>& wv, const fvector<wp>& coef, const fvector<i8>& eqn,
            const fvector<LINKED_ROW_NODE>& G_WV_ROWS, i8 P, i8 NWV, fvector<wp>& WV_CROSS, const WV_ROW_STORE& rhs,
            wp weight, const fmatrix<i8>& equation_status, std::vector<wp>* u_work = nullptr);

// Sizes the sums for equations 1 ... neq and NWV working variables, all 0
// and none held; false (an allocation failure recorded) when they cannot be
// had.
bool WV_RHS_SUMS_START(ERROR_HANDLER& eh, WV_RHS_SUMS& sums, i8 neq, i8 NWV);

// W7KWV1 with the right-hand sides added into `sums` (as W7KWVV would add
// them into the rows: a design entry below 1e-15 in size adds nothing, a
// product of size at most 1e-15 is not kept).
void W7KWV1(ERROR_HANDLER& eh, fvector<wp>& wv, const fvector<wp>& coef, const fvector<i8>& eqn,
            const fvector<LINKED_ROW_NODE>& G_WV_ROWS, i8 P, i8 NWV, fvector<wp>& WV_CROSS, WV_RHS_SUMS& sums,
            wp weight, const fmatrix<i8>& equation_status, std::vector<wp>* u_work);

// Writes the held sums into the right-hand-side rows of equations 1 ... neq,
// which must all be empty (head cells of column 0): a row's cells in
// increasing column from its head cell, the further cells taken from lx + 1
// (the store grown first when short).  The sums are released.  An internal
// error names a row that is not empty.
void WV_RHS_SUMS_TO_ROWS(ERROR_HANDLER& eh, WV_RHS_SUMS& sums, const WV_ROW_STORE& rhs, i8 neq);

// A block of n records whose working variables stand in rows b + 1 ... b + n
// of RECORD_WV_ROWS, with R-inverse weights.
struct W7KWVX_ARGS {
  const fvector<wp>& coef;                  // design rows
  const fvector<i8>& eqn;
  const fvector<LINKED_ROW_NODE>& RECORD_WV_ROWS;
  i8 b = 0;
  i8 NWV = 0;
  fvector<wp>& WV_CROSS;
  const WV_ROW_STORE& rhs;
  std::span<const i8> record_row;           // [i - 1] locates record b + i (response at + 1)
  i8 n = 0;
  i8 first = 1;                             // the section's first residual structure
  i8 G = 1;                                 // its number of structures
  fmatrix<i8>& STRUC;                       // an identity first structure's order changes during the call
  fmatrix<i8>& structure_descriptors;
  fmatrix<i8>& parameter_descriptors;
  const fvector<wp>& GAMMAS;
  AINV_MTXS& links;                         // the structures' matrices
  wp sigma2 = 1.0;                          // the section's residual variance
  i8 NTRT = 1;
  i8 NECODE = 0;                            // below 1: univariate
  std::span<const i8> trait_structures;     // multivariate: per record of the block
  i8 m = 0;                                 // diagonal known matrix of two-sided scaling, 0 none
  AINV_MTXS& known;
  const fmatrix<i8>& equation_status;       // 2 x NEQ
  fmatrix<wp>& residuals;                   // S x columns; column 1 the residuals
  i8 columns = 1;
  fmatrix<i8>& trait_table;                 // 5 x NECODE
  std::vector<i8>& work;                    // work record of the structure rows
};

// W7KWVX_UNI when NECODE < 1, else W7KWVX_MULTI.
void W7KWVX(ERROR_HANDLER& eh, const W7KWVX_ARGS& x);
// Correlated residuals through rows of R^-1 (columns 2 to 4 of the residual
// table written when it has more than 3), independent ones through their
// weight.  Errors: -999 with max(NWV, n); "workspace issues" (internal,
// value 6, id 1).
void W7KWVX_UNI(ERROR_HANDLER& eh, const W7KWVX_ARGS& x);
// Records of NTRT trait values (trait fastest), rows of the inverse trait
// structures by trait; missing responses are skipped.  Errors: "unknown value
// of 6 for sparse matrix type", "something wrong with struc setup" (value
// first + 2000), "workspace issues" (id 2), -999.
void W7KWVX_MULTI(ERROR_HANDLER& eh, const W7KWVX_ARGS& x);

// The G rows of the equations of terms with a product structure (code
// 10000 s + f) in which some structure's form flag (STRUC row 15) is not 1,
// of the current group or of a group below 1, added unweighted to the same
// equations' right-hand-side rows.  Errors: -999 with NWV; "workspace
// issues" (internal, value 6).
void W7KWVC(ERROR_HANDLER& eh, const fvector<LINKED_ROW_NODE>& G_WV_ROWS, const WV_ROW_STORE& rhs, i8 NWV,
            i8 nterms, const fvector<i8>& sizes, const fvector<i8>& groups, i8 current_group,
            const fvector<i8>& codes, const fmatrix<i8>& STRUC);

}  // namespace miv
