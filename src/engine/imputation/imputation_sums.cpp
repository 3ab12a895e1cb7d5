// Sums of an imputation fit and its pass files: RECORD_IMPUTATION_PASS, ADD_ROUND_SUMS

#include "engine/imputation/imputation_sums.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "core/text/edit_fields.hpp"
#include "engine/fit/fit_state.hpp"
#include "engine/imputation/form_block_residuals.hpp"
#include "engine/pass/reml_iteration.hpp"

namespace miv {

namespace {

constexpr REAL_EDIT G14_6{.kind = 'G', .w = 14, .d = 6};
constexpr wp MISSING_RESPONSE = -1e-37;

// Element i (from 1) of a span that may be empty (then 0).
wp at_or_zero(std::span<const wp> v, i8 i) {
  return i >= 1 && i <= static_cast<i8>(v.size()) ? v[static_cast<std::size_t>(i - 1)] : 0.0;
}

// The ".aiv" record of a pass: the first field, then the values five to a
// line, further lines starting with 6 blanks.
void write_aiv_record(i4 unit, i8 first, std::span<const wp> values) {
  std::string line;
  append_integer_field(line, first, 6);
  std::size_t on_line = 0;
  for (const wp v : values) {
    if (on_line == 5) {
      UNIT_WRITE(unit, line);
      line.assign(6, ' ');
      on_line = 0;
    }
    append_real_field(line, v, G14_6);
    ++on_line;
  }
  UNIT_WRITE(unit, line);
}

// The range (lo, hi] of the equations of the current submodel.
std::pair<i8, i8> submodel_range(const AIWORK_STATE& st) {
  const i8 s = std::clamp<i8>(st.fit.ISUB, 0, AIWORK_SUBMODEL_ENTRIES - 1);
  const auto& w = st.submodels[static_cast<std::size_t>(s)].w;
  return {w[1], std::min(w[2], st.fit.NEQR)};
}

// Column j of the driver's solution array, empty when it has none.
std::span<wp> solution_column(fmatrix<wp>& m, i8 j, i8 neq) {
  if (m.columns() < j || m.rows() < neq) return {};
  return {m.column(j), static_cast<std::size_t>(neq)};
}

// Equation e belongs to a submodel of the fit (otherwise its term has no
// submodel code and the equation is solved in every pass).
bool in_a_submodel(const AIWORK_STATE& st, i8 e) {
  for (i8 s = 1; s <= std::min(st.fit.NSUBMODELS, AIWORK_SUBMODEL_ENTRIES - 1); ++s) {
    const auto& w = st.submodels[static_cast<std::size_t>(s)].w;
    if (w[1] != 0 && e > w[1] && e <= w[2]) return true;
  }
  return false;
}

// The latest pass's solution of equation e into the first column of the
// driver's solution array (the pass left its increment, the sampled
// perturbation, in the second), and its variance factor, the diagonal of
// the inverse of the pass's equations, into the round variances.
void take_pass_solution(AIWORK_STATE& st, std::span<wp> sol, i8 e) {
  AIWORK_FIT& f = st.fit;
  sol[static_cast<std::size_t>(e - 1)] = f.SOLUTIONS(e);
  const W7KITR_ABSORPTION* x = f.EQUATIONS != nullptr ? f.EQUATIONS->absorption : nullptr;
  if (x != nullptr && x->pivots.allocated() && x->pivots.size() >= e && st.round_variances.size() >= e)
    st.round_variances(e) = x->pivots(x->pivots.lbound() + e - 1);
}

}  // namespace

void RECORD_IMPUTATION_PASS(const IMPUTATION_PASS_ARGS& a) {
  fmatrix<wp>& acc = *a.components;
  const bool past_burnin = a.pass > a.burnin;

  // 1. The ".bui" lines: the non-zero increments of the pass.
  if (a.output_to_file && a.bui_unit != -1) {
    for (i8 i = 2; i <= a.neq; ++i) {
      const wp d = at_or_zero(a.increments, i);
      if (d == 0.0) continue;
      std::string line;
      append_integer_field(line, a.pass, 4);
      append_integer_field(line, i, 6);
      append_real_field(line, d, G14_6);
      UNIT_WRITE(a.bui_unit, line);
    }
  }

  // 2. The blocks start from zero at pass 1, before the pass fills them, so
  // that pass 1 is written and (past a burn-in of 0) summed like any other.
  if (a.pass == 1) std::fill(acc.data(), acc.data() + acc.size(), 0.0);

  // 3. The components of the pass, summed past the burn-in.
  i8 count = 0;
  const auto take = [&](i8 row, wp c) {
    acc(++count, 3) = c;
    if (!past_burnin) return;
    acc(row, 1) += c;
    acc(row, 2) += c * c;
  };
  if (a.n >= 1 && a.parameters[0] == 0.0 && a.s2 != 1.0) take(1, a.s2);
  for (i8 j = 1; j <= a.n; ++j) {
    wp& p = a.parameters[static_cast<std::size_t>(j - 1)];
    if (std::fabs(p) <= IMPUTATION_ZERO) continue;
    take(j, p * a.s2);
    if (past_burnin && a.percentage >= 1) {
      const wp t = a.targets[static_cast<std::size_t>(j - 1)];
      p = p + (t - p) * static_cast<wp>(a.percentage) / 100.0;
    }
  }

  // 4. The ".aiv" lines.
  if (a.output_to_file && a.aiv_unit != -1) {
    if (a.pass == 1) {
      std::string line;
      append_integer_field(line, count, 6);
      UNIT_WRITE(a.aiv_unit, line);
    }
    write_aiv_record(a.aiv_unit, a.pass - a.burnin, {acc.column(3), static_cast<std::size_t>(count)});
  }

  // 5. The solution sums.
  if (!past_burnin) return;
  ++*a.summed;
  fmatrix<wp>& q = *a.sums;
  for (i8 i = 2; i <= a.neq; ++i) {
    const wp s = a.solutions[static_cast<std::size_t>(i - 1)];
    if (s == 0.0) continue;
    q(i, 2) += s;
    q(i, 3) += s * s;
    q(i, 4) += at_or_zero(a.companions, i) * a.s2;
  }
}

void ADD_ROUND_SUMS(i8 i1, i8 i2, fmatrix<wp>& q, std::span<wp> solutions, std::span<const wp> increments,
                    std::span<const wp> companions, wp s2, bool count) {
  for (i8 i = std::max<i8>(i1, 1); i <= i2; ++i) {
    wp& s = solutions[static_cast<std::size_t>(i - 1)];
    q(i, 1) = s + at_or_zero(increments, i);
    if (count) {
      q(i, 2) += s;
      q(i, 3) += s * s;
      q(i, 4) += at_or_zero(companions, i) * s2;
    }
    s = 0.0;
  }
}

void RECORD_IMPUTATION_PASS(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  MIV_ROUTINE(eh, "RECORD_IMPUTATION_PASS");
  AIWORK_FIT& f = st.fit;
  if (st.round_components.rows() < f.NGAMMA || st.round_solutions.rows() < f.NEQR ||
      f.GAMMAS.size() < f.NGAMMA) {
    EHT_ADD_MESSAGE(eh, {.message = "the sums of the imputation rounds were not set up",
                         .etype = ETYPE_INTERNAL,
                         .terminate = true});
    return;
  }
  // The submodels' own equations were summed and cleared after their
  // passes; the equations without a submodel are solved in every pass and
  // summed here from the iteration's last pass.
  const std::span<wp> sol = solution_column(f.WORKING_SOLUTIONS, 1, f.NEQR);
  const std::span<wp> inc = solution_column(f.WORKING_SOLUTIONS, 2, f.NEQR);
  if (!sol.empty() && f.SOLUTIONS.size() >= f.NEQR) {
    for (i8 e = 2; e <= f.NEQR; ++e)
      if (!in_a_submodel(st, e)) take_pass_solution(st, sol, e);
  }
  // Past the burn-in the parameters move by the imregress percentage towards
  // their values at the start of the fit.
  const std::span<wp> gammas(f.GAMMAS.data(), static_cast<std::size_t>(f.NGAMMA));
  const bool targets = st.round_targets.size() >= f.NGAMMA;
  RECORD_IMPUTATION_PASS({.output_to_file = st.cx.ct.OUTPUT_TO_FILE,
                          .pass = f.ITER,
                          .neq = f.NEQR,
                          .solutions = sol,
                          .increments = inc,
                          .sums = &st.round_solutions,
                          .companions = st.round_variances.span(),
                          .bui_unit = st.bui_unit,
                          .aiv_unit = st.aiv_unit,
                          .burnin = f.RBG,
                          .percentage = targets ? f.IMREGRESS : 0,
                          .summed = &st.imputation_rounds,
                          .targets = targets ? std::span<const wp>(st.round_targets.data(),
                                                                   static_cast<std::size_t>(f.NGAMMA))
                                             : std::span<const wp>(gammas),
                          .parameters = gammas,
                          .components = &st.round_components,
                          .s2 = f.SIGMA2,
                          .n = f.NGAMMA});
}

void SUBMODEL_RESIDUAL_STEP(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  MIV_ROUTINE(eh, "SUBMODEL_RESIDUAL_STEP");
  AIWORK_FIT& f = st.fit;
  W7KITR_ARGS* q = f.EQUATIONS;
  if (q == nullptr || !q->row_first.allocated() || !q->position.allocated() || q->row_first.size() < q->N ||
      f.SUBMODEL_TYPES.rows() < f.NGAMMA || f.SUBMODEL_TYPES.columns() < f.NSUBMODELS ||
      f.TYPE_CODES.size() < f.NGAMMA || st.round_solutions.rows() < f.NEQR || f.ISUB < 1 ||
      f.ISUB > std::min(f.NSUBMODELS, AIWORK_SUBMODEL_ENTRIES - 1)) {
    EHT_ADD_MESSAGE(eh, {.message = "the residual step of a submodel found no design rows or submodel table",
                         .etype = ETYPE_INTERNAL,
                         .terminate = true});
    return;
  }
  if (q->SOLUTIONS.size() < f.NEQR) {
    REALLOCATE_REAL_WP_1D(eh, q->SOLUTIONS, {.new_size = f.NEQR, .keep = true, .fill = 0.0});
    if (eh.terminate) return;
  }
  // The other submodels' fit is that of the whole solutions their own passes
  // stored (column 1 of the solution sums), not the values the last pass left
  // for them (fitted to a response that already had their fit taken out).
  // The equations outside every submodel hold 0 there, so that every pass
  // solves them whole.
  for (i8 e = 1; e <= f.NEQR; ++e) q->SOLUTIONS(e) = st.round_solutions(e, 1);
  // The response of every design row, missing where the row has none.
  const i8 n = q->N;
  std::vector<wp> responses(static_cast<std::size_t>(n), MISSING_RESPONSE);
  std::vector<i8> rhs(static_cast<std::size_t>(n), 0);
  for (i8 i = 1; i <= n; ++i) {
    const i8 k = q->row_first(i);
    if (k < 1) continue;
    rhs[static_cast<std::size_t>(i - 1)] = k;
    responses[static_cast<std::size_t>(i - 1)] = q->data(q->position(i));
  }
  const i8 blocks = f.NSUBMODELS;
  std::vector<i8> table(static_cast<std::size_t>(4 * blocks), 0);
  for (i8 b = 1; b <= std::min(blocks, AIWORK_SUBMODEL_ENTRIES - 1); ++b)
    std::copy_n(st.submodels[static_cast<std::size_t>(b)].w.begin(), 4,
                table.begin() + static_cast<std::ptrdiff_t>(4 * (b - 1)));
  FORM_BLOCK_RESIDUALS(f.ISUB, table, f.NEQR, n, responses, q->design_values, q->design_eqns, rhs, q->SOLUTIONS,
                       blocks, {f.SUBMODEL_TYPES.data(), static_cast<std::size_t>(f.SUBMODEL_TYPES.size())},
                       {f.TYPE_CODES.data(), static_cast<std::size_t>(f.NGAMMA)}, f.ITER, f.NGAMMA);
}

void SUBMODEL_SUMMARY(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  MIV_ROUTINE(eh, "SUBMODEL_SUMMARY");
  AIWORK_FIT& f = st.fit;
  const auto [lo, hi] = submodel_range(st);
  std::span<wp> sol = solution_column(f.WORKING_SOLUTIONS, 1, f.NEQR);
  if (sol.empty() || st.round_solutions.rows() < f.NEQR || f.SOLUTIONS.size() < hi) {
    EHT_ADD_MESSAGE(eh, {.message = "the sums of the imputation rounds were not set up",
                         .etype = ETYPE_INTERNAL,
                         .terminate = true});
    return;
  }
  // Column 1 the pass's solutions, column 2 the perturbations the pass drew
  // for the submodel's equations (the second half of the pass's solutions):
  // their sum is the sampled whole solution that the other submodels'
  // working responses take out.
  std::span<wp> inc = solution_column(f.WORKING_SOLUTIONS, 2, f.NEQR);
  const W7KITR_ARGS* q = f.EQUATIONS;
  const bool drawn = q != nullptr && q->SOLUTIONS.size() >= 2 * f.NEQR;
  for (i8 i = lo + 1; i <= hi; ++i) {
    take_pass_solution(st, sol, i);
    if (!inc.empty()) inc[static_cast<std::size_t>(i - 1)] = drawn ? q->SOLUTIONS(f.NEQR + i) : 0.0;
  }
  ADD_ROUND_SUMS(lo + 1, hi, st.round_solutions, sol, inc, st.round_variances.span(), f.SIGMA2, f.ITER > f.RBG);
}

void PARAMETER_HISTORY_ENTRY(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  // Kept as the step of the results that follows the trace files' closing;
  // the records of the ".aiv" file are RECORD_IMPUTATION_PASS's alone.
  MIV_ROUTINE(eh, "PARAMETER_HISTORY_ENTRY");
}

}  // namespace miv
