// What the Cholesky (LDL' on the variance scale) and antedependence (UDU' on
// the information scale) structures share: their four working matrices and
// the layout of their derivative descriptions.
// Holds LDL_START_NOT_POSITIVE_DEFINITE, LDL_DERIVATIVE_DESCRIPTIONS.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/base/kinds.hpp"
#include "model/structure_evaluation/structure_driver.hpp"

namespace miv {

// "dRi1", "Ri", "dR1" and "R", m values each, in this order in one block:
// the matrix that follows a factor matrix in the store is the one it
// factorises, which the rows of the factor derivatives read.
struct LDL_WORKING_MATRICES {
  i8 dri1_id = 0, ri_id = 0, dr1_id = 0, r_id = 0;
  std::span<wp> dri1, ri, dr1, r;
};

// One evaluation of either structure: its order n, m = n(n+1)/2 parameters
// from GAMMAS position f, band order o (STRUC row 6), the pivot work vectors,
// the scratch copy v of the parameters and the working matrices.
struct LDL_EVALUATION {
  STRUCTURE_CONTEXT& ctx;
  i8 n = 0, m = 0, f = 0, o = 0;
  std::vector<i8> rows, pivots;
  std::vector<wp> v;
  LDL_WORKING_MATRICES w;

  explicit LDL_EVALUATION(STRUCTURE_CONTEXT& c);
  wp& g(i8 t) { return ctx.a.gammas(f + t - 1); }
  i8& code(i8 t) { return ctx.a.codes(f + t - 1); }
  wp& V(i8 t) { return v[static_cast<std::size_t>(t - 1)]; }

  // The entry of both routines: the pivot work vectors; dimension 1 becomes
  // an identity (status 100); the kind value of the failure report; a
  // parameter count other than m fails (status 160); the four matrices
  // registered under `title` and the scratch copy.  False when the routine
  // is to return.
  bool enter(i8& status, i8 kind_value, const std::string& title);
};

// The start values of the structure do not form a positive definite
// covariance matrix: an error naming the structure (its component and
// model term when the names are known) and what to change; the failure
// error of the evaluation follows it.
void LDL_START_NOT_POSITIVE_DEFINITE(STRUCTURE_CONTEXT& ctx);

// The derivative description of each parameter t (row r) of the structure:
// (base + t, r, id "dR1", base + t, r, -id "dRi1"), with -r for a diagonal
// parameter; a fixed parameter gets (base + 1, S, 0, base + 1, S', 0).
void LDL_DERIVATIVE_DESCRIPTIONS(STRUCTURE_CONTEXT& ctx, i8 base, const LDL_WORKING_MATRICES& w);

}  // namespace miv
