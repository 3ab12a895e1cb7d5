// The report record filled from the last pass: AIWORK_REPORT_FILL

#include "engine/fit/fit_report_fill.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/fit/fit_state.hpp"
#include "engine/pass/reml_iteration.hpp"

namespace miv {

namespace {

// The inverse AI matrix of the last update and the parameters' positions in
// it.  The update lists the parameter at position j in row 2 of its
// parameter list (kept column by column, 2 x NGAMMA); a position the pass
// dropped after the update is no longer listed there.
void fill_parameter_variance(ERROR_HANDLER& eh, const W7KITR_ARGS& a, i8 ngamma, AIWORK_REPORT_INPUTS& r) {
  const i8 n = a.n, packed = n * (n + 1) / 2;
  if (n < 1 || a.AI.size() < packed || a.parameter_list.size() < 2 * n) return;
  REALLOCATE_REAL_WP_1D(eh, r.AI_VARIANCE, {.new_size = packed, .fill = 0.0});
  if (eh.terminate) return;
  REALLOCATE_INTEGER_I8B_1D(eh, r.AI_POSITIONS, {.new_size = std::max<i8>(ngamma, 1), .fill = 0});
  if (eh.terminate) return;
  for (i8 k = 1; k <= packed; ++k) r.AI_VARIANCE(k) = a.AI(a.AI.lbound() + k - 1);
  const i8 base = a.parameter_list.lbound();
  for (i8 j = 1; j <= n; ++j) {
    const i8 g = a.parameter_list(base + 2 * (j - 1) + 1);
    if (g >= 1 && g <= ngamma) r.AI_POSITIONS(g) = j;
  }
  r.AI_ORDER = n;
}

// The design rows of the records.
void fill_design_rows(ERROR_HANDLER& eh, const W7KITR_ARGS& a, i8 records, AIWORK_REPORT_INPUTS& r) {
  const i8 n = std::min(records, a.row_first.size());
  const i8 entries = std::min(a.design_values.size(), a.design_eqns.size());
  if (n < 1 || entries < 1) return;
  const i8 vb = a.design_values.lbound(), qb = a.design_eqns.lbound(), sb = a.row_first.lbound();
  bool unanchored = false;
  for (i8 i = 1; i <= n; ++i) {
    const i8 s = a.row_first(sb + i - 1);
    unanchored = unanchored || s < 1 || s > entries;
  }
  // One more entry: a missing response for the records without one.
  const i8 size = entries + (unanchored ? 1 : 0);
  REALLOCATE_REAL_WP_1D(eh, r.DESIGN_VALUES, {.new_size = size, .fill = 0.0});
  if (eh.terminate) return;
  REALLOCATE_INTEGER_I8B_1D(eh, r.DESIGN_EQUATIONS, {.new_size = size, .fill = 0});
  if (eh.terminate) return;
  REALLOCATE_INTEGER_I8B_1D(eh, r.RECORD_STARTS, {.new_size = n, .fill = 0});
  if (eh.terminate) return;
  std::vector<std::pair<i8, wp>> row;
  for (i8 k = 1; k <= entries; ++k) {
    r.DESIGN_VALUES(k) = a.design_values(vb + k - 1);
    r.DESIGN_EQUATIONS(k) = a.design_eqns(qb + k - 1);
  }
  if (unanchored) {
    r.DESIGN_VALUES(size) = MISSING_VALUE;
    r.DESIGN_EQUATIONS(size) = 1;
  }
  for (i8 i = 1; i <= n; ++i) {
    const i8 s = a.row_first(sb + i - 1);
    if (s < 1 || s > entries) {
      r.RECORD_STARTS(i) = size;
      continue;
    }
    r.RECORD_STARTS(i) = s;
    // The items of the row (up to the next start or the closing key) in
    // rising equation order, as the hat values walk the sparse inverse.
    i8 end = s;
    while (end < entries && r.DESIGN_EQUATIONS(end + 1) > 1) ++end;
    if (std::is_sorted(&r.DESIGN_EQUATIONS(s) + 1, &r.DESIGN_EQUATIONS(end) + 1)) continue;
    row.clear();
    for (i8 k = s + 1; k <= end; ++k) row.emplace_back(r.DESIGN_EQUATIONS(k), r.DESIGN_VALUES(k));
    std::stable_sort(row.begin(), row.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (i8 k = s + 1; k <= end; ++k) {
      r.DESIGN_EQUATIONS(k) = row[static_cast<std::size_t>(k - s - 1)].first;
      r.DESIGN_VALUES(k) = row[static_cast<std::size_t>(k - s - 1)].second;
    }
  }
}

// The numerator degrees of freedom and incremental sums of squares by term.
void fill_term_reductions(ERROR_HANDLER& eh, const W7KITR_ARGS& a, i8 nfact, AIWORK_REPORT_INPUTS& r) {
  if (nfact < 1 || a.absorption == nullptr || a.absorption->reduction.size() < nfact || a.df_counts.size() < nfact)
    return;
  REALLOCATE_INTEGER_I8B_1D(eh, r.NUMERATOR_DF, {.new_size = nfact, .fill = 0});
  if (eh.terminate) return;
  REALLOCATE_REAL_WP_1D(eh, r.INCREMENTAL_SS, {.new_size = nfact, .fill = 0.0});
  if (eh.terminate) return;
  for (i8 k = 1; k <= nfact; ++k) {
    r.NUMERATOR_DF(k) = a.df_counts(a.df_counts.lbound() + k - 1);
    r.INCREMENTAL_SS(k) = a.absorption->reduction(a.absorption->reduction.lbound() + k - 1);
  }
}

// The Wald term table, when the absorption formed it: column p holds the
// degrees of freedom term p keeps as the terms after it are absorbed,
// (2, 1) the number of terms it covers.
void fill_marginality(const W7KITR_ARGS& a, AIWORK_REPORT_INPUTS& r) {
  if (a.absorption == nullptr) return;
  const fmatrix<i8>& t = a.absorption->term_ranks;
  if (!t.allocated() || t.rows() < 2 || t(1, 1) == -113) return;
  r.MARGINALITY_TABLE = t;
}

}  // namespace

void AIWORK_REPORT_FILL(ERROR_HANDLER& eh, AIWORK_FIT& fit) {
  MIV_ROUTINE(eh, "AIWORK_REPORT_FILL");
  if (fit.EQUATIONS == nullptr) return;
  const W7KITR_ARGS& a = *fit.EQUATIONS;
  AIWORK_REPORT_INPUTS& r = fit.REPORT;
  fill_parameter_variance(eh, a, fit.NGAMMA, r);
  if (eh.terminate) return;
  fill_design_rows(eh, a, fit.NROWS, r);
  if (eh.terminate) return;
  fill_term_reductions(eh, a, fit.NFACT, r);
  if (eh.terminate) return;
  fill_marginality(a, r);
}

}  // namespace miv
