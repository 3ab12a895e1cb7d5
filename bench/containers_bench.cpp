// Growth costs of the containers: appending texts one at a time to a string
// array, appending cells to the sparse matrix and growing a vector through
// the reallocation rule.  Each should scale linearly with the count.
#include <benchmark/benchmark.h>

#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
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

}  // namespace

BENCHMARK_MAIN();
