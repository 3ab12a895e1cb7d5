// Forming the mixed-model equations (W7KXXS for one residual section, then
// W7KXXG) against a plain sparse X'X accumulation of the same design rows
// into a compressed-row pattern built beforehand, each column found by
// binary search.  Model: a dense block of the mean, a 20-level fixed factor
// and a covariate; random factors of 50 and L levels (the larger last); a
// scaled-identity residual.  Variants: a diagonal known-matrix residual, and a
// sparse known matrix of order L as the G of the larger factor.
//
// The WorkingVariables benchmark times the cross products of four working
// variables (response, scaled residual, one per random factor) over the same
// records: W7KWV1 record by record and W7KWVX in blocks of 1000, each against
// forming the equations (W7KXXS + W7KXXG) in the same run: "ratio_wv1" and
// "ratio_wvx" (target: at most 1 each).
//
// BM_Absorption absorbs the formed equations of variant 0 in an order from
// W7KEORB: "reuse_vs_form" = an absorption that refills the saved pattern
// (a later iteration) over the forming of the same equations (target: at most
// 1), "reuse_vs_setup" = that absorption over one with a full set-up (target:
// below 1).
//
// BM_WorkingVariableAbsorption absorbs three working variables (one value per
// equation each) and inverts the absorbed equations after the absorption:
// "wva_vs_absorb" = that time over the absorption's (target: at most 3).
//
// BM_Pass runs whole passes of the iteration (W7KITR) over the model from
// iteration 3 on (the order and the absorption's pattern reused; the scores
// and the update left out, so that every pass sees the same parameters):
// "pass_vs_parts" = the time of a pass over the sum of its forming (W7KXXS,
// W7KXXG), absorption (W7KXXAIL) and AI step (W7KWVA), each timed inside the
// same passes (target: at most 1.5).
//
// Counters: "ratio" = forming time / reference time (target: at most 3);
// the Scaling benchmarks report "ratio_2x" = the forming time of 2N records
// over that of N records, with the levels unchanged.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "run/communication_type.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "engine/equations/equation_contributions.hpp"
#include "engine/ordering/equation_ordering.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"
#include "engine/absorption/iterative_solver.hpp"
#include "engine/working_variables/working_variable_absorption.hpp"
#include "engine/absorption/numeric_absorption.hpp"
#include "engine/working_variables/working_variable_cross_products.hpp"
#include "model/structure_evaluation/working_matrices.hpp"
#include "store/ainv_mtx_type.hpp"

#include "absorption_state.hpp"

