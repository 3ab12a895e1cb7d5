// The standard errors of marker effects (n = 3000 genotyped individuals,
// m = 10000 markers of 8-bit codes, the genomic term's block of the inverse
// held densely) against the same quantities formed directly: C A and A (C A)
// by two DSYMM calls on matrices unpacked in advance, then a blocked DSYMM
// pass over the markers with column dot products, in one run.  Target: at
// most 1.5 times the direct form.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "random_values.hpp"

#include "results/genomic/marker_report.hpp"

namespace {

using namespace miv;

constexpr i8 N = 3000, M = 10000, BLOCK = 64;

// A packed symmetric positive definite matrix of order n.
std::vector<wp> packed_spd(i8 n, unsigned seed) {
  const auto r = bench::random_values(static_cast<std::size_t>(n * (n + 1) / 2), seed);
  std::vector<wp> p(r.size());
  std::size_t k = 0;
  // Element (i, j) lands at i(i-1)/2 + j - 1. The diagonal n outweighs the other n - 1 elements of
  // its row, scaled by 0.01, as long as the random values stay within 100 in size.
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j, ++k) p[k] = j == i ? static_cast<wp>(n) : 0.01 * r[k];
  return p;
}

struct Problem {
  MARKER_DATA md;
  std::vector<wp> giv = packed_spd(N, 1);
  std::vector<wp> inverse = packed_spd(N + 1, 2);  // the response row, then the marker term
  fmatrix<i8> struc{std::vector<i8>{1, 1, 1, 1, N, 1, -2, 2}, 4, 2};
  fmatrix<i8> inter{std::vector<i8>{-2, 0, 0, 1}, 4, 1};
  fvector<i8> term_index{std::vector<i8>{1}};
  fvector<i8> nlev{std::vector<i8>{N}};
  std::vector<wp> gammas{1.0, 0.3};

  Problem() {
    // The storage mode comes first because per_word and levels are read from md below to size and
    // fill the codes.
    MDT_RESET(md);
    MDT_SET_STORAGE_MODE(md, 8);
    md.ids = N;
    md.markers = M;
    md.pev = 1;
    // Rounded up, so that a last word only partly filled still has room.
    const i8 words = (M + md.per_word - 1) / md.per_word;
    md.codes = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(words * N), 0), words, N);
    std::mt19937_64 gen(3);
    std::uniform_int_distribution<i8> code(0, md.levels - 1);
    for (i8 j = 1; j <= N; ++j)
      for (i8 i = 1; i <= M; ++i) MDT_PUT_CODE(md, i, j, code(gen));
    std::vector<wp> c(M), w(M);
    for (i8 i = 0; i < M; ++i) {
      c[static_cast<std::size_t>(i)] = 1.0;
      // Weights run from 0.5 to 0.599 and repeat every 100 markers; none is zero, which the direct
      // form needs for 1 / d.
      w[static_cast<std::size_t>(i)] = 0.5 + 0.001 * static_cast<wp>(i % 100);
    }
    md.centres = fvector<wp>(c);
    md.weights = fvector<wp>(w);
  }
  // The model points into this object's members, so the Problem must stay in place while the model
  // is in use.
  GBLUP_MODEL model() const {
    return {.nstruc = 2, .struc = &struc, .nfact = 1, .term_index = &term_index, .inter = &inter, .nlev = &nlev,
            .gammas = gammas, .scale = 1.5};
  }
};

// Built on the first call and shared, so both benchmarks work on the same data and neither times
// its construction.
Problem& problem() {
  static Problem p;
  return p;
}

void BM_GBLUPPEV(benchmark::State& state) {
  Problem& p = problem();
  const STORED_INVERSE inverse{.dense = p.inverse, .dense_count = N + 1};
  const GBLUP_MODEL model = p.model();
  std::vector<wp> se(M);
  for (auto _ : state) {
    ERROR_HANDLER eh;
    GBLUPPEV(eh, {.giv = p.giv, .se = se, .markers = p.md, .inverse = inverse, .model = model, .marker_set = 1});
    benchmark::DoNotOptimize(se.data());
  }
}

