// The Wald passes' absorptions side by side: W7KXXAIL_DEFERRABLE, W7KXXAIL_DEFER, W7KXXAIL_DEFERRED_POOL, W7KXXAIL_DEFERRED, WALD_ABSORPTION_BYTES, WALD_ABSORPTION_WORK, WALD_ABSORPTION_TEAM

#include "engine/absorption/deferred_absorption.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/alloc/huge_pages.hpp"
#include "core/alloc/reallocate.hpp"
#include "engine/absorption/numeric_absorption.hpp"
#include "engine/absorption/parallel_work.hpp"

namespace miv {

namespace {

template <class A, class B>
bool same_elements(const A& x, const B& y) {
  return x.size() == y.size() && std::equal(x.data(), x.data() + x.size(), y.data());
}

// A pool of exactly the pattern's cells, with its values: the pool the
// refill fills where it stands.
bool pattern_pool(const SPARSE_MTX_LLIST& F, i8 cells) {
  return F.SIZE == cells && F.X.allocated() && F.X.size() == cells && F.IX.rows() == 2 && F.IX.columns() == cells;
}

}  // namespace

bool W7KXXAIL_DEFERRABLE(const W7KITR_PASS& p) {
  const W7KITR_ARGS& a = p.a;
  if (a.absorption == nullptr || a.fo == nullptr) return false;
  const W7KITR_ABSORPTION& x = *a.absorption;
  const i8 n = a.NEQ, d = a.NEQD;
  if (p.lagrangian != 0 || p.dropped || a.ITER < 2 || W7KITR_PERTURB_LO() > 0 || n <= d || p.rows.LX < 1) return false;
  // The derivative stack is formed from the absorbed rows, in the pass.
  if (p.opt[42 - 1] > 0 && d > 1) return false;
  if (!x.row_start.allocated() || x.row_start.size() != n + 1 || x.row_start(1) != 0 || x.saved.size() != 0)
    return false;
  if (!x.ordered.allocated() || x.ordered.columns() != n || x.ordered.rows() < 2) return false;
  for (i8 i = 1; i <= n; ++i)
    if (x.ordered(2, i) != a.equation_list(2, i)) return false;
  const fmatrix<i8>& t = x.term_ranks;
  if (t.allocated() && t.size() > 0 && t(1, 1) == -113) return false;
  const i8 cells = x.row_start(n + 1);
  if (!pattern_pool(x.factor, cells)) return false;
  // Supernodes made again would be written into the shared partition.
  const SUPERNODE_PARTITION& P = x.supernodes;
  return P.valid && P.n == n && P.d == d && P.cells == cells && P.stamp == x.pattern_stamp;
}

void W7KXXAIL_DEFER(W7KITR_PASS& p, W7KITR_DEFERRED_ABSORPTION& d) {
  d = W7KITR_DEFERRED_ABSORPTION{};
  if (!W7KXXAIL_DEFERRABLE(p)) return;
  W7KITR_ARGS& a = p.a;
  const std::size_t bytes = static_cast<std::size_t>(a.XSMD.size()) * sizeof(wp) +
                            2 * static_cast<std::size_t>(a.equation_list.size()) * sizeof(i8);
  const bool copied = try_gated_growth(bytes, [&] {
    d.XSMD = a.XSMD;
    d.order = a.equation_list;
    d.order_in = a.equation_list;
  });
  if (!copied) {
    d = W7KITR_DEFERRED_ABSORPTION{};
    return;
  }
  d.rows = std::move(p.rows);
  p.rows = SPARSE_MTX_LLIST{};
  d.tolerance = {p.opt[40 - 1], p.opt[41 - 1]};
  d.negative_pivots = p.opt[49 - 1];
  d.infill = p.opt[61 - 1];
  d.formed = true;
}

bool W7KXXAIL_DEFERRED_POOL(const W7KITR_ARGS& a, SPARSE_MTX_LLIST& pool) {
  // Fresh storage on huge pages: pools made side by side would otherwise
  // take thousands of small pages at their first touch, which the threads
  // of one process take in turn.  The values are not copied, nor the first
  // index of each cell: the refill writes both in every cell before it
  // reads them.
  const SPARSE_MTX_LLIST& F = a.absorption->factor;
  const i8 cells = F.SIZE;
  std::vector<i8> ix;
  std::vector<wp> x;
  if (!try_allocate_on_huge_pages(ix, 2 * cells, true) || !try_allocate_on_huge_pages(x, cells, true)) return false;
  for (i8 c = 1; c <= cells; ++c) ix[static_cast<std::size_t>(2 * c - 1)] = F.IX(2, c);
  pool = SPARSE_MTX_LLIST{};
  pool.STORAGE_KIND = F.STORAGE_KIND;
  pool.IX = fmatrix<i8>(std::move(ix), 2, cells);
  pool.X = fvector<wp>(std::move(x));
  pool.LX = F.LX;
  pool.SIZE = cells;
  return true;
}

bool W7KXXAIL_DEFERRED(W7KITR_ARGS& a, W7KITR_DEFERRED_ABSORPTION& d, SPARSE_MTX_LLIST& pool) {
  W7KITR_ABSORPTION& x = *a.absorption;
  const i8 n = a.NEQ;
  // Its own handler: a message of any kind sends the pass back to be made in
  // the fit's handler, where its messages take their place among the others.
  ERROR_HANDLER eh;
  fvector<i8> row_start, factor_start, absorbed, saved;
  fvector<wp> pivots, reduction, solutions;
  fmatrix<i8> ranks;
  const std::size_t bytes = static_cast<std::size_t>(6 * n + 2 * a.NFACT + 4) * sizeof(i8);
  const bool copied = try_gated_growth(bytes, [&] {
    row_start = x.row_start;
    ranks = x.term_ranks;
    factor_start = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(std::max<i8>(n, 1)), 0));
    pivots = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(std::max<i8>(n, 1)), 0.0));
    reduction = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(std::max<i8>(a.NFACT, 1)), 0.0));
    absorbed = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(std::max<i8>(a.NFACT, 1)), 0));
    solutions = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(2 * n), 0.0));
  });
  if (!copied) return false;
  i8 stamp = x.pattern_stamp, singular = 0, zeroed = 0, reorder = 0;
  wp logdet = 0.0;
  std::array<i8, 2> tolerance = d.tolerance;
  std::array<i8, 3> exports{};                 // read by a first pass only
  const std::array<i8, 2> perturbed{0, 0};     // none: the pass was deferred only without them
  RANDOM_NUMBER_STATE random;                  // not drawn from, without perturbed solutions
  const std::array<i8, 2> reserve{a.sizes != nullptr ? a.sizes->SMTX_LX : 0, a.sizes != nullptr ? a.sizes->SMTX_A : 0};
  W7KXXAIL(eh, {.options = *a.fo,
                .XSMD = d.XSMD,
                .NXSMD = a.NEQD * (a.NEQD + 1) / 2,
                .MME_ROWS = d.rows,
                .FACTOR_ROWS = pool,
                .SAVED = saved,
                .NEQD = a.NEQD,
                .NEQ = n,
                .NFACT = a.NFACT,
                .RLEVEL = a.RLEVEL,
                .MME_ORDER = d.order,
                .ROW_START = row_start,
                .FACTOR_START = factor_start,
                .LOGDET = logdet,
                .REDUCTION = reduction,
                .ABSORBED = absorbed,
                .NSING = singular,
                .SOLUTIONS = solutions,
                .PIVOTS = pivots,
                .SIGMA2 = a.SIGMA2,
                .PERTURBED = perturbed,
                .TERM_RANKS = ranks,
                .iteration = a.ITER,
                .TOL_OPTION = tolerance,
                .negative_pivots = d.negative_pivots,
                .threads = 1,
                .EXPORT = exports,
                .ZEROED = zeroed,
                .REORDER_COUNT = reorder,
                .INFILL = d.infill,
                .random = random,
                .name = a.fileroot,
                .RESERVE = reserve,
                .PATTERN_STAMP = &stamp,
                .SUPERNODES = &x.supernodes});
  d.rows = SPARSE_MTX_LLIST{};
  d.factor_start = std::move(factor_start);
  d.pivots = std::move(pivots);
  d.reduction = std::move(reduction);
  d.absorbed = std::move(absorbed);
  d.singular = singular;
  // The pass goes on to note a block without residual variance.
  const bool block = d.XSMD.size() >= 1 && !(d.XSMD(1) < 1e-10);
  return !eh.terminate && eh.n_messages == 0 && reorder == 0 && block && tolerance == d.tolerance &&
         stamp == x.pattern_stamp && same_elements(row_start, x.row_start) && same_elements(d.order, d.order_in) &&
         same_elements(ranks, x.term_ranks) && exports == std::array<i8, 3>{};
}

