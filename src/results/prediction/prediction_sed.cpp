// SED summary of a predict statement: NEW_W7KSED (the only form; caller: prediction_report), L_SED, L_VARPV

#include "results/prediction/prediction_sed.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "numeric/packed/packed_generalised_inverse.hpp"
#include "output/tables/indexed_name.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/output_table_type.hpp"
#include "output/tables/spanning_labels.hpp"
#include "output/tables/titles_footnotes.hpp"
#include "results/prediction/prediction_tdiff.hpp"
#include "results/prediction/fitted_margins.hpp"

namespace miv {

namespace {

// Start value of each running minimum: the first SED of a group replaces it, while a group without
// pairs keeps it, so the pair count must be checked before the minimum is used.
inline constexpr wp SED_MINIMUM_START = 1e25;

// Cells k are 1-based over the whole PV array. Callers add the table's offset t.u to a position
// within the table, so the first cell is t.u + 1.
inline wp pv_at(const PREDICTION_TABLE_VIEW& t, i8 k) { return t.PV[static_cast<std::size_t>(k - 1)]; }
// Every call here passes a column c no greater than the row k, so only the lower triangle of the
// covariances is read.
inline wp v_at(const PREDICTION_TABLE_VIEW& t, i8 k, i8 c) { return prediction_covariance(t.VPV, t.PV_CELLS, k, c); }
// A status of 0 or below marks a cell that is empty or aliased. Such cells drop out only when omit
// is set; otherwise they keep their row.
inline bool left_out(const PREDICTION_TABLE_VIEW& t, bool omit, i8 k) { return omit && t.PV_CELLS(2, k) <= 0; }

// Registers a packed symmetric table of `rows` values with its one column
// and title; the position, or 0 when the handler was terminated.
i8 register_packed_table(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, std::string_view stem, i8 n, i8 rows,
                         std::string_view heading, std::string_view value_format, std::string_view title) {
  const i8 it = OTST_REGISTER_TABLE(store, eh);
  if (eh.terminate) return 0;
  OUTPUT_TABLE& table = *store.table(it);
  OTT_INITIALISE(table, eh, INDEXED_NAME(stem, n), {.nrows = rows, .type = ott_type_packed_sym_mtx});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "VALUES", {.name = std::string(heading), .fmt = std::string(value_format)});
  OTT_ADD_TITLE(table, eh, title);
  return eh.terminate ? 0 : it;
}

}  // namespace

// Writes one row per kept cell: its value, then its covariances with the cells kept so far, ending
// in its own variance. This takes m + P numbers: for m = 3, P is 6 and the 9 values run PV1, V11,
// PV2, V21, V22, PV3, V31, V32, V33.
void L_VARPV(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, i8 P, i8 m, const PREDICTION_TABLE_VIEW& t, bool omit,
             i8 n, std::string_view value_format) {
  MIV_ROUTINE(eh, "L_VARPV");
  const i8 E = t.K * t.L;
  std::vector<i8> kept;
  if (!try_allocate_elements(kept, E)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = m + P});
    return;
  }
  const i8 it = register_packed_table(eh, store, "TABLE_PREDICT_VAR", n, m + P, "Var(PV)", value_format,
                                      "Predicted values with Var(PV)");
  if (it == 0) return;
  std::vector<wp> values;
  if (!allocate_work_elements(eh, values, m + P)) return;
  i8 nk = 0, nv = 0, omitted = 0;
  for (i8 i = 1; i <= E; ++i) {
    const i8 k = t.u + i;
    if (left_out(t, omit, k)) {
      ++omitted;
      continue;
    }
    // The next cell needs its value plus nk + 1 covariances, hence nk + 2. With m = 3 the third
    // cell has nv = 5 and nk = 2, and 5 + 2 + 2 = 9 just fits.
    if (nk >= m || nv + nk + 2 > m + P) break;  // never beyond the counts the caller gave
    // The cell joins the list before its covariances are written, so the loop below also reaches
    // the diagonal term.
    kept[static_cast<std::size_t>(nk++)] = k;
    values[static_cast<std::size_t>(nv++)] = pv_at(t, k);
    for (i8 r = 0; r < nk; ++r) values[static_cast<std::size_t>(nv++)] = v_at(t, k, kept[static_cast<std::size_t>(r)]);
  }
  OUTPUT_TABLE& table = *store.table(it);
  OTT_SET_COLUMN_REAL_WP(table, eh, 1, values);
  if (omitted > 0 && !eh.terminate)
    OTT_ADD_FOOTNOTE(table, eh, INTEGER_I8B_TO_STRING(omitted) + " nonestimable predictions omitted", tft_warning);
}

