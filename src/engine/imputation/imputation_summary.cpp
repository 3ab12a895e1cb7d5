// Results of an imputation fit: W7KIMPT, W7KIMPLT, SMOOTH_GAMMAS

#include "engine/imputation/imputation_summary.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fileio/unit_free_format.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/value_to_text.hpp"
#include "engine/fit/fit_state.hpp"
#include "engine/imputation/imputation_sums.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "output/tables/titles_footnotes.hpp"

namespace miv {

namespace {

// Turns what the rounds of an imputation fit have gathered into reported results. The summary
// divides the accumulated sums by the number of rounds and overwrites them, the parameters and the
// solutions in place, so it must run once per set of sums. The charts do not use those sums: they
// read the pass records back from the ".aiv" file and draw each component as text. The blend works
// on a kept parameter vector and is independent of both. The overloads taking the fit's state only
// check it and pass its fields on.
constexpr REAL_EDIT G14_6{.kind = 'G', .w = 14, .d = 6};
constexpr wp MISSING_PARAMETER = -1e-37;
// The blend of SMOOTH_GAMMAS: 0.9 and 1 - 0.9 in single precision.
constexpr wp KEPT_WEIGHT = 0.8999999761581421;
constexpr wp CURRENT_WEIGHT = 0.10000002384185791;

constexpr i8 CHART_ROWS = 24;
constexpr i8 CHART_MIN_COLUMNS = 80;

std::string I0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

std::string i6_fields(std::initializer_list<i8> values) {
  std::string s;
  for (const i8 v : values) append_integer_field(s, v, 6);
  return s;
}

// The ".aiv" file of a root: the root up to its first pair of blanks, the
// same name the fit driver opened it under.
std::string aiv_name(std::string_view root) {
  // "fit  old" gives "fit.aiv"; without a pair of blanks only trailing blanks are dropped, so "my
  // fit " gives "my fit.aiv".
  std::size_t end = root.find("  ");
  if (end == std::string_view::npos) {
    end = root.size();
    while (end > 0 && root[end - 1] == ' ') --end;
  }
  return std::string(root.substr(0, end)) + ".aiv";
}

// The chart's row of value v: lo on row 4, hi on row 20, limited to 1 ... 24.
i8 chart_row(wp v, wp lo, wp hi) {
  // With lo = 2 and hi = 4, the value 3 gives 0.5 * 16 + 4 = row 12. Burn-in records can lie
  // outside lo to hi, hence the limits below. The caller must ensure hi > lo.
  const wp r = (v - lo) / (hi - lo) * 16.0 + 4.0;
  // Written as a negation so that a NaN also lands on row 1 and never reaches the integer cast.
  if (!(r > 1.0)) return 1;
  if (r >= static_cast<wp>(CHART_ROWS)) return CHART_ROWS;
  return static_cast<i8>(r);
}

// Reads the header and M records of NV values into x (nrow x M, column j the
// values of record j).  Returns 0, or the record that failed (0: the header),
// with nv and k as they stood.
i8 read_records(i4 unit, i8 m, i8& nv, i8& k, fmatrix<wp>& x, std::vector<wp>& buffer, bool header) {
  // An unreadable header returns -1, which keeps it apart from the 0 of success; the caller turns
  // it into 0 for its message.
  if (header && UNIT_READ_FREE(unit, {nv}) != IOSTAT_OK) return -1;
  // All NV values must be read to get past a record, but only as many as x has rows are stored.
  const i8 keep = std::min<i8>(std::max<i8>(nv, 0), x.rows());
  buffer.assign(static_cast<std::size_t>(std::max<i8>(nv, 0)), 0.0);
  std::vector<READ_TARGET> targets;
  targets.reserve(buffer.size() + 1);
  // The targets refer to k and to the buffer's elements, so the buffer must not be resized after
  // this. Every record overwrites k, which ends as the first field of the last record read.
  targets.emplace_back(k);
  for (wp& b : buffer) targets.emplace_back(b);
  for (i8 j = 1; j <= m; ++j) {
    if (UNIT_READ_FREE(unit, targets) != IOSTAT_OK) return j;
    std::copy_n(buffer.begin(), keep, x.column(j));
  }
  return 0;
}

}  // namespace

void W7KIMPT(ERROR_HANDLER& eh, OUTPUT_TABLE& table, const W7KIMPT_ARGS& a) {
  MIV_ROUTINE(eh, "W7KIMPT");
  const std::string r_text = I0(a.rounds);
  OTT_INITIALISE(table, eh, "TABLE_VPARSUM", {.nrows = a.ng});
  OTT_ADD_TITLE(table, eh, "Variance parameter summary from " + r_text + " iterations");
  OTT_ADD_COLUMN(table, eh, ot_col_type_integer, "ID");
  if (eh.terminate) return;
  if (a.labels != nullptr) {
    OTT_ADD_COLUMN(table, eh, ot_col_type_string, "LABEL", {.name = "Model_Term", .justify = 1});
    if (eh.terminate) return;
  }
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "MEAN", {.name = "Mean", .fmt = "g14.6"});
  if (eh.terminate) return;
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "SD", {.name = "StndDevn", .fmt = "g14.6"});
  if (eh.terminate) return;

  fmatrix<wp>& acc = *a.components;
  const wp r = static_cast<wp>(a.rounds);
  wp& s2 = *a.s2;
  // Must come before the loop, which replaces the sum in acc(1, 1) by a mean and divides every
  // parameter by the new S2.
  if (s2 != 1.0) s2 = acc(1, 1) / r;
  for (i8 i = 1; i <= a.ng; ++i) {
    wp& g = a.gammas[static_cast<std::size_t>(i - 1)];
    // A parameter held at zero gets no row, and its row of acc keeps the sums.
    if (std::fabs(g) <= IMPUTATION_ZERO) continue;
    const wp m = acc(i, 1) / r;
    // Rounds 1, 2, 3 have sums 6 and 14: the mean is 2 and the SD is sqrt((14 - 12) / 2) = 1. The
    // absolute value keeps a rounding error below zero out of the root; a single round would
    // divide by zero.
    const wp sd = std::sqrt(std::fabs(acc(i, 2) - acc(i, 1) * m) / (r - 1.0));
    acc(i, 1) = m;
    acc(i, 2) = sd;
    g = m / s2;
    OTT_NEXT_ROW(table, eh);
    OTT_SET_INTEGER_VALUES(table, eh, i);
    if (a.labels != nullptr) {
      const std::string_view label = i <= a.labels->SAT_SIZE() ? a.labels->text(i) : std::string_view();
      OTT_SET_STRING_VALUES(table, eh, label);
    }
    OTT_SET_REAL_VALUES(table, eh, m, sd);
    if (eh.terminate) return;
  }
  const fmatrix<wp>& q = *a.sums;
  for (i8 i = 2; i <= a.neqr; ++i) {
    // No counted round had a non-zero solution here, so the solution and its variance stay as they
    // are.
    if (q(i, 3) == 0.0) continue;
    wp& s = a.solutions[static_cast<std::size_t>(i - 1)];
    s = q(i, 2) / r;
    // Solutions 1 and 3 with within-round variances summing to 6 give a mean of 2 and 6 / 2 + (10
    // - 2 * 4) / 1 = 5, then divided by S2.
    a.variances[static_cast<std::size_t>(i - 1)] = (q(i, 4) / r + (q(i, 3) - s * q(i, 2)) / (r - 1.0)) / s2;
  }
  OTT_ADD_FOOTNOTE(table, eh,
                   "reported solutions are averages of " + r_text +
                       " rounds of imputation with SE based on sampling variance");
  OTT_RESIZE(table, eh);
}

