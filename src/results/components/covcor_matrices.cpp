// Fitted covariance/correlation matrix tables: MATPRT, MATPRT_SINGULAR, MATPRT_NON_SINGULAR

#include "results/components/covcor_matrices.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "run/core_data_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/titles_footnotes.hpp"
#include "results/components/eigen_analysis.hpp"
#include "output/tables/indexed_name.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

namespace {

constexpr i8 MODEL_CODE_US = 9;
constexpr i8 MODEL_CODE_XFA = 15;
constexpr i8 STORAGE_DENSE = 9;

// Entries count from 1, so e must be at least 1. An entry past the end reads as 0, which the
// callers' range checks then handle.
i8 struc_entry(const COVCOR_SOURCE& s, std::size_t e) { return e <= s.struc.size() ? s.struc[e - 1] : 0; }
// Record entries are numbered from 7: p = 7 reads record[0], and a position outside the span reads
// as 0.
i8 record_entry(const COVCOR_SOURCE& s, std::size_t p) {
  return p >= 7 && p - 7 < s.record.size() ? s.record[p - 7] : 0;
}

// The 12-character label of a model code, blank-padded.
std::string model_label(const COVCOR_SOURCE& s, i8 code) {
  std::string label(STRUCTURE_NAME_LENGTH, ' ');
  // Without a label table, or with an unknown code, the label stays all blanks.
  if (s.labels != nullptr && STRUCTURE_NAME_TABLE::has_code(code)) {
    const std::string_view e = s.labels->entry(code);
    for (std::size_t k = 0; k < label.size(); ++k) label[k] = e[k] == '\0' ? ' ' : e[k];
  }
  return label;
}

using LOWER = std::function<wp(i8, i8)>;  // element (i, j), i >= j

// The row scales 1 / sqrt|v(i,i)| (0 for a zero diagonal); false when they
// cannot be allocated (recorded).
bool row_scales(ERROR_HANDLER& eh, std::vector<wp>& d, i8 n, const LOWER& v) {
  if (!try_allocate_elements(d, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return false;
  }
  for (i8 i = 1; i <= n; ++i) {
    const wp vii = v(i, i);
    // The absolute value keeps the root defined for a negative diagonal; a diagonal of 4 gives
    // 0.5.
    d[static_cast<std::size_t>(i - 1)] = vii == 0.0 ? 0.0 : 1.0 / std::sqrt(std::abs(vii));
  }
  return true;
}

// Row i of the standard fill: s v(i, j) on and below the diagonal,
// correlations above; a row without scale is zero.
void standard_row(OUTPUT_TABLE& t, i8 i, i8 n, const LOWER& v, const std::vector<wp>& d, wp s) {
  const wp di = d[static_cast<std::size_t>(i - 1)];
  for (i8 j = 1; j <= n; ++j) {
    wp cell = 0.0;
    // Correlations need no factor s, since it would cancel. Diagonals 4 and 9 with covariance 3
    // give 3 * 1/2 * 1/3 = 0.5.
    if (di > 0.0) cell = j <= i ? s * v(i, j) : v(j, i) * di * d[static_cast<std::size_t>(j - 1)];
    t.real_col(j, i) = cell;
  }
}

}  // namespace

// lead counts the values stored before the matrix. Only i >= j is valid, and the span is not
// checked here: (3, 2) with lead 0 is offset 3 + 2 - 1 = 4.
wp PACKED_LOWER_ELEMENT(std::span<const wp> v, i8 lead, i8 i, i8 j) {
  return v[static_cast<std::size_t>(lead + i * (i - 1) / 2 + j - 1)];
}

// Registers an n by n table and returns its number, leaving the cells to the caller. If
// registration terminates, the result is 0 and the counter is unchanged; a later failure has
// already used up a counter value. Callers therefore test eh.terminate before they look up the
// table.
i8 SETUP_COVCOR_TABLE(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, i8& counter, i8 n, std::string_view label,
                      std::string_view name) {
  const i8 it = OTST_REGISTER_TABLE(store, eh);
  if (eh.terminate) return 0;
  ++counter;
  OUTPUT_TABLE& t = *store.table(it);
  OTT_INITIALISE(t, eh, INDEXED_NAME("TABLE_FACTOR_COVCOR", counter),
                 {.nrows = n, .nreal = n, .type = ott_type_full_mtx});
  if (eh.terminate) return it;
  for (i8 c = 1; c <= n; ++c) OTT_ADD_COLUMN(t, eh, ot_col_type_real, INDEXED_NAME("COLUMN", c), {.fmt = "G12.4"});
  OTT_ADD_TITLE(t, eh, "Covariance/Variance/Correlation Matrix " + std::string(label) + " " + std::string(name));
  OTT_MARK_ALL_ROWS_FILLED(t, eh);
  return it;
}

void MATPRT(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, i8& counter, const COVCOR_SOURCE& source) {
  MIV_ROUTINE(eh, "MATPRT");
  // The first route reads stored matrices through the registry, the second reads packed values
  // from gammas. The second reports only model code US, so other codes without a dense record
  // produce no table.
  if (record_entry(source, 7) == STORAGE_DENSE || (record_entry(source, 10) == STORAGE_DENSE && struc_entry(source, 15) == 2)) {
    MATPRT_NON_SINGULAR(eh, store, counter, source);
  } else {
    MATPRT_SINGULAR(eh, store, counter, source);
  }
}

void MATPRT_SINGULAR(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, i8& counter, const COVCOR_SOURCE& source) {
  MIV_ROUTINE(eh, "MATPRT_SINGULAR");
  if (struc_entry(source, 15) == 2 || struc_entry(source, 3) != MODEL_CODE_US) return;
  const i8 n = struc_entry(source, 1);
  const i8 u = struc_entry(source, 4);
  // u is the position, from 1, of the first packed value. For n = 3 and u = 5 the matrix ends at 4
  // + 6 = 10, so gammas must hold at least 10 values.
  if (n < 1 || u < 1 || u - 1 + n * (n + 1) / 2 > static_cast<i8>(source.gammas.size())) return;
  const LOWER v = [&](i8 i, i8 j) { return PACKED_LOWER_ELEMENT(source.gammas, u - 1, i, j); };

  // An identity matrix (unit diagonal, zeros elsewhere) is not reported; a
  // matrix of order 1 always is.
  if (n >= 2) {
    bool identity = true;
    // The comparison is exact, so a matrix that differs from the identity only by rounding is
    // still reported.
    for (i8 i = 1; i <= n && identity; ++i)
      for (i8 j = 1; j <= i && identity; ++j) identity = v(i, j) == (i == j ? 1.0 : 0.0);
    if (identity) return;
  }

  const std::string label = model_label(source, MODEL_CODE_US);
  // Set up only after the identity test, so an unreported matrix uses up no table number.
  const i8 it = SETUP_COVCOR_TABLE(eh, store, counter, n, label, source.name);
  if (eh.terminate) return;
  std::vector<wp> d;
  if (!row_scales(eh, d, n, v)) return;
  OUTPUT_TABLE& t = *store.table(it);
  for (i8 i = 1; i <= n; ++i) standard_row(t, i, n, v, d, source.sigma2);
  // The span starts at the matrix itself, so no lead is passed on.
  W7KEIGMKL(eh, store, counter, source.gammas.subspan(static_cast<std::size_t>(u - 1)), n, label, source.name,
            source.sigma2);
}

void MATPRT_NON_SINGULAR(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, i8& counter, const COVCOR_SOURCE& source) {
  MIV_ROUTINE(eh, "MATPRT_NON_SINGULAR");
  const i8 code = struc_entry(source, 3);
  i8 a = 0, b = 0;
  // b names the packed matrix and a an optional vector of row multipliers; which record entries
  // hold them depends on the storage route.
  if (record_entry(source, 7) == STORAGE_DENSE) {
    a = record_entry(source, 8);
    b = record_entry(source, 9);
    if (code < MODEL_CODE_US && a < 1) return;
  } else {
    a = record_entry(source, 11);
    b = record_entry(source, 12);
  }
  if (source.registry == nullptr) return;

  // The values of an id: the registry entry's values from its offset on.
  auto values_of = [&](i8 id, std::span<const wp>& out) {
    i8 target = 0, offset = 0;
    if (id < 1 || AMTXS_RESOLVE_ID(*source.registry, id, target, &offset) == 0) return false;
    const fvector<wp>& all = source.registry->entry(target).AINV;
    // An offset equal to the size passes with an empty span; the size test on n below then rejects
    // it.
    if (!all.allocated() || offset < 0 || offset > all.size()) return false;
    out = all.span().subspan(static_cast<std::size_t>(offset));
    return true;
  };
  // A matrix id that names nothing is not reported.
  std::span<const wp> B, A;
  if (!values_of(b, B)) return;
  if (a > 0 && !values_of(a, A)) return;

  // The order is divided by entry 15, so 8 with 2 gives 4; the maximum avoids a division by zero.
  const i8 n = struc_entry(source, 1) / std::max<i8>(1, struc_entry(source, 15));
  if (n < 1 || n * (n + 1) / 2 > static_cast<i8>(B.size()) || (a > 0 && n > static_cast<i8>(A.size()))) return;
  const LOWER v = [&](i8 i, i8 j) { return PACKED_LOWER_ELEMENT(B, 0, i, j); };

  const std::string label = model_label(source, code);
  const i8 it = SETUP_COVCOR_TABLE(eh, store, counter, n, label, source.name);
  if (eh.terminate) return;
  OUTPUT_TABLE& t = *store.table(it);
  const wp s2 = source.sigma2;

  if (a < 1) {
    std::vector<wp> d;
    if (!row_scales(eh, d, n, v)) return;
    i8 p = n;  // trait rows; the rest are factor rows of an XFA matrix
    if (code == MODEL_CODE_XFA) {
      const i8 count = struc_entry(source, 2);
      // Looks for the smallest k from this start with (n - k + 1) * k >= count. For n = 6 and
      // count = 12, k starts at 3, 4 * 3 = 12 fits, and p = 4 leaves two factor rows.
      i8 k = count / n + 1;
      while (k <= n && (n - k + 1) * k < count) ++k;
      // Limiting k to n keeps p at 1 or more when the search runs out.
      p = n - std::min(k, n) + 1;
    }
    for (i8 i = 1; i <= n; ++i) {
      if (i <= p) {
        standard_row(t, i, n, v, d, s2);
        continue;
      }
      for (i8 j = 1; j <= n; ++j) {
        if (j <= p) {
          // A trait by factor cell carries the scale once, hence the root: s2 = 4 doubles it.
          // Factor by factor cells below are not scaled.
          t.real_col(j, i) = v(i, j) * std::sqrt(s2);
        } else if (j <= i) {
          t.real_col(j, i) = v(i, j);
        } else {
          t.real_col(j, i) = v(j, i) * d[static_cast<std::size_t>(i - 1)] * d[static_cast<std::size_t>(j - 1)];
        }
      }
    }
  } else {
    // B holds the correlations here and A the multipliers that turn them into covariances: 0.5
    // with multipliers 2 and 3 and s2 = 1 gives 3 below the diagonal, and 0.5 stays above it.
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= n; ++j)
        t.real_col(j, i) = j <= i ? v(i, j) * A[static_cast<std::size_t>(j - 1)] * A[static_cast<std::size_t>(i - 1)] * s2
                                  : v(j, i);
  }
  W7KEIGMKL(eh, store, counter, B, n, label, source.name, s2);
}

}  // namespace miv