// Adds the SED of each usable pair to SED_SUMMARY and, if asked, fills the packed SED table. Only
// the variances and one row of SEDs are held, so working storage grows with E and not with its
// square. SED_SUMMARY must be reset beforehand, and slot 1 of each group leaves here as a sum, not
// yet a mean.
void L_SED(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, i8 P, i8 options, const PREDICTION_TABLE_VIEW& t, bool omit,
           std::span<wp> SED_SUMMARY, i8 n, std::string_view value_format) {
  MIV_ROUTINE(eh, "L_SED");
  const i8 E = t.K * t.L;
  // True when the bit of value 2 is set in options, whatever the higher bits hold: 2, 3 and 6 give
  // the table, 1 and 4 do not. The summary is gathered either way.
  const bool with_table = options % 4 >= 2;
  i8 it = 0;
  std::vector<wp> values;
  if (with_table) {
    it = register_packed_table(eh, store, "TABLE_PREDICT_SED", n, P, "SED(PV)", value_format,
                               "Predicted values with SED(PV)");
    if (it == 0) return;
    if (!allocate_work_elements(eh, values, P)) return;
  }
  std::vector<i8> kept;
  std::vector<wp> D, S;
  if (!try_allocate_elements(kept, E) || !try_allocate_elements(D, E) || !try_allocate_elements(S, E)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = E});
    return;
  }
  // One pass over the pairs: the variances of the cells and the current
  // cell's row of SEDs, written in their final packed order.
  i8 nk = 0, nv = 0;
  for (i8 i = 1; i <= E; ++i) {
    const i8 k = t.u + i;
    const std::size_t si = static_cast<std::size_t>(i - 1);
    if (left_out(t, omit, k)) {
      // A zero variance marks the omitted cell for later rows: their SED with it becomes 0, which
      // the summary skips.
      D[si] = 0.0;
      continue;
    }
    D[si] = v_at(t, k, k);
    kept[static_cast<std::size_t>(nk++)] = i;
    for (i8 j = 1; j < i; ++j) {
      const std::size_t sj = static_cast<std::size_t>(j - 1);
      // SED from Var(a) + Var(b) - 2 Cov(a, b): variances 4 and 5 with covariance 2 give sqrt(5) =
      // 2.236. The absolute value keeps a difference that rounding made slightly negative from
      // yielding NaN.
      S[sj] = D[sj] > 0.0 ? std::sqrt(std::abs(D[sj] + D[si] - 2.0 * v_at(t, k, t.u + j))) : 0.0;
    }
    // nk already counts the current cell, so its row takes one value and nk - 1 SEDs, nk numbers
    // in all. For three cells the order is PV1, PV2, S21, PV3, S31, S32, which fills P = 6.
    if (with_table && nv + nk <= P) {
      values[static_cast<std::size_t>(nv++)] = pv_at(t, k);
      for (i8 r = 0; r + 1 < nk; ++r) values[static_cast<std::size_t>(nv++)] = S[static_cast<std::size_t>(kept[static_cast<std::size_t>(r)] - 1)];
    }
    // Splits the position into an outer index (block of K cells) and an inner index within the
    // block. With K = 3, cell 5 has outer index 1 and inner index 1.
    const i8 oi = (i - 1) / t.K, ii = (i - 1) % t.K;
    for (i8 j = 1; j < i; ++j) {
      const wp s = S[static_cast<std::size_t>(j - 1)];
      // A zero SED stands for a pair with no usable difference; counting it would pull the minimum
      // to 0 and lower the mean.
      if (s == 0.0 || t.PV_CELLS(2, t.u + j) <= 0) continue;
      // Group 1 shares the inner index, group 2 the outer one, group 3 neither. With K = 3 and L =
      // 2, cell 5 pairs with cell 2 in group 1, with cell 4 in group 2 and with cell 1 in group 3.
      // A table with K or L equal to 1 puts all pairs in group 1.
      const i8 g = t.L == 1 || (j - 1) % t.K == ii ? 1 : (j - 1) / t.K == oi ? 2 : 3;
      // Each group owns six consecutive slots; the first four are minimum, sum, maximum and count.
      wp* grp = &SED_SUMMARY[static_cast<std::size_t>((g - 1) * 6)];
      grp[0] = s < grp[0] ? s : grp[0];
      grp[1] += s;
      grp[2] = s > grp[2] ? s : grp[2];
      grp[3] += 1.0;
    }
  }
  if (with_table) OTT_SET_COLUMN_REAL_WP(*store.table(it), eh, 1, values);
}

