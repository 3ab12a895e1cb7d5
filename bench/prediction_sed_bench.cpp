// A predict statement with "sed" on a large fit, from the design to the
// report, against the dense product of the same size in the same run.
//
// BM_StatementWithSed: about 20,000 equations generated from a fixed seed
// (a fixed factor F of 2,000 levels in the dense block, a random factor R of
// 18,000 levels in the sparse part, 100,000 records), ordered and absorbed
// once outside the timing.  Timed: one statement classifying the 2,000
// levels of F with "sed" through the design (W7KPRD), the absorption of its
// rows (W7KPRA) and the report (NEW_W7KPRR with its SED table).  The
// reference is P B P' formed by DSYMM then DGEMM, P the 2,000 x k
// coefficients of the values and B a symmetric positive definite block of
// the k equations the rows reach.  Target: at most 2 x the reference.
//
// Counters: both times (seconds per iteration), their ratio, and the
// largest relative difference of the reported standard errors from those of
// the absorbed variances (the run fails above 1e-9 or when a table is
// missing).
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/prediction_rows/prediction_rows_absorption.hpp"
#include "factorisation_models.hpp"
#include "prediction_term_tables.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "output/tables/output_table_type.hpp"
#include "results/prediction/prediction_report.hpp"
#include "results/prediction/prediction_design.hpp"

namespace miv_bench {
namespace {

constexpr i8 NF = 2000, NR = 18000, NRECORDS = 100000;
constexpr i8 NDENSE = 1 + NF, NEQ = NDENSE + NR;  // equation 1 the response

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The model (entries 1 F reading field 1, 2 R reading field 2), its design
// rows and its absorbed equations.
struct Fit : PredictionTermTables {
  DESIGN_MTX records;
  // The absorbed equations.
  fvector<wp> xsmd;
  AbsorptionState absorbed{NEQ, NDENSE, 1};

  Fit() : PredictionTermTables({"F", "R"}, {NF, NR}, {1, 1}, {NF, NR}, {0, 0}, {0, 1}, {0, 1}, 2) {
    Model m;
    m.NDENSE = NDENSE;
    m.NEQ = NEQ;
    m.rows.resize(static_cast<std::size_t>(NEQ + 1));
    std::mt19937_64 rng(20002);
    std::uniform_real_distribution<wp> u(0.0, 1.0);
    std::vector<i8> nrow, key;
    std::vector<wp> val;
    key.reserve(3 * NRECORDS + 1);
    val.reserve(3 * NRECORDS + 1);
    for (i8 r = 0; r < NRECORDS; ++r) {
      const i8 f = static_cast<i8>(u(rng) * NF), g = static_cast<i8>(u(rng) * NR);
      const wp y = 10.0 + u(rng);
      const i8 e[] = {1, 2 + f, NDENSE + 1 + g};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j) m.add(e[i], e[j], (i == 0 ? y : 1.0) * (j == 0 ? y : 1.0));
      nrow.push_back(static_cast<i8>(key.size()));
      key.insert(key.end(), {1, e[1], e[2]});
      val.insert(val.end(), {y, 1.0, 1.0});
    }
    for (i8 e = NDENSE + 1; e <= NEQ; ++e) m.add(e, e, 2.0);
    m.finish();
    set_design_rows(records, std::move(nrow), std::move(key), std::move(val));

