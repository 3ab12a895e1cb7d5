// Ordering of the sparse equations (W7KEORB, ISORT 3) against CHOLMOD's AMD
// on two mixed-model coefficient matrices generated from fixed seeds:
//   crossed: 73,000 records, random factors of 2,972 and 1,128 levels with
//            uneven level frequencies, a fixed factor of 60 levels in the
//            dense part; C = W'W plus a variance ratio on the random diagonals;
//   animal:  a pedigree of 95,000 animals over ten generations (parents from
//            earlier generations, some unknown), its inverse relationship
//            matrix by Henderson's rules without inbreeding times a variance
//            ratio, records on 60 % of the animals, a herd-year factor of
//            2,000 levels among the sparse equations, an intercept in the
//            dense part.
// BM_Ordering counters: both fills nnz(L) (CHOLMOD's symbolic count of each
// permutation; Mivern's taken from position NEQ down, so the dense equations
// come last) and their ratio, both ordering times (CPU seconds of the
// thread) and their ratio (target: crossed at most 8), the peak resident
// memory of the ordering above what was resident before it, and the largest
// cell array the ordering's graph needs (its most cells in use, two 8-byte
// integers each; target: the peak at most 1.5 times that).  The run fails
// when an order differs from the one this benchmark has always given (its
// hash below).  Before the ordering's storage was reworked the animal matrix
// took 411.8 s at a peak of 9.27 GB, beside AMD's 0.57 s; the aims are a
// tenth of that time and half of that peak.
//
// BM_SymbolicAbsorption: the symbolic absorption (SYMABSF) of the rows as a
// pass forms them (each sparse row from its data column), in the order of
// BM_Ordering, beside CHOLMOD's symbolic analysis (cholmod_analyze_p,
// simplicial, of the same permutation), both in CPU seconds, and their
// ratio (target 3); the cells of the absorbed pattern, their storage (24
// bytes each) and the peak resident memory of the absorption above what was
// resident before it (target: at most 1.5 times that storage); and, in
// write_only_s and its ratio to the reference, what taking that storage and
// writing each cell once costs alone (a part of the routine's work that the
// reference, which only counts, does not do; the first touch of its fresh
// pages makes it the counter that varies most between runs).
//
// Numeric factorisation on the same two matrices (the animal one with the
// herd-year levels taken as random, a variance ratio of 1 on their
// diagonals, since as fixed levels beside the intercept they leave the
// coefficient matrix singular): one call of Mivern's absorption on its saved
// pattern (refill, sparse absorption with the fill-in steps, dense part,
// solutions) against CHOLMOD's supernodal factorisation with its AMD order
// plus its solve, both at the same thread count (1, and all processors).
// Both ways of Mivern's absorption are timed in turns, the row-by-row walk
// and the supernodal one.  Counters: the three times and the ratios of the
// two absorptions' to CHOLMOD's, and the largest relative differences of
// the solutions and of the log-determinants from CHOLMOD's (the run stops
// with an error above 1e-10, or when the two count different singular
// equations).
// A third case times the hat values of the records (AIRHAT) over the cells
// of the sparse inverse that an elimination of the same equations keeps
// (the pattern of CHOLMOD's factor under AMD), beside CHOLMOD's numeric
// factorisation of them: their ratio is reported (the hat values grow with
// the records and the rows of the inverse their items walk, not with the
// factorisation, so no target is set), and the run fails when a record passes
// over more cells than the rows of its items hold.
#include <benchmark/benchmark.h>
#include <cholmod.h>

#include <omp.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/alloc/huge_pages.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "engine/ordering/equation_ordering.hpp"
#include "engine/absorption/symbolic_absorption.hpp"
#include "engine/absorption/numeric_absorption.hpp"
#include "results/solutions/hat_values.hpp"

#include "absorption_state.hpp"
#include "cholmod_system.hpp"
#include "factorisation_models.hpp"
#include "resident_memory.hpp"

