// Denominator df and stratum variances: W7KKWD, L_STRATUMV, L_FALL_LP_20, L_SAVE_INCRWALD_TABLE

#include "results/wald/denominator_df.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "numeric/packed/packed_symmetric_inverse.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/spanning_labels.hpp"
#include "output/tables/titles_footnotes.hpp"
#include "output/tables/indexed_name.hpp"
#include "results/wald/kenward_roger.hpp"
#include "numeric/packed/packed_sym_products.hpp"

namespace miv {

namespace {
// Zero-based offset of element (i, j) in a lower triangle packed by rows; i must not be below j.
// Element (3, 2) is at 3 + 2 - 1 = 4.
inline std::size_t pk(i8 i, i8 j) noexcept { return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1); }
}  // namespace

// Splits the variance components into strata. The covariance matrix of the parameters is turned
// into that of the components, inverted to an information matrix and factored with pivoting; each
// factor column, scaled by its last element, then gives one stratum variance and its df. The table
// shows them with the coefficients, and a.result takes df and variance by parameter row.
void L_STRATUMV(ERROR_HANDLER& eh, const L_STRATUMV_ARGS& a) {
  MIV_ROUTINE(eh, "L_STRATUMV");
  OTT_RESET(a.table);
  const i8 n = a.n;
  if (n < 1) return;
  const i8 np = n * (n + 1) / 2;
  std::vector<wp> P, s, r;
  if (!try_allocate_elements(P, np) || !try_allocate_elements(s, n) || !try_allocate_elements(r, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(np, n)});
    return;
  }
  std::vector<i8> perm, work;
  if (!try_allocate_elements(perm, n) || !try_allocate_elements(work, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 2 * n});
    return;
  }
  std::copy(a.covariance, a.covariance + np, P.begin());
  const wp g = a.scale;

  // 1. Components.
  for (i8 i = 1; i <= n; ++i) {
    // A parameter with a variance of exactly 0 counts as a component of 0; the others are ratios
    // to the residual variance and are multiplied by it.
    r[static_cast<std::size_t>(i - 1)] = P[pk(i, i)] == 0.0 ? 0.0 : a.theta[a.list[i - 1] - 1] * g;
    a.components[i - 1] = r[static_cast<std::size_t>(i - 1)];
  }
  auto R = [&r](i8 i) { return r[static_cast<std::size_t>(i - 1)]; };
  // 2. Ratios and residual variance to components (delta method); row n last.
  if (g != 1.0) {
    for (i8 i = 1; i < n; ++i)
      for (i8 j = 1; j <= i; ++j) {
        wp& p = P[pk(i, j)];
        if (p == 0.0) continue;
        // With component = ratio * g, this is the covariance of two products, written in
        // components. For g = 2, ratio 0.5 with variance 0.01, variance 0.4 of g and no
        // covariance, it gives 4 * 0.01 + 0.4 * 1 * 1 / 4 = 0.14. Elements of exactly 0 are passed
        // over and stay 0.
        p = P[pk(n, j)] * R(i) + R(j) * P[pk(n, i)] + g * g * p + P[pk(n, n)] * R(i) * R(j) / (g * g);
      }
    // Row n may change only now, because the loop above reads its elements as covariances with the
    // ratios.
    for (i8 j = 1; j < n; ++j) P[pk(n, j)] = R(j) * P[pk(n, n)] / g + P[pk(n, j)] * g;
  }
  // 3. Scaling.
  wp v = 1.0;
  for (i8 i = 1; i <= n; ++i) v = std::max(v, P[pk(i, i)]);
  // Dividing the covariances by v multiplies the information by v. The stratum variances do not
  // feel this, as the factor columns are normalised, but the df come out v times too large and are
  // divided by v in step 9.
  const bool scaled = v > 1000.0;
  if (scaled)
    for (auto& p : P) p /= v;
  // 4 and 5. Information matrix, then its factor with pivoting.
  wp logdet = 0.0;
  i8 mode = W7KSMI_GENERALISED, rank = n, negative = 0;
  W7KSMI(eh, std::span<wp>(P), logdet, std::span<i8>(perm), std::span<i8>(work), mode, n, rank, negative);
  if (eh.terminate) return;
  // The first call received mode and rank as well, so both are set again before the matrix is
  // factored.
  mode = W7KSMI_FACTORS;
  rank = n;
  W7KSMI(eh, std::span<wp>(P), logdet, std::span<i8>(perm), std::span<i8>(work), mode, n, rank, negative);
  if (eh.terminate) return;
  // With a rank below n there are fewer strata than parameters, and the loops from here on run
  // over the m pivots.
  const i8 m = rank;
  auto pi = [&perm](i8 k) { return perm[static_cast<std::size_t>(k - 1)]; };
  // 6 and 7. Square-root factor, normalised by its last row.
  for (i8 i = 1; i <= m; ++i) s[static_cast<std::size_t>(i - 1)] = std::sqrt(std::abs(P[pk(i, i)]));
  auto C = [&P](i8 i, i8 j) -> wp& { return P[pk(i, j)]; };
  // Column j is multiplied by the square root of pivot j, and the diagonal, which held the pivot,
  // becomes that root. The roots were saved in s beforehand because this loop overwrites the
  // diagonal.
  for (i8 i = 1; i <= m; ++i) {
    for (i8 j = 1; j < i; ++j) C(i, j) *= s[static_cast<std::size_t>(j - 1)];
    C(i, i) = s[static_cast<std::size_t>(i - 1)];
  }
  std::vector<wp> t(static_cast<std::size_t>(m));
  // After scaling, the last row is 1, so the component of the last pivot enters each such stratum
  // with coefficient 1. A column whose last element is not positive gets factor 0 and ends with
  // variance 0 and 0 df.
  for (i8 i = 1; i <= m; ++i) t[static_cast<std::size_t>(i - 1)] = C(m, i) > 0.0 ? 1.0 / C(m, i) : 0.0;
  for (i8 i = 1; i <= m; ++i)
    for (i8 j = 1; j <= i; ++j) C(i, j) *= t[static_cast<std::size_t>(j - 1)];
  // 8 and 9. Stratum variances and degrees of freedom.
  std::vector<wp> xi(static_cast<std::size_t>(m)), dfs(static_cast<std::size_t>(m));
  // The variance of stratum j is its factor column applied to the components in pivot order, and
  // the df are 2 (variance / t)^2. For a single component of 3 whose estimate has variance 1, the
  // information, the factor and t are all 1, so the variance is 3 and the df are 2 * 9 = 18.
  for (i8 j = 1; j <= m; ++j) {
    wp sum = 0.0;
    for (i8 k = j; k <= m; ++k) sum += C(k, j) * R(pi(k));
    xi[static_cast<std::size_t>(j - 1)] = sum;
    const wp tj = t[static_cast<std::size_t>(j - 1)];
    wp d = tj > 0.0 ? 2.0 * (sum / tj) * (sum / tj) : 0.0;
    if (scaled) d /= v;
    dfs[static_cast<std::size_t>(j - 1)] = d;
  }
  // The first m elements change from components to stratum variances; any after them keep their
  // component.
  for (i8 j = 1; j <= m; ++j) a.components[j - 1] = xi[static_cast<std::size_t>(j - 1)];

  // 10. The table.
  OTT_INITIALISE(a.table, eh, "TABLE_STRATVAR", {.nrows = m});
  OTT_ADD_TITLE(a.table, eh, "Approximate stratum variance decomposition");
  OTT_ADD_COLUMN(a.table, eh, ot_col_type_string, "STRATUM", {.name = "Stratum", .justify = 1});
  OTT_ADD_COLUMN(a.table, eh, ot_col_type_real, "DF", {.name = "Degrees-Freedom", .fmt = "f10.2"});
  OTT_ADD_COLUMN(a.table, eh, ot_col_type_real, "VAR", {.name = "Variance", .fmt = "g15.6"});
  // The stratum name, df and variance fill columns 1 to 3, so the coefficients begin at column 4.
  OTT_ADD_SPANNING_LABEL(a.table, eh, "Component Coefficients", {.from_col = 4, .main_label = true});
  for (i8 k = 1; k <= m; ++k)
    OTT_ADD_COLUMN(a.table, eh, ot_col_type_real, INDEXED_NAME("COEFF", k), {.name = "", .fmt = "f8.1"});
  if (eh.terminate) return;

  // 11. Rows in pivot order.
  for (i8 i = 1; i <= m; ++i) {
    const wp df = dfs[static_cast<std::size_t>(i - 1)], var = xi[static_cast<std::size_t>(i - 1)];
    std::string name = "Residual Variance";
    i8 row = 0;
    // Parameter numbers stop at n as well: with fewer terms taking part than
    // there are terms, the rows alone would run past the parameters.
    for (i8 j = a.list[pi(i) - 1]; j <= a.n && a.nterms + j <= a.last_row; ++j) {
      // Parameter j has row nterms + j, for example row 7 for parameter 2 after 5 terms. The
      // search runs upwards from the parameter of this pivot to the first nonzero one with the
      // stratum code.
      const i8 k = a.nterms + j;
      if (a.theta[j - 1] != 0.0 && a.row_code[k - 1] == a.stratum_code) {
        row = k;
        name = trim(std::string_view(a.names[a.name_index[k - 1] - 1]).substr(0, 18));
        break;
      }
    }
    if (row > 0) {
      a.result(row, 1) = df;
      a.result(row, 2) = var;
    } else {
      // The residual goes to columns 3 and 4, since columns 1 and 2 of this row belong to
      // parameter 1 when that has a stratum of its own.
      a.result(a.nterms + 1, 3) = df;
      a.result(a.nterms + 1, 4) = var;
    }
    OTT_NEXT_ROW(a.table, eh);
    if (eh.terminate) return;
    OTT_SET_STRING_VALUES(a.table, eh, name);
    OTT_SET_REAL_VALUES(a.table, eh, df, var);
    // Components of earlier pivots have no share in stratum i, as the factor is lower triangular,
    // and print as 0.
    for (i8 k = 1; k <= m; ++k) OTT_SET_REAL_VALUES(a.table, eh, k < i ? 0.0 : (k < m ? C(k, i) : C(m, m)));
  }
}