namespace {

using namespace miv;
using miv_bench::AbsorptionState;

constexpr i8 kFixed = 20, kSmall = 50;

struct Model {
  i8 N = 0, L = 0, NEQ = 0, NEQD = 0;
  fvector<wp> values;
  fvector<i8> eqns;
  std::vector<i8> first;
  std::vector<i8> exclusion;
  // The pass.
  AINV_MTXS links, known;
  std::vector<i8> work;
  fmatrix<i8> STRUC{std::vector<i8>(15 * 4, 0), 15, 4};
  fmatrix<i8> sdesc{std::vector<i8>(6 * 4, 0), 6, 4};
  fmatrix<i8> pdesc{std::vector<i8>(6, 0), 6, 1};
  fmatrix<i8> patterns{std::vector<i8>(5, 0), 5, 1};
  fvector<wp> ld{std::vector<wp>(4, 0.0)};
  fvector<wp> gammas{std::vector<wp>{0.5, 0.25, 2.0}};
  fvector<wp> XSMD;
  SPARSE_MTX_LLIST rows;
  fvector<i8> sizes, codes, marks;
  // The reference pattern (compressed rows of the lower triangle).
  std::vector<i8> start, cols;
  std::vector<wp> vals;
};

// A sparse symmetric matrix of order n (lower triangle by rows, diagonal
// last), shaped like an inverse relationship matrix: each row couples with up
// to two earlier rows.
void sparse_known(AINV_MTX& e, i8 n, std::mt19937_64& rng) {
  std::vector<i8> starts, columns;
  std::vector<wp> v;
  for (i8 u = 1; u <= n; ++u) {
    starts.push_back(static_cast<i8>(columns.size()));
    std::vector<i8> c;
    if (u > 2) {
      std::uniform_int_distribution<i8> d(1, u - 1);
      c.push_back(d(rng));
      c.push_back(d(rng));
      std::sort(c.begin(), c.end());
      c.erase(std::unique(c.begin(), c.end()), c.end());
    }
    for (const i8 x : c) {
      columns.push_back(x);
      v.push_back(-0.5);
    }
    columns.push_back(u);
    v.push_back(2.0);
  }
  std::vector<i8> index = starts;
  index.insert(index.end(), columns.begin(), columns.end());
  e.storage = storage_sparse;
  e.nrow = n;
  e.nnz = static_cast<i8>(columns.size());
  e.AINV = fvector<wp>(v);
  e.LAINV = fvector<i8>(index);
}

// variant 0: scaled-identity residual; 1: diagonal known-matrix residual;
// 2: sparse known matrix as G of the larger factor.
Model make_model(i8 N, i8 L, int variant) {
  Model m;
  m.N = N;
  m.L = L;
  m.NEQD = 2 + kFixed + 1;
  m.NEQ = m.NEQD + kSmall + L;
  std::mt19937_64 rng(4242);
  std::uniform_int_distribution<i8> f(0, kFixed - 1), a(0, kSmall - 1), b(0, L - 1);
  std::uniform_real_distribution<wp> u(0.0, 1.0);
  std::vector<wp> v;
  std::vector<i8> e;
  v.reserve(static_cast<std::size_t>(6 * N));
  e.reserve(static_cast<std::size_t>(6 * N));
  for (i8 i = 0; i < N; ++i) {
    m.first.push_back(static_cast<i8>(e.size()) + 1);
    const std::pair<i8, wp> row[] = {{1, 10.0 * u(rng)},
                                     {2, 1.0},
                                     {3 + f(rng), 1.0},
                                     {m.NEQD, u(rng)},
                                     {m.NEQD + 1 + a(rng), 1.0},
                                     {m.NEQD + kSmall + 1 + b(rng), 1.0}};
    for (const auto& [q, x] : row) {
      e.push_back(q);
      v.push_back(x);
    }
  }
  m.values = fvector<wp>(v);
  m.eqns = fvector<i8>(e);
  m.exclusion.assign(static_cast<std::size_t>(m.NEQ), 0);
  m.known.M.resize(2);
  m.known.AINV_IDS.assign(2, AMTXS_NO_ENTRY);
  m.known.allocated = true;
  m.known.MUSED = 2;
  // Structure 1: the residual of N records.
  m.STRUC(1, 1) = N;
  if (variant == 1) {
    std::vector<wp> w(static_cast<std::size_t>(N));
    for (auto& x : w) x = 0.5 + u(rng);
    AINV_MTX& d = m.known.entry(1);
    d.storage = storage_diagonal;
    d.nrow = N;
    d.AINV = fvector<wp>(w);
    m.STRUC(3, 1) = -1;
  }
  std::vector<i8> codes = {0, 0, 0, 2, 3};
  if (variant == 2) {
    sparse_known(m.known.entry(2), L, rng);
    m.STRUC(1, 2) = L;
    m.STRUC(3, 2) = -2;
    ERROR_HANDLER eh;
    W7KVA0(eh, std::span<i8, 6>(m.sdesc.column(2), 6), m.links, 2.0, 0.5);
    codes[4] = 10002;
  }
  m.sizes = fvector<i8>(std::vector<i8>{1, kFixed, 1, kSmall, L});
  m.codes = fvector<i8>(codes);
  m.marks = fvector<i8>(std::vector<i8>(5, 0));
  m.XSMD = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(m.NEQD * (m.NEQD + 1) / 2), 0.0));

  // Reference pattern: every pair of equations met in a record.
  std::vector<std::vector<i8>> pat(static_cast<std::size_t>(m.NEQ + 1));
  for (i8 i = 0; i < N; ++i) {
    const i8 p0 = m.first[static_cast<std::size_t>(i)];
    for (i8 p = p0; p < p0 + 6; ++p)
      for (i8 q = p0; q <= p; ++q) pat[static_cast<std::size_t>(m.eqns(p))].push_back(m.eqns(q));
  }
  m.start.push_back(0);
  for (auto& r : pat) {
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
    m.cols.insert(m.cols.end(), r.begin(), r.end());
    m.start.push_back(static_cast<i8>(m.cols.size()));
  }
  m.vals.assign(m.cols.size(), 0.0);
  return m;
}

