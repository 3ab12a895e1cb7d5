// A tabulate statement over 1,000,000 generated records and three factors of
// 1000 levels each (10^9 possible cells, about 200,000 of them occupied, so
// the cells are kept sparse and found by key), against a pass that reads the
// same records and sums one variate, in the same run.
//
// Each repetition times both in CPU time of the thread; the counters hold
// the fastest of each and their ratio ("ratio", tabulation over the plain
// pass), which is what the target reads.  "ms_with_file" is the tabulation
// that also writes its table (200,000 lines) to a file, for information.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "job/factor_information.hpp"
#include "job/statement_model.hpp"
#include "results/tabulate.hpp"
#include "run/communication_type.hpp"
#include "run/data_variable_table.hpp"
#include "store/data_store_type.hpp"
#include "thread_time.hpp"

namespace {

using namespace miv;

constexpr i8 kRecords = 1000000;
constexpr i8 kLevels = 1000;
constexpr std::size_t kCells = 200000;
constexpr i8 kFields = 4;  // A, B, C, y
constexpr int kRepeats = 5;

struct SETUP {
  COMMUNICATION ct;
  i8 NFACT = 4;
  DATA_VARIABLE_TABLE t;
  AINV_MTXS known;
  wp real_value = 0.0;
  i8 NTRAIT = 0;
  STATEMENT_MODEL m{ct, FACTOR_TABLES_OF(NFACT, t), known, real_value, NTRAIT};
  DATA_STORE data;
  fmatrix<i8> no_sets{std::vector<i8>{}, 5, 0};
  FACTOR_LEVEL_TABLES texts{.inter = t.INTER, .label_sets = no_sets};
  ERROR_HANDLER eh;

  SETUP() {
    CT_INITIALISE(ct, false);
    std::vector<std::string> names;
    for (const char* n : {"A", "B", "C", "y"}) names.push_back(fixed_length(n, 48));
    t.FACTOR.adopt(std::move(names), 48);
    t.FLEVEL = fvector<i8>(std::vector<i8>{kLevels, kLevels, kLevels, 1});
    t.NLEV = fvector<i8>(std::vector<i8>{1, 1, 1, 1});
    t.GMCSTR = fvector<i8>(std::vector<i8>{1, 1, 1, 1});
    INITIALISE_INTER_FACONST(eh, NFACT, 0, t.FLEVEL, t.NLEV, t.INTER, t.FACONST, t.FACTOR);
    // The records fall in kCells cells drawn at random from the 10^9.
    std::mt19937_64 rng(211);
    std::uniform_int_distribution<i8> level(1, kLevels);
    std::vector<std::vector<wp>> cells(kCells);
    for (auto& c : cells) c = {static_cast<wp>(level(rng)), static_cast<wp>(level(rng)), static_cast<wp>(level(rng))};
    std::uniform_int_distribution<std::size_t> pick(0, kCells - 1);
    std::normal_distribution<wp> y(50.0, 10.0);
    DST_INITIALISE(data, eh);
    std::vector<wp> rec(kFields);
    for (i8 r = 1; r <= kRecords; ++r) {
      const std::vector<wp>& c = cells[pick(rng)];
      rec = {c[0], c[1], c[2], y(rng)};
      DST_WRITE_ROW(data, eh, rec, r, kFields);
    }
    DST_SHRINK(data, eh);
  }

  // Seconds of one tabulation; negative when it failed.
  double tabulate(bool file) {
    ct.OUTPUT_TO_FILE = file;
    TABULATE_DATA d{.model = m, .data = data, .texts = texts, .record_length = kFields, .records = kRecords};
    i4 unit = -1;
    const std::string name = "/tmp/tabulation_bench_" + std::to_string(::getpid()) + ".tab";
    if (file && UNIT_OPEN_NEW(unit, {.file = name, .action = "write", .status = "replace"}) != 0) return -1.0;
    std::string statement = "tabulate y ~ A B C !COU !S !R" + std::string(20, ' ');
    i8 cells = 0;
    const double t0 = miv_bench::thread_seconds();
    MI_AITABL(eh, d, unit, statement, "  ", cells);
    const double t = miv_bench::thread_seconds() - t0;
    if (file) {
      UNIT_CLOSE(unit);
      std::remove(name.c_str());
    }
    return eh.terminate || cells < static_cast<i8>(kCells) * 9 / 10 ? -1.0 : t;
  }

  // Seconds of one pass that reads every record and sums y.
  double plain_pass() {
    std::vector<wp> buf(kFields);
    wp sum = 0.0;
    const double t0 = miv_bench::thread_seconds();
    for (i8 r = 1; r <= kRecords; ++r) {
      DST_READ_ROW(data, eh, DST_TABLE{}, buf, r, 0, DST_TABLE{}, 0, kFields);
      sum += buf[3];
    }
    const double t = miv_bench::thread_seconds() - t0;
    benchmark::DoNotOptimize(sum);
    return eh.terminate ? -1.0 : t;
  }
};

void BM_TabulateSparseCells(benchmark::State& state) {
  SETUP s;
  double tab = 0.0, pass = 0.0, with_file = 0.0;
  for (auto _ : state) {
    tab = miv_bench::best_time([&] { return s.tabulate(false); }, kRepeats);
    pass = miv_bench::best_time([&] { return s.plain_pass(); }, kRepeats);
    with_file = miv_bench::best_time([&] { return s.tabulate(true); }, 2);
  }
  if (tab < 0.0 || pass < 0.0 || with_file < 0.0) {
    state.SkipWithError("tabulation failed");
    return;
  }
  state.counters["ms_tabulate"] = 1e3 * tab;
  state.counters["ms_plain_pass"] = 1e3 * pass;
  state.counters["ms_with_file"] = 1e3 * with_file;
  state.counters["ratio"] = tab / pass;
}

}  // namespace

BENCHMARK(BM_TabulateSparseCells)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
