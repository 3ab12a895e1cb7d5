// The Kenward-Roger adjusted covariance (n = 600, 11 parameters plus the
// scale) against the same X formed by direct DSYMM/DGEMM calls grouped per
// parameter on dense matrices prepared in advance, in one run.  Target: at
// most 1.5 times the direct form.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <vector>

#include "random_values.hpp"

#include "results/wald/kenward_roger.hpp"

namespace {

using namespace miv;

constexpr i8 N = 600, B = 12;

using bench::random_values;

void BM_W7KKPA(benchmark::State& state) {
  const i8 L = N * (N + 1) / 2;
  const auto A = random_values(static_cast<std::size_t>(L), 1), X0 = random_values(static_cast<std::size_t>(L), 2),
             D = random_values(static_cast<std::size_t>(L * (B - 1)), 3),
             W = random_values(static_cast<std::size_t>(B * (B - 1) / 2), 4);
  const std::vector<wp> theta(B - 1, 0.5);
  std::vector<wp> X(X0.size()), phia(X0.size());
  for (auto _ : state) {
    X = X0;
    ERROR_HANDLER eh;
    W7KKPA(eh, {.X = X.data(), .D = D.data(), .L = L, .b = B, .theta = theta.data(), .A = A.data(),
                .PhiA = phia.data(), .n = N, .W = W.data(), .W_stride = 1, .s = 1.3, .w = 1});
    benchmark::DoNotOptimize(phia.data());
  }
}

// Per parameter u: E = sum W(u, u') D_u', P = Phi E, G -= D_u P; then Phi G Phi.
void BM_DirectBlas(benchmark::State& state) {
  const auto nn = static_cast<std::size_t>(N * N);
  auto sym = [](std::vector<wp> m) {
    for (i8 i = 0; i < N; ++i)
      for (i8 j = 0; j < i; ++j) m[static_cast<std::size_t>(i * N + j)] = m[static_cast<std::size_t>(j * N + i)];
    return m;
  };
  const auto phi = sym(random_values(nn, 1)), X0 = sym(random_values(nn, 2));
  std::vector<std::vector<wp>> D;
  for (i8 u = 0; u < B - 1; ++u) D.push_back(sym(random_values(nn, 10 + static_cast<unsigned>(u))));
  const auto W = random_values(static_cast<std::size_t>(B * B), 4);
  std::vector<wp> G(nn), E(nn), P(nn), X(nn);
  const auto m = static_cast<blasint>(N);
  for (auto _ : state) {
    G = X0;
    for (i8 u = 1; u < B - 1; ++u) {
      std::fill(E.begin(), E.end(), 0.0);
      for (i8 v = 1; v < B - 1; ++v) cblas_daxpy(m * m, W[static_cast<std::size_t>(u * B + v)], D[static_cast<std::size_t>(v)].data(), 1, E.data(), 1);
      cblas_dsymm(CblasColMajor, CblasRight, CblasLower, m, m, 1.0, E.data(), m, phi.data(), m, 0.0, P.data(), m);
      cblas_dsymm(CblasColMajor, CblasLeft, CblasLower, m, m, -1.0, D[static_cast<std::size_t>(u)].data(), m, P.data(), m, 1.0, G.data(), m);
    }
    cblas_dsymm(CblasColMajor, CblasLeft, CblasLower, m, m, 1.0, phi.data(), m, G.data(), m, 0.0, P.data(), m);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, m, m, 1.0, P.data(), m, phi.data(), m, 0.0, X.data(), m);
    benchmark::DoNotOptimize(X.data());
  }
}

BENCHMARK(BM_W7KKPA)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectBlas)->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