void reset(Model& m) {
  ERROR_HANDLER eh;
  const i8 n = m.NEQ - m.NEQD;
  if (m.rows.SIZE < n) m.rows.SPMT_RESIZE_TO(eh, n);
  m.rows.LX = n;
  for (i8 r = 1; r <= n; ++r) {
    m.rows.IX(1, r) = 1;
    m.rows.IX(2, r) = -1;
    m.rows.X(r) = 0.0;
  }
  std::fill(m.XSMD.begin(), m.XSMD.end(), 0.0);
}

void form(Model& m) {
  ERROR_HANDLER eh;
  wp logdet = 0.0;
  i8 empty = 0;
  i4 flag = 0;
  fvector<wp>* none = nullptr;
  const W7KXXS_ARGS s{.design_values = m.values,
                      .design_eqns = m.eqns,
                      .structure_store = m.links,
                      .XSMD = m.XSMD,
                      .rows = m.rows,
                      .NEQD = m.NEQD,
                      .row_first = m.first,
                      .exclusion = m.exclusion,
                      .N = m.N,
                      .s = 1,
                      .NEQ = m.NEQ,
                      .m = 1,
                      .STRUC = m.STRUC,
                      .parameter_descriptors = m.pdesc,
                      .structure_table = m.sdesc,
                      .GAMMAS = m.gammas,
                      .logdet = logdet,
                      .structure_logdets = m.ld,
                      .sigma2 = 1.5,
                      .traits = 1,
                      .P = 0,
                      .unit_patterns = {},
                      .weights_id = 0,
                      .empty_rows = empty,
                      .known = m.known,
                      .fill_ddf = false,
                      .ddf = none,
                      .q = 0,
                      .pattern_table = m.patterns,
                      .work_record = m.work};
  W7KXXS(eh, s);
  const W7KXXG_ARGS g{.structure_store = m.links,
                      .XSMD = m.XSMD,
                      .rows = m.rows,
                      .NEQD = m.NEQD,
                      .NEQ = m.NEQ,
                      .T = 5,
                      .term_sizes = m.sizes,
                      .group_marks = m.marks,
                      .group = 0,
                      .GAMMAS = m.gammas,
                      .codes = m.codes,
                      .STRUC = m.STRUC,
                      .known = m.known,
                      .parameter_descriptors = m.pdesc,
                      .structure_table = m.sdesc,
                      .xfa_flag = flag,
                      .zero_diagonal_check = 0,
                      .work_record = m.work};
  W7KXXG(eh, g);
  if (eh.terminate) std::abort();
  benchmark::DoNotOptimize(m.XSMD.data());
}

void reference(Model& m) {
  std::fill(m.vals.begin(), m.vals.end(), 0.0);
  for (i8 i = 0; i < m.N; ++i) {
    const i8 p0 = m.first[static_cast<std::size_t>(i)];
    for (i8 p = p0; p < p0 + 6; ++p) {
      const i8 e = m.eqns(p);
      const wp x = m.values(p);
      const auto b = m.cols.begin() + m.start[static_cast<std::size_t>(e)];
      const auto end = m.cols.begin() + m.start[static_cast<std::size_t>(e + 1)];
      for (i8 q = p0; q <= p; ++q) {
        const auto it = std::lower_bound(b, end, m.eqns(q));
        m.vals[static_cast<std::size_t>(it - m.cols.begin())] += x * m.values(q);
      }
    }
  }
  benchmark::DoNotOptimize(m.vals.data());
}

double seconds(auto&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Forming(benchmark::State& state) {
  Model m = make_model(state.range(0), state.range(1), static_cast<int>(state.range(2)));
  reset(m);
  form(m);  // grows the cell store once, as the first pass of a fit does
  double tf = 0.0, tr = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    reset(m);
    state.ResumeTiming();
    tf += seconds([&] { form(m); });
    tr += seconds([&] { reference(m); });
  }
  state.counters["ratio"] = tf / tr;
  state.counters["form_ms"] = 1e3 * tf / static_cast<double>(state.iterations());
  state.counters["ref_ms"] = 1e3 * tr / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Forming)
    ->ArgNames({"records", "levels", "variant"})
    ->Args({100000, 5000, 0})
    ->Args({100000, 5000, 1})
    ->Args({100000, 5000, 2})
    ->Unit(benchmark::kMillisecond);

