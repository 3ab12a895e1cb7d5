// The prediction design (W7KPRD) against a reference in the same run.
//
// BM_PredictionDesign: 100,000 records over 20,000 equations (mu, a
// 50-level factor A, a 40-level factor C, a 40-level factor B, A.B with
// 2,000 equations and a random factor R with the rest), generated from a
// fixed seed.  One statement classifies A and C (2,000 cells) and averages
// over B and A.B.  The reference makes the same pass over the design rows
// (counting the entries of each equation) and appends the same coefficients
// (mu, A, C, B / 40, A.B / 40 per cell) to per-equation vectors.  Target:
// W7KPRD at most 2 x the reference.
//
// Counters: both times (seconds per iteration) and their ratio.  Both run
// on the calling thread alone, so they are timed by its CPU time: on a
// machine other programs keep busy the wall clock measures the waits.
#include <benchmark/benchmark.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "thread_time.hpp"

#include "job/vocabulary/term_kinds.hpp"
#include "prediction_term_tables.hpp"
#include "results/prediction/prediction_design.hpp"

namespace miv_bench {
namespace {

using namespace miv;

constexpr i8 NA = 50, NC = 40, NB = 40, NRECORDS = 100000, NEQ = 20000;
constexpr i8 NR = NEQ - 1 - 1 - NA - NC - NB - NA * NB;  // random levels


// Entries: 1 mu, 2 A (field 1), 3 C (field 2), 4 B (field 3), 5 A.B, 6 R (field 4).
struct Problem : PredictionTermTables {
  DESIGN_MTX records;
  PREDICTION_TABLES tables;

  Problem()
      : PredictionTermTables({"mu", "A", "C", "B", "A.B", "R"}, {1, NA, NC, NB, NA * NB, NR}, {0, 1, 1, 1, 0, 1},
                             {TERM_KIND_TRAIT, NA, NC, NB, 2, NR}, {0, 0, 0, 0, 4, 0}, {0, 0, 1, 2, NA, 3},
                             {0, 0, 0, 0, 0, 1}, 4) {
    // Records: (1, y), mu, A, C, B, A.B, R.
    std::mt19937_64 g(20261218);
    std::vector<i8> nrow, key;
    std::vector<wp> val;
    key.reserve(7 * NRECORDS + 1);
    val.reserve(7 * NRECORDS + 1);
    const i8 oA = 2, oC = oA + NA, oB = oC + NC, oAB = oB + NB, oR = oAB + NA * NB;
    for (i8 i = 0; i < NRECORDS; ++i) {
      const i8 a = static_cast<i8>(g() % NA) + 1, c = static_cast<i8>(g() % NC) + 1, b = static_cast<i8>(g() % NB) + 1;
      const i8 r = static_cast<i8>(g() % NR) + 1;
      nrow.push_back(static_cast<i8>(key.size()));
      for (const auto& [e, v] : std::vector<std::pair<i8, wp>>{
               {1, 1.0}, {2, 1.0}, {oA + a, 1.0}, {oC + c, 1.0}, {oB + b, 1.0}, {oAB + b + (a - 1) * NB, 1.0}, {oR + r, 1.0}}) {
        key.push_back(e);
        val.push_back(v);
      }
    }
    set_design_rows(records, std::move(nrow), std::move(key), std::move(val));
  }

