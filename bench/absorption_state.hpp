// The state an absorption of the mixed-model equations keeps between the
// calls of a fit, shared by the benchmarks that time it.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "core/containers/sparse_mtx_llist_type.hpp"
#include "engine/absorption/numeric_absorption.hpp"

namespace miv_bench {

using namespace miv;

struct AbsorptionState {
  i8 n, d, infill;
  FIT_OPTIONS options;
  SPARSE_MTX_LLIST factor;
  fvector<i8> saved, starts, fstart, rlevel, absorbed;
  fmatrix<i8> order, ranks{std::vector<i8>{0}, 1, 1};
  fvector<wp> reduction, sol, piv;
  wp logdet = 0.0;
  i8 nsing = 0, zeroed = 0, reorder = 0;
  std::array<i8, 2> perturbed{0, 0}, tol{0, 0}, reserve{0, 0};
  std::array<i8, 3> exports{0, 0, 0};
  RANDOM_NUMBER_STATE random;
  // Non-null: the later calls eliminate the sparse rows by supernodes.
  SUPERNODE_PARTITION* supernodes = nullptr;
  // n equations, the first d of them dense; infill is the absorption's infill mode.
  AbsorptionState(i8 neq, i8 ndense, i8 infill_mode)
      : n(neq),
        d(ndense),
        infill(infill_mode),
        starts(std::vector<i8>(static_cast<std::size_t>(n + 1), 1)),
        fstart(std::vector<i8>(static_cast<std::size_t>(n), 0)),
        rlevel(std::vector<i8>{d - 1, n - d}),
        absorbed(std::vector<i8>(2, 0)),
        order(std::vector<i8>(static_cast<std::size_t>(2 * n), 0), 2, n),
        reduction(std::vector<wp>(2, 0.0)),
        sol(std::vector<wp>(static_cast<std::size_t>(n), 0.0)),
        piv(std::vector<wp>(static_cast<std::size_t>(n), 0.0)) {}
  // One call of the absorption; false when it stopped with an error.
  bool absorb(fvector<wp>& xsmd, SPARSE_MTX_LLIST& rows, i8 iteration, i8 threads) {
    ERROR_HANDLER eh;
    W7KXXAIL(eh, {.options = options, .XSMD = xsmd, .NXSMD = xsmd.size(), .MME_ROWS = rows,
                  .FACTOR_ROWS = factor, .SAVED = saved, .NEQD = d, .NEQ = n, .NFACT = 2, .RLEVEL = rlevel,
                  .MME_ORDER = order, .ROW_START = starts, .FACTOR_START = fstart, .LOGDET = logdet,
                  .REDUCTION = reduction, .ABSORBED = absorbed, .NSING = nsing, .SOLUTIONS = sol, .PIVOTS = piv,
                  .SIGMA2 = 1.0, .PERTURBED = perturbed, .TERM_RANKS = ranks, .iteration = iteration,
                  .TOL_OPTION = tol, .negative_pivots = 0, .threads = threads, .EXPORT = exports, .ZEROED = zeroed,
                  .REORDER_COUNT = reorder, .INFILL = infill, .random = random, .name = "bench", .RESERVE = reserve,
                  .SUPERNODES = supernodes});
    return !eh.terminate;
  }
};

}  // namespace miv_bench
