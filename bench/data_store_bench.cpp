// Writing and reading one million data records through the record store, in
// memory and through the scratch file, and filling a design matrix one value
// at a time.
#include <benchmark/benchmark.h>

#include <vector>

#include "store/data_store_type.hpp"
#include "store/design_mtx_type.hpp"

namespace {

using namespace miv;

// Records are numbered from 1 to this count in each loop below, and the reported rates multiply by
// it, so loops and rates stay in step.
constexpr i8 kRecords = 1000000;

// Position p holds p + 0.5, so a width of 3 gives 0.5, 1.5, 2.5.
std::vector<wp> a_record(i8 width) {
  std::vector<wp> v(static_cast<std::size_t>(width));
  for (i8 p = 0; p < width; ++p) v[static_cast<std::size_t>(p)] = static_cast<wp>(p) + 0.5;
  return v;
}

// Overwrites rec[0] with the record number, so the width must be at least 1 and the caller's
// buffer comes back changed; the other values are the same in every record.
void write_all(DATA_STORE& st, ERROR_HANDLER& eh, std::vector<wp>& rec, i8 width) {
  for (i8 r = 1; r <= kRecords; ++r) {
    rec[0] = static_cast<wp>(r);
    DST_WRITE_ROW(st, eh, rec, r, width);
  }
  DST_SHRINK(st, eh);
}

// Adds up the first value of each record, which write_all set to its number, so a full pass gives
// 1000000 * 1000001 / 2 = 500000500000. Returning the sum lets the caller keep the reads from
// being optimised away.
double read_all(DATA_STORE& st, ERROR_HANDLER& eh, std::vector<wp>& buf, i8 width) {
  double sum = 0.0;
  for (i8 r = 1; r <= kRecords; ++r) {
    DST_READ_ROW(st, eh, DST_TABLE{}, buf, r, 0, DST_TABLE{}, 0, width);
    sum += buf[0];
  }
  return sum;
}

// Arguments: record width, 1 for the scratch file.
void BM_WriteRecords(benchmark::State& state) {
  const i8 width = state.range(0);
  const bool scratch = state.range(1) != 0;
  std::vector<wp> rec = a_record(width);
  for (auto _ : state) {
    // A new store for each iteration makes its setup, the opening of the scratch file and its
    // destruction part of the measured time.
    ERROR_HANDLER eh;
    DATA_STORE st;
    DST_INITIALISE(st, eh);
    if (scratch) DST_OPEN_SCRATCH(st, eh, width);
    write_all(st, eh, rec, width);
    if (eh.terminate) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(st.number_of_records);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * kRecords * width * static_cast<i8>(sizeof(wp)));
}

void BM_ReadRecords(benchmark::State& state) {
  const i8 width = state.range(0);
  const bool scratch = state.range(1) != 0;
  std::vector<wp> rec = a_record(width);
  std::vector<wp> buf(static_cast<std::size_t>(width));
  ERROR_HANDLER eh;
  DATA_STORE st;
  DST_INITIALISE(st, eh);
  if (scratch) DST_OPEN_SCRATCH(st, eh, width);
  // Filling happens once, ahead of the timed loop, so only reads are measured.
  write_all(st, eh, rec, width);
  for (auto _ : state) {
    benchmark::DoNotOptimize(read_all(st, eh, buf, width));
    if (eh.terminate) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * kRecords * width * static_cast<i8>(sizeof(wp)));
}

// Ten values per row, one call per value, from the default reserve.
void BM_DesignMatrixAddValue(benchmark::State& state) {
  for (auto _ : state) {
    ERROR_HANDLER eh;
    DESIGN_MTX dm;
    DMT_SETUP(dm, eh, kRecords, std::nullopt, true);
    for (i8 r = 1; r <= kRecords; ++r) {
      // Must come before the row's values are added: it records how many entries precede row r.
      dm.NROW(r) = dm.entry_count;
      for (i8 k = 1; k <= 10; ++k) DMT_ADD_VALUE(dm, eh, 1.0, k, r % 7);
    }
    DMT_FINISH(dm);
    benchmark::DoNotOptimize(dm.entry_count);
  }
  state.SetItemsProcessed(state.iterations() * kRecords * 10);
}

BENCHMARK(BM_WriteRecords)->Args({10, 0})->Args({10, 1})->Args({40, 0})->Args({40, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecords)->Args({10, 0})->Args({10, 1})->Args({40, 0})->Args({40, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesignMatrixAddValue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