// Evaluates c contrasts over all E cells in one pass over the covariances. Cells without a
// positive status still take part, and only raise a footnote.
void L_CONTRASTS(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, const PREDICTION_TABLE_VIEW& t,
                 std::span<const wp> coefficients, i8 E, i8 c, i8 n) {
  MIV_ROUTINE(eh, "L_CONTRASTS");
  std::vector<wp> work;
  if (!allocate_work_elements(eh, work, 2 * c)) return;
  // The coefficients of one contrast lie together, E at a time; j is the contrast and i the cell,
  // both 1-based.
  auto C = [&](i8 j, i8 i) { return coefficients[static_cast<std::size_t>((j - 1) * E + i - 1)]; };
  bool nonestimable = false;
  for (i8 g = 1; g <= E; ++g) {
    const i8 k = t.u + g;
    nonestimable = nonestimable || t.PV_CELLS(2, k) <= 0;
    for (i8 i = 1; i < g; ++i) {
      const wp v = v_at(t, k, t.u + i);
      // Work holds a pair per contrast, the value then the variance. Each covariance is visited
      // once, below the diagonal, hence the factor 2. Coefficients 1 and -1 with variances 4 and 5
      // and covariance 2 give 4 + 5 - 4 = 5.
      for (i8 j = 1; j <= c; ++j) work[static_cast<std::size_t>(2 * j - 1)] += 2.0 * C(j, i) * C(j, g) * v;
    }
    const wp p = pv_at(t, k), v = v_at(t, k, k);
    for (i8 j = 1; j <= c; ++j) {
      work[static_cast<std::size_t>(2 * j - 2)] += C(j, g) * p;
      work[static_cast<std::size_t>(2 * j - 1)] += C(j, g) * C(j, g) * v;
    }
  }
  // A variance made slightly negative by rounding still gives a finite
  // standard error, and a standard error of 0 a t value of 0.
  for (i8 j = 1; j <= c; ++j) work[static_cast<std::size_t>(2 * j - 1)] = std::sqrt(std::abs(work[static_cast<std::size_t>(2 * j - 1)]));

  const i8 it = OTST_REGISTER_TABLE(store, eh);
  if (eh.terminate) return;
  OUTPUT_TABLE& table = *store.table(it);
  OTT_INITIALISE(table, eh, INDEXED_NAME("TABLE_PREDICT_CONSTRAST", n), {.nrows = c});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, INDEXED_NAME("VALUE", 1), {.name = "Contrast", .fmt = "f12.4"});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "SE", {.name = "Stnd_Error", .fmt = "f12.4"});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "TVALUE", {.name = "t-value", .fmt = "f8.2"});
  for (i8 i = 1; i <= E; ++i) OTT_ADD_COLUMN(table, eh, ot_col_type_real, INDEXED_NAME("COEFF", i), {.fmt = "f10.3"});
  // Columns 1 to 3 are the contrast, its standard error and t value, so the E coefficients occupy
  // columns 4 to E + 3.
  OTT_ADD_SPANNING_LABEL(table, eh, "Coefficients", {.from_col = 4, .to_col = E + 3, .main_label = true});
  if (eh.terminate) return;
  i8 improper = 0;
  for (i8 j = 1; j <= c; ++j) {
    wp sum = 0.0;
    for (i8 i = 1; i <= E; ++i) sum += C(j, i);
    if (sum != 0.0) ++improper;
    OTT_NEXT_ROW(table, eh);
    if (eh.terminate) return;
    const wp value = work[static_cast<std::size_t>(2 * j - 2)], se = work[static_cast<std::size_t>(2 * j - 1)];
    OTT_SET_REAL_VALUES(table, eh, value, se, se == 0.0 ? 0.0 : value / se);
    for (i8 i = 1; i <= E; ++i) OTT_SET_REAL_VALUES(table, eh, C(j, i));
  }
  if (nonestimable) OTT_ADD_FOOTNOTE(table, eh, "Contrasts involving Non-Estimable values are likely Non-Estimable", tft_note);
  if (improper > 0)
    OTT_ADD_FOOTNOTE(table, eh,
                     INTEGER_I8B_TO_STRING(improper) +
                         " of these Contrasts are not \"proper\" in that they do not sum to zero",
                     tft_note);
}

