/*
 * Tests three steps that follow the reading of the data: CHECKTRN reports transformations that
 * overwrite input, REORDD works out the order of sorted label tables, and ADJUST_DATA_SUMMARY
 * turns running sums into means and deviations and checks the response. Inputs are set up in
 * memory; statistics_of() builds the sums in the row layout that the adjustment expects.
 */
#include "data/reading/post_read_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "data/transformations/transformation_list.hpp"

namespace miv {
namespace {

std::vector<std::string> texts(const ERROR_HANDLER& eh) {
  std::vector<std::string> t;
  for (i8 k = 1; k <= eh.n_messages; ++k) t.push_back(eh.message(k).message);
  return t;
}

TEST(PostReadChecks, AssignmentsToInputVariables) {
  TRANSFORMATION_LIST tl;
  // There are 5 input fields. Codes 6 and 22 on fields 3 and 5 are reported. Target 6 lies beyond
  // the input, and code 1, an addition, changes field 2 without replacing it.
  tl.NTRAN = 4;
  tl.code = fvector<i8>(std::vector<i8>{6, 22, 6, 1});
  tl.target = fvector<i8>(std::vector<i8>{3, 5, 6, 2});
  ERROR_HANDLER eh;
  CHECKTRN(eh, 5, tl);
  EXPECT_EQ(texts(eh), (std::vector<std::string>{"a transformation is overwriting input variable 3",
                                                 "a transformation is overwriting input variable 5"}));
  EXPECT_EQ(eh.message(1).etype, ETYPE_NOTICE);
  EXPECT_FALSE(eh.terminate);
}

TEST(PostReadChecks, LevelOrderOfSortedLabels) {
  // Table 1: text labels b, a, c, sorted; table 2: x, y unsorted; table 3:
  // integer codes 10, 2, 7, sorted.
  variable_text_vector labels;
  labels.adopt({"b   ", "a   ", "c   ", "x   ", "y   "}, 4);
  // Five numbers per table: offset, label count, 0 to sort or -1 to leave alone, first field, and
  // kind (1 text, 2 integer).
  fmatrix<i8> FLLKEY(std::vector<i8>{0, 3, 0, 1, 1, /**/ 3, 2, -1, 2, 1, /**/ -9999, 3, 0, 3, 2}, 5, 3);
  std::vector<RAGGED_COLUMN> codes(3);
  codes[2].values = fvector<i8>(std::vector<i8>{10, 2, 7});
  fmatrix<i8> order;
  i8 sort_count = 1;
  ERROR_HANDLER eh;
  REORDD(eh, order, codes, labels, 3, FLLKEY, sort_count);
  EXPECT_EQ(eh.n_messages, 0);
  ASSERT_EQ(order.rows(), 2);
  // Room for all 3 + 2 + 3 labels, though only the 6 of the sorted tables are filled.
  ASSERT_EQ(order.columns(), 8);
  const std::vector<i8> row1 = {order(1, 1), order(1, 2), order(1, 3), order(1, 4), order(1, 5), order(1, 6)};
  const std::vector<i8> row2 = {order(2, 1), order(2, 2), order(2, 3), order(2, 4), order(2, 5), order(2, 6)};
  // Row 1 gives the old place of the label at each sorted position, row 2 the sorted position of
  // each label. For 10, 2, 7 the order is 2, 7, 10: row 1 is 2, 3, 1 and row 2 is 3, 1, 2.
  EXPECT_EQ(row1, (std::vector<i8>{2, 1, 3, 2, 3, 1}));
  EXPECT_EQ(row2, (std::vector<i8>{2, 1, 3, 3, 1, 2}));
  EXPECT_EQ(FLLKEY(3, 1), 0);
  EXPECT_EQ(FLLKEY(3, 2), -1);
  // For a sorted table, row 3 becomes the offset of its part of the order: 0 for table 1, then 3
  // for table 3. The unsorted table keeps -1.
  EXPECT_EQ(FLLKEY(3, 3), 3);
  EXPECT_EQ(sort_count, 6);
  // The labels keep their order.
  EXPECT_EQ(labels(1), "b   ");

  // Nothing to sort: an empty table of two rows.
  fmatrix<i8> keys(std::vector<i8>{0, 2, -1, 1, 1}, 5, 1);
  for (const i8 nlabtab : {0, 1}) {
    fmatrix<i8> none;
    REORDD(eh, none, codes, labels, nlabtab, keys, sort_count);
    EXPECT_TRUE(none.allocated());
    EXPECT_EQ(none.rows(), 2);
    EXPECT_EQ(none.columns(), 0);
  }
}

// Column statistics as the reading loop leaves them for the given values.
fmatrix<wp> statistics_of(const std::vector<std::vector<wp>>& columns, fvector<i8>& zeros, fvector<i8>& missing) {
  const wp M = -1e-37;
  const i8 n = static_cast<i8>(columns.size());
  fmatrix<wp> st(std::vector<wp>(static_cast<std::size_t>(6 * n), 0.0), 6, n);
  zeros = fvector<i8>(std::vector<i8>(columns.size(), 0));
  missing = fvector<i8>(std::vector<i8>(columns.size(), 0));
  for (i8 j = 1; j <= n; ++j) {
    // Starting values beyond the data, so the first value replaces them; a column without values
    // keeps them.
    st(1, j) = st(5, j) = 1e24;
    st(3, j) = st(6, j) = -1e24;
    for (const wp x : columns[static_cast<std::size_t>(j - 1)]) {
      if (x == M) {
        ++missing(j);
        continue;
      }
      st(5, j) = std::min(st(5, j), x);
      st(6, j) = std::max(st(6, j), x);
      // A zero adds nothing to the sums but must stay out of rows 1 and 3; its count is needed for
      // the mean.
      if (x == 0.0) {
        ++zeros(j);
        continue;
      }
      st(1, j) = std::min(st(1, j), x);
      st(3, j) = std::max(st(3, j), x);
      st(2, j) += x;
      st(4, j) += x * x;
    }
  }
  return st;
}

TEST(PostReadChecks, MeansDeviationsAndTheResponse) {
  const wp M = -1e-37;
  fvector<i8> zeros, missing;
  fmatrix<wp> st = statistics_of({{0, 0, 4, M}, {5, M, M, M}, {M, M, M, M}, {1, 2, 3, 4}}, zeros, missing);
  ERROR_HANDLER eh;
  ADJUST_DATA_SUMMARY(eh, st, 4, 4, 0, missing, 4, zeros);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(st(1, 1), 4.0);
  EXPECT_EQ(st(3, 1), 4.0);
  // Zeros count and missing values do not: 4 / 3. The squares about the mean are 16 - 16 / 3 =
  // 10.67, and the root of 10.67 / 2 is 2.3094.
  EXPECT_DOUBLE_EQ(st(2, 1), 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(st(4, 1), 2.3094010767585034);
  EXPECT_EQ(st(5, 1), 0.0);
  EXPECT_EQ(st(6, 1), 4.0);
  EXPECT_EQ(st(2, 2), 5.0);
  EXPECT_EQ(st(4, 2), 0.0);
  for (i8 r = 1; r <= 4; ++r) EXPECT_EQ(st(r, 3), 0.0);  // no value at all
  EXPECT_DOUBLE_EQ(st(2, 4), 2.5);
  EXPECT_DOUBLE_EQ(st(4, 4), std::sqrt(5.0 / 3.0));
  // Two non-missing values: the sum of squares about the mean, undivided.
  fmatrix<wp> two = statistics_of({{1, 3, M}}, zeros, missing);
  ADJUST_DATA_SUMMARY(eh, two, 1, 3, 0, missing, 0, zeros);
  // The squares about the mean are 10 - 4 * 4 / 2 = 2, and n - 1 is 1.
  EXPECT_DOUBLE_EQ(two(4, 1), std::sqrt(2.0));
  // Kept statistics are left as they are.
  fmatrix<wp> kept = statistics_of({{1, 3, 8}}, zeros, missing);
  ADJUST_DATA_SUMMARY(eh, kept, 1, 3, 1, missing, 0, zeros);
  // Still the sum 1 + 3 + 8, not the mean 4.
  EXPECT_EQ(kept(2, 1), 12.0);

  struct CASE {
    std::vector<wp> response;
    bool error;
  };
  // Zeros count as variation: 0, 1, 1 passes although its nonzero extremes are equal. A missing
  // value does not, so 2, M, 2 is an error.
  for (const CASE& c : {CASE{{1, 1, 1}, true}, CASE{{0, 0, 0}, true}, CASE{{0, 1, 1}, false}, CASE{{2, 1, 1}, false},
                        CASE{{2, M, 2}, true}}) {
    ERROR_HANDLER e;
    fmatrix<wp> s = statistics_of({c.response}, zeros, missing);
    ADJUST_DATA_SUMMARY(e, s, 1, 3, 0, missing, 1, zeros);
    EXPECT_EQ(e.terminate, c.error);
    if (c.error) {
      EXPECT_EQ(texts(e), std::vector<std::string>{"no variation in the response variable"});
    }
  }
}

}  // namespace
}  // namespace miv