i8 WALD_ABSORPTION_BYTES(const W7KITR_ARGS& a) {
  if (a.absorption == nullptr) return 0;
  const W7KITR_ABSORPTION& x = *a.absorption;
  const i8 cell = 2 * static_cast<i8>(sizeof(i8)) + static_cast<i8>(sizeof(wp));
  const i8 rows = a.sizes != nullptr ? std::max(a.sizes->SMTX_LX, a.NEQ - a.NEQD) : a.NEQ;
  const i8 blocks = x.supernodes.values.empty() ? 0 : x.supernodes.values.back();
  const i8 dense = a.NEQD * (a.NEQD + 1) / 2;
  return cell * (x.factor.SIZE + rows) + static_cast<i8>(sizeof(wp)) * (blocks + dense) +
         static_cast<i8>(sizeof(i8)) * (16 * a.NEQ);
}

i8 WALD_ABSORPTION_WORK(const W7KITR_ARGS& a) {
  if (a.absorption == nullptr) return 0;
  const W7KITR_ABSORPTION& x = *a.absorption;
  i8 work = x.factor.SIZE;
  for (const i8 w : x.supernodes.work) work += w;
  return work;
}

i8 WALD_ABSORPTION_TEAM(i8 threads, i8 passes, i8 bytes_each, i8 available, i8 work_each) {
  if (work_each < PARALLEL_MIN_WORK) return 1;
  i8 team = std::min(threads, passes);
  if (available >= 0 && bytes_each > 0) team = std::min(team, available / 2 / bytes_each);
  return std::max<i8>(team, 1);
}

}  // namespace miv