    if (!order_as_the_ordering_benchmark(m, absorbed)) throw std::runtime_error("ordering failed");
    const Model formed = with_data_columns(m);
    xsmd = dense_part(formed);
    SPARSE_MTX_LLIST rows = linked_rows(formed);
    if (!absorbed.absorb(xsmd, rows, 1, 1)) throw std::runtime_error("absorption failed");
  }
};

// One statement classifying F (PVALS 1 ... NF) with "sed".
PREDICTION_TABLES statement() {
  PREDICTION_TABLES t;
  t.NPRED = 1;
  t.NPFAC = 2;
  t.PRDCTL = fmatrix<i8>(std::vector<i8>(PRDCTL_ROWS, 0), PRDCTL_ROWS, 1);
  t.PRDCTL(1, 1) = 7;
  t.PRDCTL(6, 1) = 2;
  t.PRDFAC = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(PRDFAC_ROWS * 4), 0), PRDFAC_ROWS, 4);
  for (i8 j = 1; j <= 2; ++j) t.PRDFAC(1, j) = j, t.PRDFAC(2, j) = j;
  t.PRDFAC(1, 3) = 1, t.PRDFAC(2, 3) = 1, t.PRDFAC(3, 3) = NF, t.PRDFAC(8, 3) = 1;
  std::vector<wp> pv;
  for (i8 f = 1; f <= NF; ++f) pv.push_back(static_cast<wp>(f));
  t.LPVALS = NF + 1;
  pv.resize(pv.size() + 64, 0.0);
  t.PVALS = fvector<wp>(std::move(pv));
  t.IVALS = fvector<i8>(std::vector<i8>(8, 0));
  return t;
}

// The report's view of the model and the outcome of one run.
struct Run {
  OUTPUT_TABLE_STORE store;
  fvector<wp> PV, VPV;
  fmatrix<i8> IPV;
  i8 npv = 0, reached = 0;
};

double run_statement(Fit& fit, Run& out) {
  PREDICTION_TABLES tables = statement();
  const std::vector<i2> codings(3, 0);
  const fmatrix<i8> sets(std::vector<i8>{}, 5, 0);
  const FACTOR_LEVEL_TABLES texts{.inter = fit.INTER, .codings = codings, .label_sets = sets};
  const std::vector<std::string> names{"F", "R"};
  const std::vector<i8> levels{NF, NR}, fields{1, 1}, kind{NF, NR}, terms{1, 2}, tyfact{0, 1}, submodel{0, 0},
      responses{};
  const fmatrix<wp> strata(std::vector<wp>(4, 0.0), 1, 4);
  const std::vector<wp> heron{1.0};
  const fmatrix<i8> struc(std::vector<i8>(6, 0), 6, 1);
  wp offset = 0.0, se = 0.0;
  ERROR_HANDLER eh;

  const auto t0 = std::chrono::steady_clock::now();
  W7KPRD_ARGS d;
  d.model = &fit.model;
  d.NEQ = NEQ;
  d.records = &fit.records;
  d.tables = &tables;
  d.pvals_ceiling = 1000000;
  W7KPRD(eh, d);
  if (eh.terminate || d.NPVALS != NF) throw std::runtime_error("the design did not form the statement's values");
  out.npv = d.NPVALS;
  // The equations the rows reach (a row's head holds its first cell).
  for (i8 e = 1; e <= std::min(NEQ, d.list.size()); ++e) out.reached += d.list(e).COLUMN != 0 ? 1 : 0;
  out.IPV = std::move(d.IPV);
  out.PV = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(d.NPVALS), 0.0));
  out.VPV = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(d.VPV_SIZE), 0.0));
  AbsorptionState& a = fit.absorbed;
  W7KPRA(eh, {.CDENSE = fit.xsmd.span(), .sparse = a.factor, .list = d.list, .LINKLIST_USED = d.LINKLIST_USED,
              .NPVALS = d.NPVALS, .IPV = out.IPV, .PV = out.PV, .VPV = out.VPV, .VPV_LENGTH = d.VPV_SIZE,
              .NDENSE = NDENSE, .NEQ = NEQ, .EQORDER = a.order, .COLEND = a.fstart, .DINV = a.piv, .STRUC = struc,
              .threads = 8});
  if (eh.terminate) throw std::runtime_error("W7KPRA failed: " + eh.message(1).message);
  tables.PRDCTL(15, 1) = d.NPVALS;
  NEW_W7KPRR_ARGS r{.store = out.store, .NPVALS = d.NPVALS, .IPV = out.IPV, .PV = out.PV, .VPV = out.VPV,
                    .heron = heron, .pt = tables, .FACTOR = names, .levels = levels, .fields = fields, .kind = kind,
                    .term_entry = terms, .TYFACT = tyfact, .term_submodel = submodel, .texts = texts,
                    .labelled = levels, .NTRAIT = 1, .responses = responses, .trait_name = "trait",
                    .classify_defaults = {}, .offset = offset, .se = se, .TERM_STRATUM_TABLE = strata};
  NEW_W7KPRR(eh, r);
  const double t = seconds_since(t0);
  if (eh.terminate) throw std::runtime_error("the report failed: " + eh.message(eh.n_messages).message);
  return t;
}