namespace {

// Compared for exact equality, so theta and the first element of a derivative column must hold
// this very value.
constexpr wp NOT_TAKING_PART = -1e-37;
// Absolute bound under which a denominator in the F approximation is treated as 0.
constexpr wp KR_SMALL = 1e-10;

// Transforms one numerically formed augmented matrix X (packed, order n) in
// place from its eliminated form into the covariance of each term's model:
// the rows before the term are cut (incremental) or kept by the flags
// (conditional), then row r becomes P u with 1/c + u'P u on the diagonal.
struct RowTransform {
  const L_FALL_LP_20_ARGS& a;
  // u and keep are scratch vectors of n elements that belong to the caller and are reused for
  // every matrix. keep[j - 1] is 1 while row j still counts and 0 once it is cut.
  std::vector<wp>& u;
  std::vector<wp>& keep;

  // Rows are worked in increasing order because row r is built from rows 2 ... r - 1 in their
  // finished form.
  void operator()(wp* X) const {
    const i8 n = a.n;
    auto x = [X](i8 i, i8 j) -> wp& { return X[pk(i, j)]; };
    X[pk(2, 1)] = 0.0;
    // Row 2 has no equation before it, so its result is just the reciprocal of the pivot. Whether
    // the pivot is usable is decided on the fit's matrix A and not on X.
    if (std::abs(a.A[pk(2, 2)]) < 1e-10) {
      for (i8 k = 2; k <= n; ++k) x(k, 2) = 0.0;
    } else {
      x(2, 2) = 1.0 / x(2, 2);
    }
    const bool conditional = a.mode != 2;
    if (conditional) std::fill(keep.begin(), keep.begin() + n, 1.0);
    if (a.last_swept < 3) return;
    i8 t = 0, o = 1, end = 1;  // current term, rows before it, its last row
    for (i8 r = 3; r <= a.last_swept; ++r) {
      if (r > end) {
        // Entering the next term (or block of Y rows in the joint pass).
        while (r > end) {
          // For sizes 1 and 3 term 1 has o = 1 and end = 2, and term 2 has o = 2 and end = 5. As
          // the rows start at 3, entering at row 3 passes over term 1 at once, hence a loop and
          // not a single step.
          ++t;
          o = end;
          const i8 sz = a.determination ? a.Y : (t <= a.m ? a.size[t - 1] : n);
          end = o + std::max<i8>(sz, 1);
        }
        if (conditional && !a.determination && a.pattern != nullptr) {
          // keep[gk] is the flag of the first row of term k. A 0 in the pattern cuts term k and
          // all rows before it, so the terms marked 'c', which lie before a '.', are left out too.
          // The flags are set to 1 once per matrix and are only lowered after that.
          i8 gk = 1;
          for (i8 k = 1; k < t && k <= a.m; ++k) {
            const i8 last = gk + a.size[k - 1];
            if (a.size[k - 1] > 0 && keep[static_cast<std::size_t>(gk)] != 0.0 && (*a.pattern)(k, t) == 0)
              std::fill(keep.begin(), keep.begin() + last, 0.0);
            gk = last;
          }
        }
      }
      // The pivot is judged on A, so the fit and each derivative matrix drop the same equations
      // and their difference stays meaningful.
      if (std::abs(a.A[pk(r, r)]) < 1e-25) {
        for (i8 j = 1; j <= r; ++j) x(r, j) = 0.0;
        for (i8 i = r + 1; i <= n; ++i) x(i, r) = 0.0;
        continue;
      }
      for (i8 j = 1; j <= o; ++j) x(r, j) = conditional ? x(r, j) * keep[static_cast<std::size_t>(j - 1)] : 0.0;
      const wp c = x(r, r);
      // u has to be complete before the next loop, which overwrites row r with the product.
      for (i8 j = 1; j <= r; ++j) u[static_cast<std::size_t>(j - 1)] = -x(r, j) / c;
      auto U = [this](i8 j) { return u[static_cast<std::size_t>(j - 1)]; };
      // Only the lower triangle is stored, so each element x(i, j) is used twice: once for
      // position i and, off the diagonal, once more for position j.
      for (i8 i = 2; i < r; ++i) {
        wp sum = 0.0;
        for (i8 j = 2; j <= i; ++j) sum += x(i, j) * U(j);
        x(r, i) = sum;
        for (i8 j = 2; j < i; ++j) x(r, j) += U(i) * x(i, j);
      }
      wp d = 1.0 / c;
      for (i8 i = 2; i < r; ++i) d += x(r, i) * U(i);
      x(r, r) = d;
    }
  }
};

}  // namespace

