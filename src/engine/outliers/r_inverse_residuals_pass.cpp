// The R-inverse residuals and projection diagonals bound to the state of the
// pass: the residual table is argument 65 (N rows, three columns), the
// equations those the absorption of the pass left.
// R-inverse residuals bound to the pass: W7KRIE, W7KITR_ABSORBED
#include <algorithm>
#include <vector>

#include "engine/outliers/r_inverse_residuals.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"

namespace miv {

ABSORBED_EQUATIONS W7KITR_ABSORBED(const W7KITR_PASS& p) {
  const W7KITR_ARGS& a = p.a;
  return {.dense = a.XSMD,
          .factor = *p.factor,
          .FACTOR_START = a.absorption->factor_start,
          .NDENSE = a.NEQD,
          .PIVOTS = a.absorption->pivots,
          .MME_ORDER = a.equation_list,
          .NEQ = a.NEQ};
}

void W7KRIE(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  W7KITR_STRUCTURES* x = a.structures;
  const i8 n = a.N;
  if (x == nullptr || a.known == nullptr || a.absorption == nullptr || p.factor == nullptr || n < 1 ||
      a.ARG65.size() < 3 * n) {
    W7KITR_NOT_CONNECTED(eh, "W7KRIE", "the residual step of the R structures");
    return;
  }
  if (!x->derivative_desc.allocated()) x->derivative_desc = fmatrix<i8>(std::vector<i8>(6, 0), 6, 1);
  fvector<i8> record_row;
  REALLOCATE_INTEGER_I8B_1D(eh, record_row, {.new_size = n, .fill = 0});
  if (eh.terminate) return;
  for (i8 i = 1; i <= n; ++i) record_row(i) = a.row_first(a.row_first.lbound() + i - 1) - 1;
  const DESIGN_ROWS design{a.design_values, a.design_eqns, record_row};
  // Column 1: the residuals this pass formed; columns 2 and 3 are written.
  fmatrix<wp> table(std::vector<wp>(static_cast<std::size_t>(3 * n), 0.0), n, 3);
  for (i8 i = 1; i <= std::min(n, a.RESIDUALS.size()); ++i) table(i, 1) = a.RESIDUALS(a.RESIDUALS.lbound() + i - 1);
  const ABSORBED_EQUATIONS q = W7KITR_ABSORBED(p);
  W7KRIE(eh, {.design = design,
              .equations = q,
              .NSECT = a.NSECT,
              .NRSECT = a.NRSECT,
              .G = std::max<i8>(a.NSPAT, 1),
              .STRUC = a.STRUC,
              .structure_descriptors = x->table,
              .parameter_descriptors = x->derivative_desc,
              .links = x->work,
              .known = *a.known,
              .work = x->work_record,
              .table = table,
              .sigma2 = a.SIGMA2,
              .GAMMAS = a.GAMMAS,
              .NCELL = 0,
              .multivariate = a.NECODE});
  std::copy(table.data(), table.data() + 3 * n, a.ARG65.data());
}

}  // namespace miv
