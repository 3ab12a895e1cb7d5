// Holds G_BLOCK_LINE, REPORT_ZERO_DIAGONAL_RUN, CHECK_G_MATRIX.

#include "relmat/user_matrices/g_matrix_checks.hpp"

#include <cmath>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

// Scans a packed lower triangle once, row by row, and reports suspect diagonals and covariances
// while gathering the diagonal's statistics. Consecutive zero rows are held back as a run and
// written as one line, so other findings flush that run first, which keeps the lines in row order.
// The caller's message_type passes through the helpers by reference, so the first line written
// with it opens the block and later ones continue it.
void G_BLOCK_LINE(ERROR_HANDLER& eh, std::string text, i8& message_type) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = message_type});
  message_type = ETYPE_CONTINUATION;
}

// run_first 0 means that no run is pending. Rows 4, 5 and 6 extend one run; a later call with row
// 0 writes "zero diagonal in rows 4 : 6" and leaves both bounds at 0, so a repeated flush writes
// nothing.
void REPORT_ZERO_DIAGONAL_RUN(ERROR_HANDLER& eh, i8& run_first, i8& run_last, i8 row, i8& message_type) {
  if (run_first != 0 && row == run_last + 1) {
    run_last = row;
    return;
  }
  if (run_first != 0) {
    if (run_first < run_last)
      G_BLOCK_LINE(eh, "zero diagonal in rows " + INTEGER_I8B_TO_STRING(run_first) + " : " +
                           INTEGER_I8B_TO_STRING(run_last), message_type);
    else if (run_first > 0)
      G_BLOCK_LINE(eh, "zero diagonal in row " + INTEGER_I8B_TO_STRING(run_first), message_type);
  }
  run_first = row;
  run_last = row;
}

G_CHECK_RESULT CHECK_G_MATRIX(ERROR_HANDLER& eh, std::span<wp> values, std::string_view label, i8 n,
                              wp add_amount, i8& message_type) {
  MIV_ROUTINE(eh, "CHECK_G_MATRIX");
  G_CHECK_RESULT r;
  i8 run_first = 0, run_last = 0;
  const auto close_run = [&] { REPORT_ZERO_DIAGONAL_RUN(eh, run_first, run_last, 0, message_type); };
  const auto at = [&](i8 i, i8 k) -> wp& { return values[static_cast<std::size_t>(i * (i - 1) / 2 + k - 1)]; };
  const auto examining = [&] {
    EHT_ADD_MESSAGE(eh, {.message = "examining G " + trim(label), .etype = ETYPE_NOTICE});
  };
  const bool matrix = label == G_LABEL_MATRIX;
  wp off_sum = 0.0, diag_sum = 0.0;
  i8 zero_cov = 0, usable = 0;
  for (i8 i = 1; i <= n; ++i) {
    wp* row = &at(i, 1);
    for (i8 k = 0; k < i - 1; ++k) off_sum += row[k];
    wp& d = row[i - 1];
    if (d <= 0.0) {
      if (++r.problems == 1) examining();
      if (matrix && d == 0.0) {
        i8 found = 0;
        // The triangle stores only k <= i, so row i is searched first and then column i in the
        // rows below it.
        for (i8 k = 1; k < i && found == 0; ++k)
          if (row[k - 1] != 0.0) found = k;
        for (i8 k = i + 1; k <= n && found == 0; ++k)
          if (at(k, i) != 0.0) found = k;
        if (found != 0) {
          close_run();
          G_BLOCK_LINE(eh, "zero diagonal in row " + INTEGER_I8B_TO_STRING(i) + " but non-zero element in column " +
                               INTEGER_I8B_TO_STRING(found), message_type);
        } else {
          ++r.zero_rows;
          REPORT_ZERO_DIAGONAL_RUN(eh, run_first, run_last, i, message_type);
          // d refers into the caller's matrix, so the marker outlives the check: the !ADD step
          // tests for it as well as for 0.
          d = MISSING_VALUE;
        }
      } else if (d < 0.0) {
        close_run();
        EHT_ADD_MESSAGE(eh, {.message = "negative diagonal in row " + INTEGER_I8B_TO_STRING(i) + ", value = " +
                                        REAL_WP_TO_STRING(d, "g13.5"),
                             .etype = ETYPE_CONTINUATION});
      } else {
        ++r.zero_rows;
        REPORT_ZERO_DIAGONAL_RUN(eh, run_first, run_last, i, message_type);
      }
    } else {
      for (i8 k = 1; k < i; ++k) {
        const wp c = row[k - 1];
        if (c == 0.0) ++zero_cov;
        // Pairs with a zero, negative or marked diagonal are passed over, as the bound needs two
        // positive variances. Equality is reported: with diagonals 4 and 9, a covariance of 6
        // gives 36 >= 36.
        const wp dk = at(k, k);
        if (!(dk > 0.0)) continue;
        if (c * c >= std::abs(dk * d)) {
          close_run();
          const i8 before = r.problems++;
          if (before == 0) examining();
          if (before <= 98)
            G_BLOCK_LINE(eh, "overlarge covariance X[" + INTEGER_I8B_TO_STRING(k) + "," + INTEGER_I8B_TO_STRING(i) +
                                 "] = ABS(" + REAL_WP_TO_STRING(c, "g11.4") + ") > SQRT(" +
                                 REAL_WP_TO_STRING(dk, "g11.4") + "*" + REAL_WP_TO_STRING(d, "g11.4") + ")",
                         message_type);
        }
      }
    }
    if (d != 0.0 && d != MISSING_VALUE) {
      ++usable;
      if (d < r.statistics[0]) r.statistics[0] = d;
      if (d > r.statistics[2]) r.statistics[2] = d;
      diag_sum += d;
    }
  }
  close_run();
  if (r.problems > 100)
    G_BLOCK_LINE(eh, INTEGER_I8B_TO_STRING(r.problems) + " overlarge covariances detected", message_type);
  // With no usable diagonal the minimum stays 1e10 and the maximum 0, which keeps the callers'
  // tests of maximum against minimum false.
  if (usable >= 1) r.statistics[1] = diag_sum / static_cast<wp>(usable);
  if (r.problems > r.zero_rows && label == G_LABEL_INVERSE && add_amount == 0.0)
    G_BLOCK_LINE(eh, "if the number of negative diagonals in the inverse is large, try !ADD i to increase the "
                     "diagonal to reduce the negatives", message_type);
  if (n > 1) {
    r.average_covariance = 2.0 * off_sum / static_cast<wp>(n) / static_cast<wp>(n - 1);
    // There are n(n-1)/2 covariances, hence the 2000: 3 zeros for n = 4 give 6000 / 4 / 3 = 500
    // per thousand.
    r.zero_covariance_permille = static_cast<i8>(static_cast<sp>(zero_cov * 2000) / static_cast<sp>(n) /
                                                 static_cast<sp>(n - 1));
  }
  return r;
}

}  // namespace miv