void W7KIMPLT(ERROR_HANDLER& eh, i8 n, i8 m, std::string_view root, i4 unit) {
  MIV_ROUTINE(eh, "W7KIMPLT");
  n = std::max<i8>(n, 0);
  m = std::max<i8>(m, 0);
  fmatrix<wp> x;
  REALLOCATE_REAL_WP_2D(eh, x, {.new_rows = n + 1, .new_columns = m, .fill = 0.0});
  if (eh.terminate) return;

  const std::string name = aiv_name(root);
  i4 in = -1;
  if (UNIT_OPEN_NEW(in, {.file = name, .action = "read", .status = "old"}) != IOSTAT_OK) {
    EHT_ADD_MESSAGE(eh, {.message = "unable to open file " + name, .etype = ETYPE_ERROR, .terminate = true});
    return;
  }

  // The records, with one value fewer per record after a failure past the
  // middle of the file.  A header that cannot be read leaves K and j at 0.
  i8 nv = 0, k = 0;
  std::vector<wp> buffer;
  bool header = true;
  // Ends because each retry lowers NV. With M = 100, a failure at record 50 gives up and one at
  // record 51 retries.
  for (;;) {
    const i8 failed = read_records(in, m, nv, k, x, buffer, header);
    if (failed == 0) break;
    const i8 j = std::max<i8>(failed, 0);
    UNIT_WRITE(unit, "Failed reading variances back:" + i6_fields({k, m, j, nv}));
    if (j <= m / 2 || nv <= 0) {
      UNIT_CLOSE(in);
      return;
    }
    --nv;
    UNIT_REWIND(in);
    // The header is skipped, not read again, since reading it would restore the NV just lowered.
    UNIT_SKIP_LINE(in);
    header = false;
  }
  UNIT_CLOSE(in);

  // The pass records start with the pass number less the burn-in: with 100 passes and a last K of
  // 80, the burn-in is 20.
  const i8 burnin = m - k;
  // Keeps the chart near 80 columns for long fits: M = 800 gives 10 records per column, while any
  // M below 480 gives 5.
  const i8 l = m / 80 >= 6 ? m / 80 : 5;
  UNIT_WRITE(unit, "Monitoring convergence of parameters under RBGIBBS");
  UNIT_WRITE(unit, "with BURNIN of " + I0(burnin) + ". Each column shows Min, Mean, Max of " + I0(l) + " rounds.");

  // The chart grid: wide enough for every column of the chart and for the
  // burn-in mark, and never narrower than 80.
  const i8 b = (burnin + l / 2) / l;
  const i8 c = (m - 1) / l + 1;
  const i8 width = std::max({CHART_MIN_COLUMNS, c, b + 1});
  std::vector<std::string> grid(static_cast<std::size_t>(CHART_ROWS));
  const auto cell = [&](i8 row, i8 col) -> char& {
    return grid[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)];
  };
  const i8 first = std::max<i8>(m - k + 1, 1);
  const i8 values = std::min(nv, x.rows());
  for (i8 i = 1; i <= values; ++i) {
    // No record lies past the burn-in, and x(i, first) would be outside the matrix.
    if (first > m) break;
    wp lo = x(i, first), hi = x(i, first), sum = 0.0;
    for (i8 j = first; j <= m; ++j) {
      lo = std::min(lo, x(i, j));
      hi = std::max(hi, x(i, j));
      sum += x(i, j);
    }
    const wp mean = sum / static_cast<wp>(m - first + 1);
    // A component that hardly moved gets no chart, which also keeps chart_row from dividing by
    // zero.
    if (!(hi >= lo + 1e-5)) continue;
    std::string line = "Parameter " + I0(i) + " [";
    for (const wp v : {lo, mean, hi}) append_real_field(line, v, G14_6);
    UNIT_WRITE(unit, line + "]");

    for (std::string& row : grid) row.assign(static_cast<std::size_t>(width), ' ');
    // Drawn first, so that the burn-in mark and the column marks overwrite the mean's line.
    grid[static_cast<std::size_t>(chart_row(mean, lo, hi) - 1)].assign(static_cast<std::size_t>(width), '-');
    // A last K well above M makes b negative, and then there is no column to mark.
    if (b + 1 >= 1)
      for (i8 row = 1; row <= CHART_ROWS; ++row) cell(row, b + 1) = '|';
    // F can be below 1, which shortens the first column: M = 103 and L = 5 give F = -2, so that
    // column covers record 2 alone and the next one records 3 to 7.
    const i8 f = ((m - 1) % l) + 1 - l;
    for (i8 col = 0; col < c; ++col) {
      const i8 from = std::max<i8>(f + col * l, 2), to = f + col * l + l - 1;
      if (from > to) continue;  // a column that covers no record
      wp cmin = x(i, from), cmax = x(i, from), csum = 0.0;
      for (i8 j = from; j <= to; ++j) {
        cmin = std::min(cmin, x(i, j));
        cmax = std::max(cmax, x(i, j));
        csum += x(i, j);
      }
      // Where marks share a row the later one wins: "^" over "+" over "_".
      cell(chart_row(cmin, lo, hi), col + 1) = '_';
      cell(chart_row(csum / static_cast<wp>(to - from + 1), lo, hi), col + 1) = '+';
      cell(chart_row(cmax, lo, hi), col + 1) = '^';
    }
    const std::string& top = grid[static_cast<std::size_t>(CHART_ROWS - 1)];
    // Row 24 is written only if it holds more than the burn-in mark from that mark's column
    // onwards.
    const bool top_holds = b + 1 >= 1 && top.find_first_not_of(" |", static_cast<std::size_t>(b)) != std::string::npos;
    // Rows go out from high to low so that large values appear at the top, each cut to the C
    // columns in use.
    for (i8 row = top_holds ? CHART_ROWS : CHART_ROWS - 1; row >= 1; --row)
      UNIT_WRITE_FREE(unit, {std::string_view(grid[static_cast<std::size_t>(row - 1)]).substr(0, static_cast<std::size_t>(c))});
  }
}

