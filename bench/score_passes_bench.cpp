// The score passes of one iteration beside one numeric factorisation of the
// same equations, on the two matrices of the factorisation benchmark:
//   crossed:  two random factors as scaled identities (G scores) and the
//             records in one identity residual section, or (arg sections = 2)
//             in two sections with their own variances (R scores);
//   animal:   the herd-year levels as a scaled identity and the animals with
//             the inverse relationship matrix of the pedigree as a known
//             matrix (G scores), the records in one identity section.
// The inverse coefficient matrix is stored on the pattern of the factor that
// the absorption leaves (its values need not be an inverse for timing): the
// dense block, and every sparse equation's row over the columns the factor
// joins it to, in the equations' own numbering, diagonal first and the
// response column last.  The factorisation is one call of the absorption on
// its saved pattern (refill, sparse and dense absorption, solutions), at one
// thread like the score passes.
// Counters: the three times, g_ratio and r_ratio against the factorisation
// and both_ratio (target: at most 0.25).
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/containers/sparse_mtx_llist_type.hpp"
#include "engine/scores/g_scores.hpp"
#include "engine/scores/r_scores.hpp"
#include "model/structure_evaluation/working_matrices.hpp"
#include "store/ainv_mtx_type.hpp"

#include "absorption_state.hpp"
#include "factorisation_models.hpp"

