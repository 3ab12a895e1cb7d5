// Absorption of the prediction rows (W7KPRA) against the same predicted
// values and variances formed in the same run from dense columns.
//
// BM_SparseSystem: about 20,000 equations generated from a fixed seed (a
// 20-level fixed factor in the dense block; a 4,000-level random factor and
// a 16,000-level random interaction of it with a 4-level factor in the
// sparse part; 60,000 records), ordered and absorbed by the engine; 200
// predicted values (the fixed levels at 10 random levels, one statement).
// The reference eliminates the 200 coefficient columns as dense rows
// through the same absorbed equations (forward substitution) and forms the
// variances by one DSYRK.  Target: W7KPRA at most 2 x the reference.
//
// BM_DenseBlock: 2,000 values with coefficients on every equation of a
// 500-equation dense block.  Reference: DTRSM of the coefficient columns by
// the block's unit triangle and one DSYRK.  Target: at most 2 x.
//
// W7KPRA gets the program's thread count, as a fit hands it its own (it
// holds the count to the processors the load leaves idle).
//
// Counters: both times (seconds per iteration), their ratio, and the largest
// relative difference of the results (the run fails above 1e-9).
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/alloc/huge_pages.hpp"
#include "engine/prediction_rows/prediction_rows_absorption.hpp"
#include "factorisation_models.hpp"

namespace miv_bench {
namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// K by values: (equation, coefficient) pairs in the design's numbering.
using Coefficients = std::vector<std::vector<std::pair<i8, wp>>>;

// The design's list: heads 1 ... neq, further cells above them.
PRED_LINKLIST design_list(const Coefficients& K, i8 neq, i8& used) {
  std::vector<std::vector<std::pair<i8, wp>>> rows(static_cast<std::size_t>(neq + 1));
  for (std::size_t k = 0; k < K.size(); ++k)
    for (const auto& [e, v] : K[k]) rows[static_cast<std::size_t>(e)].push_back({static_cast<i8>(k + 1), v});
  std::vector<LINKLIST_NODE> nodes(static_cast<std::size_t>(neq));
  for (i8 e = 1; e <= neq; ++e) {
    i8 prev = 0;
    for (const auto& [k, v] : rows[static_cast<std::size_t>(e)]) {
      if (prev == 0) {
        nodes[static_cast<std::size_t>(e - 1)] = {k, 0, v};
        prev = e;
      } else {
        nodes.push_back({k, 0, v});
        nodes[static_cast<std::size_t>(prev - 1)].NEXT = static_cast<i8>(nodes.size());
        prev = static_cast<i8>(nodes.size());
      }
    }
  }
  used = static_cast<i8>(nodes.size());
  nodes.resize(nodes.size() * 3);
  return PRED_LINKLIST(std::move(nodes));
}

// The absorbed equations as W7KPRA reads them, with one statement of values.
struct Problem {
  i8 neq = 0, ndense = 0;
  std::vector<wp> cdense;
  SPARSE_MTX_LLIST sparse;
  fmatrix<i8> eqorder;
  fvector<i8> colend;
  fvector<wp> dinv;
  Coefficients K;
};

struct Outcome {
  fvector<wp> PV, VPV;
  fmatrix<i8> IPV;
};

double run_w7kpra(const Problem& p, Outcome& out) {
  const i8 nv = static_cast<i8>(p.K.size());
  i8 used = 0;
  PRED_LINKLIST list = design_list(p.K, p.neq, used);
  std::vector<i8> ipv(static_cast<std::size_t>(2 * nv), 0);
  for (i8 k = 1; k <= nv; ++k) ipv[static_cast<std::size_t>(2 * k - 1)] = 1;
  out.IPV = fmatrix<i8>(ipv, 2, nv);
  out.PV = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(nv), 0.0));
  out.VPV = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(nv * (nv + 1) / 2), 0.0));
  const fmatrix<i8> struc(std::vector<i8>(6, 0), 6, 1);
  ERROR_HANDLER eh;
  const auto t0 = std::chrono::steady_clock::now();
  W7KPRA(eh, {.CDENSE = p.cdense, .sparse = p.sparse, .list = list, .LINKLIST_USED = used, .NPVALS = nv,
              .IPV = out.IPV, .PV = out.PV, .VPV = out.VPV, .VPV_LENGTH = out.VPV.size(), .NDENSE = p.ndense,
              .NEQ = p.neq, .EQORDER = p.eqorder, .COLEND = p.colend, .DINV = p.dinv, .STRUC = struc,
              .threads = omp_get_max_threads()});
  const double t = seconds_since(t0);
  if (eh.terminate) throw std::runtime_error("W7KPRA failed: " + eh.message(1).message);
  return t;
}