// Derives second-stage weights from the inverse of the covariance matrix of the cells with
// positive status, whatever the omit setting is. The table is registered only after the inversion
// succeeds, so a failure leaves no empty table in the store.
void L_HERON(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, const PREDICTION_TABLE_VIEW& t, i8 n, wp heron_variance) {
  MIV_ROUTINE(eh, "L_HERON");
  const i8 E = t.K * t.L;
  std::vector<i8> cells;
  std::vector<wp> A;
  if (!try_allocate_elements(cells, E) || !try_allocate_elements(A, E * (E + 1) / 2)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = E});
    return;
  }
  i8 m = 0, na = 0;
  for (i8 i = 1; i <= E; ++i) {
    const i8 k = t.u + i;
    if (t.PV_CELLS(2, k) <= 0) continue;
    cells[static_cast<std::size_t>(m++)] = i;
    for (i8 r = 0; r < m; ++r) A[static_cast<std::size_t>(na++)] = v_at(t, k, t.u + cells[static_cast<std::size_t>(r)]);
  }
  wp logdet = 0.0;
  i8 nsing = 0, nneg = 0;
  // A was sized for all E cells, so only the na elements filled are passed. The inverse replaces
  // the matrix in A, in the same packed order.
  W7KSMIGE(eh, std::span<wp>(A.data(), static_cast<std::size_t>(na)), logdet, nsing, m, nneg);
  if (eh.terminate) return;
  if (nsing + nneg > 0) {
    EHT_ADD_MESSAGE(eh, {.message = "two stage predict failed (" + INTEGER_I8B_TO_STRING(nneg) + ", " +
                                        INTEGER_I8B_TO_STRING(nsing) + ", " + INTEGER_I8B_TO_STRING(m) + ")",
                         .etype = ETYPE_NOTICE});
    return;
  }
  const i8 it = OTST_REGISTER_TABLE(store, eh);
  if (eh.terminate) return;
  OUTPUT_TABLE& table = *store.table(it);
  OTT_INITIALISE(table, eh, INDEXED_NAME("TABLE_PREDICT_HERON", n), {.nrows = m});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "C1", {.name = "COL1", .fmt = "g14.6"});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "C2", {.name = "COL2", .fmt = "g14.6"});
  if (heron_variance == 1.0) {
    OTT_ADD_TITLE(table, eh, "Predicted values with Second Stage Weights");
  } else {
    OTT_ADD_TITLE(table, eh, "Predicted values with Effective Replication (ER)");
    OTT_ADD_TITLE(table, eh, "Divide ER by variance (" + REAL_WP_TO_STRING(heron_variance, "g14.7") + ") to get weights");
  }
  for (i8 r = 1; r <= m; ++r) {
    OTT_NEXT_ROW(table, eh);
    if (eh.terminate) return;
    // Row r's diagonal sits at r(r + 1)/2 in packed order: 1, 3, 6. For an uncorrelated cell of
    // variance 4 the inverse is 0.25; a heron_variance of 8 makes it 2, and dividing by 8 returns
    // the weight 0.25.
    OTT_SET_REAL_VALUES(table, eh, pv_at(t, t.u + cells[static_cast<std::size_t>(r - 1)]),
                        heron_variance * A[static_cast<std::size_t>(r * (r + 1) / 2 - 1)]);
  }
}

// Expects slot 1 to hold the mean already. The width only pads: a longer label is kept whole, and
// 0 means no padding.
void L_SED_FOOTNOTE(ERROR_HANDLER& eh, OUTPUT_TABLE& table, std::string_view label, i8 width,
                    std::span<const wp> group) {
  std::string line = trim(label);
  if (static_cast<i8>(line.size()) < width) line.resize(static_cast<std::size_t>(width), ' ');
  line += ": min " + REAL_WP_TO_STRING(group[0], "f11.4") + "  mean " + REAL_WP_TO_STRING(group[1], "f11.4") +
          "  max " + REAL_WP_TO_STRING(group[2], "f11.4");
  OTT_ADD_FOOTNOTE(table, eh, line, tft_sed);
}

