// One block of 1,500 points in two dimensions evaluated as a spatial R
// structure (R and its derivatives, the Cholesky inversion, a trace and a
// sandwich product per parameter), for the two-parameter exponential form
// and the Matern form, against the reference in the same run: the dense R
// of the exponential form inverted by LAPACK (DPOTRF + DPOTRI) with
// R^-1 dR R^-1 formed by DSYMM + DGEMM per parameter.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

#include "lapack_reference.hpp"
#include "model/structure_evaluation/spatial_correlation_forms.hpp"
#include "model/structure_evaluation/spatial_r_structure.hpp"

namespace {

using namespace miv;

constexpr i8 kPoints = 1500;

std::vector<wp> layout(i8 n) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<wp> u(0.0, 40.0);
  std::vector<wp> xy(static_cast<std::size_t>(2 * n));
  for (wp& x : xy) x = u(rng);
  return xy;
}

// The arrays of one call on a single block.
struct SpatialCall {
  std::vector<wp> coords, theta;
  std::vector<i8> info, points, types, codes, records, record{0, 0, 0, 0, 0, 0};
  fmatrix<i8> blocks;
  i8 np = 0, nparam = 0, status = 0;
  wp bound = 0.0, logdet = 0.0;
  std::vector<wp> traces;
  ERROR_HANDLER eh;

  SpatialCall(i8 code, std::vector<wp> th) : coords(layout(kPoints)), theta(std::move(th)) {
    info = {code, 2, 0, 0};
    points.assign(static_cast<std::size_t>(2 * kPoints), 0);
    np = nparam = static_cast<i8>(theta.size());
    types.assign(5, 0);
    codes.assign(5, 1);
    records.assign(30, 0);
    traces.assign(5, 0.0);
  }
  bool evaluate() {
    AINV_MTXS store;
    W7KVDG(eh, {.coords = coords, .info = info, .d = 2, .points = points, .blocks = &blocks, .n = kPoints,
                .theta = theta, .types = types, .codes = codes, .np = &np, .bound = &bound, .store = &store,
                .records = records, .logdet = &logdet, .traces = traces, .nparam = &nparam, .record = record,
                .status = &status});
    return !eh.terminate;
  }
};

void run(benchmark::State& state, SpatialCall& call) {
  for (auto _ : state) {
    if (!call.evaluate()) {
      state.SkipWithError("evaluation failed");
      break;
    }
    benchmark::DoNotOptimize(call.logdet);
  }
}

void BM_SpatialExpTwoParameters(benchmark::State& state) {
  SpatialCall call(SPATIAL_EXP, {0.9, 0.85});
  run(state, call);
}
BENCHMARK(BM_SpatialExpTwoParameters)->Unit(benchmark::kMillisecond);

void BM_SpatialMatern(benchmark::State& state) {
  SpatialCall call(SPATIAL_MAT, {6.0, 1.3});
  run(state, call);
}
BENCHMARK(BM_SpatialMatern)->Unit(benchmark::kMillisecond);

// The reference: the exponential form's dense R and its two derivatives,
// copied, factorised, inverted, and two R^-1 dR R^-1 products.
void BM_ReferenceDenseExp(benchmark::State& state) {
  const int n = static_cast<int>(kPoints);
  const std::vector<wp> xy = layout(kPoints);
  const wp t1 = 0.9, t2 = 0.85;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  std::vector<wp> r(nn), d1(nn), d2(nn), w(nn), t(nn), out(nn);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const wp dx = std::abs(xy[2 * i] - xy[2 * j]), dy = std::abs(xy[2 * i + 1] - xy[2 * j + 1]);
      const wp v = std::pow(t1, dx) * std::pow(t2, dy);
      const std::size_t k = static_cast<std::size_t>(j) * n + i;
      r[k] = v;
      d1[k] = dx * v / t1;
      d2[k] = dy * v / t2;
    }
  for (auto _ : state) {
    w = r;
    if (miv_bench::cholesky_inverse(w, n) != 0) {
      state.SkipWithError("reference inversion failed");
      break;
    }
    for (int j = 0; j < n; ++j)  // DPOTRI leaves the lower triangle: mirror it for DGEMM
      for (int i = 0; i < j; ++i) w[static_cast<std::size_t>(j) * n + i] = w[static_cast<std::size_t>(i) * n + j];
    for (const std::vector<wp>* d : {&d1, &d2}) {
      cblas_dsymm(CblasColMajor, CblasLeft, CblasLower, n, n, 1.0, w.data(), n, d->data(), n, 0.0, t.data(), n);
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, t.data(), n, w.data(), n, 0.0,
                  out.data(), n);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ReferenceDenseExp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
