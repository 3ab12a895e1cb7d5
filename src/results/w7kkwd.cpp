/*
 * Turns the covariance matrix of the estimated variance parameters into approximate strata, each
 * with a variance, degrees of freedom and component coefficients. The work is done on a packed
 * local copy: ratios become components, large values are scaled down, and the matrix is inverted
 * and then factored, so that each column of the factor describes one stratum. Pivoting reorders
 * the parameters, so perm is needed to get from a factor position back to a parameter and its row
 * in a.result.
 */
#include "results/w7kkwd.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "core/base/ftext.hpp"
#include "engine/w7ksmi.hpp"
#include "output/output_scalar_type.hpp"
#include "output/output_table_fill.hpp"
#include "output/spanning_labels.hpp"
#include "output/titles_footnotes.hpp"
#include "results/indexed_name.hpp"

namespace miv {

namespace {
// Zero-based place of (i, j) in a lower triangle packed by rows; needs 1 <= j <= i. For (3, 2) it
// is 3 + 2 - 1 = 4.
inline std::size_t pk(i8 i, i8 j) noexcept { return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1); }
}  // namespace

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
    r[static_cast<std::size_t>(i - 1)] = P[pk(i, i)] == 0.0 ? 0.0 : a.theta[a.list[i - 1] - 1] * g;
    a.components[i - 1] = r[static_cast<std::size_t>(i - 1)];
  }
  auto R = [&r](i8 i) { return r[static_cast<std::size_t>(i - 1)]; };
  // 2. Ratios and residual variance to components (delta method); row n last.
  if (g != 1.0) {
    // Row n must still hold the ratio-scale covariances here, so it is converted only after this
    // loop. With n = 2, g = 2, R(1) = 6, P(1,1) = 0.5, P(2,1) = 0.1 and P(2,2) = 0.4, the new
    // P(1,1) is 0.6 + 0.6 + 2 + 3.6 = 6.8.
    for (i8 i = 1; i < n; ++i)
      for (i8 j = 1; j <= i; ++j) {
        wp& p = P[pk(i, j)];
        if (p == 0.0) continue;
        p = P[pk(n, j)] * R(i) + R(j) * P[pk(n, i)] + g * g * p + P[pk(n, n)] * R(i) * R(j) / (g * g);
      }
    for (i8 j = 1; j < n; ++j) P[pk(n, j)] = R(j) * P[pk(n, n)] / g + P[pk(n, j)] * g;
  }
  // 3. Scaling.
  wp v = 1.0;
  for (i8 i = 1; i <= n; ++i) v = std::max(v, P[pk(i, i)]);
  const bool scaled = v > 1000.0;
  if (scaled)
    for (auto& p : P) p /= v;
  // 4 and 5. Information matrix, then its factor with pivoting.
  wp logdet = 0.0;
  i8 mode = W7KSMI_GENERALISED, rank = n, negative = 0;
  W7KSMI(eh, std::span<wp>(P), logdet, std::span<i8>(perm), std::span<i8>(work), mode, n, rank, negative);
  if (eh.terminate) return;
  mode = W7KSMI_FACTORS;
  // The second call factors the inverse that the first left in P; its rank becomes the number of
  // strata m.
  rank = n;
  W7KSMI(eh, std::span<wp>(P), logdet, std::span<i8>(perm), std::span<i8>(work), mode, n, rank, negative);
  if (eh.terminate) return;
  const i8 m = rank;
  auto pi = [&perm](i8 k) { return perm[static_cast<std::size_t>(k - 1)]; };
  // 6 and 7. Square-root factor, normalised by its last row.
  for (i8 i = 1; i <= m; ++i) s[static_cast<std::size_t>(i - 1)] = std::sqrt(std::abs(P[pk(i, i)]));
  auto C = [&P](i8 i, i8 j) -> wp& { return P[pk(i, j)]; };
  // Pivots 4 and 9 with multiplier 0.5 give the rows (2) and (1, 3). The last row makes t = (1,
  // 1/3), and scaling leaves (2) and (1, 1), so the stratum variances are 2 R(pi(1)) + R(pi(2))
  // and R(pi(2)).
  for (i8 i = 1; i <= m; ++i) {
    for (i8 j = 1; j < i; ++j) C(i, j) *= s[static_cast<std::size_t>(j - 1)];
    C(i, i) = s[static_cast<std::size_t>(i - 1)];
  }
  std::vector<wp> t(static_cast<std::size_t>(m));
  // Saved before the scaling, which overwrites row m too. An entry that is not positive gives 0,
  // which clears its column and leaves that stratum with zero variance and degrees of freedom.
  for (i8 i = 1; i <= m; ++i) t[static_cast<std::size_t>(i - 1)] = C(m, i) > 0.0 ? 1.0 / C(m, i) : 0.0;
  for (i8 i = 1; i <= m; ++i)
    for (i8 j = 1; j <= i; ++j) C(i, j) *= t[static_cast<std::size_t>(j - 1)];
  // 8 and 9. Stratum variances and degrees of freedom.
  std::vector<wp> xi(static_cast<std::size_t>(m)), dfs(static_cast<std::size_t>(m));
  for (i8 j = 1; j <= m; ++j) {
    wp sum = 0.0;
    for (i8 k = j; k <= m; ++k) sum += C(k, j) * R(pi(k));
    xi[static_cast<std::size_t>(j - 1)] = sum;
    const wp tj = t[static_cast<std::size_t>(j - 1)];
    // The square of tj is the variance of this stratum variance, so d is twice the squared
    // estimate over its variance. Dividing P by v made the information v times larger, and d with
    // it, which the division below undoes.
    wp d = tj > 0.0 ? 2.0 * (sum / tj) * (sum / tj) : 0.0;
    if (scaled) d /= v;
    dfs[static_cast<std::size_t>(j - 1)] = d;
  }
  // Replaces the components stored in step 1; r still holds them, and positions beyond m keep
  // theirs.
  for (i8 j = 1; j <= m; ++j) a.components[j - 1] = xi[static_cast<std::size_t>(j - 1)];

  // 10. The table.
  OTT_INITIALISE(a.table, eh, "TABLE_STRATVAR", {.nrows = m});
  OTT_ADD_TITLE(a.table, eh, "Approximate stratum variance decomposition");
  OTT_ADD_COLUMN(a.table, eh, ot_col_type_string, "STRATUM", {.name = "Stratum", .justify = 1});
  OTT_ADD_COLUMN(a.table, eh, ot_col_type_real, "DF", {.name = "Degrees-Freedom", .fmt = "f10.2"});
  OTT_ADD_COLUMN(a.table, eh, ot_col_type_real, "VAR", {.name = "Variance", .fmt = "g15.6"});
  OTT_ADD_SPANNING_LABEL(a.table, eh, "Component Coefficients", {.from_col = 4, .main_label = true});
  for (i8 k = 1; k <= m; ++k)
    OTT_ADD_COLUMN(a.table, eh, ot_col_type_real, INDEXED_NAME("COEFF", k), {.name = "", .fmt = "f8.1"});
  if (eh.terminate) return;

  // 11. Rows in pivot order.
  for (i8 i = 1; i <= m; ++i) {
    const wp df = dfs[static_cast<std::size_t>(i - 1)], var = xi[static_cast<std::size_t>(i - 1)];
    std::string name = "Residual Variance";
    i8 row = 0;
    // Searches from the pivot's own parameter onwards for the first nonzero one whose row has the
    // stratum code; if none is found, the stratum counts as residual.
    for (i8 j = a.list[pi(i) - 1]; a.nterms + j <= a.last_row; ++j) {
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
      a.result(a.nterms + 1, 3) = df;
      a.result(a.nterms + 1, 4) = var;
    }
    OTT_NEXT_ROW(a.table, eh);
    if (eh.terminate) return;
    OTT_SET_STRING_VALUES(a.table, eh, name);
    OTT_SET_REAL_VALUES(a.table, eh, df, var);
    // Coefficients before the pivot are zero because the factor is lower triangular; the last
    // column prints the normalised C(m, m) in each row.
    for (i8 k = 1; k <= m; ++k) OTT_SET_REAL_VALUES(a.table, eh, k < i ? 0.0 : (k < m ? C(k, i) : C(m, m)));
  }
}

}  // namespace miv