  // One statement: A and C classified (PVALS 1 ... 50 and 51 ... 90).
  void reset_tables() {
    tables = PREDICTION_TABLES{};
    tables.NPRED = 1;
    tables.NPFAC = 4;
    tables.PRDCTL = fmatrix<i8>(std::vector<i8>(18, 0), 18, 1);
    tables.PRDCTL(6, 1) = 1;
    tables.PRDCTL(13, 1) = 1;
    tables.PRDFAC = fmatrix<i8>(std::vector<i8>(8 * 8, 0), 8, 8);
    const i8 entry[] = {2, 3, 4, 6}, field[] = {1, 2, 3, 4};
    for (i8 f = 1; f <= 4; ++f) {
      tables.PRDFAC(1, f) = entry[f - 1];
      tables.PRDFAC(2, f) = field[f - 1];
      tables.PRDFAC(8, 4 + f) = f;
    }
    tables.PRDFAC(1, 5) = 1, tables.PRDFAC(2, 5) = 1, tables.PRDFAC(3, 5) = NA;
    tables.PRDFAC(1, 6) = 1, tables.PRDFAC(2, 6) = NA + 1, tables.PRDFAC(3, 6) = NC;
    std::vector<wp> pv;
    for (i8 a = 1; a <= NA; ++a) pv.push_back(static_cast<wp>(a));
    for (i8 c = 1; c <= NC; ++c) pv.push_back(static_cast<wp>(c));
    tables.LPVALS = static_cast<i8>(pv.size()) + 1;
    pv.resize(pv.size() + 64, 0.0);
    tables.PVALS = fvector<wp>(std::move(pv));
    tables.IVALS = fvector<i8>(std::vector<i8>(8, 0));
  }
};

// The reference: the pass over the records and the same coefficients
// appended to per-equation vectors, both made afresh as the design makes its
// storage on every call.
i8 reference(const Problem& p, std::vector<i8>& tally, std::vector<std::vector<std::pair<i8, wp>>>& rows) {
  tally.assign(static_cast<std::size_t>(NEQ + 1), 0);
  // Fresh vectors: assigning empty ones would keep the last call's capacity.
  std::vector<std::vector<std::pair<i8, wp>>>(static_cast<std::size_t>(NEQ + 1)).swap(rows);
  const DESIGN_MTX& dm = p.records;
  const i8 n = dm.NROW.size();
  for (i8 i = 1; i <= n; ++i) {
    const i8 first = dm.NROW(i) + 1, last = i < n ? dm.NROW(i + 1) : dm.entry_count;
    if (dm.KEYD(first) == 1 && dm.LYXZ(first) == MISSING_VALUE) continue;
    for (i8 k = first + 1; k <= last && dm.KEYD(k) > 1; ++k) tally[static_cast<std::size_t>(dm.KEYD(k))] += 1;
  }
  const i8 oA = 2, oC = oA + NA, oB = oC + NC, oAB = oB + NB;
  i8 v = 0;
  for (i8 a = 1; a <= NA; ++a)
    for (i8 c = 1; c <= NC; ++c) {
      ++v;
      rows[2].emplace_back(v, 1.0);
      rows[static_cast<std::size_t>(oA + a)].emplace_back(v, 1.0);
      rows[static_cast<std::size_t>(oC + c)].emplace_back(v, 1.0);
      for (i8 b = 1; b <= NB; ++b) rows[static_cast<std::size_t>(oB + b)].emplace_back(v, 1.0 / NB);
      for (i8 b = 1; b <= NB; ++b)
        rows[static_cast<std::size_t>(oAB + b + (a - 1) * NB)].emplace_back(v, 1.0 / NB);
    }
  return v;
}

void BM_PredictionDesign(benchmark::State& state) {
  Problem p;
  std::vector<i8> tally(static_cast<std::size_t>(NEQ + 1));
  std::vector<std::vector<std::pair<i8, wp>>> rows(static_cast<std::size_t>(NEQ + 1));
  double t_design = 0.0, t_ref = 0.0;
  i8 iterations = 0;
  for (auto _ : state) {
    p.reset_tables();
    W7KPRD_ARGS a;
    a.model = &p.model;
    a.NEQ = NEQ;
    a.records = &p.records;
    a.tables = &p.tables;
    a.pvals_ceiling = 1000000;
    ERROR_HANDLER eh;
    double t0 = thread_seconds();
    W7KPRD(eh, a);
    t_design += thread_seconds() - t0;
    t0 = thread_seconds();
    const i8 values = reference(p, tally, rows);
    t_ref += thread_seconds() - t0;
    if (eh.n_messages != 0 || a.NPVALS != values || a.NPVALS != NA * NC)
      throw std::runtime_error("the design did not form the statement's values");
    benchmark::DoNotOptimize(a.list.data());
    benchmark::DoNotOptimize(rows.data());
    ++iterations;
  }
  state.counters["design_s"] = t_design / static_cast<double>(iterations);
  state.counters["reference_s"] = t_ref / static_cast<double>(iterations);
  state.counters["ratio"] = t_design / t_ref;
}
BENCHMARK(BM_PredictionDesign)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace miv_bench

BENCHMARK_MAIN();
