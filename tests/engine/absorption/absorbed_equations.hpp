// The mixed-model equations of a test absorbed once by the driver: the
// dense block, the factor rows, the reciprocal pivots and the equation list
// as the later steps of a pass read them.
#pragma once

#include <array>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "absorption_fixture.hpp"
#include "engine/outliers/r_inverse_residuals.hpp"
#include "engine/absorption/numeric_absorption.hpp"

namespace miv::testfix {

using testref::Dense;

// The arrays one call of W7KXXAIL reads and writes for the equations q,
// dense equations in term 1 and sparse ones in term 2, sparse positions in
// the given order; the singular and absorbed counts start at `unset` and the
// terms' reductions at `reduction_start`, so that a test sees what the call
// wrote.
struct AbsorptionArrays {
  Equations q;
  FIT_OPTIONS options;
  fvector<wp> xsmd;
  SPARSE_MTX_LLIST rows, factor;
  fvector<i8> saved, starts, fstart, rlevel, absorbed;
  fmatrix<i8> order, ranks{std::vector<i8>{0}, 1, 1};
  wp logdet = 0.0;
  fvector<wp> reduction, sol, piv;
  i8 nsing = -1, zeroed = 0, reorder = 0;
  std::array<i8, 2> perturbed{0, 0}, tol{0, 0}, reserve{0, 0};
  std::array<i8, 3> exports{0, 0, 0};
  RANDOM_NUMBER_STATE random;
  ERROR_HANDLER eh;

  AbsorptionArrays(const Equations& eq, const std::vector<i8>& sparse_order, i8 unset = -1,
                   wp reduction_start = 0.0)
      : q(eq),
        starts(std::vector<i8>(static_cast<std::size_t>(eq.n + 1), 1)),
        fstart(std::vector<i8>(static_cast<std::size_t>(eq.n), 0)),
        rlevel(std::vector<i8>{eq.d - 1, eq.n - eq.d}),
        absorbed(std::vector<i8>(2, unset)),
        order(identity_order(eq.n)),
        reduction(std::vector<wp>(2, reduction_start)),
        sol(std::vector<wp>(static_cast<std::size_t>(2 * eq.n), 0.0)),
        piv(std::vector<wp>(static_cast<std::size_t>(eq.n), 0.0)),
        nsing(unset) {
    for (i8 e = eq.d + 1; e <= eq.n; ++e) order(1, e) = 2;
    for (std::size_t k = 0; k < sparse_order.size(); ++k) order(2, eq.d + 1 + static_cast<i8>(k)) = sparse_order[k];
  }
  // The equations of q formed anew, as every pass forms them.
  void form() {
    rows = q.rows();
    xsmd = q.xsmd();
  }
  // The arguments of a call on these arrays.
  W7KXXAIL_ARGS args(i8 iteration, i8 infill, i8 threads = 1, wp sigma2 = 1.0) {
    return {.options = options, .XSMD = xsmd, .NXSMD = xsmd.size(), .MME_ROWS = rows, .FACTOR_ROWS = factor,
            .SAVED = saved, .NEQD = q.d, .NEQ = q.n, .NFACT = 2, .RLEVEL = rlevel, .MME_ORDER = order,
            .ROW_START = starts, .FACTOR_START = fstart, .LOGDET = logdet, .REDUCTION = reduction,
            .ABSORBED = absorbed, .NSING = nsing, .SOLUTIONS = sol, .PIVOTS = piv, .SIGMA2 = sigma2,
            .PERTURBED = perturbed, .TERM_RANKS = ranks, .iteration = iteration, .TOL_OPTION = tol,
            .negative_pivots = 0, .threads = threads, .EXPORT = exports, .ZEROED = zeroed,
            .REORDER_COUNT = reorder, .INFILL = infill, .random = random, .name = "job", .RESERVE = reserve};
  }
};

// One absorption of q by the driver, sparse positions in the given order.
struct Absorbed : AbsorptionArrays {
  Absorbed(const Equations& eq, const std::vector<i8>& sparse_order, std::array<i8, 3> export_switches = {0, 0, 0})
      : AbsorptionArrays(eq, sparse_order) {
    exports = export_switches;
    form();
    W7KXXAIL(eh, args(1, 1));
  }
  ABSORBED_EQUATIONS view() const {
    return {.dense = xsmd, .factor = factor, .FACTOR_START = fstart, .NDENSE = q.d, .PIVOTS = piv,
            .MME_ORDER = order, .NEQ = q.n};
  }
  // The inverse of C over the equations of positive status (0 elsewhere).
  Dense inverse_over_active() const {
    std::vector<i8> S;
    for (i8 e = 2; e <= q.n; ++e)
      if (order(1, e) > 0) S.push_back(e);
    const i8 m = static_cast<i8>(S.size());
    Dense Cs(m);
    for (i8 a = 1; a <= m; ++a)
      for (i8 b = 1; b <= m; ++b) Cs(a, b) = q.C(S[static_cast<std::size_t>(a - 1)], S[static_cast<std::size_t>(b - 1)]);
    const Dense Ci = testref::spd_inverse(Cs);
    Dense full(q.n);
    if (Ci.n != m) return full;
    for (i8 a = 1; a <= m; ++a)
      for (i8 b = 1; b <= m; ++b) full(S[static_cast<std::size_t>(a - 1)], S[static_cast<std::size_t>(b - 1)]) = Ci(a, b);
    return full;
  }
};

}  // namespace miv::testfix