void BM_Scaling(benchmark::State& state) {
  const i8 L = state.range(0);
  Model m1 = make_model(100000, L, 0), m2 = make_model(200000, L, 0);
  reset(m1);
  form(m1);
  reset(m2);
  form(m2);
  double t1 = 0.0, t2 = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    reset(m1);
    reset(m2);
    state.ResumeTiming();
    t1 += seconds([&] { form(m1); });
    t2 += seconds([&] { form(m2); });
  }
  state.counters["ratio_2x"] = t2 / t1;
}
BENCHMARK(BM_Scaling)->ArgNames({"levels"})->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The working-variable stores of one pass over the model's records.
struct WorkingVariables {
  static constexpr i8 NWV = 4;
  std::vector<i8> record_row;             // position before each record's response
  fvector<LINKED_ROW_NODE> g, records;    // G rows by equation, Q rows by record
  fvector<LINKED_ROW_NODE> cells;         // the right-hand-side rows
  i8 lx = 0, mx = 0, free_head = 0, nwvfr = 0;
  fvector<wp> cross{std::vector<wp>(NWV * (NWV + 1) / 2, 0.0)};
  fmatrix<i8> status;
  fmatrix<wp> residuals{std::vector<wp>(1, 0.0), 1, 1};
  std::vector<wp> residual, u;
  fvector<wp> wv{std::vector<wp>(NWV, 0.0)};

  explicit WorkingVariables(const Model& m) {
    std::mt19937_64 rng(77);
    std::normal_distribution<wp> n01;
    status = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(2 * m.NEQ), 0), 2, m.NEQ);
    // G rows: one entry per random equation, in column 3 or 4.
    std::vector<LINKED_ROW_NODE> gv(static_cast<std::size_t>(m.NEQ));
    for (i8 e = m.NEQD + 1; e <= m.NEQ; ++e) gv[static_cast<std::size_t>(e - 1)] = {e <= m.NEQD + kSmall ? 3 : 4, 0, n01(rng)};
    g = fvector<LINKED_ROW_NODE>(gv);
    // Q rows: y, the scaled residual and the G parts of the record's two factors.
    std::vector<LINKED_ROW_NODE> q(static_cast<std::size_t>(4 * m.N));
    i8 next = m.N;
    for (i8 r = 1; r <= m.N; ++r) {
      const i8 p0 = m.first[static_cast<std::size_t>(r - 1)];
      record_row.push_back(p0 - 1);
      residual.push_back(n01(rng));
      const wp v[4] = {m.values(p0), residual.back() / 1.5, gv[static_cast<std::size_t>(m.eqns(p0 + 4) - 1)].value,
                       gv[static_cast<std::size_t>(m.eqns(p0 + 5) - 1)].value};
      // Cell r heads the row; its three followers are cells next + 1 ... next + 3.
      q[static_cast<std::size_t>(r - 1)] = {1, next + 1, v[0]};
      for (i8 k = 2; k <= 4; ++k) {
        const i8 cell = next + 1;
        q[static_cast<std::size_t>(cell - 1)] = {k, k < 4 ? cell + 1 : 0, v[k - 1]};
        next = cell;
      }
    }
    records = fvector<LINKED_ROW_NODE>(q);
    mx = 8 * m.NEQ;
    cells = fvector<LINKED_ROW_NODE>(std::vector<LINKED_ROW_NODE>(static_cast<std::size_t>(mx)));
    u.assign(NWV, 0.0);
  }
  void reset(const Model& m) {
    for (i8 k = 1; k <= lx; ++k) cells(k) = {};
    lx = m.NEQ;
    free_head = nwvfr = 0;
    std::fill(cross.begin(), cross.end(), 0.0);
  }
  WV_ROW_STORE store() { return {cells, lx, free_head, nwvfr, mx}; }
};

void direct_path(Model& m, WorkingVariables& w) {
  ERROR_HANDLER eh;
  const WV_ROW_STORE s = w.store();
  for (i8 r = 1; r <= m.N; ++r) {
    const i8 P = w.record_row[static_cast<std::size_t>(r - 1)] + 1;
    w.wv(1) = m.values(P), w.wv(2) = w.residual[static_cast<std::size_t>(r - 1)] / 1.5, w.wv(3) = w.wv(4) = 0.0;
    W7KWV1(eh, w.wv, m.values, m.eqns, w.g, P, WorkingVariables::NWV, w.cross, s, 1 / 1.5, w.status, &w.u);
  }
  if (eh.terminate) std::abort();
  benchmark::DoNotOptimize(w.cross.data());
}

