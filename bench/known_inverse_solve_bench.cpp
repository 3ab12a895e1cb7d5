// Working values through a dense known matrix held as its inverse (W7KWVQ):
// a positive definite S of order 2,000 and two selected blocks of four
// columns (8 in all), against LAPACK DPOTRF + DPOTRS on a full copy of the
// same S and the same 8 columns, timed in the same run on the same threads.
// Counter "ratio": our time over LAPACK's (target at most 2).
#include <benchmark/benchmark.h>

#include <lapack.h>

#include <chrono>
#include <random>
#include <vector>

#include "engine/working_variables/known_inverse_solve.hpp"
#include "random_values.hpp"
#include "store/ainv_mtx_type.hpp"

namespace {

using namespace miv;

using miv::bench::seconds_since;

void BM_KnownInverseSolve(benchmark::State& state) {
  const i8 n = state.range(0), m = 4, blocks = 2;
  const std::vector<wp> packed = miv::bench::random_spd(n, 29);
  AINV_MTXS reg;
  reg.M.resize(1);
  reg.MUSED = 1;
  reg.allocated = true;
  reg.AINV_IDS.assign(1, AMTXS_NO_ENTRY);
  reg.M[0].storage = storage_dense;
  reg.M[0].nrow = n;
  reg.M[0].AINV = fvector<wp>(packed);
  reg.M[0].LAINV = fvector<i8>(std::vector<i8>{0});
  // Layout 1: block r at x((r - 1) n m ...), n rows and m columns each.
  std::vector<wp> x(static_cast<std::size_t>(n * m * blocks));
  std::mt19937 gen(31);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  for (auto& v : x) v = u(gen);
  const std::vector<wp> t(static_cast<std::size_t>(blocks), 0.0);
  double mine = 0.0, reference = 0.0;
  for (auto _ : state) {
    std::vector<wp> y(x.size(), 0.0);
    ERROR_HANDLER eh;
    auto t0 = std::chrono::steady_clock::now();
    W7KWVQ(eh, {.Y = y, .X = x, .layout = 1, .n = n, .m = m, .L1 = n, .L2 = m, .id = -1, .known = &reg, .t = t,
                .R = blocks});
    mine += seconds_since(t0);
    benchmark::DoNotOptimize(y.data());
    if (eh.terminate) state.SkipWithError("W7KWVQ failed");

    std::vector<wp> w(static_cast<std::size_t>(n * n), 0.0), b = x;
    t0 = std::chrono::steady_clock::now();
    for (i8 i = 0; i < n; ++i)
      for (i8 j = 0; j <= i; ++j)
        w[static_cast<std::size_t>(j * n + i)] = packed[static_cast<std::size_t>(i * (i + 1) / 2 + j)];
    lapack_int ln = static_cast<lapack_int>(n), nrhs = static_cast<lapack_int>(m * blocks), info = 0;
    LAPACK_dpotrf("L", &ln, w.data(), &ln, &info);
    LAPACK_dpotrs("L", &ln, &nrhs, w.data(), &ln, b.data(), &ln, &info);
    reference += seconds_since(t0);
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["ours_s"] = mine / static_cast<double>(state.iterations());
  state.counters["lapack_s"] = reference / static_cast<double>(state.iterations());
  state.counters["ratio"] = mine / reference;
}
BENCHMARK(BM_KnownInverseSolve)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
