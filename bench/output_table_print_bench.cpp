// Printing an output table into a listing file: the plain layout of a table
// with a text, an integer and two real columns (one under its default
// format), with a spanning label and an inserted line every tenth row, and
// the transposed layout of the same table.  Both should scale linearly with
// the number of rows.
#include <benchmark/benchmark.h>

#include <string>

#include "core/fileio/units.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/forms/output_table_print.hpp"
#include "output/tables/spanning_labels.hpp"

namespace {

using namespace miv;

OUTPUT_TABLE make_table(i8 rows, bool inserts) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "TABLE_BENCH", {.nrows = rows});
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "LEVEL", {.name = "Level", .justify = 1});
  OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "N", {.name = "Count"});
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "MEAN", {.name = "Mean", .fmt = "g15.6"});
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "PVAL", {.name = "P-value", .fmt = "f8.4", .cutoff = "<0.001"});
  if (inserts) OTT_ADD_SPANNING_LABEL(t, eh, "Summary of the levels", {.from_col = 2, .to_col = 4});
  for (i8 r = 1; r <= rows; ++r) {
    OTT_NEXT_ROW(t, eh);
    OTT_SET_STRING_VALUES(t, eh, "level_" + std::to_string(r));
    OTT_SET_INTEGER_VALUES(t, eh, r * 7 - rows);
    OTT_SET_REAL_VALUES(t, eh, 1.0 / static_cast<wp>(r), static_cast<wp>(r % 1000) / 1e4);
    if (inserts && r % 10 == 0) OTT_INSERT_TEXT(t, eh, "-- ten more levels");
  }
  return t;
}

void print_table(benchmark::State& state, bool transposed) {
  const i8 rows = state.range(0);
  const OUTPUT_TABLE t = make_table(rows, !transposed);
  i4 unit = 0;
  if (UNIT_OPEN_NEW(unit, {.status = "scratch"}) != IOSTAT_OK) {
    state.SkipWithError("no scratch file");
    return;
  }
  for (auto _ : state) {
    ERROR_HANDLER eh;
    UNIT_REWIND(unit);
    OTT_PRETTY_PRINT(t, eh, {.unit = unit, .transposed = transposed});
    benchmark::DoNotOptimize(eh.n_messages);
  }
  UNIT_CLOSE(unit);
  state.SetComplexityN(rows);
}

void BM_PrintPlainTable(benchmark::State& state) { print_table(state, false); }
BENCHMARK(BM_PrintPlainTable)->RangeMultiplier(8)->Range(1 << 6, 1 << 15)->Complexity();

void BM_PrintTransposedTable(benchmark::State& state) { print_table(state, true); }
BENCHMARK(BM_PrintTransposedTable)->RangeMultiplier(8)->Range(1 << 6, 1 << 15)->Complexity();

}  // namespace

BENCHMARK_MAIN();