void in_blocks(Model& m, WorkingVariables& w) {
  ERROR_HANDLER eh;
  const WV_ROW_STORE s = w.store();
  fmatrix<i8> traits;
  for (i8 b = 0; b < m.N; b += 1000) {
    const i8 n = std::min<i8>(1000, m.N - b);
    W7KWVX(eh, {.coef = m.values, .eqn = m.eqns, .RECORD_WV_ROWS = w.records, .b = b,
                .NWV = WorkingVariables::NWV, .WV_CROSS = w.cross, .rhs = s,
                .record_row = std::span<const i8>(w.record_row).subspan(static_cast<std::size_t>(b),
                                                                        static_cast<std::size_t>(n)),
                .n = n, .first = 1, .G = 1, .STRUC = m.STRUC, .structure_descriptors = m.sdesc,
                .parameter_descriptors = m.pdesc, .GAMMAS = m.gammas, .links = m.links, .sigma2 = 1.5,
                .known = m.known, .equation_status = w.status, .residuals = w.residuals, .columns = 1,
                .trait_table = traits, .work = m.work});
  }
  if (eh.terminate) std::abort();
  benchmark::DoNotOptimize(w.cross.data());
}

void BM_WorkingVariables(benchmark::State& state) {
  Model m = make_model(state.range(0), state.range(1), 0);
  WorkingVariables w(m);
  reset(m);
  form(m);
  w.reset(m);
  direct_path(m, w);  // grows the right-hand-side rows once, as the first pass does
  double tf = 0.0, t1 = 0.0, tx = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    reset(m);
    w.reset(m);
    state.ResumeTiming();
    tf += seconds([&] { form(m); });
    t1 += seconds([&] { direct_path(m, w); });
    state.PauseTiming();
    w.reset(m);
    state.ResumeTiming();
    tx += seconds([&] { in_blocks(m, w); });
  }
  state.counters["ratio_wv1"] = t1 / tf;
  state.counters["ratio_wvx"] = tx / tf;
}
BENCHMARK(BM_WorkingVariables)->ArgNames({"records", "levels"})->Args({100000, 5000})->Unit(benchmark::kMillisecond);

// One absorption call of the benchmark model (infill on, one thread).
void absorb(AbsorptionState& a, fvector<wp>& xsmd, SPARSE_MTX_LLIST& rows, i8 iteration) {
  if (!a.absorb(xsmd, rows, iteration, 1)) std::abort();
  benchmark::DoNotOptimize(a.logdet);
}

void BM_Absorption(benchmark::State& state) {
  Model m = make_model(state.range(0), state.range(1), 0);
  reset(m);
  form(m);
  AbsorptionState a(m.NEQ, m.NEQD, 1);
  {
    ERROR_HANDLER eh;
    const fmatrix<i8> struc(std::vector<i8>(15, 0), 15, 1);
    const fvector<i8> tyfact(std::vector<i8>{0, 1});
    AINV_MTXS registry;
    W7KEORB(eh, {.rows = m.rows, .EQN_ORDER = a.order, .NDENSE = m.NEQD, .NEQ = m.NEQ, .RLEVEL = a.rlevel,
                 .NFACT = 2, .TYFACT = tyfact, .STRUC = struc, .LEADING_EQNS = {}, .ISORT = 3,
                 .DESIGNATED_BLOCK = {0, 0, 0}, .registry = registry});
    if (eh.terminate) std::abort();
    for (i8 e = 1; e <= m.NEQ; ++e) a.order(1, e) = e <= m.NEQD ? 1 : 2;
    a.order(1, 1) = 0;
  }
  fvector<wp> xsmd = m.XSMD;
  SPARSE_MTX_LLIST rows = m.rows;
  absorb(a, xsmd, rows, 1);  // the first pass sets the pattern up
  double tf = 0.0, tr = 0.0, ts = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    reset(m);
    state.ResumeTiming();
    tf += seconds([&] { form(m); });
    state.PauseTiming();
    xsmd = m.XSMD;
    rows = m.rows;
    state.ResumeTiming();
    tr += seconds([&] { absorb(a, xsmd, rows, 2); });
    state.PauseTiming();
    xsmd = m.XSMD;
    rows = m.rows;
    a.starts(1) = 1;  // a full set-up
    state.ResumeTiming();
    ts += seconds([&] { absorb(a, xsmd, rows, 2); });
  }
  state.counters["reuse_vs_form"] = tr / tf;
  state.counters["reuse_vs_setup"] = tr / ts;
  state.counters["form_ms"] = 1e3 * tf / static_cast<double>(state.iterations());
  state.counters["reuse_ms"] = 1e3 * tr / static_cast<double>(state.iterations());
  state.counters["setup_ms"] = 1e3 * ts / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Absorption)->ArgNames({"records", "levels"})->Args({100000, 5000})->Unit(benchmark::kMillisecond);