// Finds the F scale lambda and the DenDF of each term by the Kenward-Roger approximation. M
// collects the covariance matrix of the fit in column b and its derivatives in the parameter
// columns, either from difference quotients or from supplied derivatives; the term loop then
// reduces them to the traces from which A1 and A2 are formed. In the joint pass one block of Y
// equations stands in for a single term.
void L_FALL_LP_20(ERROR_HANDLER& eh, const L_FALL_LP_20_ARGS& a) {
  MIV_ROUTINE(eh, "L_FALL_LP_20");
  const i8 L = a.L, b = a.b, f = a.f, n = a.n;
  const bool numerical = a.method != 6;
  // Leaves room for f parameters and the fit itself, and for every parameter number if b is
  // larger.
  const i8 nlist = std::max(f + 1, b);
  std::vector<wp> M, C, tau;
  std::vector<i8> list;
  if (!try_allocate_elements(M, L * b) || !try_allocate_elements(C, L) || !try_allocate_elements(list, nlist) ||
      !try_allocate_elements(tau, nlist)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(b * (f + 1), b * L)});
    return;
  }
  std::vector<wp> u, keep, comps;
  const i8 nwork = 2 * n + f;
  if (!try_allocate_elements(u, n) || !try_allocate_elements(keep, n) || !try_allocate_elements(comps, f)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nwork});
    return;
  }
  auto Mcol = [&M, L](i8 e) { return M.data() + (e - 1) * L; };
  // The columns of D: with numerical derivatives one per parameter number
  // (b the fit itself); with supplied derivatives one per parameter that
  // takes part (theta not -1e-37), in parameter order, as the fit forms the
  // derivative stack (one column per position of its AI matrix).
  std::vector<i8> stack_column(static_cast<std::size_t>(std::max<i8>(b, 1)), 0);
  // The column number advances for each parameter that takes part, even one at 0 that the list
  // below leaves out. With supplied derivatives and theta = 0.5, -1e-37, 0 the columns are 1, 0
  // and 2.
  for (i8 e = 1, k = 0; e < b; ++e)
    stack_column[static_cast<std::size_t>(e - 1)] = numerical ? e : (a.theta[e - 1] != NOT_TAKING_PART ? ++k : 0);
  if (b >= 1) stack_column[static_cast<std::size_t>(b - 1)] = b;
  // A column number of 0 would point in front of the stack, so this may only be called for
  // parameters that take part, as those in the list do.
  auto Dcol = [&a, L, &stack_column](i8 e) { return a.D + (stack_column[static_cast<std::size_t>(e - 1)] - 1) * L; };
  auto name_of = [&a](i8 t) { return trim(a.names[a.name_index[t - 1] - 1]); };

  // The parameter list: b first when derivatives are numerical, the
  // parameters taking part in increasing order, filled up with b.
  i8 count = 0;
  if (numerical) list[static_cast<std::size_t>(count++)] = b;
  for (i8 e = 1; e < b; ++e) {
    const wp th = a.theta[e - 1];
    // Besides parameters that take no part, those at 0 are passed over when zero_rule is 2 or
    // more, or when their row a.H + e lies within a.rows.
    if (th == NOT_TAKING_PART || (a.zero_rule >= 2 && th == 0.0) || (th == 0.0 && a.H + e <= a.rows)) continue;
    list[static_cast<std::size_t>(count++)] = e;
  }
  for (i8 k = count; k < nlist; ++k) list[static_cast<std::size_t>(k)] = b;
  // processed counts the fit as well, np only the parameters. With f = 3, b = 5 and parameters 1,
  // 2 and 4, a numerical list is 5, 1, 2, 4, so processed is 4 and np is 3.
  const i8 processed = std::min(f + 1, count);
  const i8 np = std::min(f, numerical ? count - 1 : count);

  // Derivative columns by difference quotients.
  if (numerical) {
    const RowTransform transform{a, u, keep};
    // The fit stands first in the list and must be transformed first, since each quotient
    // subtracts its finished column.
    for (i8 k = 0; k < processed; ++k) {
      const i8 e = list[static_cast<std::size_t>(k)];
      wp* X = Mcol(e);
      const wp* De = Dcol(e);
      // A column the driver did not form, or a parameter at 0 whose step is
      // 0, is a zero derivative.
      const bool unformed = De[0] == NOT_TAKING_PART || (e != b && std::all_of(De, De + L, [](wp v) { return v == 0.0; }));
      // The scale parameter w is exempt because no quotient is formed for it, so a zero step
      // cannot cause a division by 0.
      const bool no_step = e != b && e != a.w && a.theta[e - 1] * a.delta == 0.0;
      if (unformed || no_step) {
        std::fill(X, X + L, 0.0);
        continue;
      }
      std::copy(De, De + L, X);
      transform(X);
      if (e != b && e != a.w) {
        // The step is relative to the parameter: theta 0.5 and delta 0.01 give h = 0.005.
        const wp h = a.theta[e - 1] * a.delta;
        const wp* Xb = Mcol(b);
        for (i8 i = 0; i < L; ++i) X[i] = (X[i] - Xb[i]) / h;
      }
    }
  }

  // Both passes report through the same variable, so each call starts again from nu.
  a.largest = static_cast<wp>(a.nu);
  // With b dropped from the front, the first np entries are parameters for both kinds of
  // derivative.
  if (numerical) std::copy(list.begin() + 1, list.end(), list.begin());

  // The stratum table, when the scale parameter is the last component.
  if (a.w > 0 && a.f == a.w && (a.mode == 2 || a.method == 1) && !a.determination) {
    const i8 it = OTST_REGISTER_TABLE(a.store, eh);
    if (eh.terminate) return;
    std::vector<i8> ids(static_cast<std::size_t>(f));
    for (i8 j = 1; j <= f; ++j) ids[static_cast<std::size_t>(j - 1)] = j;
    std::fill(comps.begin(), comps.end(), 0.0);
    L_STRATUMV(eh, {.table = *a.store.table(it), .n = f, .components = comps.data(), .covariance = a.W,
                    .list = ids.data(), .theta = a.theta, .scale = a.s, .nterms = a.H, .last_row = a.rows,
                    .stratum_code = a.stratum_code, .names = a.names, .name_index = a.name_index,
                    .row_code = a.row_code, .result = a.R});
    if (eh.terminate) return;
  }

  std::copy(a.A, a.A + L, C.begin());
  std::vector<wp> S, Binv, P, T;
  std::vector<i8> ints;
  // DenDF used when the approximation cannot be worked out: nu less one for each parameter in use.
  const wp fallback = static_cast<wp>(a.nu - np);
  i8 previous = 0;  // conditional tests: the term whose model C holds
  wp last_dendf = 0.0;
  i8 g = 1;
  for (i8 t = 1; t <= a.H; ++t) {
    const i8 gt = g;
    // The row count moves on before the test on df, so that terms passed over still shift the rows
    // of later ones. gt is the number of rows before term t.
    g += a.size[t - 1];
    if (!a.determination && a.df[t - 1] == 0) continue;
    // In the joint pass the block starts at row 2 and spans Y rows; otherwise it is the term's own
    // rows.
    const i8 q = a.determination ? a.Y : a.size[t - 1];
    const i8 offset = a.determination ? 1 : gt;
    const i8 nq = q * (q + 1) / 2;
    if (!try_allocate_elements(S, n * q) || !try_allocate_elements(Binv, nq) || !try_allocate_elements(P, nq) ||
        !try_allocate_elements(T, std::max<i8>(np, 1) * q * q) || !try_allocate_elements(ints, 2 * q)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nq + std::max<i8>(np, 1) * q * q});
      return;
    }

    if (!numerical) {
      if (a.mode == 2 || a.determination) {
        // Incremental tests take out the terms before t. C carries over from one term to the next,
        // and this works because the range of rows only grows.
        if (t > 1 && offset >= 2) {
          W7KKDR(eh, C.data(), n, 2, offset);
          if (eh.terminate) return;
        }
      } else {
        const fmatrix<i8>& pat = *a.pattern;
        const i8 tp = previous == 0 ? t : previous;
        bool restart = false;
        // C can be carried on only if no term needed for t was taken out for the previous test;
        // otherwise it is copied from A again. For the first test tp equals t, so no restart can
        // arise.
        for (i8 k = 1; k <= a.H; ++k) restart = restart || (pat(k, t) > 0 && pat(k, tp) == 0);
        if (restart) std::copy(a.A, a.A + L, C.begin());
        i8 rowcount = 1;
        for (i8 k = 1; k <= a.H; ++k) {
          if (pat(k, t) == 0) {
            W7KKDR(eh, C.data(), n, rowcount + 1, rowcount + a.size[k - 1]);
            if (eh.terminate) return;
          }
          rowcount += a.size[k - 1];
        }
        previous = t;
      }
      std::copy(C.begin(), C.end(), Mcol(b));
      for (i8 k = 0; k < np; ++k) {
        const i8 e = list[static_cast<std::size_t>(k)];
        // The covariance matrix is proportional to the scale, so its derivative is the matrix
        // itself divided by the scale. The division by a.s follows once the product is formed.
        if (e == a.w)
          std::copy(C.begin(), C.end(), Mcol(e));
        else
          PACKED_SANDWICH_BLOCK(C.data(), Mcol(e), Dcol(e), offset, n, q, S.data());
      }
    }

    // Copies the q by q diagonal block that starts after row offset into a packed triangle of its
    // own.
    auto block = [offset, q](const wp* X, wp* out) {
      for (i8 i = 1; i <= q; ++i)
        for (i8 j = 1; j <= i; ++j) out[pk(i, j)] = X[pk(offset + i, offset + j)];
    };
    block(Mcol(b), Binv.data());
    wp lambda = 1.0, dendf = fallback;
    bool singular = false;
    if (q == 1) {
      if (Binv[0] < 1e-20)
        EHT_ADD_MESSAGE(eh, {.message = "Scale problem calculating DenDF for " + name_of(t), .etype = ETYPE_NOTICE});
      else
        Binv[0] = 1.0 / Binv[0];
    } else {
      wp logdet = 0.0;
      i8 dropped = W7KSMI_GENERALISED, rank = q, negative = 0;
      W7KSMI(eh, std::span<wp>(Binv.data(), static_cast<std::size_t>(nq)), logdet,
             std::span<i8>(ints.data(), static_cast<std::size_t>(q)),
             std::span<i8>(ints.data() + q, static_cast<std::size_t>(q)), dropped, q, rank, negative);
      if (eh.terminate) return;
      // dropped carries the mode into W7KSMI and is compared afterwards as a count. A term of size
      // 4 with 3 df may lose one equation; a second loss is put down to rounding, and the term
      // keeps lambda 1 and the fallback DenDF.
      if (!a.determination && a.size[t - 1] - a.df[t - 1] < dropped) {
        EHT_ADD_MESSAGE(eh, {.message = "Rounding errors calculating DenDF for " + name_of(t),
                             .etype = ETYPE_NOTICE, .unique = true});
        singular = true;
      }
    }

    if (!singular) {
      const i8 qq = q * q;
      for (i8 k = 0; k < np; ++k) {
        const i8 e = list[static_cast<std::size_t>(k)];
        block(Mcol(e), P.data());
        wp* Tk = T.data() + k * qq;
        // Each product is the inverse of the term's covariance block times the derivative of that
        // block, kept as a full q by q matrix because it need not be symmetric.
        PACKED_SYM_PRODUCT(Tk, Binv.data(), P.data(), q);
        if (e == a.w)
          for (i8 i = 0; i < qq; ++i) Tk[i] /= a.s;
        wp tr = 0.0;
        for (i8 i = 0; i < q; ++i) tr += Tk[i * q + i];
        tau[static_cast<std::size_t>(k)] = tr;
      }
      wp A1 = 0.0, A2 = 0.0;
      for (i8 k = 0; k < np; ++k)
        for (i8 k2 = 0; k2 <= k; ++k2) {
          // The parameters are in increasing order and k2 does not exceed k, so e is never below
          // e2, as pk requires.
          const i8 e = list[static_cast<std::size_t>(k)], e2 = list[static_cast<std::size_t>(k2)];
          // Only one triangle of the parameter covariances is visited, so pairs of different
          // parameters count twice.
          const wp v = (k2 < k ? 2.0 : 1.0) * a.W[pk(e, e2)];
          const wp* Ta = T.data() + k * qq;
          const wp* Tb = T.data() + k2 * qq;
          // Trace of the product of the two matrices, summed directly without forming the product.
          wp prod = 0.0;
          for (i8 i = 0; i < q; ++i)
            for (i8 j = 0; j < q; ++j) prod += Ta[j * q + i] * Tb[i * q + j];
          A1 += v * tau[static_cast<std::size_t>(k)] * tau[static_cast<std::size_t>(k2)];
          A2 += v * prod;
        }
      const wp l = a.determination ? a.record[0] : static_cast<wp>(a.df[t - 1]);
      // For a single equation with l = 1, A1 equals A2, which gives gg = -1 and d = 7. With A2 =
      // 0.1 that makes B1 = 0.35 and e0 = 0.9.
      const wp gg = ((l + 1.0) * A1 - (l + 4.0) * A2) / ((l + 2.0) * A2);
      const wp d = 3.0 * l + 2.0 * (1.0 - gg);
      const wp B1 = (A1 + 6.0 * A2) / (2.0 * l);
      const wp c1 = gg / d, c2 = (l - gg) / d, c3 = (l + 2.0 - gg) / d;
      const wp e0 = 1.0 - A2 / l;
      auto small = [](wp x) { return std::abs(x) <= KR_SMALL; };
      auto rounding = [&](const char* head) {
        EHT_ADD_MESSAGE(eh, {.message = head + name_of(t), .etype = ETYPE_NOTICE, .unique = true});
      };
      wp q0 = 0.0;
      bool tail = false;
      // The order of the branches matters. gg and d have already been divided by A2, so A2 is
      // tested before anything built on it is used, and d before c1, c2 and c3.
      if (small(A2)) {
        rounding("rounding errors calculating DenDF for ");
      } else if (small(d)) {
        rounding("Rounding errors calculating DenDF for ");
      } else if (small(1.0 - c3 * B1)) {
        // When this factor vanishes q0 grows without bound, the DenDF tends to 4 and e0 * 4 / (4 -
        // 2) is 2 * e0. The later branch with the same values treats the other factor of the
        // denominator alike.
        lambda = 2.0 * e0;
        dendf = 4.0;
      } else if (small(std::abs(1.0 - c2 * B1) - e0)) {
        // Here e0 and 1 - c2 * B1 cancel in the general formula, so it is used without them. The
        // example with A2 = 0.1 comes here: q0 = 0.95 / 0.8 = 1.1875, m0 = 3 / 0.1875 + 4 = 20,
        // and lambda = 0.9 * 20 / 18 = 1.
        q0 = (1.0 + c1 * B1) / (1.0 - c3 * B1);
        const wp m0 = (l + 2.0) / (q0 - 1.0) + 4.0;
        // The uncapped value is kept for the warning under the table, while the DenDF itself stops
        // at nu.
        a.largest = std::max(a.largest, m0);
        dendf = std::min(static_cast<wp>(a.nu), m0);
        tail = true;
      } else if (small(1.0 - c2 * B1)) {
        lambda = 2.0 * e0;
        dendf = 4.0;
      } else {
        q0 = e0 * e0 * (1.0 + c1 * B1) / ((1.0 - c2 * B1) * (1.0 - c2 * B1) * (1.0 - c3 * B1));
        dendf = (l + 2.0) / (q0 - 1.0) + 4.0;
        tail = true;
      }
      if (tail) {
        if (small(1.0 - q0)) {
          rounding("Rounding errors calculating DenDF for ");
          lambda = 1.0;
        } else {
          // A DenDF of 2 or less would give a division by 0 or a negative scale, so lambda stays
          // at 1 there.
          lambda = dendf - 2.0 > KR_SMALL ? e0 * dendf / (dendf - 2.0) : 1.0;
        }
      }
    }
    a.result(1, t) = lambda;
    a.result(2, t) = dendf;
    // Mode 1 puts the DenDF in column 3 of R and mode 2 in column 4.
    a.R(t, a.mode + 2) = dendf;
    last_dendf = dendf;
  }
  if (a.determination) {
    a.record[1] = last_dendf;
    const wp nf = a.record[0] * a.record[2];
    // NDF times Fall, set against the joint DenDF, as a percentage: NDF 3, Fall 10 and DenDF 20
    // give 100 * 30 / 50 = 60.
    a.record[3] = 100.0 * nf / (nf + last_dendf);
  }
}

