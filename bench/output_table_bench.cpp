// Filling and flattening output tables: rows appended one at a time to a
// table not sized in advance (linear in the rows), an n by n matrix filled a
// column at a time (linear in the cells), and a whole table flattened into
// caller arrays (linear in the cells).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/forms/output_table_flatten.hpp"

namespace {

using namespace miv;

void fill_rows(OUTPUT_TABLE& t, ERROR_HANDLER& eh, i8 n) {
  OTT_INITIALISE(t, eh, "TRACE");
  OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "ITER");
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "LOGL");
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "SIGMA");
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "NOTE");
  for (i8 r = 1; r <= n; ++r) {
    OTT_NEXT_ROW(t, eh);
    OTT_SET_INTEGER_VALUES(t, eh, r);
    OTT_SET_REAL_VALUES(t, eh, 0.5 * static_cast<wp>(r), 1.0);
    OTT_SET_STRING_VALUES(t, eh, "converged");
  }
}

void BM_RowAppends(benchmark::State& state) {
  const i8 n = state.range(0);
  for (auto _ : state) {
    ERROR_HANDLER eh;
    OUTPUT_TABLE t;
    fill_rows(t, eh, n);
    benchmark::DoNotOptimize(t.nrows);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_RowAppends)->RangeMultiplier(8)->Range(1 << 9, 1 << 18)->Complexity();

void BM_MatrixColumnByColumn(benchmark::State& state) {
  const i8 n = state.range(0);
  std::vector<wp> values(static_cast<std::size_t>(n), 1.0);
  for (auto _ : state) {
    ERROR_HANDLER eh;
    OUTPUT_TABLE t;
    OTT_INITIALISE(t, eh, "M", {.nrows = n});
    for (i8 j = 1; j <= n; ++j) {
      OTT_ADD_COLUMN(t, eh, ot_col_type_real, "C" + std::to_string(j));
      OTT_SET_COLUMN_REAL_WP(t, eh, j, values);
    }
    benchmark::DoNotOptimize(t.real_col.data());
  }
  state.SetComplexityN(n * n);
}
BENCHMARK(BM_MatrixColumnByColumn)->RangeMultiplier(2)->Range(64, 1024)->Complexity();

void BM_FlattenWholeTable(benchmark::State& state) {
  const i8 n = state.range(0);
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  fill_rows(t, eh, n);
  std::vector<wp> reals(static_cast<std::size_t>(2 * n));
  std::vector<i4> ints(static_cast<std::size_t>(n));
  std::string text;
  for (auto _ : state) {
    i4 nr = static_cast<i4>(2 * n), ni = static_cast<i4>(n), nt = static_cast<i4>(11 * n);
    OTT_SQUASH_TABLE_DATA_I4B(t, eh, reals.data(), nr, ints.data(), ni, text, nt, {.id = "TRACE", .column = 0});
    benchmark::DoNotOptimize(text.data());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_FlattenWholeTable)->RangeMultiplier(8)->Range(1 << 9, 1 << 18)->Complexity();

}  // namespace

BENCHMARK_MAIN();
