// The key order of a covariate file of basis functions: L_CHKMBFORD (a
// stable index sort by key that drops repeated keys) followed by the gather
// of the kept records into the table column by column, against
// std::stable_sort of the same index by the same key and the same gather, in
// the same run.  200000 records of 11 values (a key and 10 covariates) with
// descending keys, the worst order for sorting records in place.
//
// Every repetition orders the same table with both and times each in CPU
// time of the thread; the counters hold the fastest of each and their ratio
// ("ratio", ours over the reference), which is what the target reads.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

#include "core/errors/error_handler_type.hpp"
#include "job/definitions/covariate_files.hpp"

namespace {

using namespace miv;

constexpr i8 kRecords = 200000;
constexpr i8 kWidth = 11;
constexpr int kRepeats = 7;

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The kept records, in `order`, into `out` column by column.
void gather(const std::vector<wp>& table, const std::vector<i8>& order, std::vector<wp>& out) {
  const i8 n = static_cast<i8>(order.size());
  out.resize(static_cast<std::size_t>(n * kWidth));
  for (i8 r = 0; r < n; ++r) {
    const wp* record = table.data() + order[static_cast<std::size_t>(r)] * kWidth;
    for (i8 j = 0; j < kWidth; ++j) out[static_cast<std::size_t>(r + j * n)] = record[j];
  }
}

void BM_MbfKeyOrder(benchmark::State& state) {
  std::vector<wp> table(static_cast<std::size_t>(kRecords * kWidth));
  for (i8 r = 0; r < kRecords; ++r) {
    table[static_cast<std::size_t>(r * kWidth)] = static_cast<wp>(kRecords - r);
    for (i8 j = 1; j < kWidth; ++j) table[static_cast<std::size_t>(r * kWidth + j)] = 0.001 * static_cast<wp>(r + j);
  }
  std::vector<i8> order;
  std::vector<wp> ours_out, reference_out;
  double best_ours = std::numeric_limits<double>::max();
  double best_reference = std::numeric_limits<double>::max();
  for (auto _ : state) {
    for (int rep = 0; rep < kRepeats; ++rep) {
      double t0 = thread_seconds();
      ERROR_HANDLER eh;
      i8 nrow = kRecords;
      L_CHKMBFORD(eh, table, kWidth, nrow, order);
      gather(table, order, ours_out);
      best_ours = std::min(best_ours, thread_seconds() - t0);

      t0 = thread_seconds();
      std::vector<i8> index(static_cast<std::size_t>(kRecords));
      std::iota(index.begin(), index.end(), i8{0});
      std::stable_sort(index.begin(), index.end(), [&](i8 a, i8 b) {
        return table[static_cast<std::size_t>(a * kWidth)] < table[static_cast<std::size_t>(b * kWidth)];
      });
      gather(table, index, reference_out);
      best_reference = std::min(best_reference, thread_seconds() - t0);
      if (ours_out != reference_out) state.SkipWithError("the two orders differ");
    }
  }
  state.counters["ms_ours"] = 1e3 * best_ours;
  state.counters["ms_reference"] = 1e3 * best_reference;
  state.counters["ratio"] = best_ours / best_reference;
}
BENCHMARK(BM_MbfKeyOrder)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