// The same standard errors from A and C unpacked beforehand.
void BM_DirectBlas(benchmark::State& state) {
  Problem& p = problem();
  const auto nn = static_cast<std::size_t>(N * N);
  std::vector<wp> A(nn), C(nn), T(nn), Mf(nn);
  for (i8 r = 1; r <= N; ++r)
    for (i8 k = 1; k <= r; ++k) {
      const wp a = p.giv[static_cast<std::size_t>(r * (r - 1) / 2 + k - 1)];
      A[static_cast<std::size_t>((k - 1) * N + r - 1)] = A[static_cast<std::size_t>((r - 1) * N + k - 1)] = a;
      // Row and column 1 of the inverse belong to the response, so (r, k) here is (r + 1, k + 1)
      // there: r = k = 1 reads index 2. Only the lower triangle of C is filled, which is all DSYMM
      // reads, while A needs both as a full right operand. The 1.5 is the model's scale.
      C[static_cast<std::size_t>((k - 1) * N + r - 1)] =
          1.5 * p.inverse[static_cast<std::size_t>((r + 1) * r / 2 + k)];
    }
  const auto n = static_cast<blasint>(N);
  const i8 blocks = (M + BLOCK - 1) / BLOCK;
  const int threads = omp_get_max_threads();
  // Three N by BLOCK panels per thread (X, AX, MX): 3 * 3000 * 64 = 576000 values, so thread 1
  // starts at offset 576000.
  std::vector<wp> work(static_cast<std::size_t>(threads * 3 * N * BLOCK)), se(M);
  // The term's gamma times the scale, 0.45, matching model().
  const wp v = 0.3 * 1.5;
  for (auto _ : state) {
    cblas_dsymm(CblasColMajor, CblasLeft, CblasLower, n, n, 1.0, C.data(), n, A.data(), n, 0.0, T.data(), n);
    // Mf = A C A is symmetric because A and C are, so the marker pass can use it through its lower
    // triangle.
    cblas_dsymm(CblasColMajor, CblasLeft, CblasLower, n, n, 1.0, A.data(), n, T.data(), n, 0.0, Mf.data(), n);
#pragma omp parallel num_threads(threads)
    {
      wp* const X = work.data() + static_cast<std::size_t>(omp_get_thread_num()) * 3 * N * BLOCK;
      wp* const AX = X + N * BLOCK;
      wp* const MX = AX + N * BLOCK;
#pragma omp for schedule(static)
      for (i8 b = 0; b < blocks; ++b) {
        // Markers count from 1. Of the 157 blocks the last starts at 9985 and holds 16 markers.
        const i8 first = b * BLOCK + 1, count = std::min(BLOCK, M - first + 1);
        for (i8 j = 1; j <= N; ++j)
          for (i8 k = 0; k < count; ++k)
            X[k * N + j - 1] =
                static_cast<wp>(static_cast<sp>(MDT_GET_CODE(p.md, first + k, j)) * p.md.step) - p.md.centres(first + k);
        const auto c = static_cast<blasint>(count);
        cblas_dsymm(CblasColMajor, CblasLeft, CblasLower, n, c, 1.0, A.data(), n, X, n, 0.0, AX, n);
        cblas_dsymm(CblasColMajor, CblasLeft, CblasLower, n, c, 1.0, Mf.data(), n, X, n, 0.0, MX, n);
        // One dot product per column gives just the diagonal of X'AX and X'MfX, without forming
        // the count by count products.
        for (i8 k = 0; k < count; ++k) {
          const wp d = p.md.weights(first + k);
          const wp I = 1.0 / d - cblas_ddot(n, X + k * N, 1, AX + k * N, 1);
          const wp q = cblas_ddot(n, X + k * N, 1, MX + k * N, 1);
          se[static_cast<std::size_t>(first + k - 1)] = (I > 0.0 ? d : -d) * std::sqrt(std::abs(I) * v + q);
        }
      }
    }
    benchmark::DoNotOptimize(se.data());
  }
}

BENCHMARK(BM_GBLUPPEV)->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectBlas)->MinTime(3.0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