void BM_WorkingVariableAbsorption(benchmark::State& state) {
  constexpr i8 nwv = 3;
  Model m = make_model(state.range(0), state.range(1), 0);
  reset(m);
  form(m);
  AbsorptionState a(m.NEQ, m.NEQD, 1);
  for (i8 k = 1; k <= m.NEQ; ++k) a.order(2, k) = k;  // the model order: the large factor first
  for (i8 e = 1; e <= m.NEQ; ++e) a.order(1, e) = e <= m.NEQD ? 1 : 2;
  a.order(1, 1) = 0;
  fvector<wp> xsmd = m.XSMD;
  SPARSE_MTX_LLIST rows = m.rows;
  absorb(a, xsmd, rows, 1);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  double ta = 0.0, tw = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    xsmd = m.XSMD;
    rows = m.rows;
    state.ResumeTiming();
    ta += seconds([&] { absorb(a, xsmd, rows, 2); });
    state.PauseTiming();
    std::vector<LINKED_ROW_NODE> cells(static_cast<std::size_t>(m.NEQ));
    for (i8 e = 1; e <= m.NEQ; ++e) cells[static_cast<std::size_t>(e - 1)] = {1 + e % nwv, 0, u(rng)};
    cells.resize(cells.size() + static_cast<std::size_t>(4 * m.NEQ));
    fvector<LINKED_ROW_NODE> nodes(cells);
    i8 lx = m.NEQ, free_head = 0, nwvfr = 0, mx = static_cast<i8>(cells.size());
    fvector<wp> A(std::vector<wp>(nwv * (nwv + 1) / 2, 1.0)), combined;
    SPARSE_MTX_LLIST inverse;
    ERROR_HANDLER eh;
    state.ResumeTiming();
    tw += seconds([&] {
      W7KWVA(eh, {.COMBINED = combined, .K_SWITCH = 0, .P = xsmd, .NP = xsmd.size(), .INVERSE = inverse,
                  .L = a.factor, .nodes = nodes, .lx = lx, .free_head = free_head, .nwvfr = nwvfr, .mx = mx,
                  .nwv = nwv, .A = A, .ndense = m.NEQD, .neq = m.NEQ, .ORDER = a.order, .C = a.fstart, .D = a.piv,
                  .unit = 0, .threads = 1, .solution_mode = 0, .no_supernodes = 1});
    });
    if (eh.terminate) std::abort();
    benchmark::DoNotOptimize(A.data());
  }
  state.counters["wva_vs_absorb"] = tw / ta;
  state.counters["absorb_ms"] = 1e3 * ta / static_cast<double>(state.iterations());
  state.counters["wva_ms"] = 1e3 * tw / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WorkingVariableAbsorption)->ArgNames({"records", "levels"})->Args({100000, 5000})->Unit(benchmark::kMillisecond);

// The pass over the model: terms mean, fixed factor, covariate (the dense
// block) and the two random factors (parameters 4 and 5), the residual
// parameter 6 the scale.
struct PassFit {
  COMMUNICATION comm;
  FIT_OPTIONS fo;
  AINV_MTXS known;
  SAVED_SIZES sizes;
  W7KITR_FIT_RECORDS r;
  std::vector<i8> aiopt = std::vector<i8>(80, 0);
  std::vector<wp> itstat = std::vector<wp>(20, 0.0);
  W7KITR_STEPS steps;
  double t_form = 0.0, t_absorb = 0.0, t_wva = 0.0;