namespace {

using namespace miv;
using namespace miv_bench;

inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The inverse on the factor's pattern (see the top of this file).
struct Inverse {
  fvector<wp> dense, diagonal;
  SPARSE_MTX_LLIST sparse;
  fvector<i8> pointers;
  Inverse(const AbsorptionState& a, i8 NEQ, i8 NDENSE) {
    std::vector<std::vector<i8>> rows(z(NEQ + 1));
    for (i8 K = NDENSE + 1; K <= NEQ; ++K) {
      const i8 r = a.order(2, K);
      rows[z(r)].push_back(r);
      rows[z(r)].push_back(1);
      // Row K of the factor: its head cell, then its columns (positions)
      // ascending down to its diagonal.
      for (i8 c = a.fstart(K); c >= 1; --c) {
        const i8 q = a.factor.IX(1, c);
        if (q == K) break;
        if (q < 2 || q > K) continue;
        const i8 e = a.order(2, q);
        rows[z(std::max(r, e))].push_back(std::min(r, e));
      }
    }
    std::vector<i8> ix, ptr = {0};
    std::vector<wp> x;
    for (i8 e = NDENSE + 1; e <= NEQ; ++e) {
      auto& row = rows[z(e)];
      if (row.empty()) row = {e, 1};
      std::sort(row.begin(), row.end(), std::greater<>());
      row.erase(std::unique(row.begin(), row.end()), row.end());
      for (const i8 q : row) {
        ix.insert(ix.end(), {q, 0});
        x.push_back(q == e ? 1.0 : 1e-3);
      }
      ptr.push_back(static_cast<i8>(x.size()));
    }
    sparse.STORAGE_KIND = sm_compressed;
    sparse.IX = fmatrix<i8>(ix, 2, static_cast<i8>(x.size()));
    sparse.X = fvector<wp>(x);
    sparse.LX = sparse.SIZE = static_cast<i8>(x.size());
    pointers = fvector<i8>(ptr, NDENSE);
    dense = fvector<wp>(std::vector<wp>(z(NDENSE * (NDENSE + 1) / 2), 1e-3));
    diagonal = fvector<wp>(std::vector<wp>(z(NEQ), 1e-3));
  }
};

i8 store_values(AINV_MTXS& store, const std::vector<wp>& values) {
  ERROR_HANDLER eh;
  WORKING_MATRIX_PLACE p;
  const WORKING_MATRIX_TUPLE t[] = {{static_cast<i8>(values.size()), "B", &p}};
  ADD_WORKING_MATRIX_BLOCK(eh, store, t);
  const auto v = WORKING_MATRIX_VALUES(store, p.id, static_cast<i8>(values.size()));
  std::copy(values.begin(), values.end(), v.begin());
  return p.id;
}

// The known matrix A^-1 (lower triangle by rows, columns ascending) as
// entry 1 of the store.
void known_relationship(AINV_MTXS& known, std::vector<std::vector<std::pair<i8, wp>>>& ainv) {
  known.M.resize(1);
  known.AINV_IDS.assign(1, AMTXS_NO_ENTRY);
  known.allocated = true;
  known.MUSED = 1;
  AINV_MTX& k = known.M[0];
  k.storage = storage_sparse;
  k.nrow = static_cast<i8>(ainv.size()) - 1;
  std::vector<i8> starts, cols;
  std::vector<wp> vals;
  for (i8 i = 1; i <= k.nrow; ++i) {
    auto& r = ainv[z(i)];
    std::sort(r.begin(), r.end());
    starts.push_back(static_cast<i8>(cols.size()));
    for (const auto& [j, v] : r) {
      if (!cols.empty() && static_cast<i8>(cols.size()) > starts.back() && cols.back() == j) {
        vals.back() += v;
      } else {
        cols.push_back(j);
        vals.push_back(v);
      }
    }
  }
  starts.insert(starts.end(), cols.begin(), cols.end());
  k.LAINV = fvector<i8>(starts);
  k.AINV = fvector<wp>(vals);
}

void BM_ScorePasses(benchmark::State& state) {
  const bool animal_case = state.range(0) == 1;
  const i8 nsect = state.range(1) == 2 ? 2 : 1;
  std::vector<std::vector<std::pair<i8, wp>>> ainv;
  const Model formed = animal_case ? animal(1.0, &ainv) : crossed();
  const Model m = with_data_columns(formed);
  omp_set_num_threads(1);
  const SPARSE_MTX_LLIST source = linked_rows(m);
  const fvector<wp> xsmd0 = dense_part(m);
  AbsorptionState a(m.NEQ, m.NDENSE, 0);
  if (!order_as_the_ordering_benchmark(formed, a)) {
    state.SkipWithError("W7KEORB failed");
    return;
  }
  SPARSE_MTX_LLIST rows = source;
  fvector<wp> xsmd = xsmd0;
  if (!a.absorb(xsmd, rows, 1, 1)) {
    state.SkipWithError("the first absorption failed");
    return;
  }
  const Inverse inv(a, m.NEQ, m.NDENSE);
  const INVERSE_BLOCKS blocks{inv.dense, m.NDENSE, inv.sparse, inv.pointers};

  // Terms, parameters and structures.  Parameters: 1, 2 the random terms,
  // then one residual variance per section.
  const i8 NGAMMA = 2 + nsect;
  fvector<i8> rlevel, tyfact;
  const i8 NS = (animal_case ? 1 : 0) + nsect;
  fmatrix<i8> STRUC(std::vector<i8>(z(15 * NS), 0), 15, NS), srec(std::vector<i8>(z(6 * NS), 0), 6, NS),
      prec(std::vector<i8>(z(6 * NGAMMA), 0), 6, NGAMMA), PMAP(std::vector<i8>(z(2 * NGAMMA), 0), 2, NGAMMA);
  for (i8 g = 1; g <= NGAMMA; ++g) PMAP(1, g) = PMAP(2, g) = g;
  AINV_MTXS structures, known;
  std::vector<wp> gammas = {0.8, 0.5};
  if (animal_case) {
    rlevel = fvector<i8>(std::vector<i8>{1, 2000, 95000});
    tyfact = fvector<i8>(std::vector<i8>{0, 1, 10001});
    STRUC(1, 1) = 95000, STRUC(2, 1) = 1, STRUC(3, 1) = -1, STRUC(4, 1) = 2, STRUC(15, 1) = 1;
    srec(6, 1) = store_values(structures, {1.0 / gammas[1]});
    known_relationship(known, ainv);
  } else {
    rlevel = fvector<i8>(std::vector<i8>{60, 2972, 1128});
    tyfact = fvector<i8>(std::vector<i8>{0, 1, 2});
  }
  const i8 nrec = static_cast<i8>(m.records.size());
  fmatrix<i8> NRSECT(std::vector<i8>(z(3 * nsect), 0), 3, nsect);
  for (i8 s = 1; s <= nsect; ++s) {
    const i8 count = nsect == 1 ? nrec : (s == 1 ? nrec / 2 : nrec - nrec / 2);
    const i8 P = NS - nsect + s;
    NRSECT(1, s) = count, NRSECT(2, s) = 2 + s, NRSECT(3, s) = P;
    STRUC(1, P) = count, STRUC(15, P) = 1;
    gammas.push_back(s == 1 ? 1.5 : 0.7);
  }
  const fvector<wp> GAMMAS(gammas), logdet(std::vector<wp>(z(NGAMMA), 0.0));
  const fvector<i8> groups(std::vector<i8>(3, 0)), codes(std::vector<i8>(z(NGAMMA), 1)), no_patterns;
  const fmatrix<i8> status(std::vector<i8>(z(2 * m.NEQ), 0), 2, m.NEQ);
  std::vector<wp> coef;
  std::vector<i8> eqn, starts;
  for (const auto& rec : m.records) {
    starts.push_back(static_cast<i8>(coef.size()));
    for (const auto& [e, v] : rec) {
      eqn.push_back(e);
      coef.push_back(v);
    }
  }
  const fvector<wp> design_coef(coef);
  const fvector<i8> design_eqn(eqn), record_row(starts);
  const DESIGN_ROWS design{design_coef, design_eqn, record_row};
  const SCORE_STRUCTURES st{STRUC, srec, prec, structures, known};
  fvector<wp> scores;
  fvector<wp> eqn_score_terms = inv.diagonal;  // only XFA terms with zero specific variances rewrite it

  double t_factor = 0.0, t_g = 0.0, t_r = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    rows = source;
    xsmd = xsmd0;
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = a.absorb(xsmd, rows, 2, 1);
    t_factor += seconds_since(t0);
    ERROR_HANDLER eh;
    t0 = std::chrono::steady_clock::now();
    W7KSCG(eh, {.PARAMETER_MAP = PMAP, .SCORES = scores, .NFACT = 3, .RLEVEL = rlevel, .TERM_GROUP = groups,
                .CURRENT_GROUP = 0, .GAMMAS = GAMMAS, .TYFACT = tyfact, .EQN_SCORE_TERMS = eqn_score_terms,
                .NEQ = m.NEQ, .structures = st, .inverse = blocks, .LOGDET_DERIVATIVES = logdet, .NGAMMA = NGAMMA,
                .NPAR = NGAMMA});
    t_g += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    if (!eh.terminate) {
      W7KSCR(eh, {.design = design, .inverse = blocks, .NSECT = nsect, .NRSECT = NRSECT, .PARAMETER_MAP = PMAP,
                  .structures = st, .equation_status = status, .NEQ = m.NEQ, .NSPAT = 1,
                  .LOGDET_DERIVATIVES = logdet, .SCORES = scores, .GAMMAS = GAMMAS, .CONSTRAINT_CODES = codes,
                  .NTRT = 1, .NECODE = 0, .UNIT_PATTERN = no_patterns, .WEIGHTS_ID = 0, .DF_OFFSET = 0.0,
                  .RECORD_ADJUSTMENT = 0, .DF_FACTOR = 0.0, .NGAMMA = NGAMMA, .NPAR = NGAMMA});
    }
    t_r += seconds_since(t0);
    if (!ok || eh.terminate) {
      const std::string what = ok ? "the scores failed: " + (eh.n_messages > 0 ? eh.message(1).message : std::string())
                                  : "the absorption failed";
      state.SkipWithError(what.c_str());
      return;
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["NEQ"] = static_cast<double>(m.NEQ);
  state.counters["records"] = static_cast<double>(nrec);
  state.counters["inverse_cells"] = static_cast<double>(inv.sparse.LX);
  state.counters["factor_s"] = t_factor / n;
  state.counters["g_scores_s"] = t_g / n;
  state.counters["r_scores_s"] = t_r / n;
  state.counters["g_ratio"] = t_g / t_factor;
  state.counters["r_ratio"] = t_r / t_factor;
  state.counters["both_ratio"] = (t_g + t_r) / t_factor;
}
BENCHMARK(BM_ScorePasses)
    ->ArgNames({"animal", "sections"})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
