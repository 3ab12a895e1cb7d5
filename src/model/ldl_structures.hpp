// What the Cholesky (LDL' on the variance scale) and antedependence (UDU' on
// the information scale) structures share: their four working matrices and
// the layout of their derivative descriptions.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/base/kinds.hpp"
#include "model/structure_driver.hpp"

namespace miv {

// "dRi1", "Ri", "dR1" and "R", m values each, in this order in one block:
// the matrix that follows a factor matrix in the store is the one it
// factorises, which the rows of the factor derivatives read.
struct LDL_WORKING_MATRICES {
  i8 dri1_id = 0, ri_id = 0, dr1_id = 0, r_id = 0;
  std::span<wp> dri1, ri, dr1, r;
};

// The entry of both routines: the pivot work vectors of n; dimension 1
// becomes an identity (status 100); the kind value of the failure report;
// a parameter count other than m = n(n+1)/2 fails (status 160); the four
// matrices registered under `title` and the scratch copy v of m values.
// False when the routine is to return.
bool LDL_STRUCTURE_ENTRY(STRUCTURE_CONTEXT& ctx, i8& status, i8 kind_value, const std::string& title,
                         std::vector<i8>& rows, std::vector<i8>& pivots, LDL_WORKING_MATRICES& w,
                         std::vector<wp>& v);

// The derivative description of each parameter t (row r) of the structure:
// (base + t, r, id "dR1", base + t, r, -id "dRi1"), with -r for a diagonal
// parameter; a fixed parameter gets (base + 1, S, 0, base + 1, S', 0).
void LDL_DERIVATIVE_DESCRIPTIONS(STRUCTURE_CONTEXT& ctx, i8 base, const LDL_WORKING_MATRICES& w);

}  // namespace miv
