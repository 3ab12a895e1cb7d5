// Reading one million CSV records of 20 fields (numbers, missing codes and
// two text-label factors), with a few transformations and a drop, through the
// data-reading loop into the record store, beside a reference read of the
// same file with a minimal from_chars loop (with the record store growing,
// and sized beforehand); and the same data as 64-bit binary records.  The
// counter "vs_reference" is the loop's time over the reference's; "stored"
// counts the records kept after the drop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "data/reading/reading_loop.hpp"

namespace {

using namespace miv;

constexpr i8 kRecords = 1000000;
constexpr i8 kFields = 20;

std::string temp_path(const char* leaf) { return (std::filesystem::temp_directory_path() / leaf).string(); }

const std::string& csv_file() {
  static const std::string path = [] {
    const std::string p = temp_path("mivern_reading_loop_bench.csv");
    std::ofstream out(p);
    for (i8 r = 1; r <= kRecords; ++r) {
      std::string line = "A" + std::to_string(r % 50) + ",B" + std::to_string(r % 20);
      for (i8 k = 3; k <= kFields; ++k) line += (r + k) % 97 == 0 ? ",*" : "," + std::to_string((r * k) % 1000) + ".25";
      out << line << '\n';
    }
    return p;
  }();
  return path;
}

const std::string& binary_file() {
  static const std::string path = [] {
    const std::string p = temp_path("mivern_reading_loop_bench.bin");
    i4 u = -1;
    UNIT_OPEN_NEW(u, {.file = p, .form = "unformatted", .action = "write", .status = "replace"});
    std::vector<wp> rec(kFields);
    for (i8 r = 1; r <= kRecords; ++r) {
      for (i8 k = 1; k <= kFields; ++k) rec[static_cast<std::size_t>(k - 1)] = static_cast<wp>((r * k) % 1000) + 0.25;
      UNIT_WRITE_RECORD(u, rec.data(), rec.size() * sizeof(wp));
    }
    UNIT_CLOSE(u);
    return p;
  }();
  return path;
}

// The reference: each line split at commas and converted with from_chars.
double reference_seconds() {
  const auto t0 = std::chrono::steady_clock::now();
  std::ifstream in(csv_file());
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(kRecords * kFields));
  for (std::string line; std::getline(in, line);) {
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end) {
      const char* q = p;
      while (q < end && *q != ',') ++q;
      double v = -1e-37;
      std::from_chars(p, q, v);
      values.push_back(v);
      p = q + 1;
    }
  }
  benchmark::DoNotOptimize(values.data());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One reading of a source through the loop; returns the records stored.
i8 read_through_loop(const std::string& path, i8 binary_kind, bool presized = false) {
  ERROR_HANDLER eh;
  JSON_CORE json;
  JSON_OWNED doc = json.parse(R"({"variables":[]})");
  i8 stored = 0, retained = 0, read = 0, grid = -1, nfctrll = 0, all_missing = 0, select = 0;
  std::vector<std::string> names(kFields, "v");
  std::vector<i8> kinds(kFields, 0), traits = {3};
  fvector<i8> declared(std::vector<i8>(kFields, 0)), grid_keys, ped_codes, ped_lookup, zeros, missing;
  std::vector<i2> codes(kFields, 0);
  fmatrix<i8> fllkey(std::vector<i8>(15, 0), 5, 3);
  if (binary_kind == 0) {
    codes[0] = 1;
    codes[1] = 2;
    fllkey(5, 1) = 1;
    fllkey(5, 2) = 1;
    fllkey(1, 2) = 100;
  }
  fvector<i2> fllcode(codes);
  variable_text_vector fctrll;
  std::vector<RAGGED_COLUMN> level_values;
  // A few transformations and a drop: field 4 plus 10, field 5 halved,
  // field 6 plus field 4, and records whose field 8 is below 10 dropped.
  TRANSFORMATION_LIST tl;
  tl.NTRAN = 4;
  tl.target = fvector<i8>({4, 5, 6, 8});
  tl.code = fvector<i8>({1, 3, 17, 57});
  tl.operand = fvector<wp>({10.0, 0.5, 4.0, 10.0});
  fmatrix<wp> stats;
  wp checked = 0;
  bool not_found = false, csv = binary_kind == 0;
  RANDOM_STATE random;
  i4 unit = -1;
  UNIT_OPEN_NEW(unit, {.file = path, .form = binary_kind == 0 ? "formatted" : "unformatted", .action = "read",
                       .status = "old"});
  DATA_STORE store;
  if (presized) {
    DST_INITIALISE(store, eh, kRecords, kFields);
  } else {
    DST_INITIALISE(store, eh);
  }
  USER_DATASET_STORE datasets;
  FACTOR_ADJUSTMENTS adjustments;
  GTLINE_DATA gd;
  READING_LOOP_ARGS a{.json = json, .description = doc.get(), .records_stored = stored, .records_retained = retained,
                      .records_read = read, .grid_records = grid, .NFLD = kFields, .fields = kFields,
                      .field_names = names, .field_kind = kinds, .declared_levels = declared, .FLLKEY = fllkey,
                      .FCTRLL = fctrll, .skip_counts = {}, .grid_keys = grid_keys, .level_values = level_values,
                      .listing_unit = 0, .LREAD = kFields, .upper_case = false, .pedigree_mode = 1,
                      .pedigree_codes = ped_codes, .listing_first = 1, .listing_last = kFields, .NFCTRLL = nfctrll,
                      .transformations = tl, .FLLCODE = fllcode, .binary_kind = binary_kind, .zero_counts = zeros,
                      .missing_counts = missing, .response_column = 3, .filter_text = "", .statistics = stats,
                      .pedigree_count = 0, .pedigree_lookup = ped_lookup, .missing_action = 0, .checked_column = 0,
                      .traits = 1, .trait_columns = traits, .code_numeric_factors = false, .columns = nullptr,
                      .all_traits_missing = all_missing, .checked_value = checked, .filter_column = 0,
                      .filter_text_length = 0, .select_value = select, .exclude_value = 0,
                      .pedigree_not_found = not_found, .alphanumeric_fields = 2, .csv = csv, .record_limit = 0,
                      .copy_mode = 0, .copy_unit = 0, .label_length = 12, .file_name = path, .random = random,
                      .grid_fields = {}, .hash_is_ordinary = false, .from_file = true, .unit = unit, .store = store,
                      .datasets = &datasets, .adjustments = adjustments, .stop_on_missing = false, .gd = gd};
  L_140_160_170_180_LP(eh, a);
  UNIT_CLOSE(unit);
  return stored;
}

void BM_ReferenceFromChars(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(reference_seconds());
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// range(0): 1 when the store is sized for the records beforehand, so that
// its growth is left out.
void BM_ReadingLoopCsv(benchmark::State& state) {
  const double reference = reference_seconds();
  double total = 0;
  i8 stored = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    stored = read_through_loop(csv_file(), 0, state.range(0) == 1);
    benchmark::DoNotOptimize(stored);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["vs_reference"] = total / static_cast<double>(state.iterations()) / reference;
  state.counters["stored"] = static_cast<double>(stored);
}

void BM_ReadingLoopBinary(benchmark::State& state) {
  i8 stored = 0;
  for (auto _ : state) {
    stored = read_through_loop(binary_file(), -1);
    benchmark::DoNotOptimize(stored);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["stored"] = static_cast<double>(stored);
}

BENCHMARK(BM_ReferenceFromChars)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadingLoopCsv)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadingLoopBinary)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
