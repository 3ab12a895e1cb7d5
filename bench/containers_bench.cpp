// Growth costs of the containers: appending texts one at a time to a string
// array, appending cells to the sparse matrix and growing a vector through
// the reallocation rule, and splitting a long line that has few delimiters.
// Each should scale linearly with the count.
#include <benchmark/benchmark.h>

#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/containers/split_string.hpp"
#include "core/containers/string_array_type.hpp"

namespace {

using namespace miv;

void BM_StringArrayAppend(benchmark::State& state) {
  const auto n = state.range(0);
  const std::string text = "level_name";
  for (auto _ : state) {
    ERROR_HANDLER eh;
    STRING_ARRAY s;
    for (i8 i = 0; i < n; ++i) s.SAT_ADD_STRING(eh, text);
    benchmark::DoNotOptimize(s.SAT_SIZE());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_StringArrayAppend)->RangeMultiplier(8)->Range(1 << 10, 1 << 19)->Complexity();

void BM_SparseMatrixAdd(benchmark::State& state) {
  const auto n = state.range(0);
  for (auto _ : state) {
    ERROR_HANDLER eh;
    SPARSE_MTX_LLIST m;
    for (i8 i = 1; i <= n; ++i) m.SPMT_ADD(eh, i, 1.0, 0);
    benchmark::DoNotOptimize(m.LX);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_SparseMatrixAdd)->RangeMultiplier(8)->Range(1 << 10, 1 << 22)->Complexity();

void BM_ReallocateGrowthAppend(benchmark::State& state) {
  const auto n = state.range(0);
  for (auto _ : state) {
    ERROR_HANDLER eh;
    fvector<wp> v;
    for (i8 i = 1; i <= n; ++i) {
      if (!v.allocated() || i > v.ubound()) REALLOCATE_REAL_WP_1D(eh, v, {.new_size = i, .keep = true, .exact = false});
      v(i) = static_cast<wp>(i);
    }
    benchmark::DoNotOptimize(v.data());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_ReallocateGrowthAppend)->RangeMultiplier(8)->Range(1 << 10, 1 << 22)->Complexity();

void BM_SplitLongLine(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string line(n, 'x');
  for (std::size_t i = n / 4; i < n; i += n / 4) line[i] = ',';
  for (auto _ : state) {
    STRING_ARRAY fields;
    SPLIT_STRING(fields, line, {.delimiters = ",", .opening = "(", .closing = ")"});
    benchmark::DoNotOptimize(fields.SAT_SIZE());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SplitLongLine)->RangeMultiplier(8)->Range(1 << 10, 1 << 20)->Complexity();

}  // namespace

BENCHMARK_MAIN();
