// The fitting driver's binding of one pass: the fit's options, statistics,
// parameters and stores handed to the iteration, its results read back.
// The fit driver's binding of one pass: W7KITR, W7KITR_WALD_PASS, W7KITR_WALD_PASSES
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/available_memory.hpp"
#include "core/base/processor_load.hpp"
#include "engine/absorption/supernodal_absorption.hpp"
#include "engine/fit/fit_state.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/absorption/deferred_absorption.hpp"

namespace miv {

namespace {

// The equations of the fit with its options, statistics, sizes and stores
// bound for a pass; null (with the error recorded) when the fit has none.
W7KITR_ARGS* bind_pass(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  if (f.EQUATIONS == nullptr) {
    MIV_ROUTINE(eh, "W7KITR");
    EHT_ADD_MESSAGE(eh, {.message = "the equations of the fit are not described (W7KITR)",
                         .ecode = ehc_not_implemented,
                         .terminate = true});
    return nullptr;
  }
  W7KITR_ARGS& a = *f.EQUATIONS;
  a.fo = &st.cx.fo;
  a.prediction_rows = &st.prediction_rows;
  a.known = &st.cx.known;
  a.timers = &st.cx.timers;
  a.sizes = &st.sizes;
  a.AIOPT = std::span<i8>(f.AIOPT.w.data(), f.AIOPT.w.size());
  a.ITSTAT = std::span<wp>(f.ITERATION_WORK.data(), f.ITERATION_WORK.size());
  a.ITER = f.ITER;
  a.step = f.STEP_SIZE;
  a.NGAMMA = f.NGAMMA;
  a.NSECT = f.NSECT;
  a.NRSECT = f.NRSECT;
  a.NSTRUC = f.NSTRUC;
  a.NFACT = f.NFACT;
  a.NEQ = f.NEQR;
  a.NEQD = f.NEQD;
  a.NSPAT = f.NSPAT;
  a.NTRT = f.NTRT;
  a.fileroot = f.FILE_ROOT;
  a.open_position = f.OPEN_MODE;
  // The derivative stack of the algebraic denominator degrees of freedom:
  // the final pass forms it when AIOPT(42) asks, the Wald tests use it.
  a.DOTD = &f.REPORT.DOTD;
  // The solution table of the outlier statistics (solutions, G-inverse
  // solutions, outlier variance terms) when the fit asked for them.
  a.outlier_table = f.WORKING_SOLUTIONS.rows() >= f.NEQR && f.WORKING_SOLUTIONS.columns() >= 3
                        ? &f.WORKING_SOLUTIONS
                        : nullptr;
  // The residual table of the outlier statistics (residual, R-inverse
  // residual, projection diagonal per data value) when the fit asked for
  // them: its size is what lets the pass run the residual step, which
  // covers one trait.
  if (f.AIOPT(50) > 1 && f.NTRT == 1 && a.N >= 1) {
    if (a.ARG65.size() != 3 * a.N) a.ARG65 = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(3 * a.N), 0.0));
  } else if (a.ARG65.size() > 0) {
    a.ARG65 = fvector<wp>();
  }
  // The Wald term table: while its first entry is -113 the absorption forms
  // it (the degrees of freedom each dense term keeps as the terms after it
  // are absorbed); once formed it is kept for the Wald tests after the loop.
  if (a.absorption != nullptr && st.wald_terms[0] == -113) {
    fmatrix<i8>& t = a.absorption->term_ranks;
    if (!(t.allocated() && t.rows() >= 2 && t(1, 1) != -113)) t = fmatrix<i8>(std::vector<i8>{-113, 0}, 2, 1);
  }
  return &a;
}

// The parameters, their values before the last update, their codes and
// the structure table travel through the pass and come back.
// So do the predicted values and their variances (PV(1) holding the
// request mark asks the pass to absorb the prediction rows into them).
void trade(W7KITR_ARGS& a, AIWORK_FIT& f) {
  std::swap(a.GAMMAS, f.GAMMAS);
  std::swap(a.PREVIOUS, f.GAMMAS_WORK);
  std::swap(a.CONSTRAINT, f.CONSTRAINT_CODES);
  std::swap(a.STRUC, f.STRUC);
  std::swap(a.prediction_work, f.PV);
  std::swap(a.prediction_values, f.VPV);
}

template <class V>
void copy_values(V& to, const V& from) {
  std::copy(from.data(), from.data() + std::min(from.size(), to.size()), to.data());
}

}  // namespace

