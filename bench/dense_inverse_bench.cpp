// The dense inverses of relationship matrices against LAPACK DPOTRF + DPOTRI
// on the same random positive definite matrices, timed in the same run.
// Counter "ratio": our time over LAPACK's (targets: the Cholesky inverse at
// most 1.2, the parallel generalised inverse at most 2 at any thread count,
// the augmented inverse at most 4 against single-threaded LAPACK).
#include <benchmark/benchmark.h>

#include <omp.h>

#include <time.h>

#include <chrono>
#include <random>
#include <vector>

#include "lapack_reference.hpp"
#include "random_values.hpp"
#include "relmat/dense/dense_generalised_inverse.hpp"
#include "relmat/dense/packed_cholesky_inverse.hpp"
#include "relmat/dense/lagrangian_g_inverse.hpp"

namespace {

using namespace miv;

std::vector<wp> random_spd(i8 n) { return miv::bench::random_spd(n, 17); }
using miv::bench::seconds_since;

double process_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// LAPACK on a full copy of the packed matrix; with threads > 0 OpenBLAS (the
// OpenMP build, which follows the OpenMP thread count at each call) runs on
// that many threads, otherwise on its default.
double lapack_seconds(const std::vector<wp>& p, i8 n, int threads, double& cpu) {
  std::vector<wp> w(static_cast<std::size_t>(n * n), 0.0);
  const double c0 = process_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  // Row i of the packed lower triangle is column i of the upper triangle
  // of the column-major copy, which is the lower triangle of the same
  // symmetric matrix read the other way: LAPACK's lower form sees it whole.
  for (i8 i = 0; i < n; ++i)
    for (i8 j = 0; j <= i; ++j) w[static_cast<std::size_t>(j * n + i)] = p[static_cast<std::size_t>(i * (i + 1) / 2 + j)];
  const int default_threads = omp_get_max_threads();
  if (threads > 0) omp_set_num_threads(threads);
  benchmark::DoNotOptimize(miv_bench::cholesky_inverse(w, n));
  omp_set_num_threads(default_threads);
  benchmark::DoNotOptimize(w.data());
  const double wall = seconds_since(t0);
  cpu += process_seconds() - c0;
  return wall;
}

// reference_threads: the thread count of the LAPACK reference, 0 for its
// default.
template <class F>
void compare(benchmark::State& state, i8 n, F ours, int reference_threads = 0) {
  const std::vector<wp> p = random_spd(n);
  double mine = 0.0, reference = 0.0, mine_cpu = 0.0, reference_cpu = 0.0;
  for (auto _ : state) {
    std::vector<wp> a = p;
    const double c0 = process_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    ours(a);
    mine += seconds_since(t0);
    mine_cpu += process_seconds() - c0;
    reference += lapack_seconds(p, n, reference_threads, reference_cpu);
  }
  state.counters["ours_s"] = mine / static_cast<double>(state.iterations());
  state.counters["lapack_s"] = reference / static_cast<double>(state.iterations());
  state.counters["ratio"] = mine / reference;
  // Processor time of all threads, for runs on a busy machine.
  state.counters["cpu_ratio"] = mine_cpu / reference_cpu;
}

void smilm(std::vector<wp>& a, i8 n) {
  ERROR_HANDLER eh;
  wp ld = 0.0;
  i8 info = 0;
  SMILM(eh, a, n, ld, false, info);
}

void BM_Smilm(benchmark::State& state) {
  const i8 n = state.range(0);
  compare(state, n, [n](std::vector<wp>& a) { smilm(a, n); });
}
BENCHMARK(BM_Smilm)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Both sides at the thread count of the second argument.
template <class F>
void compare_at_threads(benchmark::State& state, F ours) {
  const i8 n = state.range(0);
  const int threads = static_cast<int>(state.range(1));
  compare(
      state, n,
      [n, threads, ours](std::vector<wp>& a) {
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        ours(a, n);
        omp_set_num_threads(saved);
      },
      threads);
}

void BM_SmilmThreads(benchmark::State& state) { compare_at_threads(state, smilm); }
BENCHMARK(BM_SmilmThreads)
    ->Args({2000, 1})
    ->Args({2000, 4})
    ->Args({2000, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void smidense(std::vector<wp>& a, i8 n) {
  ERROR_HANDLER eh;
  wp ld = 0.0;
  fvector<wp> c;
  fvector<i8> s;
  i8 z = 0, sg = 0, ng = 0;
  SMIDENSE(eh, a, n, ld, c, s, z, sg, ng, 0, 0);
}

void BM_Smidense(benchmark::State& state) {
  const i8 n = state.range(0);
  compare(state, n, [n](std::vector<wp>& a) { smidense(a, n); });
}
BENCHMARK(BM_Smidense)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SmidenseThreads(benchmark::State& state) { compare_at_threads(state, smidense); }
BENCHMARK(BM_SmidenseThreads)
    ->Args({4000, 1})
    ->Args({4000, 4})
    ->Args({4000, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_W7ksmisg(benchmark::State& state) {
  const i8 n = state.range(0);
  compare(state, n, [n](std::vector<wp>& a) {
    ERROR_HANDLER eh;
    AINV_MTX m;
    m.storage = storage_dense;
    m.nrow = n;
    m.AINV = fvector<wp>(std::move(a));
    i8 neg = 0, seen = 0, added = 0, reported = 0;
    W7KSMISG(eh, m, neg, seen, 0, 1e-7, added, reported);
  }, 1);  // its target is against single-threaded LAPACK
}
BENCHMARK(BM_W7ksmisg)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