  explicit PassFit(const Model& m) {
    r.link();
    W7KITR_ARGS& a = r.args;
    r.structures.comm = &comm;
    known.M.resize(2);
    known.AINV_IDS.assign(2, AMTXS_NO_ENTRY);
    known.allocated = true;
    a.fo = &fo;
    a.known = &known;
    a.sizes = &sizes;
    a.NEQ = m.NEQ;
    a.NEQD = m.NEQD;
    a.N = m.N;
    std::vector<wp> y, dv(m.values.begin(), m.values.end());
    std::vector<i8> position, de(m.eqns.begin(), m.eqns.end());
    for (i8 i = 1; i <= m.N; ++i) {
      y.push_back(m.values(m.first[static_cast<std::size_t>(i - 1)]));
      position.push_back(i);
    }
    dv.push_back(0.0);
    de.push_back(0);
    a.data = fvector<wp>(y);
    a.position = fvector<i8>(position);
    a.design_values = fvector<wp>(dv);
    a.design_eqns = fvector<i8>(de);
    a.row_first = fvector<i8>(m.first);
    a.NFACT = 5;
    a.RLEVEL = fvector<i8>(std::vector<i8>{1, kFixed, 1, kSmall, m.L});
    a.VCODE = fvector<i8>(std::vector<i8>{0, 0, 0, 4, 5});
    a.term_status = fvector<i8>(std::vector<i8>(5, 0));
    a.df_counts = fvector<i8>(std::vector<i8>(5, 0));
    a.term_names = {"mu", "f", "x", "a", "b"};
    a.name_index = fvector<i8>(std::vector<i8>{1, 2, 3, 4, 5});
    a.NSECT = 1;
    a.NRSECT = fmatrix<i8>(std::vector<i8>{m.N, 6, 1}, 3, 1);
    a.NSTRUC = 1;
    a.STRUC = fmatrix<i8>(std::vector<i8>(16, 0), 16, 1);
    a.STRUC(1, 1) = m.N;
    a.NGAMMA = 6;
    a.GAMMAS = fvector<wp>(std::vector<wp>{0.0, 0.0, 0.0, 0.25, 2.0, 1.0});
    a.PREVIOUS = a.GAMMAS;
    a.SCODE = fvector<i8>(std::vector<i8>(6, 0));
    a.CONSTRAINT = fvector<i8>(std::vector<i8>(6, 1));
    a.equation_list = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(2 * m.NEQ), 0), 2, m.NEQ);
    a.SOLUTIONS = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(2 * m.NEQ), 0.0));
    a.RESIDUALS = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(m.N), 0.0));
    aiopt[2 - 1] = 3;
    a.AIOPT = std::span<i8>(aiopt);
    a.ITSTAT = std::span<wp>(itstat);
    auto timed = [](double& t, void (*step)(ERROR_HANDLER&, W7KITR_PASS&)) {
      return [&t, step](ERROR_HANDLER& eh, W7KITR_PASS& p) { t += seconds([&] { step(eh, p); }); };
    };
    steps.section = timed(t_form, W7KXXS_PASS);
    steps.random_terms = timed(t_form, W7KXXG_PASS);
    steps.absorb = timed(t_absorb, W7KXXAIL);
    steps.wva = timed(t_wva, W7KWVA);
    auto none = [](ERROR_HANDLER&, W7KITR_PASS&) {};
    steps.g_scores = none;
    steps.r_scores = none;
    steps.update = none;
  }

  void pass(i8 iteration) {
    ERROR_HANDLER eh;
    r.args.ITER = iteration;
    W7KITR(eh, r.args, &steps);
    if (eh.terminate) std::abort();
    benchmark::DoNotOptimize(r.args.AI.data());
  }
};

void BM_Pass(benchmark::State& state) {
  const Model m = make_model(state.range(0), state.range(1), 0);
  PassFit f(m);
  W7KITR_AIOPT().fill(0);
  // The first passes order the equations, set the absorption up and grow the
  // working-variable lists.
  for (i8 it = 1; it <= 3; ++it) f.pass(it);
  if (f.r.args.IFAIL != 0) std::abort();
  f.t_form = f.t_absorb = f.t_wva = 0.0;
  double tp = 0.0;
  for (auto _ : state) tp += seconds([&] { f.pass(3); });
  const double parts = f.t_form + f.t_absorb + f.t_wva;
  const double k = 1e3 / static_cast<double>(state.iterations());
  state.counters["pass_vs_parts"] = tp / parts;
  state.counters["pass_ms"] = k * tp;
  state.counters["form_ms"] = k * f.t_form;
  state.counters["absorb_ms"] = k * f.t_absorb;
  state.counters["wva_ms"] = k * f.t_wva;
}
BENCHMARK(BM_Pass)->ArgNames({"records", "levels"})->Args({100000, 5000})->Unit(benchmark::kMillisecond);