void W7KITR(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  W7KITR_ARGS* bound = bind_pass(eh, st);
  if (bound == nullptr) return;
  W7KITR_ARGS& a = *bound;
  trade(a, f);
  W7KITR(eh, a, st.seam != nullptr ? st.seam->iteration_steps : nullptr);
  trade(a, f);
  f.NEQD = a.NEQD;
  f.NECODE = a.NECODE;
  f.LOGL = a.LOGL;
  f.SIGMA2 = a.SIGMA2;
  f.DF = a.DF;
  f.STEP_SIZE = a.step;
  f.IFAULT = a.IFAIL;
  f.SINGULAR_PARAMETERS = a.UPDATE_RESULT;
  // The parameters the update of this pass estimated: the parameter count
  // of the information criteria.
  if (a.update != nullptr) f.NPARAM_ESTIMATED = a.update->ESTIMATED_COUNT;
  if (a.SOLUTIONS.allocated() && f.SOLUTIONS.allocated()) {
    for (i8 e = 1; e <= std::min(f.SOLUTIONS.size(), a.SOLUTIONS.size()); ++e) f.SOLUTIONS(e) = a.SOLUTIONS(e);
  }
  if (a.absorption != nullptr) {
    f.DESIGN_SINGULARITIES = a.absorption->singular;
    const fmatrix<i8>& t = a.absorption->term_ranks;
    if (t.allocated() && t.rows() >= 2 && t(1, 1) != -113) st.wald_terms = {t(1, 1), t(2, 1)};
  }
  // The residuals of the data values, and the summary of the pass (element
  // 1 the residual sum of squares) once the equations were absorbed.
  if (a.RESIDUALS.allocated()) {
    // With the residual table the R-inverse residuals and projection
    // diagonals the pass formed follow the residuals as columns 2 and 3.
    const bool table = a.ARG65.size() >= 3 * a.N;
    const i8 columns = table ? 3 : 1;
    if (f.RESIDUALS.rows() != a.N || f.RESIDUALS.columns() < columns) {
      REALLOCATE_REAL_WP_2D(eh, f.RESIDUALS, {.new_rows = a.N, .new_columns = columns, .fill = 0.0});
      if (eh.terminate) return;
    }
    for (i8 i = 1; i <= a.N; ++i) f.RESIDUALS(i, 1) = a.RESIDUALS(i);
    if (table) {
      for (i8 i = 1; i <= a.N; ++i) {
        f.RESIDUALS(i, 2) = a.ARG65(a.ARG65.lbound() + a.N + i - 1);
        f.RESIDUALS(i, 3) = a.ARG65(a.ARG65.lbound() + 2 * a.N + i - 1);
      }
    }
  }
  if (a.XSMD.allocated() && a.XSMD.size() >= 1) {
    REALLOCATE_REAL_WP_1D(eh, f.SUMMARY, {.new_size = 1, .fill = 0.0});
    if (eh.terminate) return;
    f.SUMMARY(1) = a.XSMD(1);
  }
}

