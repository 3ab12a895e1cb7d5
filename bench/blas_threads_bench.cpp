// When a matrix product is worth sharing among threads.  The engine runs a
// BLAS product of fewer than BLAS_MIN_WORK multiply-adds on the calling
// thread (SMALL_BLAS_CALL); this benchmark measures, on the machine as it
// is, a product C = A'B (the shape of the sparse inverse's node products:
// k rows of A and B, m and n columns) of 2^s multiply-adds at one thread and
// at `threads` threads, in turns, the least wall time of many calls of each
// kept.  Counter "threads_vs_one": the shared product's time over the single
// thread's (below 1: sharing pays).  Run it with OMP_WAIT_POLICY=passive for
// the library's recommended setting.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double least_seconds(int threads, int m, int n, int k, const std::vector<double>& a, const std::vector<double>& b,
                     std::vector<double>& c, int calls) {
  omp_set_num_threads(threads);
  double best = 1e300;
  for (int t = 0; t < calls; ++t) {
    const auto t0 = Clock::now();
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, m, n, k, 1.0, a.data(), k, b.data(), k, 0.0, c.data(), m);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// range(0): s (2^s multiply-adds); range(1): threads of the shared run (0:
// every processor).
void BM_ProductThreads(benchmark::State& state) {
  const int s = static_cast<int>(state.range(0));
  const int threads =
      std::min(state.range(1) > 0 ? static_cast<int>(state.range(1)) : omp_get_num_procs(), omp_get_thread_limit());
  // k = 80 rows (a node's width), m = n = sqrt(2^s / 80) columns.
  const int k = 80;
  const int m = std::max(1, static_cast<int>(std::lround(std::sqrt(std::ldexp(1.0, s) / k))));
  const int n = m;
  std::vector<double> a(static_cast<std::size_t>(k) * m), b(static_cast<std::size_t>(k) * n),
      c(static_cast<std::size_t>(m) * n);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = 1.0 / static_cast<double>(i % 97 + 1);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = 1.0 / static_cast<double>(i % 89 + 2);
  const int calls = std::clamp(static_cast<int>(std::ldexp(1.0, 27 - s)), 5, 2000);
  const int before = omp_get_max_threads();
  double one = 1e300, shared = 1e300;
  for (auto _ : state) {
    for (int turn = 0; turn < 3; ++turn) {
      one = std::min(one, least_seconds(1, m, n, k, a, b, c, calls));
      shared = std::min(shared, least_seconds(threads, m, n, k, a, b, c, calls));
    }
  }
  omp_set_num_threads(before);
  state.counters["multiply_adds"] = static_cast<double>(m) * n * k;
  state.counters["threads"] = threads;
  state.counters["us_one"] = one * 1e6;
  state.counters["us_threads"] = shared * 1e6;
  state.counters["threads_vs_one"] = shared / one;
}
BENCHMARK(BM_ProductThreads)
    ->ArgNames({"log2_work", "threads"})
    ->ArgsProduct({{17, 19, 21, 23, 25}, {3, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
