// The packed sandwich product A*B*A against its dense reference, DSYMM
// followed by DGEMM on the same matrices already unpacked, in one run.  The
// packed form unpacks, multiplies and packs; it should stay within 1.3 times
// the reference at orders 1000 and 2000.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <vector>

#include "random_values.hpp"

#include "numeric/packed/packed_sym_kernels.hpp"

namespace {

using namespace miv;

using bench::random_values;

void BM_PackedSandwich(benchmark::State& state) {
  const i8 n = state.range(0);
  const auto np = static_cast<std::size_t>(n * (n + 1) / 2);
  const auto A = random_values(np, 1), B = random_values(np, 2);
  std::vector<wp> R(np), W(static_cast<std::size_t>(n * n));
  PACKED_SANDWICH_PRODUCT(R.data(), A.data(), B.data(), W.data(), n);  // scratch warm, as in a fit
  for (auto _ : state) {
    PACKED_SANDWICH_PRODUCT(R.data(), A.data(), B.data(), W.data(), n);
    benchmark::DoNotOptimize(R.data());
  }
}

void BM_DenseSymmGemm(benchmark::State& state) {
  const i8 n = state.range(0);
  const auto nn = static_cast<std::size_t>(n * n);
  auto A = random_values(nn, 1), B = random_values(nn, 2);
  for (i8 i = 0; i < n; ++i)
    for (i8 j = 0; j < i; ++j) {
      A[static_cast<std::size_t>(i * n + j)] = A[static_cast<std::size_t>(j * n + i)];
      B[static_cast<std::size_t>(i * n + j)] = B[static_cast<std::size_t>(j * n + i)];
    }
  std::vector<wp> W(nn), C(nn);
  const auto m = static_cast<blasint>(n);
  for (auto _ : state) {
    cblas_dsymm(CblasColMajor, CblasLeft, CblasLower, m, m, 1.0, A.data(), m, B.data(), m, 0.0, W.data(), m);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, m, m, 1.0, W.data(), m, A.data(), m, 0.0, C.data(), m);
    benchmark::DoNotOptimize(C.data());
  }
}

BENCHMARK(BM_PackedSandwich)->Arg(1000)->Arg(2000)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseSymmGemm)->Arg(1000)->Arg(2000)->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
