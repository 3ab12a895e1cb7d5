// A tabulate statement over 1,000,000 generated records and three factors of
// 1000 levels each (10^9 possible cells, about 200,000 of them occupied, so
// the cells are kept sparse and found by key), against a pass that reads the
// same records and sums one variate, in the same run.
//
// Each repetition times both in CPU time of the thread; the counters hold
// the fastest of each and their ratio ("ratio", tabulation over the plain
// pass), which is what the target reads.  "ms_with_file" is the tabulation
// that also writes its table (200,000 lines) to a file, for information.
//
// Lower bounds, timed in the same run.  Whatever its storage, a sparse
// tabulation reads the records (the plain pass), finds each record's cell
// among the occupied ones, adds its value to the cell's five sums, and keeps
// the cells until the table is printed, in storage of its own (taken for the
// statement and released after it).  Each bound does only what follows the
// reading, as plainly as it can be done, on keys and values made ready
// before the clock starts, and keeps its cells unordered:
// - "ms_one_table": every record, in record order, through one
//   open-addressing table of all the cells (larger than the nearest caches);
// - "ms_bucket_design": the records gathered by the leading bits of their
//   keys into the 256 groups the tabulation uses (each group's size given
//   beforehand), each group then through a small table of its own that
//   stays in the nearest cache, and its cells put after those of the groups
//   before;
// - "ms_bucket_tables", for information: the lookups of the groups alone,
//   on the records grouped before the clock starts.
// "floor_ratio" is the plain pass plus the faster of the first two, over the
// plain pass: what a tabulation finding its cells either way costs at the
// least as these forms do it, before it has keyed a single record or put its
// cells in order.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/alloc/huge_pages.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "job/vocabulary/factor_information.hpp"
#include "job/statements/statement_model.hpp"
#include "results/report/tabulate_statements.hpp"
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
// The key bits below those that choose a record's group, as the tabulation
// takes them for these records: keys below 10^9 (30 bits) in 2^8 groups.
constexpr int kGroupShift = 22;
constexpr std::size_t kGroups = std::size_t{1} << (30 - kGroupShift);

// The five sums of a cell (the tabulation's statistics row).
struct SUMS {
  wp wy = 0.0, w = 0.0, wyy = 0.0, lo = 1e20, hi = -1e20;
  void add(wp y) {
    wy += y;
    w += 1.0;
    wyy += y * y;
    lo = std::min(lo, y);
    hi = std::max(hi, y);
  }
};

// A group's record: its key bits below the group's and its value, in 12
// bytes as the tabulation keeps them.
struct [[gnu::packed]] GROUPED {
  std::uint32_t low;
  wp y;
};

// A key's bits below those that choose its group.
inline std::uint32_t low_bits(std::uint64_t key) {
  return static_cast<std::uint32_t>(key & ((std::uint64_t{1} << kGroupShift) - 1));
}

// The bits of a group's table: a power of two at least twice its records.
inline int table_bits(std::size_t records) {
  return static_cast<int>(std::bit_width(std::max<std::size_t>(2 * records, 16) - 1));
}

// The cells made so far in an open-addressing table of 2^bits slots, each
// slot the key (above the low 32 bits) and the cell's number + 1.
struct CELL_TABLE {
  std::uint64_t* slots;
  int bits;
  std::vector<SUMS>& cells;
  std::vector<std::size_t>& filled;  // the slots in use, to empty them after
  std::size_t used = 0;