// Lists one row for each term with df, combining the F values in R with the lambda and DenDF found
// by L_FALL_LP_20, and adds the footnotes that apply.
void L_SAVE_INCRWALD_TABLE(ERROR_HANDLER& eh, const L_SAVE_INCRWALD_TABLE_ARGS& a) {
  MIV_ROUTINE(eh, "L_SAVE_INCRWALD_TABLE");
  // Only its driver calls this, with mode 1 or 2; anything else is taken as
  // the incremental tests.
  const bool conditional = a.mode == 1;
  const i8 fcol = conditional ? 1 : 2;
  i8 nrows = 0;
  // The table is dimensioned before it is filled, so this count must use the same condition on df
  // as the row loop below.
  for (i8 i = 1; i <= a.n; ++i)
    if (a.df[i - 1] > 0) ++nrows;
  OTT_INITIALISE(a.table, eh, conditional ? "TABLE_CONDRWALD" : "TABLE_INCRWALD", {.nrows = nrows});
  OTT_ADD_TITLE(a.table, eh,
                std::string(conditional ? "Conditional " : "Incremental ") +
                    "Wald F statistics - calculation of Denominator degrees of freedom");
  OTT_ADD_COLUMN(a.table, eh, ot_col_type_string, "SOURCE", {.name = "Source", .justify = 1});
  OTT_ADD_COLUMN(a.table, eh, ot_col_type_integer, "SIZE", {.name = "Size", .fmt = "i6"});
  OTT_ADD_COLUMN(a.table, eh, ot_col_type_integer, "NUMDF", {.name = "NumDF", .fmt = "i6"});
  OTT_ADD_COLUMN(a.table, eh, ot_col_type_real, "FVALUE", {.name = "F-value", .fmt = "f12.4"});
  OTT_ADD_COLUMN(a.table, eh, ot_col_type_real, "LAMBDAF", {.name = "Lambda*F", .fmt = "f12.4"});
  OTT_ADD_COLUMN(a.table, eh, ot_col_type_real, "LAMBDA", {.name = "Lambda", .fmt = "f10.4"});
  OTT_ADD_COLUMN(a.table, eh, ot_col_type_real, "DENDF", {.name = "DenDF", .fmt = "f10.4"});

  // The last fitted term is at position 1, so counting down lists the terms in the order of
  // fitting.
  for (i8 i = a.n; i >= 1; --i) {
    if (a.df[i - 1] <= 0) continue;
    OTT_NEXT_ROW(a.table, eh);
    if (eh.terminate) return;
    const wp F = a.F(i, fcol), lambda = a.result(1, i);
    OTT_SET_STRING_VALUES(a.table, eh, trim(a.names[a.name_index[i - 1] - 1]));
    OTT_SET_INTEGER_VALUES(a.table, eh, a.size[i - 1], a.df[i - 1]);
    OTT_SET_REAL_VALUES(a.table, eh, F, F * lambda, lambda, a.result(2, i));
  }

  if (conditional && a.method == 1) {
    static constexpr const char* numerical[] = {
        "these Denominator degrees of freedom were calculated using numerical",
        "derivatives. They relate to a maximal conditional incremental model",
        "(MCIM) which includes I, * and C terms indicated in the Marginality Pattern",
        "it may not always coincide with the maximal conditional model (MCM)",
        "(which also includes c terms) used to define the conditional F statistic"};
    for (std::size_t k = 0; k < 5; ++k)
      OTT_ADD_FOOTNOTE(a.table, eh, numerical[k], k == 0 ? tft_notice : tft_continuation);
  }

  // The margin of 1 keeps values that barely pass nu from raising the warning, which goes both to
  // the messages and under the table.
  if (a.largest > static_cast<wp>(a.nu) + 1.0) {
    const std::string text_a = "the DenDF calculation has generated at least one value (" +
                               REAL_WP_TO_STRING(a.largest, "e12.4") + ") greater than the true maximum";
    const std::string text_b =
        "extreme values were reduced to " + INTEGER_I8B_TO_STRING(a.nu) + ", check the convergence";
    EHT_ADD_MESSAGE(eh, {.message = text_a, .etype = ETYPE_WARNING});
    EHT_ADD_MESSAGE(eh, {.message = text_b, .etype = ETYPE_CONTINUATION});
    OTT_ADD_FOOTNOTE(a.table, eh, text_a, tft_warning);
    OTT_ADD_FOOTNOTE(a.table, eh, text_b, tft_continuation);
  }
}

