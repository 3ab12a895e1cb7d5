// The ARMA structure of order 400 evaluated by the structure driver (one
// Cholesky inversion, then a trace and a sandwich product per parameter),
// against the reference Cholesky inversion of the same matrix by LAPACK
// (DPOTRF + DPOTRI) in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "lapack_reference.hpp"
#include "model/structure_evaluation/structure_driver.hpp"
#include "model/parameters/variance_structures.hpp"

namespace {

using namespace miv;

// The arrays of one evaluation call around a single ARMA structure.
struct ArmaCall {
  COMMUNICATION comm;
  fmatrix<i8> struc, dd, md;
  fvector<wp> gammas, previous, known_logdets, logdet, dlogdet;
  fvector<i8> codes, types;
  AINV_MTXS work, known;
  i4 flag = 0;
  i8 bending = 0;
  ERROR_HANDLER eh;

  explicit ArmaCall(i8 n) {
    REALLOCATE_INTEGER_I8B_2D(eh, struc, {.new_rows = 16, .new_columns = 1, .fill = 0});
    struc(STRUC_DIMENSION, 1) = n;
    struc(STRUC_NPARAM, 1) = 2;
    struc(STRUC_KIND, 1) = KIND_ARMA;
    struc(STRUC_FIRST, 1) = 1;
    struc(STRUC_OPTION, 1) = 1;
    struc(STRUC_FORM, 1) = 1;
    gammas = fvector<wp>(std::vector<wp>{0.6, -0.3});
    codes = fvector<i8>(std::vector<i8>{CONSTRAINT_P, CONSTRAINT_P});
    types = fvector<i8>(std::vector<i8>{0, 0});
  }
  void evaluate() {
    W7KVSF_ARGS a{.comm = comm, .nstruc = 1, .struc = struc, .gammas = gammas, .previous = previous, .ngamma = 2,
                  .work = work, .derivative_desc = dd, .matrix_desc = md, .known = known,
                  .known_logdets = known_logdets, .codes = codes, .types = types, .logdet = logdet,
                  .dlogdet = dlogdet, .zeroed_flag = flag, .bending = bending};
    W7KVSF(eh, a);
  }
};

constexpr i8 kOrder = 400;

void BM_ArmaStructureEvaluation(benchmark::State& state) {
  ArmaCall call(state.range(0));
  for (auto _ : state) {
    call.evaluate();
    if (call.eh.terminate) {
      state.SkipWithError("evaluation failed");
      break;
    }
    benchmark::DoNotOptimize(call.logdet(1));
  }
}
BENCHMARK(BM_ArmaStructureEvaluation)->Arg(kOrder)->Unit(benchmark::kMillisecond);

// The reference: the same correlation matrix (ARMA(1,1) at 0.6, -0.3)
// copied, factorised and inverted in place.
void BM_ReferenceCholeskyInverse(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const wp phi = 0.6, theta = -0.3;
  std::vector<wp> g(static_cast<std::size_t>(n));
  g[0] = 1.0;
  g[1] = (phi - theta) * (1.0 - phi * theta) / (1.0 - 2.0 * phi * theta + theta * theta);
  for (int k = 2; k < n; ++k) g[static_cast<std::size_t>(k)] = phi * g[static_cast<std::size_t>(k - 1)];
  std::vector<wp> a(static_cast<std::size_t>(n) * n), w(a.size());
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(j) * n + i] = g[static_cast<std::size_t>(std::abs(i - j))];
  for (auto _ : state) {
    w = a;
    if (miv_bench::cholesky_inverse(w, n) != 0) {
      state.SkipWithError("reference inversion failed");
      break;
    }
    benchmark::DoNotOptimize(w.data());
  }
}
BENCHMARK(BM_ReferenceCholeskyInverse)->Arg(kOrder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