// BM_IterativeSolver solves the formed equations of variant 0 iteratively
// (W7KSLV): Gauss-Seidel sweeps (method 0) or conjugate-gradient passes
// (method 4), at most 110 of them.  The reference is one symmetric product
// C x over the same dense block and linked rows, each stored off-diagonal
// value used for both of its equations: "sweep_vs_product" = the time of one
// sweep or pass over that of one product (target: at most 1.5).
void symmetric_product(const Model& m, const std::vector<wp>& x, std::vector<wp>& y) {
  std::fill(y.begin(), y.end(), 0.0);
  const wp* P = m.XSMD.data();
  for (i8 i = 2; i <= m.NEQD; ++i) {
    const wp* row = P + i * (i - 1) / 2;
    wp s = row[i - 1] * x[static_cast<std::size_t>(i - 1)];
    for (i8 j = 2; j < i; ++j) {
      s += row[j - 1] * x[static_cast<std::size_t>(j - 1)];
      y[static_cast<std::size_t>(j - 1)] += row[j - 1] * x[static_cast<std::size_t>(i - 1)];
    }
    y[static_cast<std::size_t>(i - 1)] += s;
  }
  const i8* ix = m.rows.IX.data();
  const wp* v = m.rows.X.data();
  for (i8 e = m.NEQD + 1; e <= m.NEQ; ++e) {
    const i8 h = e - m.NEQD;
    const wp xe = x[static_cast<std::size_t>(e - 1)];
    wp s = 0.0;
    for (i8 c = ix[2 * (h - 1) + 1]; c >= 1; c = ix[2 * (c - 1) + 1]) {
      const i8 j = ix[2 * (c - 1)];
      if (j == e) {
        s += v[c - 1] * xe;
        break;
      }
      s += v[c - 1] * x[static_cast<std::size_t>(j - 1)];
      y[static_cast<std::size_t>(j - 1)] += v[c - 1] * xe;
    }
    y[static_cast<std::size_t>(e - 1)] += s;
  }
  benchmark::DoNotOptimize(y.data());
}

void BM_IterativeSolver(benchmark::State& state) {
  Model m = make_model(state.range(0), state.range(1), 0);
  reset(m);
  form(m);
  const i8 method = state.range(2);
  std::vector<i8> counts(m.sizes.begin(), m.sizes.end()), table;
  for (i8 e = 1, t = 0, left = 0; e <= m.NEQ; ++e) {
    if (e >= 2 && left == 0) left = counts[static_cast<std::size_t>(t++)];
    table.insert(table.end(), {e == 1 ? 0 : t, e});
    if (e >= 2) --left;
  }
  fmatrix<i8> eq_table(table, 2, m.NEQ);
  fvector<i8> term_eqs(counts), ranks(counts), status(std::vector<i8>(counts.size(), 0));
  fvector<wp> sums(std::vector<wp>(counts.size(), 0.0));
  std::vector<wp> x(static_cast<std::size_t>(m.NEQ)), work(x.size()), y(x.size());
  double ts = 0.0, tr = 0.0;
  i8 passes = 0;
  for (auto _ : state) {
    ERROR_HANDLER eh;
    wp variance = 0.0;
    i8 mode = 110 + method, df = m.N, done = 0;
    ts += seconds([&] {
      W7KSLV(eh, {.P = m.XSMD.span(), .rows = m.rows, .ndense = m.NEQD, .neq = m.NEQ, .nterms = 5,
                  .term_equations = term_eqs, .equation_table = eq_table, .term_sums = sums, .ranks = ranks,
                  .x = x, .work = work, .residual_variance = variance, .mode = mode, .df = df, .codes = m.codes,
                  .status = status, .status_value = 0, .iterations = &done});
    });
    if (eh.terminate || done < 1) std::abort();
    passes += done;
    tr += seconds([&] {
      for (i8 k = 0; k < done; ++k) symmetric_product(m, x, y);
    });
  }
  state.counters["sweep_vs_product"] = ts / tr;
  state.counters["passes"] = static_cast<double>(passes) / static_cast<double>(state.iterations());
  state.counters["pass_us"] = 1e6 * ts / static_cast<double>(passes);
  state.counters["product_us"] = 1e6 * tr / static_cast<double>(passes);
}
BENCHMARK(BM_IterativeSolver)
    ->ArgNames({"records", "levels", "method"})
    ->Args({100000, 5000, 0})
    ->Args({100000, 5000, 4})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