namespace {

// A Wald tests' pass (see W7KITR_WALD_PASS); with `deferred` it ends at its
// absorption, leaving its equations there, and fills no column.
i8 wald_pass(ERROR_HANDLER& eh, AIWORK_STATE& st, std::span<i8> aiopt, wp* column, i8 size,
             W7KITR_DEFERRED_ABSORPTION* deferred) {
  AIWORK_FIT& f = st.fit;
  W7KITR_ARGS* bound = bind_pass(eh, st);
  if (bound == nullptr) return 0;
  W7KITR_ARGS& a = *bound;
  a.AIOPT = aiopt;
  a.DOTD = nullptr;
  fvector<wp> absorbed;
  a.XSMD_COPY = &absorbed;
  a.absorbed_block_only = true;
  a.deferred = deferred;

  // What the fit reports after the tests: the pass clears the solutions and
  // replaces the AI matrix, the absorbed block and some statistics of the
  // converged fit (and a Lagrangian restart may move codes); all of it is put
  // back after the pass.
  const fvector<wp> gammas = f.GAMMAS, previous = f.GAMMAS_WORK, solutions = a.SOLUTIONS, residuals = a.RESIDUALS,
                    ai = a.AI, xsmd = a.XSMD;
  const fvector<i8> codes = f.CONSTRAINT_CODES;
  const fmatrix<i8> struc = f.STRUC;
  const std::array<wp, 20> statistics = f.ITERATION_WORK;
  const wp logl = a.LOGL, sigma2 = a.SIGMA2, step = a.step, logdet = a.LOGDET_PART;
  const i8 df = a.DF, n = a.n, neqd = a.NEQD, update = a.UPDATE_RESULT, failed = a.IFAIL;

  // The fit's own steps (a test's seam) stand in for the pass's here too.
  trade(a, f);
  W7KITR(eh, a, st.seam != nullptr ? st.seam->iteration_steps : nullptr);
  trade(a, f);
  const i8 fault = a.IFAIL;

  a.deferred = nullptr;
  a.XSMD_COPY = nullptr;
  a.absorbed_block_only = false;
  a.DOTD = &f.REPORT.DOTD;
  copy_values(f.GAMMAS, gammas);
  copy_values(f.GAMMAS_WORK, previous);
  copy_values(f.CONSTRAINT_CODES, codes);
  copy_values(f.STRUC, struc);
  f.ITERATION_WORK = statistics;
  a.SOLUTIONS = solutions;
  a.RESIDUALS = residuals;
  a.AI = ai;
  a.XSMD = xsmd;
  a.LOGL = logl;
  a.SIGMA2 = sigma2;
  a.step = step;
  a.LOGDET_PART = logdet;
  a.DF = df;
  a.n = n;
  a.NEQD = neqd;
  a.UPDATE_RESULT = update;
  a.IFAIL = failed;
  if (eh.terminate || deferred != nullptr) return fault;

  if (!absorbed.allocated() || absorbed.size() < size) {
    MIV_ROUTINE(eh, "W7KITR");
    EHT_ADD_MESSAGE(eh, {.message = "the pass of the denominator degrees of freedom left no absorbed dense block "
                                    "of " + std::to_string(size) + " values",
                         .etype = ETYPE_INTERNAL,
                         .terminate = true});
    return fault;
  }
  std::copy(absorbed.data(), absorbed.data() + size, column);
  return fault;
}

}  // namespace

i8 W7KITR_WALD_PASS(ERROR_HANDLER& eh, AIWORK_STATE& st, std::span<i8> aiopt, wp* column, i8 size) {
  return wald_pass(eh, st, aiopt, column, size, nullptr);
}