// Row 1 of the matrix belongs to no term, so the equations counted must stay below n. With n = 6
// and sizes 1, 3 and 2 the totals are 1, 4 and 6, and the result is 2.
i8 KWD_TERMS_TAKING_PART(i8 m, const i8* size, i8 n) {
  // The terms whose equations, from the first, stay within the matrix.
  std::vector<i8> total(static_cast<std::size_t>(std::max<i8>(m, 0)) + 1, 0);
  for (i8 t = 1; t <= m; ++t) total[static_cast<std::size_t>(t)] = total[static_cast<std::size_t>(t - 1)] + size[t - 1];
  i8 H = m;
  while (H > 0 && total[static_cast<std::size_t>(H)] >= n) --H;
  return H;
}

// Drives the whole calculation: it allocates the 2 by N result, runs an optional joint pass for
// the coefficient of determination, then the pass over the single terms, and finally writes the
// table. A terminated handler ends it after the step concerned, with the result array still
// allocated.
void W7KKWD(ERROR_HANDLER& eh, const W7KKWD_ARGS& a) {
  MIV_ROUTINE(eh, "W7KKWD");
  a.result.release();

  const i8 H = KWD_TERMS_TAKING_PART(a.m, a.size, a.n);
  auto equations = [&a](i8 k) {
    i8 sum = 0;
    for (i8 t = 1; t <= k; ++t) sum += a.size[t - 1];
    return sum;
  };

  // The columns cover every term and every row of R, whichever are more; terms past H get no
  // values here.
  const i8 N = std::max(a.rows, a.m);
  std::vector<wp> cells;
  if (!try_allocate_elements(cells, 2 * N)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 2 * N});
    return;
  }
  a.result.adopt(std::move(cells), 2, N, 1, 1);

  // With at most one variance parameter no approximation is needed: lambda is 1, the DenDF is nu,
  // and no table is registered.
  if (a.f <= 1) {
    for (i8 t = 1; t <= H; ++t) {
      a.result(1, t) = 1.0;
      a.result(2, t) = static_cast<wp>(a.nu);
    }
    return;
  }

  // The determination record: NDF, joint DenDF, Fall, CD.
  wp record[4] = {0.0, 0.0, 0.0, 0.0};
  wp weighted = 0.0;
  // Term H is left out of the sums, as it is of the joint block below.
  for (i8 t = 1; t < H; ++t) {
    record[0] += static_cast<wp>(a.df[t - 1]);
    weighted += static_cast<wp>(a.df[t - 1]) * a.R(t, 2);
  }
  // Fall is the mean of the incremental F values weighted by df: df 1 and 3 with F 8 and 4 give (8
  // + 12) / 4 = 5. The lower limit of 1 avoids dividing by 0 when no term has df.
  record[2] = weighted / std::max(record[0], 1.0);

  wp largest = static_cast<wp>(a.nu);
  L_FALL_LP_20_ARGS pass{.store = a.store, .D = a.D, .L = a.L, .b = a.b, .theta = a.theta, .R = a.R,
                         .mode = a.mode, .A = a.A, .df = a.df, .nu = a.nu, .rows = a.rows, .m = a.m,
                         .row_code = a.row_code, .stratum_code = a.stratum_code, .name_index = a.name_index,
                         .size = a.size, .last_swept = a.last_swept, .n = a.n, .W = a.W, .f = a.f, .s = a.s,
                         .names = a.names, .method = a.method, .zero_rule = a.zero_rule, .w = a.w,
                         .pattern = a.pattern, .delta = a.delta, .H = H, .result = a.result, .record = record,
                         .determination = false, .Y = 0, .largest = largest};

  std::string footnote;
  // The joint test needs at least two terms besides term H, which must itself be a single equation
  // with 1 df.
  if (H >= 3 && a.df[H - 1] == 1 && a.size[H - 1] <= 1) {
    L_FALL_LP_20_ARGS joint = pass;
    joint.determination = true;
    // The equations of terms 1 ... H - 1 lie next to each other from row 2 on, so they can be
    // treated as one block.
    joint.Y = equations(H - 1);
    L_FALL_LP_20(eh, joint);
    if (eh.terminate) return;
    // Figures that are not numbers (no residual degrees of freedom to
    // measure against) leave the footnote out.
    if (std::all_of(std::begin(record), std::end(record), [](wp x) { return std::isfinite(x); }))
      footnote = "Coefficient of Determination: NDF " + REAL_WP_TO_STRING(record[0], "F0.2") + " DenDF " +
               REAL_WP_TO_STRING(record[1], "F0.2") + " Fall " + REAL_WP_TO_STRING(record[2], "F0.2") + " CD " +
               REAL_WP_TO_STRING(record[3], "F0.2");
  }

  // This pass must follow the joint one, which writes into the same cells of result and R; the
  // values of the single terms have to be the ones that remain.
  L_FALL_LP_20(eh, pass);
  if (eh.terminate) return;

  // Registered after the pass, so a stratum table made there comes before this one in the store.
  const i8 it = OTST_REGISTER_TABLE(a.store, eh);
  if (eh.terminate) return;
  OUTPUT_TABLE& table = *a.store.table(it);
  L_SAVE_INCRWALD_TABLE(eh, {.table = table, .mode = a.mode, .method = a.method, .largest = largest, .nu = a.nu,
                             .n = H, .df = a.df, .F = a.R, .names = a.names, .name_index = a.name_index,
                             .size = a.size, .result = a.result});
  if (!footnote.empty() && !eh.terminate) OTT_ADD_FOOTNOTE(table, eh, footnote, std::nullopt, 7);
}

}  // namespace miv
