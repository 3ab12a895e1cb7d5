// BESSEL_K_ANY_ORDER against std::cyl_bessel_k on the same arguments in the
// same run: x on a logarithmic grid from 1e-3 to 50 and the smoothness orders
// 0.3, 0.5, 1.5, 2.5 and 3.7 of the Matern correlation, which calls K once or
// twice per pair of points.
//
// Every repetition evaluates the whole grid with both and times each in CPU
// time of the thread; the counters hold the fastest of each and their ratio
// ("ratio", ours over the standard library), which is what the target reads.
#include <benchmark/benchmark.h>
#include <time.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "numeric/special_functions/bessel_functions.hpp"

namespace {

using namespace miv;

constexpr int kPoints = 20000;
constexpr int kRepeats = 7;
constexpr std::array<wp, 5> kOrders = {0.3, 0.5, 1.5, 2.5, 3.7};

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_BesselKAnyOrder(benchmark::State& state) {
  const wp nu = kOrders[static_cast<std::size_t>(state.range(0))];
  std::vector<wp> xs(kPoints);
  for (int i = 0; i < kPoints; ++i) xs[static_cast<std::size_t>(i)] = 1e-3 * std::pow(5e4, i / (kPoints - 1.0));
  std::array<wp, BESSEL_WORK_SIZE> work{};
  double best_ours = std::numeric_limits<double>::max();
  double best_std = std::numeric_limits<double>::max();
  for (auto _ : state) {
    for (int rep = 0; rep < kRepeats; ++rep) {
      wp sum = 0.0, km1 = 0.0;
      double t0 = thread_seconds();
      for (wp x : xs) sum += BESSEL_K_ANY_ORDER(x, nu, km1, work, 1);
      best_ours = std::min(best_ours, thread_seconds() - t0);
      benchmark::DoNotOptimize(sum);
      sum = 0.0;
      t0 = thread_seconds();
      for (wp x : xs) sum += std::cyl_bessel_k(nu, x);
      best_std = std::min(best_std, thread_seconds() - t0);
      benchmark::DoNotOptimize(sum);
    }
  }
  state.counters["ms_ours"] = 1e3 * best_ours;
  state.counters["ms_std"] = 1e3 * best_std;
  state.counters["ratio"] = best_ours / best_std;
}
BENCHMARK(BM_BesselKAnyOrder)->ArgName("order")->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