i8 W7KITR_WALD_PASSES(ERROR_HANDLER& eh, AIWORK_STATE& st, std::span<i8> aiopt,
                      std::span<const W7KITR_WALD_PERTURBATION> passes, i8 size) {
  AIWORK_FIT& f = st.fit;
  i8 count = static_cast<i8>(passes.size());
  const bool fit_given = count >= 1 && passes.back().at_fit;
  const i8 moved = fit_given ? count - 1 : count;
  if (count < 2 || (st.seam != nullptr && st.seam->iteration_steps != nullptr) || f.EQUATIONS == nullptr ||
      f.EQUATIONS->absorption == nullptr || aiopt.size() < 57)
    return 0;
  // An injected allocation failure counts the requests in their order, which
  // side-by-side absorptions would change.
  if (allocation_failure_countdown() > 0) return 0;
  W7KITR_ARGS& a = *f.EQUATIONS;
  W7KITR_ABSORPTION& x = *a.absorption;
  const i8 team = WALD_ABSORPTION_TEAM(THREADS_FOR_LOAD(aiopt[57 - 1]), count, WALD_ABSORPTION_BYTES(a),
                                       AVAILABLE_MEMORY_BYTES(), WALD_ABSORPTION_WORK(a));
  if (team < 2) return 0;
  // The pass at the fit joins the last group where it has room.
  if (fit_given && moved % team == 0) count = moved;
  if (count < 2) return 0;
  const i8 moved_options = aiopt[5 - 1];
  std::vector<W7KITR_DEFERRED_ABSORPTION> formed(static_cast<std::size_t>(team));
  std::vector<SPARSE_MTX_LLIST> pools(static_cast<std::size_t>(team));  // the one in the fit's pool stays empty
  std::vector<char> kept(static_cast<std::size_t>(team), 0);
  i8 done = 0;
  // What is left to the caller is made with the options of the moved
  // parameters' passes while any of those is left.
  const auto left = [&]() {
    if (done < moved) aiopt[5 - 1] = moved_options;
    return done;
  };
  while (done < count) {
    const i8 m = std::min(team, count - done);
    // The passes of the group formed one after the other, each in a handler
    // of its own: one that reports anything, fails or cannot defer its
    // absorption ends the group, and the caller makes it again.
    i8 k = 0;
    for (; k < m; ++k) {
      const W7KITR_WALD_PERTURBATION& q = passes[static_cast<std::size_t>(done + k)];
      W7KITR_DEFERRED_ABSORPTION& d = formed[static_cast<std::size_t>(k)];
      ERROR_HANDLER own;
      EST_COPY(eh.stack, own.stack);
      i8 fault = 0;
      if (q.at_fit) {
        aiopt[5 - 1] = 0;
        fault = wald_pass(own, st, aiopt, nullptr, size, &d);
      } else {
        const wp g = f.GAMMAS(q.parameter);
        f.GAMMAS(q.parameter) = q.value;
        fault = wald_pass(own, st, aiopt, nullptr, size, &d);
        f.GAMMAS(q.parameter) = g;
      }
      if (fault != 0 || own.terminate || own.n_messages > 0 || !d.formed) {
        d = W7KITR_DEFERRED_ABSORPTION{};
        break;
      }
    }
    if (k == 0) return left();
    // Their absorptions side by side, one thread each, all reading the
    // fit's kept pattern and supernodes; the supernodes' schedule for the
    // fit's threads is put aside for the one-thread schedule they share, and
    // back after them.
    SUPERNODE_PARTITION& P = x.supernodes;
    const i8 schedule_threads = P.schedule_threads, strands = P.strands;
    std::vector<i8> strand_start = std::move(P.strand_start), strand_order = std::move(P.strand_order),
                    top = std::move(P.top);
    P.schedule_threads = 0;
    SUPERNODAL_SCHEDULE(P, 1);
    // One absorbs in the fit's own pool, once the others have copied its
    // pattern: the pass at the fit when it is among them (its rows are left
    // there, as by the pass), else the first (whose cells the pass at the
    // fit after these fills again, as it would after the passes made one by
    // one).
    const bool at_fit = passes[static_cast<std::size_t>(done + k - 1)].at_fit;
    const i8 home = at_fit ? k - 1 : 0;
#pragma omp parallel num_threads(static_cast<int>(k))
    {
#pragma omp for schedule(static)
      for (i8 j = 0; j < k; ++j) {
        const std::size_t at = static_cast<std::size_t>(j);
        if (j != home) kept[at] = W7KXXAIL_DEFERRED_POOL(a, pools[at]) ? 1 : 0;
      }
#pragma omp for schedule(static)
      for (i8 j = 0; j < k; ++j) {
        const std::size_t at = static_cast<std::size_t>(j);
        SPARSE_MTX_LLIST& pool = j == home ? x.factor : pools[at];
        kept[at] = (j == home || kept[at] != 0) && W7KXXAIL_DEFERRED(a, formed[at], pool) &&
                           formed[at].XSMD.size() >= size
                       ? 1
                       : 0;
      }
    }
    P.schedule_threads = schedule_threads;
    P.strands = strands;
    P.strand_start = std::move(strand_start);
    P.strand_order = std::move(strand_order);
    P.top = std::move(top);
    for (i8 j = 0; j < k; ++j) {
      W7KITR_DEFERRED_ABSORPTION& d = formed[static_cast<std::size_t>(j)];
      if (kept[static_cast<std::size_t>(j)] == 0) return left();
      std::copy(d.XSMD.data(), d.XSMD.data() + size, passes[static_cast<std::size_t>(done)].column);
      if (passes[static_cast<std::size_t>(done)].at_fit) {
        // The fit's absorption record as the pass at the fit leaves it (its
        // order and pattern are the ones it had: the absorption kept them).
        x.factor_start = std::move(d.factor_start);
        x.pivots = std::move(d.pivots);
        x.reduction = std::move(d.reduction);
        a.df_counts = std::move(d.absorbed);
        x.singular = d.singular;
      }
      d = W7KITR_DEFERRED_ABSORPTION{};
      ++done;
    }
    if (k < m) return left();
  }
  return left();
}

void W7KITR_WALD_PASSES_DONE(AIWORK_STATE& st) {
  if (st.fit.EQUATIONS != nullptr) st.fit.EQUATIONS->sections_kept = W7KITR_SECTIONS_KEPT{};
}

}  // namespace miv