  // The cell of `key`, made (its sums reset) when new.
  SUMS& find_or_add(std::uint64_t key) {
    const std::size_t mask = (std::size_t{1} << bits) - 1;
    std::size_t s = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
    for (;; s = (s + 1) & mask) {
      const std::uint64_t v = slots[s];
      if (v == 0) break;
      if ((v >> 32) == key) return cells[(v & 0xFFFFFFFFU) - 1];
    }
    slots[s] = (key << 32) | (used + 1);
    filled[used] = s;
    cells[used] = SUMS{};
    return cells[used++];
  }
  void empty() {
    for (std::size_t c = 0; c < used; ++c) slots[filled[c]] = 0;
    used = 0;
  }
};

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
    keys.reserve(kRecords);
    values.reserve(kRecords);
    for (i8 r = 1; r <= kRecords; ++r) {
      const std::vector<wp>& c = cells[pick(rng)];
      rec = {c[0], c[1], c[2], y(rng)};
      DST_WRITE_ROW(data, eh, rec, r, kFields);
      // The cell's key in mixed radix, the last factor fastest.
      keys.push_back(static_cast<std::uint64_t>(((static_cast<i8>(c[0]) - 1) * kLevels + static_cast<i8>(c[1]) - 1) *
                                                    kLevels +
                                                static_cast<i8>(c[2]) - 1));
      values.push_back(rec[3]);
    }
    DST_SHRINK(data, eh);
    // The records by group, each group in record order.
    for (const std::uint64_t k : keys) ++start[(k >> kGroupShift) + 1];
    for (std::size_t b = 0; b < kGroups; ++b) {
      largest = std::max(largest, start[b + 1]);
      start[b + 1] += start[b];
    }
    grouped.resize(keys.size());
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t r = 0; r < keys.size(); ++r) grouped[next[keys[r] >> kGroupShift]++] = {low_bits(keys[r]), values[r]};
  }

  std::vector<std::uint64_t> keys;  // each record's cell key
  std::vector<wp> values;           // and its y
  // The records by group: group b from start[b] on; the largest group's size.
  std::vector<GROUPED> grouped;
  std::vector<std::size_t> start = std::vector<std::size_t>(kGroups + 1, 0);
  std::size_t largest = 0;
  i8 tabulated_cells = 0;
  std::size_t one_table_cells = 0, bucket_cells = 0, design_cells = 0;

  // The cells of the groups of `entries` (laid out as `grouped`), found and
  // summed group by group through a table of its own; keep(b, table) is
  // handed group b's table (its cells, and the slots holding their keys'
  // low bits) before it is emptied for the next group.  The number of cells.
  template <class KEEP>
  std::size_t group_lookups(const GROUPED* entries, KEEP&& keep) const {
    std::vector<std::uint64_t> slots(std::size_t{1} << table_bits(largest), 0);
    std::vector<SUMS> cells(largest);
    std::vector<std::size_t> filled(largest);
    std::size_t total = 0;
    for (std::size_t b = 0; b < kGroups; ++b) {
      const std::size_t n = start[b + 1] - start[b];
      CELL_TABLE table{.slots = slots.data(), .bits = table_bits(n), .cells = cells, .filled = filled};
      const GROUPED* e = entries + start[b];
      for (std::size_t j = 0; j < n; ++j) table.find_or_add(e[j].low).add(e[j].y);
      keep(b, table);
      total += table.used;
      table.empty();
    }
    return total;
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
    tabulated_cells = cells;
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

  // Seconds of the cells found and summed through one table of all cells,
  // its storage taken (the slots emptied) on the clock.
  double one_table() {
    const int bits = static_cast<int>(std::bit_width(2 * kCells - 1));
    const double t0 = miv_bench::thread_seconds();
    HUGE_PAGE_ARRAY<std::uint64_t> slots;
    slots.allocate(std::size_t{1} << bits);
    std::fill_n(slots.data(), slots.size(), 0);
    // The table is sized for the cells drawn, which no record exceeds.
    std::vector<SUMS> cells(kCells);
    std::vector<std::size_t> filled(kCells);
    CELL_TABLE table{.slots = slots.data(), .bits = bits, .cells = cells, .filled = filled};
    for (std::size_t r = 0; r < keys.size(); ++r) table.find_or_add(keys[r]).add(values[r]);
    benchmark::DoNotOptimize(cells.data());
    const double t = miv_bench::thread_seconds() - t0;
    one_table_cells = table.used;
    return t;
  }

  // Seconds of the records gathered into their groups in fresh storage,
  // each group's cells found and summed through a table of its own, and
  // their keys and sums put after those of the groups before.
  double bucket_design() {
    const double t0 = miv_bench::thread_seconds();
    HUGE_PAGE_ARRAY<GROUPED> pool;
    pool.allocate(keys.size());
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t r = 0; r < keys.size(); ++r) {
      GROUPED* e = pool.data() + next[keys[r] >> kGroupShift]++;
      // The group's next lines asked for ahead, as the tabulation does: a
      // line written without it stalls the loop.
      __builtin_prefetch(reinterpret_cast<const char*>(e) + 128, 1);
      *e = {low_bits(keys[r]), values[r]};
    }
    // The cells drawn bound the cells made, as in one_table.
    HUGE_PAGE_ARRAY<std::uint64_t> kept_keys;
    HUGE_PAGE_ARRAY<SUMS> kept;
    kept_keys.allocate(kCells);
    kept.allocate(kCells);
    std::size_t total = 0;
    design_cells = group_lookups(pool.data(), [&](std::size_t b, const CELL_TABLE& table) {
      for (std::size_t c = 0; c < table.used; ++c) {
        kept_keys.data()[total + c] = (static_cast<std::uint64_t>(b) << kGroupShift) | (table.slots[table.filled[c]] >> 32);
        kept.data()[total + c] = table.cells[c];
      }
      total += table.used;
    });
    benchmark::DoNotOptimize(kept.data());
    benchmark::DoNotOptimize(kept_keys.data());
    return miv_bench::thread_seconds() - t0;
  }

  // Seconds of the group lookups alone, on the records already grouped.
  double bucket_tables() {
    const double t0 = miv_bench::thread_seconds();
    bucket_cells = group_lookups(grouped.data(), [](std::size_t, const CELL_TABLE& table) {
      benchmark::DoNotOptimize(table.cells.data());
    });
    return miv_bench::thread_seconds() - t0;
  }
};

