// The index sorts against std::sort of the same index by the same key, in the
// same run: MYQUICKSORT on 1000000 pairs of integer keys, INDEX_SORT_REAL_COLUMN
// on 1000000 columns of a 4-row table keyed by row 4.  Two orders of the keys:
// random (with ties), and pedigree order (ascending, in long runs of equal keys,
// as the sire codes of a sorted pedigree).
//
// Every repetition sorts the same start index with both and times each in CPU
// time of the thread; the counters hold the fastest of each and their ratio
// ("ratio", ours over std::sort), which is what the target reads.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "core/errors/error_handler_type.hpp"
#include "numeric/sorting/index_sort.hpp"

namespace {

using namespace miv;

constexpr std::size_t kCount = 1000000;
constexpr int kRepeats = 7;

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Shape 0: random keys with ties; shape 1: ascending runs of 1 to 2000 equal keys.
std::vector<i8> integer_keys(int shape) {
  std::mt19937_64 rng(1452);
  std::vector<i8> key(kCount);
  if (shape == 0) {
    std::uniform_int_distribution<i8> u(0, static_cast<i8>(kCount / 10));
    for (auto& k : key) k = u(rng);
  } else {
    std::uniform_int_distribution<std::size_t> run(1, 2000);
    i8 code = 0;
    for (std::size_t i = 0; i < kCount;) {
      const std::size_t end = std::min(kCount, i + run(rng));
      ++code;
      for (; i < end; ++i) key[i] = code;
    }
  }
  return key;
}

template <class Ours, class Reference>
void compare(benchmark::State& state, Ours ours, Reference reference) {
  double best_ours = std::numeric_limits<double>::max();
  double best_std = std::numeric_limits<double>::max();
  for (auto _ : state) {
    for (int rep = 0; rep < kRepeats; ++rep) {
      double t0 = thread_seconds();
      ours();
      best_ours = std::min(best_ours, thread_seconds() - t0);
      t0 = thread_seconds();
      reference();
      best_std = std::min(best_std, thread_seconds() - t0);
    }
  }
  state.counters["ms_ours"] = 1e3 * best_ours;
  state.counters["ms_std_sort"] = 1e3 * best_std;
  state.counters["ratio"] = best_ours / best_std;
}

void BM_MyquicksortPairs(benchmark::State& state) {
  const auto key = integer_keys(static_cast<int>(state.range(0)));
  std::vector<i8> pairs(2 * kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    pairs[2 * i] = key[i];
    pairs[2 * i + 1] = static_cast<i8>(i);
  }
  std::vector<i8> start(kCount);
  std::iota(start.begin(), start.end(), 1);
  std::vector<i8> idx;
  compare(
      state,
      [&] {
        idx = start;
        ERROR_HANDLER eh;
        MYQUICKSORT(eh, pairs, idx, static_cast<i8>(kCount));
        benchmark::DoNotOptimize(idx.data());
      },
      [&] {
        idx = start;
        std::sort(idx.begin(), idx.end(), [&](i8 a, i8 b) {
          return pairs[static_cast<std::size_t>(2 * (a - 1))] < pairs[static_cast<std::size_t>(2 * (b - 1))];
        });
        benchmark::DoNotOptimize(idx.data());
      });
}
BENCHMARK(BM_MyquicksortPairs)->ArgName("pedigree_order")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IndexSortRealColumn(benchmark::State& state) {
  const auto key = integer_keys(static_cast<int>(state.range(0)));
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<wp> u(0.0, 1.0);
  std::vector<wp> table(4 * kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    for (std::size_t row = 0; row < 3; ++row) table[4 * i + row] = u(rng);
    // Random reals, or the pedigree-order codes as reals.
    table[4 * i + 3] = state.range(0) == 0 ? u(rng) : static_cast<wp>(key[i]);
  }
  std::vector<i8> idx(kCount);
  compare(
      state,
      [&] {
        INDEX_SORT_REAL_COLUMN(static_cast<i8>(kCount), 4, 4, table, idx);
        benchmark::DoNotOptimize(idx.data());
      },
      [&] {
        std::iota(idx.begin(), idx.end(), 1);
        std::sort(idx.begin(), idx.end(), [&](i8 a, i8 b) {
          return table[static_cast<std::size_t>(4 * (a - 1) + 3)] < table[static_cast<std::size_t>(4 * (b - 1) + 3)];
        });
        benchmark::DoNotOptimize(idx.data());
      });
}
BENCHMARK(BM_IndexSortRealColumn)->ArgName("pedigree_order")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