void SMOOTH_GAMMAS(const PARAMETER_HISTORY& kept, std::span<const wp> v, std::span<wp> gammas, i8 n, i8 k,
                   i8 /*last_slot*/, std::span<const i8> /*types*/, wp& change) {
  change = 0.0;
  i8 counted = 0;
  for (i8 i = 1; i <= n; ++i) {
    const wp vi = v[static_cast<std::size_t>(i - 1)];
    // A skipped parameter keeps its present value in gammas. As V is non-zero below, the divisor
    // of the change cannot be zero.
    if (vi == 0.0 || vi == MISSING_PARAMETER) continue;
    const wp ki = kept.value(k, i);
    gammas[static_cast<std::size_t>(i - 1)] = KEPT_WEIGHT * ki + CURRENT_WEIGHT * vi;
    // Kept 2 and V 3 give a blend of about 2.1 and a change of 1 / 5 = 0.2.
    change += std::fabs(vi - ki) / (std::fabs(ki) + std::fabs(vi));
    ++counted;
  }
  // One parameter needs no division, and none leaves the change at 0.
  if (counted > 1) change /= static_cast<wp>(counted);
}

void W7KIMPT(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  OUTPUT_TABLE* table = st.cx.store.table(st.imputation_table);
  // The summary indexes these arrays without checking, so their sizes are settled here.
  if (table == nullptr || st.round_components.rows() < f.NGAMMA || st.round_solutions.rows() < f.NEQR ||
      f.WORKING_SOLUTIONS.rows() < f.NEQR || f.WORKING_SOLUTIONS.columns() < 1 || f.GAMMAS.size() < f.NGAMMA) {
    MIV_ROUTINE(eh, "W7KIMPT");
    EHT_ADD_MESSAGE(eh, {.message = "the summary of the imputation rounds found no sums or table",
                         .etype = ETYPE_INTERNAL,
                         .terminate = true});
    return;
  }
  W7KIMPT(eh, *table,
          {.solutions = {f.WORKING_SOLUTIONS.column(1), static_cast<std::size_t>(f.NEQR)},
           .variances = st.round_variances.span(),
           .sums = &st.round_solutions,
           .s2 = &f.SIGMA2,
           .neqr = f.NEQR,
           .rounds = st.imputation_rounds,
           .gammas = {f.GAMMAS.data(), static_cast<std::size_t>(f.NGAMMA)},
           .components = &st.round_components,
           .ng = f.NGAMMA,
           .labels = f.PARAMETER_LABELS});
}

// MAXIT serves as the number of records to read back, and the output goes to the default unit.
void W7KIMPLT(ERROR_HANDLER& eh, AIWORK_STATE& st) { W7KIMPLT(eh, st.fit.NGAMMA, st.fit.MAXIT, st.fit.FILE_ROOT); }

}  // namespace miv