// The reference: the coefficient columns as dense rows X (position j: the
// values' coefficients on it), eliminated through the absorbed equations;
// PV = sum t_j b_j, VPV = DSYRK of the rows scaled by sqrt(DINV).
double run_reference(const Problem& p, std::vector<wp>& pv, std::vector<wp>& vpv) {
  const i8 nv = static_cast<i8>(p.K.size());
  std::vector<i8> position(static_cast<std::size_t>(p.neq + 1));
  for (i8 j = 1; j <= p.neq; ++j) position[static_cast<std::size_t>(p.eqorder(2, j))] = j;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<wp> X(static_cast<std::size_t>((p.neq + 1) * nv), 0.0), t(static_cast<std::size_t>(nv));
  auto row = [&](i8 j) { return X.data() + static_cast<std::size_t>(j * nv); };
  for (i8 k = 0; k < nv; ++k)
    for (const auto& [e, v] : p.K[static_cast<std::size_t>(k)]) row(position[static_cast<std::size_t>(e)])[k] = v;
  pv.assign(static_cast<std::size_t>(nv), 0.0);
  for (i8 j = p.neq; j >= 2; --j) {
    const wp r = p.dinv(j);
    wp* x = row(j);
    for (i8 k = 0; k < nv; ++k) t[static_cast<std::size_t>(k)] = x[k] * r;
    const bool marked = j <= p.ndense || p.sparse.IX(1, p.colend(j)) != 0;
    const wp b = j > p.ndense ? p.sparse.X(p.colend(j)) : p.cdense[static_cast<std::size_t>(j * (j - 1) / 2)];
    if (marked) cblas_daxpy(static_cast<blasint>(nv), b, t.data(), 1, pv.data(), 1);
    if (!marked) {
    } else if (j > p.ndense) {
      for (i8 q = p.colend(j) - 1; q >= p.colend(j - 1) + 2; --q)
        cblas_daxpy(static_cast<blasint>(nv), -p.sparse.X(q), t.data(), 1, row(p.sparse.IX(1, q)), 1);
    } else {
      for (i8 c = 2; c < j; ++c)
        cblas_daxpy(static_cast<blasint>(nv), -p.cdense[static_cast<std::size_t>(j * (j - 1) / 2 + c - 1)], t.data(),
                    1, row(c), 1);
    }
    const wp s = std::sqrt(r);
    for (i8 k = 0; k < nv; ++k) x[k] *= s;
  }
  std::vector<wp> V(static_cast<std::size_t>(nv * nv), 0.0);
  cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, static_cast<blasint>(nv), static_cast<blasint>(p.neq - 1), 1.0,
              row(2), static_cast<blasint>(nv), 0.0, V.data(), static_cast<blasint>(nv));
  const double time = seconds_since(t0);
  vpv.assign(static_cast<std::size_t>(nv * (nv + 1) / 2), 0.0);
  for (i8 k = 1; k <= nv; ++k)
    for (i8 kk = 1; kk <= k; ++kk)
      vpv[static_cast<std::size_t>(k * (k - 1) / 2 + kk - 1)] = V[static_cast<std::size_t>((kk - 1) * nv + k - 1)];
  return time;
}

double largest_difference(const Outcome& o, const std::vector<wp>& pv, const std::vector<wp>& vpv) {
  double worst = 0.0;
  auto rel = [](wp a, wp b) { return std::fabs(a - b) / std::max<wp>(1.0, std::fabs(b)); };
  for (std::size_t k = 0; k < pv.size(); ++k) worst = std::max(worst, rel(o.PV(static_cast<i8>(k + 1)), pv[k]));
  for (std::size_t i = 0; i < vpv.size(); ++i) worst = std::max(worst, rel(o.VPV(static_cast<i8>(i + 1)), vpv[i]));
  return worst;
}

void report(benchmark::State& state, double mine, double reference, double worst) {
  const auto n = static_cast<double>(state.iterations());
  state.counters["w7kpra_s"] = mine / n;
  state.counters["reference_s"] = reference / n;
  state.counters["ratio"] = mine / reference;
  state.counters["max_rel_diff"] = worst;
  if (worst > 1e-9) state.SkipWithError("the predicted values differ from the reference");
}

Problem sparse_problem() {
  constexpr i8 nrec = 60000, nf = 20, nr = 4000, nb = 4;
  Model m;
  m.NDENSE = 1 + nf;
  m.NEQ = m.NDENSE + nr + nr * nb;
  m.rows.resize(static_cast<std::size_t>(m.NEQ + 1));
  std::mt19937_64 rng(20000);
  std::uniform_real_distribution<wp> u(0.0, 1.0);
  for (i8 r = 0; r < nrec; ++r) {
    const i8 f = static_cast<i8>(u(rng) * nf), g = static_cast<i8>(u(rng) * nr), b = static_cast<i8>(u(rng) * nb);
    const i8 e[] = {1, 2 + f, m.NDENSE + 1 + g, m.NDENSE + nr + 1 + g * nb + b};
    const wp y = u(rng);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j) m.add(e[i], e[j], (i == 0 ? y : 1.0) * (j == 0 ? y : 1.0));
  }
  for (i8 e = m.NDENSE + 1; e <= m.NEQ; ++e) m.add(e, e, 2.0);
  m.finish();
  AbsorptionState a(m.NEQ, m.NDENSE, 1);
  if (!order_as_the_ordering_benchmark(m, a)) throw std::runtime_error("ordering failed");
  const Model formed = with_data_columns(m);
  fvector<wp> xsmd = dense_part(formed);
  SPARSE_MTX_LLIST rows = linked_rows(formed);
  if (!a.absorb(xsmd, rows, 1, 1)) throw std::runtime_error("absorption failed");
  Problem p;
  p.neq = m.NEQ;
  p.ndense = m.NDENSE;
  p.cdense = xsmd.vec();
  p.sparse = a.factor;
  p.eqorder = a.order;
  p.colend = a.fstart;
  p.dinv = a.piv;
  for (i8 f = 0; f < nf; ++f)
    for (i8 r = 0; r < 10; ++r) p.K.push_back({{2 + f, 1.0}, {m.NDENSE + 1 + r * 397, 1.0}});
  return p;
}

