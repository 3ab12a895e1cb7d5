// Hat values x'Cx of the records' design rows: AIRHAT

#include "results/solutions/hat_values.hpp"

#include <string>

#include "engine/fit/fit_state.hpp"

namespace miv {

// Builds the quadratic form from the lower triangle of C: the square of an item counts once and
// its product with an earlier item twice. Items of 1 at equation 2 and 2 at equation 3 give C(2,2)
// + 4 C(3,3) + 4 C(3,2), times the scale.
void AIRHAT(ERROR_HANDLER& eh, const AIRHAT_ARGS& a) {
  MIV_ROUTINE(eh, "AIRHAT");
  const i8 length = static_cast<i8>(std::min(a.X.size(), a.Q.size()));
  auto x = [&](i8 p) { return a.X[static_cast<std::size_t>(p - 1)]; };
  auto q = [&](i8 p) { return a.Q[static_cast<std::size_t>(p - 1)]; };
  // Row e begins after e(e - 1) / 2 cells, so (3, 2) is element 3 + 2 - 1 = 4. The formula needs f
  // <= e, which the ascending items of a record provide.
  auto dense = [&](i8 e, i8 f) { return a.dense[static_cast<std::size_t>(e * (e - 1) / 2 + f - 1)]; };
  // An equation beyond the end of w is treated as if its mark were 0.
  auto used = [&](i8 e) { return e >= 1 && e <= static_cast<i8>(a.w.size()) && a.w[static_cast<std::size_t>(e - 1)] != 0.0; };
  if (a.stepped != nullptr) a.stepped->assign(static_cast<std::size_t>(std::max<i8>(a.n, 0)), 0);

  for (i8 i = 1; i <= a.n; ++i) {
    const i8 start = a.starts[static_cast<std::size_t>(i - 1)];
    wp& hi = a.h[static_cast<std::size_t>(i - 1)];
    if (x(start) == MISSING_VALUE) {
      hi = MISSING_VALUE;
      if (a.resid != nullptr) (*a.resid)(i, 1) = MISSING_VALUE;
      continue;
    }
    // A record without items keeps end = start, and its hat value is then 0.
    i8 end = start;  // the record's last item
    while (end < length && q(end + 1) > 1) ++end;
    wp sum = 0.0;
    for (i8 k = start + 1; k <= end; ++k) {
      const i8 ek = q(k);
      if (!used(ek)) continue;
      const wp xk = x(k);
      if (ek <= a.neqd) {
        wp cross = 0.0;
        for (i8 l = start + 1; l < k; ++l)
          if (used(q(l))) cross += x(l) * dense(ek, q(l));
        sum += xk * xk * dense(ek, ek) + 2.0 * xk * cross;
        continue;
      }
      // p is set once per item and only moves down. The equations of the earlier items ascend, and
      // so do the columns below LC(ek), so a cell passed over for one item cannot be needed by a
      // later one.
      i8 p = a.LC[static_cast<std::size_t>(ek - 1)];
      if (p < 1) {
        // The partial sum is dropped, so this record and those after it keep whatever h held on
        // entry; the driver below fills it with 0.
        EHT_ADD_MESSAGE(eh, {.message = "unexpected value for LC", .etype = ETYPE_INTERNAL});
        return;
      }
      auto column = [&](i8 at) { return a.columns[static_cast<std::size_t>(at - 1)]; };
      for (i8 l = start + 1; l <= k; ++l) {
        const i8 el = q(l);
        if (!used(el)) continue;
        while (p > 1 && column(p) < el) {
          --p;
          if (a.stepped != nullptr) ++(*a.stepped)[static_cast<std::size_t>(i - 1)];
        }
        // An equation pair with no stored cell adds nothing. The diagonal, l = k, is weighted 1
        // and the rest 2.
        if (column(p) == el) sum += x(l) * xk * a.cells[static_cast<std::size_t>(p - 1)] * (l < k ? 2.0 : 1.0);
      }
    }
    hi = sum * a.s;
  }
}

void AIRHAT(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  AIWORK_REPORT_INPUTS& r = f.REPORT;
  {
    MIV_ROUTINE(eh, "AIRHAT");
    const char* missing = !r.DENSE_INVERSE.allocated() || !r.INVERSE_ENDS.allocated() ? "inverse coefficient matrix"
                          : !r.DESIGN_VALUES.allocated() || !r.DESIGN_EQUATIONS.allocated() || !r.RECORD_STARTS.allocated()
                              ? "design rows of the records"
                              : nullptr;
    if (missing == nullptr && r.RECORD_STARTS.size() < f.NROWS) missing = "start for every record";
    if (missing != nullptr) {
      EHT_ADD_MESSAGE(eh, {.message = std::string("the hat values (AIRHAT) are not connected to the fit in this build: "
                                                  "the fit keeps no ") + missing,
                           .ecode = ehc_not_implemented,
                           .terminate = true});
      return;
    }
  }
  REALLOCATE_REAL_WP_1D(eh, r.HAT_VALUES, {.new_size = std::max<i8>(f.NROWS, 0), .fill = 0.0});
  if (eh.terminate) return;
  // Without marks every equation takes part.
  std::vector<wp> all;
  // This vector is declared outside the call's argument list because w is only a span over it.
  if (!r.EQUATION_MARKS.allocated()) all.assign(static_cast<std::size_t>(std::max<i8>(f.NEQR, 0)), 1.0);
  // RESIDUALS is handed over only when it has a row for every record; otherwise the null pointer
  // keeps the missing marks out of it.
  AIRHAT(eh, {.n = f.NROWS, .X = r.DESIGN_VALUES.span(), .Q = r.DESIGN_EQUATIONS.span(),
              .starts = r.RECORD_STARTS.span(), .neqd = f.NEQD,
              .w = r.EQUATION_MARKS.allocated() ? r.EQUATION_MARKS.span() : std::span<const wp>(all),
              .resid = f.RESIDUALS.rows() >= f.NROWS && f.RESIDUALS.columns() >= 1 ? &f.RESIDUALS : nullptr,
              .h = r.HAT_VALUES.span(), .s = st.hat_scale, .dense = r.DENSE_INVERSE.span(),
              .columns = r.INVERSE_COLUMNS.span(), .cells = r.INVERSE_CELLS.span(), .LC = r.INVERSE_ENDS.span()});
}

}  // namespace miv
