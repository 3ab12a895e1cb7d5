// Absorption of the working variables through a dense chain of equations:
// the block step against the same equations eliminated one at a time.  A
// chain of 80 equations (211 ... 290) whose columns all reach the 200 later
// equations 11 ... 210; rows of 3 or 20 working-variable columns.  The block
// step should take at most half the time of the single eliminations.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/containers/sparse_mtx_llist_type.hpp"
#include "engine/working_variables/working_variable_block.hpp"
#include "engine/working_variables/working_variable_rows.hpp"

namespace {

using namespace miv;

// Equations 1 ... 10 and 291 ... 300 lie outside both ranges, so their factor columns hold just
// the diagonal.
constexpr i8 kN = 300, kTop = 290, kChain = 80, kLater = 200;

// W is a packed upper triangle: element (i, j) with i <= j sits at j * (j - 1) / 2 + i. Row e of
// the working variables is a linked list that starts at cells(e); link 0 ends it, lx is the last
// cell in use and mx the capacity.
struct Rows {
  fvector<wp> W;
  fvector<LINKED_ROW_NODE> cells;
  i8 lx = 0, mx = 0;
};

struct Chain {
  i8 ncols = 0;
  SPARSE_MTX_LLIST factor;
  fvector<i8> colend;
  fvector<wp> piv;
  Rows rows;  // what an absorption changes
};

Chain make_chain(i8 ncols) {
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<wp> u(-0.1, 0.1);
  Chain c;
  c.ncols = ncols;
  const i8 first = kTop - kChain + 1, low = first - kLater;
  ERROR_HANDLER eh;
  // An upper bound: 300 + 80 * 480 = 38700 places, while a chain column needs at most 279 entries
  // besides its diagonal.
  c.factor.SPMT_RESIZE_TO(eh, kN + kChain * (kChain + 2 * kLater), {.exact = true, .kind = sm_compressed});
  std::vector<i8> ends(kN + 1, 0);
  i8 p = 0;
  for (i8 j = 1; j <= kN; ++j) {
    // The diagonal comes first in each column, followed by the rows in falling order; the single
    // steps depend on this to skip it.
    c.factor.IX(1, ++p) = j;
    c.factor.X(p) = 1.0;
    if (j >= first && j <= kTop) {
      for (i8 r = j - 1; r >= low; --r) {
        c.factor.IX(1, ++p) = r;
        c.factor.X(p) = u(gen);
      }
    }
    ends[static_cast<std::size_t>(j)] = p;
  }
  c.factor.LX = p;
  // Column j occupies colend(j - 1) + 1 ... colend(j), which is why ends has an extra zero entry
  // for column 0.
  c.colend = fvector<i8>(ends, 0);
  c.piv = fvector<wp>(std::vector<wp>(kN, 0.5));
  c.rows.W = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(ncols * (ncols + 1) / 2), 1.0));
  // Every row holds about half the columns.
  const i8 cap = 2 * kN * ncols;
  Rows& r = c.rows;
  r.cells = fvector<LINKED_ROW_NODE>(std::vector<LINKED_ROW_NODE>(static_cast<std::size_t>(cap)));
  r.mx = cap;
  r.lx = kN;
  for (i8 e = 1; e <= kN; ++e) {
    i8 prev = 0;
    for (i8 col = 1; col <= ncols; ++col) {
      if (gen() % 2) continue;
      // The first kept column goes into the head cell e, later ones behind the heads. If row 1
      // keeps columns 1 and 3, cells(1) links to cells(301). A row that keeps none leaves its head
      // with column 0.
      const i8 k = prev == 0 ? e : ++r.lx;
      r.cells(k) = {col, 0, u(gen)};
      if (prev != 0) r.cells(prev).link = k;
      prev = k;
    }
  }
  return c;
}

void BM_ChainBlockStep(benchmark::State& state) {
  const Chain base = make_chain(state.range(0));
  const i8 limit = std::min<i8>(81, 5100 / (base.ncols + 1));
  for (auto _ : state) {
    state.PauseTiming();
    // The step changes the rows, so each iteration starts from a fresh copy, made while the clock
    // is stopped.
    Rows c = base.rows;
    state.ResumeTiming();
    ERROR_HANDLER eh;
    i8 X = kTop;
    W7KWVABLOCK(eh, base.factor, c.W, c.cells, c.lx, c.mx, limit, 1, base.ncols, base.colend, X, base.piv);
    // X goes in as 290 and must come back as 211, the whole chain in one block; otherwise the two
    // benchmarks would not cover the same equations.
    if (X != kTop - kChain + 1) state.SkipWithError("unexpected block size");
    benchmark::DoNotOptimize(c.W.data());
  }
}
BENCHMARK(BM_ChainBlockStep)->Arg(3)->Arg(20)->Unit(benchmark::kMicrosecond);

void BM_ChainSingleSteps(benchmark::State& state) {
  const Chain base = make_chain(state.range(0));
  std::vector<wp> w(static_cast<std::size_t>(base.ncols));
  for (auto _ : state) {
    state.PauseTiming();
    Rows c = base.rows;
    state.ResumeTiming();
    ERROR_HANDLER eh;
    i8 free_head = 0, nwvfr = 0;
    const i8 ncols = base.ncols;
    // Runs downwards because eliminating equation a updates the rows of lower equations, among
    // them the chain members still to come.
    for (i8 a = kTop; a > kTop - kChain; --a) {
      std::fill(w.begin(), w.end(), 0.0);
      for (i8 k = a; k != 0 && c.cells(k).column != 0; k = c.cells(k).link)
        w[static_cast<std::size_t>(c.cells(k).column - 1)] += c.cells(k).value;
      const wp pa = base.piv(a);
      // Subtracts pa * w * w' from the packed triangle. This must precede the scaling of w below,
      // or pa would enter three times.
      for (i8 j = 1; j <= ncols; ++j)
        for (i8 i = 1; i <= j; ++i)
          c.W(j * (j - 1) / 2 + i) -= pa * w[static_cast<std::size_t>(i - 1)] * w[static_cast<std::size_t>(j - 1)];
      for (auto& x : w) x *= pa;
      // Stopping at colend(a - 1) + 2 leaves out the diagonal stored at + 1.
      for (i8 p = base.colend(a); p >= base.colend(a - 1) + 2; --p)
        W7KWVV(eh, c.cells, c.lx, free_head, nwvfr, c.mx, base.factor.IX(1, p), -base.factor.X(p), w.data(), ncols);
    }
    benchmark::DoNotOptimize(c.W.data());
  }
}
BENCHMARK(BM_ChainSingleSteps)->Arg(3)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
