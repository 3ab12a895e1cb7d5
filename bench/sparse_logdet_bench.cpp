// The log-determinant of the inverse relationship matrix of a pedigree at
// 100,000 and 1,000,000 identities in the same run, by the sparse method of
// W7KLD7.  The pedigrees are generated here and their inverses formed by
// W7KAIG (six equal generations, generation 0 base, each later dam drawn
// from the previous generation's females and each sire from 100 of its
// males, fixed seed) and turned into sparse row form; only W7KLD7 is timed
// (wall clock).  Its result must equal minus W7KAIG's log-determinant to
// 1e-8 relative, or the benchmark stops with an error.  Counter "vs_100k":
// the 1M time over the 100k time (target <= 12).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/errors/error_handler_type.hpp"
#include "relmat/dense/sparse_logdet.hpp"
#include "relmat/ainverse/ainverse_with_inbreeding.hpp"

#include "generated_pedigree.hpp"

namespace {

using namespace miv;

std::vector<i8> pedigree(i8 n) { return miv_bench::generated_pedigree(n, 196); }

// The inverse in sparse row form with W7KAIG's log-determinant.
struct NRM {
  i8 n = 0;
  std::vector<i8> ia, ja;
  std::vector<wp> values;
  wp logdet = 0.0;
};

bool form(i8 n, NRM& m) {
  const std::vector<i8> ped = pedigree(n);
  m.n = static_cast<i8>(ped.size() / 3);
  ERROR_HANDLER eh;
  SPARSE_MTX_LLIST ainv;
  std::vector<wp> F;
  i8 groups = 0, position = 0;
  W7KAIG(eh, m.n, ainv, ped, m.logdet, {}, groups, F, position);
  if (eh.terminate || position != 0) return false;
  m.ia.assign(1, 0);
  std::vector<std::pair<i8, wp>> row;
  for (i8 r = 1; r <= m.n; ++r) {
    row.clear();
    for (i8 k = r; k > 0; k = ainv.IX(2, k)) row.emplace_back(ainv.IX(1, k), ainv.X(k));
    std::sort(row.begin(), row.end());
    for (const auto& [c, v] : row) {
      m.ja.push_back(c);
      m.values.push_back(v);
    }
    m.ia.push_back(static_cast<i8>(m.ja.size()));
  }
  return true;
}

// Seconds of one W7KLD7 call; negative when it failed or its value is off.
double logdet_time(const NRM& m) {
  ERROR_HANDLER eh;
  wp l = 0.0;
  i8 singular = 0, negative = 0;
  const auto t0 = std::chrono::steady_clock::now();
  W7KLD7(eh, m.n, m.values, m.ia, m.ja, l, singular, negative);
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (eh.terminate || std::abs(l + m.logdet) > 1e-8 * std::abs(m.logdet)) return -1.0;
  return t;
}

void BM_SparseLogdet(benchmark::State& state) {
  NRM small, large;
  if (!form(100002, small) || !form(1000002, large)) {
    state.SkipWithError("the inverse relationship matrix could not be formed");
    return;
  }
  double t_small = 1e300, t_large = 1e300;
  for (auto _ : state) {
    for (int r = 0; r < 3; ++r) t_small = std::min(t_small, logdet_time(small));
    for (int r = 0; r < 2; ++r) t_large = std::min(t_large, logdet_time(large));
  }
  if (t_small <= 0.0 || t_large <= 0.0) {
    state.SkipWithError("W7KLD7 failed or differs from -LOGDET by more than 1e-8 relative");
    return;
  }
  state.counters["logdet_s_100k"] = t_small;
  state.counters["logdet_s_1M"] = t_large;
  state.counters["vs_100k"] = t_large / t_small;
}
BENCHMARK(BM_SparseLogdet)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
