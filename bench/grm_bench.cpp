// The genomic relationship matrix of 5,000 genotypes by 50,000 markers of
// generated 0/1/2 codes (8-bit storage, every weight non-zero) formed by
// GBLUPGIVSNODE against one DSYRK of the same centred, weighted marker
// matrix, built before the timing, in the same run.  Counter "ratio": our
// time over the DSYRK's (target at most 1.5).  The sizes are arguments, so
// that a smaller case runs on a loaded machine.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "random_values.hpp"
#include "relmat/genomic/genomic_relationship.hpp"

namespace {

using namespace miv;
using miv::bench::seconds_since;

MARKER_DATA generated_markers(i8 n, i8 m) {
  MARKER_DATA md;
  MDT_SET_STORAGE_MODE(md, 8);
  md.ids = n;
  md.markers = m;
  const i8 words = (m + md.per_word - 1) / md.per_word;
  md.codes = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(words * n)), words, n);
  std::mt19937 gen(5);
  std::uniform_real_distribution<wp> freq(0.05, 0.95);
  std::vector<wp> p(static_cast<std::size_t>(m)), c(static_cast<std::size_t>(m)), w(static_cast<std::size_t>(m));
  for (i8 j = 0; j < m; ++j) {
    p[static_cast<std::size_t>(j)] = freq(gen);
    c[static_cast<std::size_t>(j)] = 2.0 * p[static_cast<std::size_t>(j)];
    w[static_cast<std::size_t>(j)] = 1.0 / static_cast<wp>(m);
  }
  std::uniform_real_distribution<wp> u(0.0, 1.0);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= m; ++j) {
      const wp q = p[static_cast<std::size_t>(j - 1)];
      MDT_PUT_CODE(md, j, i, 100 * ((u(gen) < q) + (u(gen) < q)));
    }
  md.centres = fvector<wp>(std::move(c));
  md.weights = fvector<wp>(std::move(w));
  return md;
}

void BM_GrmFormation(benchmark::State& state) {
  const i8 n = state.range(0), m = state.range(1);
  const MARKER_DATA md = generated_markers(n, m);
  // The reference: the centred marker matrix scaled by sqrt(w), m x n.
  std::vector<wp> a(static_cast<std::size_t>(m * n));
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= m; ++j)
      a[static_cast<std::size_t>((i - 1) * m + j - 1)] =
          std::sqrt(md.weights(j)) *
          (static_cast<wp>(static_cast<sp>(MDT_GET_CODE(md, j, i)) * md.step) - md.centres(j));
  std::vector<wp> c(static_cast<std::size_t>(n * n));
  double mine = 0.0, reference = 0.0;
  for (auto _ : state) {
    ERROR_HANDLER eh;
    AINV_MTX g;
    fmatrix<i8> codes;
    auto t0 = std::chrono::steady_clock::now();
    GBLUPGIVSNODE(eh, md, GRM_MARKER_BLOCK, g, codes);
    mine += seconds_since(t0);
    benchmark::DoNotOptimize(g.AINV.data());
    t0 = std::chrono::steady_clock::now();
    cblas_dsyrk(CblasColMajor, CblasLower, CblasTrans, static_cast<blasint>(n), static_cast<blasint>(m), 1.0,
                a.data(), static_cast<blasint>(m), 0.0, c.data(), static_cast<blasint>(n));
    reference += seconds_since(t0);
    benchmark::DoNotOptimize(c.data());
  }
  state.counters["ours_s"] = mine / static_cast<double>(state.iterations());
  state.counters["dsyrk_s"] = reference / static_cast<double>(state.iterations());
  state.counters["ratio"] = mine / reference;
}
BENCHMARK(BM_GrmFormation)
    ->Args({5000, 50000})
    ->Args({2000, 10000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
