// The G-matrix check on small matrices with their exact lines and counts,
// and diagonal G matrices inverted element by element.
#include "relmat/user_matrices/g_matrix_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "relmat/user_matrices/diagonal_g.hpp"

namespace miv {
namespace {

// Packed lower triangle by rows of the symmetric matrix g(i, k), k <= i.
std::vector<wp> packed(i8 n, const std::function<wp(i8, i8)>& g) {
  std::vector<wp> p;
  for (i8 i = 1; i <= n; ++i)
    for (i8 k = 1; k <= i; ++k) p.push_back(g(i, k));
  return p;
}
// Element (i, k) of a packed triangle, both counted from 1 and with k <= i: (5, 2) is at 5 * 4 / 2
// + 2 - 1 = 11. With k > i the formula lands on another element, so column entries below a
// diagonal are reached as (row below, column).
wp& at(std::vector<wp>& p, i8 i, i8 k) { return p[static_cast<std::size_t>(i * (i - 1) / 2 + k - 1)]; }

// Messages as "type text" lines.
std::string lines(const ERROR_HANDLER& eh) {
  // Joins type and text of each message in order, so one string comparison checks wording, types,
  // order and number of messages together.
  std::string s;
  for (i8 k = 1; k <= eh.n_messages; ++k)
    s += std::to_string(eh.message(k).etype) + " " + trim(eh.message(k).message) + "\n";
  return s;
}

struct CHECK_CASE {
  std::string what;
  std::vector<wp> values;
  i8 n;
  std::string label;
  wp add_amount;
  std::string expected;  // the lines
  i8 problems;
  i8 zero_rows;
};

TEST(CheckGMatrix, LinesAndCountsOfSmallMatrices) {
  const auto identity = [](i8 i, i8 k) { return i == k ? 1.0 : 0.0; };
  std::vector<wp> null345 = packed(6, identity);
  for (i8 r = 3; r <= 5; ++r) at(null345, r, r) = 0.0;
  std::vector<wp> null24 = packed(5, identity);
  at(null24, 2, 2) = 0.0;
  at(null24, 4, 4) = 0.0;
  // In row_found the non-zero partner of the zero diagonal 5 sits to its left, at (5, 2). In
  // column_found it sits below, at (6, 5), which by symmetry is column 6 of row 5. A search along
  // the stored row alone would miss the second.
  std::vector<wp> row_found = packed(6, [](i8 i, i8 k) { return i == k ? 2.0 : 0.0; });
  at(row_found, 5, 5) = 0.0;
  at(row_found, 5, 2) = 0.5;
  std::vector<wp> column_found = packed(6, [](i8 i, i8 k) { return i == k ? 2.0 : 0.0; });
  at(column_found, 5, 5) = 0.0;
  at(column_found, 6, 5) = 0.25;
  std::vector<wp> inverse_zero = column_found;
  std::vector<wp> negative = packed(3, identity);
  at(negative, 2, 2) = -0.5;
  // These two bracket the limit for a covariance: 1.0 between diagonals of 1 is reported, 0.999 is
  // not.
  std::vector<wp> equal = packed(2, [](i8, i8) { return 1.0; });
  std::vector<wp> below = packed(2, [](i8 i, i8 k) { return i == k ? 1.0 : 0.999; });
  // The heading line appears just when there is something to report, so the last case expects no
  // text. Adjacent null rows merge into one line ("3 : 5") while rows 2 and 4 get one each, and
  // problems counts rows, not lines. A zero diagonal with a non-zero partner is a problem but no
  // zero row in a matrix; under the label " inverse" the same values give the plain line and count
  // as a zero row.
  const std::vector<CHECK_CASE> cases = {
      {"null rows 3-5", null345, 6, " matrix ", 0.0,
       "2 examining G  matrix\n1 zero diagonal in rows 3 : 5\n", 3, 3},
      {"null rows 2 and 4", null24, 5, " matrix ", 0.0,
       "2 examining G  matrix\n1 zero diagonal in row 2\n9999 zero diagonal in row 4\n", 2, 2},
      {"found along the row", row_found, 6, " matrix ", 0.0,
       "2 examining G  matrix\n1 zero diagonal in row 5 but non-zero element in column 2\n", 1, 0},
      {"found down the column", column_found, 6, " matrix ", 0.0,
       "2 examining G  matrix\n1 zero diagonal in row 5 but non-zero element in column 6\n", 1, 0},
      {"zero diagonal of an inverse", inverse_zero, 6, " inverse", 1e-6,
       "2 examining G  inverse\n1 zero diagonal in row 5\n", 1, 1},
      {"negative diagonal", negative, 3, " inverse", 0.0,
       "2 examining G  inverse\n9999 negative diagonal in row 2, value = -0.50000\n"
       "1 if the number of negative diagonals in the inverse is large, try !ADD i to increase the diagonal to "
       "reduce the negatives\n",
       1, 0},
      {"negative, no advice with add", negative, 3, " inverse", 1e-6,
       "2 examining G  inverse\n9999 negative diagonal in row 2, value = -0.50000\n", 1, 0},
      {"negative, no advice for a matrix", negative, 3, " matrix ", 0.0,
       "2 examining G  matrix\n9999 negative diagonal in row 2, value = -0.50000\n", 1, 0},
      {"covariance equal to the diagonals", equal, 2, " matrix ", 0.0,
       "2 examining G  matrix\n1 overlarge covariance X[1,2] = ABS(1.000) > SQRT(1.000*1.000)\n", 1, 0},
      {"covariance just below", below, 2, " matrix ", 0.0, "", 0, 0},
  };
  for (const CHECK_CASE& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    // The check writes into the values it is given, so it works on a copy.
    std::vector<wp> v = c.values;
    i8 type = ETYPE_NOTE;
    const G_CHECK_RESULT r = CHECK_G_MATRIX(eh, v, c.label, c.n, c.add_amount, type);
    EXPECT_EQ(lines(eh), c.expected);
    EXPECT_EQ(r.problems, c.problems);
    EXPECT_EQ(r.zero_rows, c.zero_rows);
    EXPECT_FALSE(eh.terminate);
    // The first line sent with the caller's type uses it up and turns it into a continuation. The
    // negative-diagonal line is a continuation from the start and leaves the type alone, so
    // "negative, no advice with add" ends with ETYPE_NOTE still in place.
    EXPECT_EQ(type, c.expected.find("\n1 ") != std::string::npos ? ETYPE_CONTINUATION : ETYPE_NOTE);
  }
}

TEST(CheckGMatrix, NullRowsAreMarkedAndLeftOutOfTheStatistics) {
  std::vector<wp> v = packed(5, [](i8 i, i8 k) { return i == k ? static_cast<wp>(i) : 0.0; });
  at(v, 3, 3) = 0.0;
  at(v, 4, 4) = 0.0;
  ERROR_HANDLER eh;
  i8 type = ETYPE_NOTE;
  const G_CHECK_RESULT r = CHECK_G_MATRIX(eh, v, " matrix ", 5, 0.0, type);
  // Null rows of a matrix are overwritten with MISSING_VALUE and do not enter the statistics:
  // diagonals 1, 2, 0, 0, 5 give minimum 1, mean (1 + 2 + 5) / 3 and maximum 5. Averaging over
  // five rows would give 1.6.
  EXPECT_EQ(at(v, 3, 3), MISSING_VALUE);
  EXPECT_EQ(at(v, 4, 4), MISSING_VALUE);
  EXPECT_EQ(r.statistics[0], 1.0);
  EXPECT_DOUBLE_EQ(r.statistics[1], 8.0 / 3.0);
  EXPECT_EQ(r.statistics[2], 5.0);
  // The same zeros in an inverse stay 0.
  std::vector<wp> w = packed(5, [](i8 i, i8 k) { return i == k ? static_cast<wp>(i) : 0.0; });
  at(w, 3, 3) = 0.0;
  CHECK_G_MATRIX(eh, w, " inverse", 5, 0.0, type);
  EXPECT_EQ(at(w, 3, 3), 0.0);
}

TEST(CheckGMatrix, OverlargeCovariancesListedAmongTheFirst99Problems) {
  for (const i8 count : {i8{120}, i8{100}}) {
    // Rows 1..n of diagonal 1 with covariance 1 between row 1 and the next
    // `count` rows: one problem each.
    const i8 n = count + 1;
    std::vector<wp> v = packed(n, [](i8 i, i8 k) { return i == k || k == 1 ? 1.0 : 0.0; });
    ERROR_HANDLER eh;
    i8 type = ETYPE_NOTE;
    const G_CHECK_RESULT r = CHECK_G_MATRIX(eh, v, " matrix ", n, 0.0, type);
    i8 listed = 0;
    // The comparison adds 1 for a listed covariance and 0 for other messages, which keeps the
    // heading and the closing total out of the count. The listing stops at 99 while problems goes
    // on to the full count.
    for (i8 k = 1; k <= eh.n_messages; ++k) listed += eh.message(k).message.starts_with("overlarge covariance X[");
    EXPECT_EQ(listed, 99) << count;
    EXPECT_EQ(r.problems, count);
    EXPECT_EQ(trim(eh.message(eh.n_messages).message) == "120 overlarge covariances detected", count == 120);
  }
}

TEST(CheckGMatrix, AveragesOverTheOffDiagonalPositions) {
  std::vector<wp> v = {1, 0, 1, 0, 0.3, 1};  // off-diagonals 0, 0, 0.3
  ERROR_HANDLER eh;
  i8 type = ETYPE_NOTE;
  G_CHECK_RESULT r = CHECK_G_MATRIX(eh, v, " matrix ", 3, 0.0, type);
  EXPECT_DOUBLE_EQ(r.average_covariance, 0.1);
  // Two of the three off-diagonals are zero: 2000 / 3 is cut to 666, not rounded to 667.
  EXPECT_EQ(r.zero_covariance_permille, 666);
  // Order 1 has no off-diagonal positions, so both averages must come out as 0 and not as a
  // division by zero.
  std::vector<wp> one = {4.0};
  r = CHECK_G_MATRIX(eh, one, " matrix ", 1, 0.0, type);
  EXPECT_EQ(r.average_covariance, 0.0);
  EXPECT_EQ(r.zero_covariance_permille, 0);
  EXPECT_EQ(r.statistics[1], 4.0);
  EXPECT_EQ(eh.n_messages, 0);
}

// ---------------------------------------------------------------------------
// Diagonal G matrices

struct DIAG_CASE {
  std::string what;
  std::vector<wp> values;
  i8 add;
  wp add_amount;
  i8 group;
  std::vector<wp> inverse;
  std::string report;  // "" when none
};

TEST(DiagonalG, InvertedElementByElementWithTheirReport) {
  // Built from a float literal and then widened, so it carries float rounding and is not exactly
  // 1e-5. The expected inverses below use this same variable for that reason.
  const wp add10 = static_cast<wp>(static_cast<sp>(10) * 0.000001f);
  // A zero diagonal stays 0 in the inverse and gets no added amount. With the limit 1e-10, -1e-12
  // counts as near zero and not as negative, but is still inverted, to -1e12. A negative group
  // such as -2 is stored as 0.
  const std::vector<DIAG_CASE> cases = {
      {"plain", {2, 4, 0.5, 1}, 0, 0.0, 1, {0.5, 0.25, 2, 1}, ""},
      {"a single zero", {0}, 0, 0.0, 0, {0}, "this matrix has 0 negative, 0 near zero and 1 zero values on the diagonal"},
      {"near zero", {-1e-12, 2}, 0, 0.0, 0, {-1e12, 0.5},
       "this matrix has 0 negative, 1 near zero and 0 zero values on the diagonal"},
      {"negative", {-1, 2}, 0, 0.0, -2, {-1, 0.5}, "this matrix has 1 negative, 0 near zero and 0 zero values on the diagonal"},
      {"add", {1, 0, 2}, 10, add10, 0, {1 / (1 + add10), 0, 1 / (2 + add10)},
       "this matrix has 0 negative, 0 near zero and 1 zero values on the diagonal"},
  };
  for (const DIAG_CASE& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    // Puts a heading in the handler first, so the routine's own messages start at number 2: the
    // matrix line, then the values line.
    EHT_ADD_MESSAGE(eh, {.message = "GRM 1: g.grm", .etype = ETYPE_NOTE});
    AINV_MTX entry;
    fvector<wp> v(c.values);
    const i8 n = static_cast<i8>(c.values.size());
    i8 type = ETYPE_CONTINUATION;
    L_GETGIV_CREATE_AND_INVERT_DIAGONAL(eh, entry, n, MISSING_VALUE, v, c.group, c.add, 1e-10, c.add_amount,
                                        "data/g.grm  ", type);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(entry.storage, storage_diagonal);
    EXPECT_EQ(entry.nrow, n);
    EXPECT_EQ(entry.aux_int, std::max<i8>(c.group, 0));
    wp log_det = 0.0;
    for (std::size_t k = 0; k < c.values.size(); ++k) {
      EXPECT_DOUBLE_EQ(entry.AINV(entry.AINV.lbound() + static_cast<i8>(k)), c.inverse[k]) << k;
      // Rebuilds log|G| from the input: zeros are left out, the amount is added before the
      // logarithm, and the sign is dropped. For {-1e-12, 2} this is ln 1e-12 + ln 2, about -26.9.
      const wp d = c.values[k] == 0.0 ? 0.0 : c.values[k] + c.add_amount;
      if (d != 0.0) log_det += std::log(std::abs(d));
    }
    EXPECT_DOUBLE_EQ(entry.logdet, log_det);
    EXPECT_EQ(trim(eh.message(2).message), "diagonal matrix of " + std::to_string(n) + " rows from from data/g.grm");
    EXPECT_EQ(eh.message(2).etype, ETYPE_NOTE);
    EXPECT_EQ(eh.message(3).etype, ETYPE_CONTINUATION);
    // k is the number of the next optional message and moves on with each one found, so k - 1 is
    // the expected total: 3 for "plain", 5 for "add", which has both the report and the notice.
    i8 k = 4;
    if (!c.report.empty()) EXPECT_EQ(trim(eh.message(k++).message), c.report);
    if (c.add > 0) {
      EXPECT_EQ(trim(eh.message(k).message), "!ADD 10 has instructed Mivern to add 0.000010 to non-zero diagonal");
      EXPECT_EQ(eh.message(k++).etype, ETYPE_NOTICE);
    }
    EXPECT_EQ(eh.n_messages, k - 1);
  }
}

TEST(DiagonalG, ValuesLineShowsFirstFourAndLastTwo) {
  ERROR_HANDLER eh;
  AINV_MTX entry;
  fvector<wp> v(std::vector<wp>{1, 2, 3, 4, 5, 6, 7});
  i8 type = ETYPE_NOTE;
  L_GETGIV_CREATE_AND_INVERT_DIAGONAL(eh, entry, 7, 0.0, v, 0, 0, 1e-10, 0.0, "g", type);
  // With seven values the fifth falls in the gap. No heading was added to this handler, so the
  // values line is message 2 here and not 3.
  EXPECT_EQ(eh.message(2).message, "values 1.0000, 2.0000, 3.0000, 4.0000,  ... 6.0000, 7.0000, ");
  ERROR_HANDLER eh2;
  fvector<wp> w(std::vector<wp>{1.5, 2});
  L_GETGIV_CREATE_AND_INVERT_DIAGONAL(eh2, entry, 2, 0.0, w, 0, 0, 1e-10, 0.0, "g", type);
  EXPECT_EQ(eh2.message(2).message, "values 1.5000, 2.0000, ");
  // ln(1.5 * 2). The entry was already filled by the call before, so this also shows that the
  // second call replaces its log-determinant.
  EXPECT_DOUBLE_EQ(entry.logdet, std::log(3.0));
}

}  // namespace
}  // namespace miv