namespace {

using namespace miv;
using miv_bench::AbsorptionState;
using namespace miv_bench;

struct Cholmod {
  cholmod_common c{};
  cholmod_sparse* A = nullptr;
  explicit Cholmod(const Model& m) {
    cholmod_l_start(&c);
    c.supernodal = CHOLMOD_SIMPLICIAL;
    i8 nnz = 0;
    for (const auto& r : m.rows) nnz += static_cast<i8>(r.size());
    // Lower triangle by rows = upper triangle by columns (stype 1).
    A = cholmod_l_allocate_sparse(static_cast<size_t>(m.NEQ), static_cast<size_t>(m.NEQ), static_cast<size_t>(nnz),
                                  1, 1, 1, CHOLMOD_REAL, &c);
    auto* p = static_cast<SuiteSparse_long*>(A->p);
    auto* i = static_cast<SuiteSparse_long*>(A->i);
    auto* x = static_cast<double*>(A->x);
    SuiteSparse_long k = 0;
    for (i8 e = 1; e <= m.NEQ; ++e) {
      p[e - 1] = k;
      for (const auto& [col, v] : m.rows[static_cast<std::size_t>(e)]) {
        i[k] = col - 1;
        x[k++] = v;
      }
    }
    p[m.NEQ] = k;
  }
  ~Cholmod() {
    cholmod_l_free_sparse(&A, &c);
    cholmod_l_finish(&c);
  }
  // nnz(L) of the given elimination order (0-based equations, first eliminated first).
  double fill(std::vector<SuiteSparse_long>& perm, double* seconds = nullptr) {
    const auto t0 = std::chrono::steady_clock::now();
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_GIVEN;
    c.postorder = 0;
    cholmod_factor* L = cholmod_l_analyze_p(A, perm.data(), nullptr, 0, &c);
    if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double lnz = c.lnz;
    cholmod_l_free_factor(&L, &c);
    return lnz;
  }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// CPU seconds of the calling thread: the ordering, the symbolic absorption
// and their references run on one thread, and on a busy machine their CPU
// time is the steadier figure.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The hash of the order each matrix has always been given (FNV-1a of the
// equations at positions 1 ... NEQ).
constexpr std::array<std::uint32_t, 2> kOrderHash = {490609280u, 1156182356u};

std::uint32_t order_hash(const fmatrix<i8>& order, i8 NEQ) {
  std::uint32_t hash = 2166136261u;
  for (i8 k = 1; k <= NEQ; ++k) hash = (hash ^ static_cast<std::uint32_t>(order(2, k))) * 16777619u;
  return hash;
}

void BM_Ordering(benchmark::State& state) {
  const Model m = state.range(0) == 0 ? crossed() : animal();
  const SPARSE_MTX_LLIST a = linked_rows(m);
  Cholmod ch(m);
  const fvector<i8> rlevel(std::vector<i8>{m.NEQ - 1}), tyfact(std::vector<i8>{0});
  const fmatrix<i8> struc(std::vector<i8>(15, 0), 15, 1);
  AINV_MTXS registry;
  fmatrix<i8> order(std::vector<i8>(static_cast<std::size_t>(2 * m.NEQ), 0), 2, m.NEQ);
  std::vector<SuiteSparse_long> amd(static_cast<std::size_t>(m.NEQ));
  double t_miv = 0.0, t_amd = 0.0, peak = 0.0;
  i8 cells = 0;
  for (auto _ : state) {
    ERROR_HANDLER eh;
    const double resident = start_peak_measure();
    double t0 = thread_cpu_seconds();
    W7KEORB(eh, {.rows = a,
                 .EQN_ORDER = order,
                 .NDENSE = m.NDENSE,
                 .NEQ = m.NEQ,
                 .RLEVEL = rlevel,
                 .NFACT = 1,
                 .TYFACT = tyfact,
                 .STRUC = struc,
                 .LEADING_EQNS = {},
                 .ISORT = 3,
                 .DESIGNATED_BLOCK = {0, 0, 0},
                 .registry = registry,
                 .graph_cells = &cells});
    t_miv += thread_cpu_seconds() - t0;
    peak = std::max(peak, peak_since(resident));
    if (eh.terminate) {
      state.SkipWithError("W7KEORB failed");
      return;
    }
    t0 = thread_cpu_seconds();
    cholmod_l_amd(ch.A, nullptr, 0, amd.data(), &ch.c);
    t_amd += thread_cpu_seconds() - t0;
  }
  if (order_hash(order, m.NEQ) != kOrderHash[static_cast<std::size_t>(state.range(0))]) {
    state.SkipWithError("the order differs from the one this benchmark has always given");
    return;
  }
  std::vector<SuiteSparse_long> mine(static_cast<std::size_t>(m.NEQ));
  for (i8 k = 0; k < m.NEQ; ++k) mine[static_cast<std::size_t>(k)] = order(2, m.NEQ - k) - 1;
  const double f_miv = ch.fill(mine), f_amd = ch.fill(amd);
  const auto n = static_cast<double>(state.iterations());
  state.counters["NEQ"] = static_cast<double>(m.NEQ);
  state.counters["fill_mivern"] = f_miv;
  state.counters["fill_amd"] = f_amd;
  state.counters["fill_ratio"] = f_miv / f_amd;
  state.counters["order_s_mivern"] = t_miv / n;
  state.counters["order_s_amd"] = t_amd / n;
  state.counters["order_time_ratio"] = t_miv / t_amd;
  state.counters["order_peak_MB"] = peak / 1e6;
  state.counters["graph_cells_MB"] = static_cast<double>(cells) * 16.0 / 1e6;
  state.counters["peak_to_cells"] = peak / (static_cast<double>(cells) * 16.0);
}
BENCHMARK(BM_Ordering)->ArgName("animal")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SymbolicAbsorption(benchmark::State& state) {
  const Model formed = state.range(0) == 0 ? crossed() : animal();
  const Model m = with_data_columns(formed);
  AbsorptionState st(m.NEQ, m.NDENSE, 0);
  if (!order_as_the_ordering_benchmark(formed, st)) {
    state.SkipWithError("W7KEORB failed");
    return;
  }
  const SPARSE_MTX_LLIST source = linked_rows(m);
  Cholmod ch(m);
  std::vector<SuiteSparse_long> perm(static_cast<std::size_t>(m.NEQ));
  for (i8 k = 0; k < m.NEQ; ++k) perm[static_cast<std::size_t>(k)] = st.order(2, m.NEQ - k) - 1;
  fvector<i8> starts(std::vector<i8>(static_cast<std::size_t>(m.NEQ + 1), 1));
  fvector<wp> pivots(std::vector<wp>(static_cast<std::size_t>(m.NEQ), 0.0));
  double t_miv = 0.0, t_chol = 0.0, peak = 0.0;
  i8 cells = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SPARSE_MTX_LLIST rows = source;
    SPARSE_MTX_LLIST absorb;
    state.ResumeTiming();
    ERROR_HANDLER eh;
    const double resident = start_peak_measure();
    double t0 = thread_cpu_seconds();
    SYMABSF(eh, rows, absorb, m.NDENSE, m.NEQ, starts, pivots, 1e-8, st.order);
    t_miv += thread_cpu_seconds() - t0;
    peak = std::max(peak, peak_since(resident));
    if (eh.terminate) {
      state.SkipWithError("SYMABSF failed");
      return;
    }
    cells = absorb.LX;
    t0 = thread_cpu_seconds();
    ch.fill(perm);
    t_chol += thread_cpu_seconds() - t0;
  }
  // What the absorbed pattern's storage alone costs: taken as the routine
  // takes it (its cells and the one after them, each array's last huge page
  // whole) and every cell written once (the part of the routine's time that
  // the reference, which only counts, has no counterpart for).
  double t_write = 0.0;
  {
    const double t0 = thread_cpu_seconds();
    std::vector<i8> ix;
    std::vector<wp> x;
    if (!try_allocate_on_huge_pages(ix, 2 * (cells + 1), true) || !try_allocate_on_huge_pages(x, cells + 1, true)) {
      state.SkipWithError("the storage of the absorbed pattern was refused");
      return;
    }
    for (std::size_t c = 0; c < x.size(); ++c) {
      ix[2 * c] = ix[2 * c + 1] = static_cast<i8>(c);
      x[c] = 0.5;
    }
    benchmark::DoNotOptimize(ix.data());
    benchmark::DoNotOptimize(x.data());
    t_write = thread_cpu_seconds() - t0;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["NEQ"] = static_cast<double>(m.NEQ);
  state.counters["write_only_s"] = t_write;
  state.counters["write_only_ratio"] = t_write / (t_chol / n);
  state.counters["symbolic_s_mivern"] = t_miv / n;
  state.counters["symbolic_s_cholmod"] = t_chol / n;
  state.counters["symbolic_time_ratio"] = t_miv / t_chol;
  state.counters["absorbed_cells"] = static_cast<double>(cells);
  state.counters["absorbed_MB"] = static_cast<double>(cells) * 24.0 / 1e6;
  state.counters["symbolic_peak_MB"] = peak / 1e6;
  state.counters["peak_to_absorbed"] = peak / (static_cast<double>(cells) * 24.0);
}
BENCHMARK(BM_SymbolicAbsorption)->ArgName("animal")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);


void BM_Factorisation(benchmark::State& state) {
  const Model formed = state.range(0) == 0 ? crossed() : animal(1.0);
  const Model m = with_data_columns(formed);
  const int threads = state.range(1) == 0 ? 1 : std::min(omp_get_num_procs(), omp_get_thread_limit());
  omp_set_num_threads(threads);
  const SPARSE_MTX_LLIST source = linked_rows(m);
  const fvector<wp> xsmd0 = dense_part(m);
  AbsorptionState a(m.NEQ, m.NDENSE, 0);
  if (!order_as_the_ordering_benchmark(formed, a)) {
    state.SkipWithError("W7KEORB failed");
    return;
  }
  // The first call builds the pattern; the timed ones refill it from the
  // equations as formed, in turns: the row-by-row walk (state a) and the
  // supernodes (state b, its partition made on its first timed call).
  AbsorptionState b(m.NEQ, m.NDENSE, 0);
  SUPERNODE_PARTITION partition;
  b.supernodes = &partition;
  b.order = a.order;
  SPARSE_MTX_LLIST rows = source;
  fvector<wp> xsmd = xsmd0;
  if (!a.absorb(xsmd, rows, 1, threads)) {
    state.SkipWithError("the first absorption failed");
    return;
  }
  rows = source;
  xsmd = xsmd0;
  if (!b.absorb(xsmd, rows, 1, threads)) {
    state.SkipWithError("the first absorption failed");
    return;
  }
  CholmodSystem ch(m);
  cholmod_dense* x = nullptr;
  double t_miv = 0.0, t_super = 0.0, t_chol = 0.0;
  for (auto _ : state) {
    for (AbsorptionState* s : {&a, &b}) {
      state.PauseTiming();
      rows = source;  // the equations as a pass forms them
      xsmd = xsmd0;
      state.ResumeTiming();
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = s->absorb(xsmd, rows, 2, threads);
      (s == &a ? t_miv : t_super) += seconds_since(t0);
      if (!ok) {
        state.SkipWithError("the absorption failed");
        return;
      }
    }
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok_c = ch.solve(&x);
    t_chol += seconds_since(t0);
    if (!ok_c) {
      state.SkipWithError("CHOLMOD failed");
      return;
    }
  }
  const auto* xc = static_cast<const double*>(x->x);
  const double ld_c = ch.logdet();
  const auto differences = [&](const AbsorptionState& r) {
    double xmax = 0.0, dmax = 0.0;
    for (i8 e = 2; e <= m.NEQ; ++e) {
      xmax = std::max(xmax, std::abs(xc[e - 2]));
      dmax = std::max(dmax, std::abs(r.sol(e) - xc[e - 2]));
    }
    return std::pair<double, double>{dmax / xmax, std::abs(r.logdet - ld_c) / std::abs(ld_c)};
  };
  const auto [sol_diff, logdet_diff] = differences(a);
  const auto [sol_diff_b, logdet_diff_b] = differences(b);
  cholmod_l_free_dense(&x, &ch.c);
  const auto n = static_cast<double>(state.iterations());
  state.counters["NEQ"] = static_cast<double>(m.NEQ);
  state.counters["threads"] = threads;
  state.counters["singular_mivern"] = static_cast<double>(a.nsing);
  state.counters["factor_s_mivern"] = t_miv / n;
  state.counters["factor_s_supernodal"] = t_super / n;
  state.counters["factor_s_cholmod"] = t_chol / n;
  state.counters["time_ratio"] = t_miv / t_chol;
  state.counters["supernodal_ratio"] = t_super / t_chol;
  state.counters["supernodes"] = static_cast<double>(partition.supernodes());
  state.counters["solution_rel_diff"] = std::max(sol_diff, sol_diff_b);
  state.counters["logdet_rel_diff"] = std::max(logdet_diff, logdet_diff_b);
  if (!(std::max(sol_diff, sol_diff_b) <= 1e-10) || !(std::max(logdet_diff, logdet_diff_b) <= 1e-10) ||
      a.nsing != b.nsing) {
    const std::string what = "solutions or log-determinants differ: " + std::to_string(sol_diff) + " " +
                             std::to_string(logdet_diff) + " " + std::to_string(sol_diff_b) + " " +
                             std::to_string(logdet_diff_b) + " (" + std::to_string(a.logdet) + " against " +
                             std::to_string(ld_c) + ", " + std::to_string(a.nsing) + " and " +
                             std::to_string(b.nsing) + " singular)";
    state.SkipWithError(what.c_str());
  }
}
BENCHMARK(BM_Factorisation)
    ->ArgNames({"animal", "all_threads"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
void BM_HatValues(benchmark::State& state) {
  const Model m = state.range(0) == 0 ? crossed() : animal();
  Cholmod ch(m);
  ch.c.nmethods = 1;
  ch.c.method[0].ordering = CHOLMOD_AMD;
  ch.c.supernodal = CHOLMOD_SUPERNODAL;
  cholmod_factor* L = cholmod_l_analyze(ch.A, &ch.c);
  auto t0 = std::chrono::steady_clock::now();
  cholmod_l_factorize(ch.A, L, &ch.c);
  const double t_factor = seconds_since(t0);
  // Its pattern, read through the simplicial form.
  if (ch.c.status == CHOLMOD_OK) cholmod_l_change_factor(CHOLMOD_REAL, 1, 0, 1, 1, L, &ch.c);
  if (ch.c.status < CHOLMOD_OK || L->is_super) {
    cholmod_l_free_factor(&L, &ch.c);
    state.SkipWithError("CHOLMOD factorisation failed");
    return;
  }
  // The kept cells in the equations' own numbering: row a holds the columns
  // b <= a of the pairs that the factor joins.
  const auto* perm = static_cast<const SuiteSparse_long*>(L->Perm);
  const auto* lp = static_cast<const SuiteSparse_long*>(L->p);
  const auto* li = static_cast<const SuiteSparse_long*>(L->i);
  const auto* lnz = static_cast<const SuiteSparse_long*>(L->nz);
  std::vector<std::vector<i8>> kept(static_cast<std::size_t>(m.NEQ + 1));
  for (SuiteSparse_long j = 0; j < static_cast<SuiteSparse_long>(L->n); ++j)
    for (SuiteSparse_long k = lp[j]; k < lp[j] + lnz[j]; ++k) {
      i8 a = perm[li[k]] + 1, b = perm[j] + 1;
      if (a < b) std::swap(a, b);
      if (a > m.NDENSE) kept[static_cast<std::size_t>(a)].push_back(b);
    }
  cholmod_l_free_factor(&L, &ch.c);
  std::vector<i8> columns, LC(static_cast<std::size_t>(m.NEQ), 0), row_length(static_cast<std::size_t>(m.NEQ + 1), 0);
  for (i8 a = m.NDENSE + 1; a <= m.NEQ; ++a) {
    auto& r = kept[static_cast<std::size_t>(a)];
    std::sort(r.begin(), r.end(), std::greater<>());  // columns ascending as the position falls
    columns.insert(columns.end(), r.begin(), r.end());
    LC[static_cast<std::size_t>(a - 1)] = static_cast<i8>(columns.size());
    row_length[static_cast<std::size_t>(a)] = static_cast<i8>(r.size());
  }
  const std::vector<wp> cells(columns.size(), 1e-3);
  const std::vector<wp> dense(static_cast<std::size_t>(m.NDENSE * (m.NDENSE + 1) / 2), 1e-3);
  std::vector<wp> X;
  std::vector<i8> Q, starts;
  for (const auto& rec : m.records) {
    starts.push_back(static_cast<i8>(X.size()) + 1);
    for (const auto& [e, v] : rec) {
      Q.push_back(e);
      X.push_back(v);
    }
  }
  const std::vector<wp> w(static_cast<std::size_t>(m.NEQ), 1.0);
  const i8 n = static_cast<i8>(starts.size());
  fmatrix<wp> resid(std::vector<wp>(static_cast<std::size_t>(n), 0.0), n, 1);
  std::vector<wp> h(static_cast<std::size_t>(n));
  std::vector<i8> stepped;
  double t_hat = 0.0;
  for (auto _ : state) {
    ERROR_HANDLER eh;
    t0 = std::chrono::steady_clock::now();
    AIRHAT(eh, {.n = n, .X = X, .Q = Q, .starts = starts, .neqd = m.NDENSE, .w = w, .resid = &resid, .h = h,
                .s = 1.0, .dense = dense, .columns = columns, .cells = cells, .LC = LC, .stepped = &stepped});
    t_hat += seconds_since(t0);
    if (eh.terminate) {
      state.SkipWithError("AIRHAT failed");
      return;
    }
  }
  // No record passes over more cells than the rows its sparse items walk hold.
  double passed = 0.0;
  for (i8 i = 0; i < n; ++i) {
    i8 bound = 0;
    for (const auto& [e, v] : m.records[static_cast<std::size_t>(i)])
      if (e > m.NDENSE) bound += row_length[static_cast<std::size_t>(e)];
    if (stepped[static_cast<std::size_t>(i)] > bound) {
      state.SkipWithError("a record passed over more cells than its rows hold");
      return;
    }
    passed += static_cast<double>(stepped[static_cast<std::size_t>(i)]);
  }
  const double t = t_hat / static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(n);
  state.counters["kept_cells"] = static_cast<double>(columns.size());
  state.counters["cells_passed_per_record"] = passed / static_cast<double>(n);
  state.counters["hat_s"] = t;
  state.counters["factorise_s_cholmod"] = t_factor;
  state.counters["hat_to_factorise"] = t / t_factor;
}
BENCHMARK(BM_HatValues)->ArgName("animal")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