// P B P' by DSYMM then DGEMM: P (NF x k) the coefficients, B (k x k) SPD.
double run_reference(i8 k, std::vector<wp>& V) {
  std::mt19937_64 rng(2001);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  std::vector<wp> P(static_cast<std::size_t>(NF * k), 0.0), B(static_cast<std::size_t>(k * k), 0.0),
      T(static_cast<std::size_t>(NF * k), 0.0);
  for (i8 i = 0; i < NF; ++i) P[static_cast<std::size_t>(i + (i % k) * NF)] = 1.0;
  for (i8 j = 0; j < k; ++j) {
    for (i8 i = j + 1; i < k; ++i) B[static_cast<std::size_t>(i + j * k)] = 0.01 * u(rng);
    B[static_cast<std::size_t>(j + j * k)] = static_cast<wp>(k);
  }
  V.assign(static_cast<std::size_t>(NF * NF), 0.0);
  const auto t0 = std::chrono::steady_clock::now();
  cblas_dsymm(CblasColMajor, CblasRight, CblasLower, static_cast<blasint>(NF), static_cast<blasint>(k), 1.0, B.data(),
              static_cast<blasint>(k), P.data(), static_cast<blasint>(NF), 0.0, T.data(), static_cast<blasint>(NF));
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, static_cast<blasint>(NF), static_cast<blasint>(NF),
              static_cast<blasint>(k), 1.0, T.data(), static_cast<blasint>(NF), P.data(), static_cast<blasint>(NF), 0.0,
              V.data(), static_cast<blasint>(NF));
  return seconds_since(t0);
}

// The reported standard errors against the roots of the absorbed variances.
double largest_difference(const Run& r) {
  const i8 t = OTST_FIND_TABLE(r.store, "TABLE_PREDICT_1"), s = OTST_FIND_TABLE(r.store, "TABLE_PREDICT_SED_1");
  if (t <= 0 || s <= 0) throw std::runtime_error("the report's tables are missing");
  const OUTPUT_TABLE& table = *r.store.table(t);
  double worst = 0.0;
  for (i8 k = 1; k <= r.npv; ++k) {
    const wp v = r.VPV(r.IPV(1, k) + k), se = table.real_col(2, k);
    worst = std::max(worst, std::fabs(se - std::sqrt(std::fabs(v))) / std::max<wp>(1e-300, std::sqrt(std::fabs(v))));
  }
  return worst;
}

void BM_StatementWithSed(benchmark::State& state) {
  Fit fit;
  double mine = 0.0, reference = 0.0, worst = 0.0;
  i8 k = 0;
  for (auto _ : state) {
    Run r;
    mine += run_statement(fit, r);
    worst = std::max(worst, largest_difference(r));
    k = std::max<i8>(r.reached, 1);
    std::vector<wp> V;
    reference += run_reference(k, V);
    benchmark::DoNotOptimize(V.data());
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["statement_s"] = mine / n;
  state.counters["reference_s"] = reference / n;
  state.counters["ratio"] = mine / reference;
  state.counters["equations_reached"] = static_cast<double>(k);
  state.counters["max_rel_diff"] = worst;
  if (worst > 1e-9) state.SkipWithError("the reported standard errors differ from the absorbed variances");
}
BENCHMARK(BM_StatementWithSed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace miv_bench

BENCHMARK_MAIN();