double dense_blas_reference(const Problem& p);

// Times W7KPRA and the reference on p; the dense case times the BLAS-3
// reference and checks against the substitution.
void time_case(benchmark::State& state, const Problem& p, bool blas_reference) {
  double mine = 0.0, reference = 0.0, worst = 0.0;
  for (auto _ : state) {
    Outcome o;
    std::vector<wp> pv, vpv;
    mine += run_w7kpra(p, o);
    const double substitution = run_reference(p, pv, vpv);
    reference += blas_reference ? dense_blas_reference(p) : substitution;
    worst = std::max(worst, largest_difference(o, pv, vpv));
  }
  report(state, mine, reference, worst);
}

void BM_SparseSystem(benchmark::State& state) { time_case(state, sparse_problem(), false); }
BENCHMARK(BM_SparseSystem)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

Problem dense_problem() {
  constexpr i8 nd = 501, nv = 2000;
  Problem p;
  p.neq = p.ndense = nd;
  std::mt19937_64 rng(500);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  p.cdense.assign(static_cast<std::size_t>(nd * (nd + 1) / 2), 0.0);
  std::vector<wp> d(static_cast<std::size_t>(nd + 1));
  for (i8 j = 1; j <= nd; ++j)
    for (i8 c = 1; c <= j; ++c) p.cdense[static_cast<std::size_t>(j * (j - 1) / 2 + c - 1)] = c == j ? 0.0 : 0.05 * u(rng);
  std::vector<wp> piv(static_cast<std::size_t>(nd));
  for (i8 j = 2; j <= nd; ++j) piv[static_cast<std::size_t>(j - 1)] = 1.0 / (2.0 + u(rng));
  p.dinv = fvector<wp>(piv);
  p.eqorder = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(2 * nd), 0), 2, nd);
  for (i8 j = 1; j <= nd; ++j) p.eqorder(2, j) = j;
  p.colend = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(nd + 1), 0), 0);
  for (i8 k = 0; k < nv; ++k) {
    std::vector<std::pair<i8, wp>> row;
    for (i8 e = 2; e <= nd; ++e) row.push_back({e, u(rng)});
    p.K.push_back(row);
  }
  return p;
}

// The BLAS-3 reference of the dense case: X (nv x m) solved by the unit
// triangle (DTRSM), scaled, then DSYRK.  Its storage is taken and filled
// inside the timed region, as W7KPRA takes and fills its own: uninitialised
// work arrays in whole huge pages (X gathered from the coefficients, as
// W7KPRA gathers its rows from the list).
double dense_blas_reference(const Problem& p) {
  const i8 nv = static_cast<i8>(p.K.size()), m = p.ndense - 1;
  const auto t0 = std::chrono::steady_clock::now();
  miv::HUGE_PAGE_ARRAY<wp> L, X, V;
  L.allocate(static_cast<std::size_t>(m * m));
  X.allocate(static_cast<std::size_t>(nv * m));
  V.allocate(static_cast<std::size_t>(nv * nv));
  std::fill(L.data(), L.data() + m * m, 0.0);
  std::fill(X.data(), X.data() + nv * m, 0.0);
  for (i8 j = 2; j <= p.ndense; ++j) {
    L.data()[static_cast<std::size_t>((j - 2) * m + (j - 2))] = 1.0;
    for (i8 c = 2; c < j; ++c)
      L.data()[static_cast<std::size_t>((c - 2) * m + (j - 2))] =
          p.cdense[static_cast<std::size_t>(j * (j - 1) / 2 + c - 1)] * p.dinv(j);
  }
  for (i8 k = 0; k < nv; ++k)
    for (const auto& [e, v] : p.K[static_cast<std::size_t>(k)]) X.data()[static_cast<std::size_t>((e - 2) * nv + k)] = v;
  cblas_dtrsm(CblasColMajor, CblasRight, CblasLower, CblasNoTrans, CblasUnit, static_cast<blasint>(nv),
              static_cast<blasint>(m), 1.0, L.data(), static_cast<blasint>(m), X.data(), static_cast<blasint>(nv));
  cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, static_cast<blasint>(nv), static_cast<blasint>(m), 1.0,
              X.data(), static_cast<blasint>(nv), 0.0, V.data(), static_cast<blasint>(nv));
  return seconds_since(t0);
}

void BM_DenseBlock(benchmark::State& state) { time_case(state, dense_problem(), true); }
BENCHMARK(BM_DenseBlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace miv_bench

BENCHMARK_MAIN();
