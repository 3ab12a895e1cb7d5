// Inverse and solutions of the last pass for the reports: AIWORK_REPORT_INVERSE

#include "engine/fit/fit_report_inverse.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "engine/fit/fit_state.hpp"
#include "engine/pass/reml_iteration.hpp"

namespace miv {

namespace {

// v = n values from lower bound `lb`, all `fill`; false on a failed allocation.
template <class T>
bool make(ERROR_HANDLER& eh, fvector<T>& v, i8 n, i8 lb, T fill) {
  std::vector<T> values;
  if (!try_allocate_elements(values, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return false;
  }
  std::fill(values.begin(), values.end(), fill);
  v.adopt(std::move(values), lb);
  return true;
}

// The solutions, equation e at e - 1 of the first of three columns.  When
// the last pass formed the outlier statistics of the random effects (the
// outlier level stays above 1 and the pass had their table), columns 2 and 3
// take the G-inverse solutions and their variances, and the solutions table
// is asked for its two extra columns.
bool report_solutions(ERROR_HANDLER& eh, const AIWORK_FIT& fit, const W7KITR_ARGS& a, AIWORK_REPORT_INPUTS& r) {
  const i8 n = a.NEQ;
  std::vector<wp> soln;
  if (!try_allocate_elements(soln, 3 * n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 3 * n});
    return false;
  }
  std::fill(soln.begin(), soln.end(), 0.0);
  for (i8 e = 1; e <= std::min(n, a.SOLUTIONS.size()); ++e)
    soln[static_cast<std::size_t>(e - 1)] = a.SOLUTIONS(a.SOLUTIONS.lbound() + e - 1);
  const fmatrix<wp>* outliers = a.outlier_table;
  const bool statistics = fit.AIOPT(51) > 1 && outliers != nullptr && outliers->rows() >= n && outliers->columns() >= 3;
  if (statistics) {
    for (i8 e = 1; e <= n; ++e) {
      soln[static_cast<std::size_t>(n + e - 1)] = (*outliers)(e, 2);
      soln[static_cast<std::size_t>(2 * n + e - 1)] = (*outliers)(e, 3);
    }
  }
  r.WIDTH_REQUEST = statistics ? 3 : 1;
  r.SOLN.adopt(std::move(soln), n, 3, 0, 1);
  return true;
}

}  // namespace

void AIWORK_REPORT_INVERSE(ERROR_HANDLER& eh, AIWORK_FIT& fit) {
  MIV_ROUTINE(eh, "AIWORK_REPORT_INVERSE");
  if (fit.EQUATIONS == nullptr) return;
  const W7KITR_ARGS& a = *fit.EQUATIONS;
  AIWORK_REPORT_INPUTS& r = fit.REPORT;
  const i8 n = a.NEQ, d = a.NEQD;
  const i8 packed = d * (d + 1) / 2;
  // Equations solved iteratively (blup 4 and above) are never factored: the
  // report gets their solutions and an inverse of zeros, so that the
  // solutions are listed while their standard errors are 0 (the fit's
  // messages say that they are not to be used).
  if (fit.BLUP >= 4 && n >= 1) {
    if (!make<wp>(eh, r.DENSE_INVERSE, std::max<i8>(packed, 1), 1, 0.0)) return;
    if (!make<i8>(eh, r.INVERSE_COLUMNS, 1, 1, 0)) return;
    if (!make<wp>(eh, r.INVERSE_CELLS, 1, 1, 0.0)) return;
    if (!make<i8>(eh, r.INVERSE_ENDS, n, 1, 0)) return;
    if (!make<wp>(eh, r.EQUATION_VARIANCES, n, 0, 0.0)) return;
    report_solutions(eh, fit, a, r);
    return;
  }
  if (a.absorption == nullptr) return;
  const W7KITR_ABSORPTION& x = *a.absorption;
  // The inverse exists once a pass has been through the working-variable step.
  if (n < 1 || a.XSMD.size() < packed || x.pivots.size() < n || x.factor_start.size() < 1) return;

  if (!make<wp>(eh, r.DENSE_INVERSE, packed, 1, 0.0)) return;
  for (i8 k = 1; k <= packed; ++k) r.DENSE_INVERSE(k) = a.XSMD(a.XSMD.lbound() + k - 1);

  // The sparse rows: every cell of the inverse as it stands, and the end of
  // each equation's row (0 before the sparse equations).
  const i8 cells = x.factor.SIZE;
  if (!make<i8>(eh, r.INVERSE_COLUMNS, std::max<i8>(cells, 1), 1, 0)) return;
  if (!make<wp>(eh, r.INVERSE_CELLS, std::max<i8>(cells, 1), 1, 0.0)) return;
  for (i8 k = 1; k <= cells; ++k) {
    r.INVERSE_COLUMNS(k) = x.factor.IX(1, k);
    if (x.factor.X.allocated()) r.INVERSE_CELLS(k) = x.factor.X(k);
  }
  if (!make<i8>(eh, r.INVERSE_ENDS, n, 1, 0)) return;
  for (i8 e = std::max<i8>(d, 1); e <= n; ++e) {
    if (e >= x.factor_start.lbound() && e <= x.factor_start.ubound()) r.INVERSE_ENDS(e) = x.factor_start(e);
  }

  // The diagonal of the inverse and the solutions, equation e at e - 1.
  if (!make<wp>(eh, r.EQUATION_VARIANCES, n, 0, 0.0)) return;
  for (i8 e = 1; e <= n; ++e) r.EQUATION_VARIANCES(e - 1) = x.pivots(x.pivots.lbound() + e - 1);
  report_solutions(eh, fit, a, r);
}

}  // namespace miv