// Runs the steps in a fixed order: the summary is reset, L_SED gathers it, the footnotes turn its
// sums into means, and L_TDIFF receives it after that. Each optional table is chosen by a bit of
// options, and a terminated handler ends the routine between steps.
void NEW_W7KSED(ERROR_HANDLER& eh, const NEW_W7KSED_ARGS& a) {
  MIV_ROUTINE(eh, "NEW_W7KSED");
  const PREDICTION_TABLE_VIEW& t = a.cells;
  // 2. Reset.
  for (i8 g = 0; g < 3; ++g) {
    std::fill_n(a.SED_SUMMARY.begin() + g * 6, 6, 0.0);
    a.SED_SUMMARY[static_cast<std::size_t>(g * 6)] = SED_MINIMUM_START;
  }
  // 3 and 4.
  const std::string_view fmt = a.dec % 2 != 0 ? "G15.6" : "G18.9";
  const i8 E = t.K * t.L;
  i8 m = 0;
  // The exact opposite of left_out, so m equals the number of cells the helpers keep, and the
  // sizes derived from it match what they write.
  for (i8 i = 1; i <= E; ++i) m += !a.omit || t.PV_CELLS(2, t.u + i) > 0 ? 1 : 0;
  const i8 P = m * (m + 1) / 2;
  // 5 and 6.
  if ((a.options & PREDICT_VPV) != 0) {
    L_VARPV(eh, a.store, P, m, t, a.omit, a.n, fmt);
    if (eh.terminate) return;
  }
  L_SED(eh, a.store, P, a.options, t, a.omit, a.SED_SUMMARY, a.n, fmt);
  if (eh.terminate) return;
  // 7. The footnotes, the sums turned into means.
  {
    OUTPUT_TABLE& table = *a.store.table(a.table);
    auto group = [&a](i8 g) { return a.SED_SUMMARY.subspan(static_cast<std::size_t>((g - 1) * 6), 6); };
    auto report = [&](i8 g, std::string_view label, i8 width) {
      std::span<wp> s = group(g);
      // An empty group gets no footnote, which avoids dividing by 0 and printing the start value
      // of its minimum.
      if (!(s[3] > 0.0)) return;
      s[1] /= s[3];
      L_SED_FOOTNOTE(eh, table, label, width, s);
    };
    if (t.K == 1) {
      report(1, "standard error of difference", 0);
    } else {
      const std::string same = "for same level of ";
      // The prefix has 18 characters, so the minimum of 14 gives at least 32, enough for the 31 of
      // the group 3 label, and the colons line up.
      const i8 width = static_cast<i8>(same.size()) +
                       std::max<i8>({static_cast<i8>(len_trim(a.name1)), static_cast<i8>(len_trim(a.name2)), 14});
      // Group 2 shares the outer index, which belongs to name1; group 1 shares the inner index,
      // which belongs to name2.
      report(2, same + trim(a.name1), width);
      report(1, same + trim(a.name2), width);
      report(3, "for different levels of factors", width);
    }
    if (eh.terminate) return;
  }
  // 8 to 10.
  if ((a.options & PREDICT_TDIFF) != 0) {
    L_TDIFF(eh, {.store = a.store, .np = P, .u = t.u, .PV_CELLS = t.PV_CELLS, .K = t.K, .L = t.L, .PV = t.PV,
                 .VPV = t.VPV, .omit = a.omit, .classify_term_pos = a.classify_term_pos, .n = a.n, .value_format = fmt,
                 .SED_SUMMARY = a.SED_SUMMARY, .e = a.e, .f = a.f, .FACTOR_NAMES = a.FACTOR_NAMES,
                 .NEWORD = a.NEWORD, .FLEVEL = a.FLEVEL, .NLEV = a.NLEV, .TERM_STRATUM_TABLE = a.TERM_STRATUM_TABLE});
    if (eh.terminate) return;
  }
  if ((a.options & PREDICT_TWOSTAGE) != 0) {
    // Without a supplied variance the factor is 1, which also selects the title that calls the
    // column weights and not effective replication.
    L_HERON(eh, a.store, t, a.n, a.heron.empty() ? 1.0 : a.heron[0]);
    if (eh.terminate) return;
  }
  if ((a.options & PREDICT_CONTRASTS) != 0) {
    // The block holds c (L + K) at PV(b), then c contrasts of E coefficients.
    const i8 c = static_cast<i8>(std::trunc(t.PV[static_cast<std::size_t>(a.b - 1)])) / (t.L + t.K);
    // b is 1-based, so used as a 0-based index it already points one past the header, at the first
    // coefficient.
    const std::size_t from = static_cast<std::size_t>(a.b);
    // The sign is tested first, so a negative count never reaches the conversion to an unsigned
    // size, and subspan is only called with a range inside PV.
    if (c < 0 || from + static_cast<std::size_t>(c * E) > t.PV.size()) {
      EHT_ADD_MESSAGE(eh, {.message = "the contrast block of the predict statement lies outside the predicted values",
                           .etype = ETYPE_INTERNAL});
      return;
    }
    L_CONTRASTS(eh, a.store, t, t.PV.subspan(from, static_cast<std::size_t>(c * E)), E, c, a.n);
  }
}

}  // namespace miv