void BM_TabulateSparseCells(benchmark::State& state) {
  SETUP s;
  double tab = 0.0, pass = 0.0, with_file = 0.0, one = 0.0, design = 0.0, by_group = 0.0;
  for (auto _ : state) {
    tab = miv_bench::best_time([&] { return s.tabulate(false); }, kRepeats);
    pass = miv_bench::best_time([&] { return s.plain_pass(); }, kRepeats);
    with_file = miv_bench::best_time([&] { return s.tabulate(true); }, 2);
    one = miv_bench::best_time([&] { return s.one_table(); }, kRepeats);
    design = miv_bench::best_time([&] { return s.bucket_design(); }, kRepeats);
    by_group = miv_bench::best_time([&] { return s.bucket_tables(); }, kRepeats);
  }
  if (tab < 0.0 || pass < 0.0 || with_file < 0.0) {
    state.SkipWithError("tabulation failed");
    return;
  }
  // Every bound must have made the cells the tabulation makes.
  if (one < 0.0 || design < 0.0 || by_group < 0.0 || s.one_table_cells != s.bucket_cells ||
      s.design_cells != s.bucket_cells || static_cast<i8>(s.one_table_cells) != s.tabulated_cells) {
    state.SkipWithError("a bound's cells differ");
    return;
  }
  state.counters["ms_tabulate"] = 1e3 * tab;
  state.counters["ms_plain_pass"] = 1e3 * pass;
  state.counters["ms_with_file"] = 1e3 * with_file;
  state.counters["ratio"] = tab / pass;
  state.counters["ms_one_table"] = 1e3 * one;
  state.counters["ms_bucket_design"] = 1e3 * design;
  state.counters["ms_bucket_tables"] = 1e3 * by_group;
  state.counters["floor_ratio"] = (pass + std::min(one, design)) / pass;
}

}  // namespace

BENCHMARK(BM_TabulateSparseCells)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
