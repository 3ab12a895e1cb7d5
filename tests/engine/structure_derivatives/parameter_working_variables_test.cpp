/*
 * Checks W7KWVP, which multiplies blocks of working variables by a structure matrix, and the small
 * block routines used around it. `Fixture` holds two matrix stores and a structure descriptor of
 * order 3; its `run` calls W7KWVP, and `times` computes the same product with plain loops. The
 * block routines are compared exactly with results worked out by hand.
 */
#include "engine/structure_derivatives/parameter_working_variables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "../../support/working_store.hpp"
#include "engine/structure_derivatives/working_variable_arrays.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {
namespace {

inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

struct Fixture {
  AINV_MTXS store, second;
  std::vector<i8> desc = std::vector<i8>(15, 0);
  Fixture() {
    // The second store has one diagonal matrix, diag(1, 2, 3), which the case with a negative
    // second reference has to pick up.
    second.M.resize(1);
    second.AINV_IDS.assign(1, AMTXS_NO_ENTRY);
    second.allocated = true;
    second.MUSED = 1;
    second.M[0].storage = storage_diagonal;
    second.M[0].nrow = 3;
    second.M[0].AINV = fvector<wp>({1.0, 2.0, 3.0});
    desc[0] = 3;
    desc[14] = 1;
  }
  i8 block(const std::vector<wp>& values) {
    ERROR_HANDLER eh;
    return testref::store_block(eh, store, values);
  }
  // Y for X of p = 2 rows, n = 3, q = 2 blocks.
  std::vector<wp> run(ERROR_HANDLER& eh, const std::vector<wp>& X, std::array<i8, 3> code, i8 second_ref, wp c,
                      i8 n = 3) {
    // Y starts at -9, so an element that W7KWVP fails to write shows up in the comparison.
    std::vector<wp> Y(X.size(), -9.0);
    W7KWVP(eh, X, 2, n, 2, Y, code, desc, store, 0, second_ref, second, c);
    return Y;
  }
};

std::vector<wp> sample() {
  std::vector<wp> X(12);
  // Gives 0.5, -0.25, 2.5, -1.75 and so on: mixed signs and no zero, so a swapped or skipped
  // element cannot go unseen.
  for (std::size_t k = 0; k < X.size(); ++k) X[k] = 0.5 + static_cast<wp>(k) * (k % 2 == 0 ? 1.0 : -0.75);
  return X;
}

// Y(., m, j) = sum over k of D(k, m) X(., k, j).
std::vector<wp> times(const std::vector<wp>& X, const std::vector<std::vector<wp>>& D) {
  std::vector<wp> Y(X.size(), 0.0);
  for (i8 j = 0; j < 2; ++j)
    for (i8 m = 0; m < 3; ++m)
      for (i8 k = 0; k < 3; ++k)
        for (i8 i = 0; i < 2; ++i) Y[z(i + 2 * m + 6 * j)] += D[z(k)][z(m)] * X[z(i + 2 * k + 6 * j)];
  return Y;
}

void expect_near(const std::vector<wp>& a, const std::vector<wp>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-13) << k;
}

TEST(W7KWVP, Paths) {
  Fixture f;
  const std::vector<wp> X = sample();
  const std::vector<wp> zero(X.size(), 0.0);
  const i8 scale = f.block({2.5});
  // A packed symmetric matrix with a zero diagonal entry (2, 2).
  const i8 dense = f.block({4.0, 1.0, 0.0, -2.0, 0.5, 3.0});
  const std::vector<std::vector<wp>> D = {{4.0, 1.0, -2.0}, {1.0, 0.0, 0.5}, {-2.0, 0.5, 3.0}};
  struct Case {
    const char* what;
    std::array<i8, 3> code;
    i8 second_ref;
    wp c;
    std::vector<wp> expected;
  };
  // The scale 2.5 times the diagonal matrix of the second store, diag(1, 2, 3).
  const std::vector<std::vector<wp>> K = {{2.5, 0.0, 0.0}, {0.0, 5.0, 0.0}, {0.0, 0.0, 7.5}};
  std::vector<wp> scaled = X;
  for (wp& v : scaled) v *= 2.5;
  // The value c matters for kind -1, where the result is c X. The last case repeats the general
  // path with c = 1 to show that c does not replace the zero at (2, 2).
  const std::vector<Case> cases = {
      {"kind -1 with c = 1", {-1, 0, 0}, 0, 1.0, X},
      {"kind -1 with c = 0", {-1, 0, 0}, 0, 0.0, zero},
      {"kind 0 without a matrix", {0, 0, 0}, 0, 1.0, zero},
      {"kind 0 with a scale of 2.5", {0, 0, scale}, 0, 0.0, scaled},
      {"kind 0 with a negative second reference", {0, 0, scale}, -1, 0.0, times(X, K)},
      {"the general path", {9, 0, dense}, 0, 0.0, times(X, D)},
      {"an unlisted zero diagonal stays zero", {9, 0, dense}, 0, 1.0, times(X, D)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    expect_near(f.run(eh, X, c.code, c.second_ref, c.c), c.expected);
    EXPECT_EQ(eh.n_messages, 0);
  }
  ERROR_HANDLER eh;
  std::vector<wp> none;
  std::array<i8, 3> code{9, 0, dense};
  W7KWVP(eh, none, 2, 0, 2, none, code, f.desc, f.store, 0, 0, f.second, 1.0);
  EXPECT_EQ(eh.n_messages, 0) << "n = 0 fetches no column";
}

TEST(BlockRoutines, CrossProductsAndSelections) {
  std::vector<wp> P(6, -1.0);
  const std::vector<wp> A = {1.0, 2.0, 3.0}, B = {4.0, 5.0, 6.0};
  PACKED_CROSS_PRODUCTS(P, A, B, 3, 1);
  // The last argument leaves out the first element, so the cells (1,1), (2,1) and (3,1) keep -1.
  // The others are overwritten, not added to: (3,2) is A(3) B(2) = 3 * 5 = 15.
  EXPECT_EQ(P, (std::vector<wp>{-1.0, -1.0, 10.0, -1.0, 15.0, 18.0}));

  // Three traits (specific variances 0, -0, NaN), two factors; layout 1 is
  // m = 2 rows by 5 columns.
  const wp nan = std::numeric_limits<wp>::quiet_NaN();
  const std::vector<wp> w = {0.0, -0.0, nan, 1.0, 2.0, 3.0, 0.5, 0.25, 0.125};
  std::vector<wp> D = {9, 9, 9, 9, 9, 9, 1, 2, 10, 20};
  ACCUMULATE_WEIGHTED_BLOCKS(w, D, 1, 2, 0, 2, 3);
  // Trait 1 becomes 1 * (1, 2) + 0.5 * (10, 20) = (6, 12) and trait 2 becomes 2 * (1, 2) + 0.25 *
  // (10, 20) = (4.5, 9). Negative zero counts as zero; NaN does not, so trait 3 keeps its 9s.
  EXPECT_EQ(D, (std::vector<wp>{6, 12, 4.5, 9, 9, 9, 1, 2, 10, 20}));
  D = {9, 9, 9, 9, 9, 9, 1, 2, 10, 20};
  ACCUMULATE_WEIGHTED_BLOCKS(w, D, 1, 0, 0, 2, 3);
  // With no factors the zero-variance traits are still cleared, but nothing is added to them.
  EXPECT_EQ(D, (std::vector<wp>{0, 0, 0, 0, 9, 9, 1, 2, 10, 20}));
  // Layout 2: rows are parts, m = 5 rows by E = 2.
  D = {9, 9, 9, 1, 10, 9, 9, 9, 2, 20};
  ACCUMULATE_WEIGHTED_BLOCKS(w, D, 2, 2, 2, 5, 3);
  EXPECT_EQ(D, (std::vector<wp>{6, 4.5, 9, 1, 10, 12, 9, 9, 2, 20}));

  std::vector<wp> Y(12, 0.0), X(12);
  for (std::size_t k = 0; k < X.size(); ++k) X[k] = static_cast<wp>(k + 1);
  const std::vector<wp> t = {-0.0, 1.0, nan};
  COPY_ROWS_WHERE_ZERO(Y, X, 2, 3, 2, t, 3);
  // Only the first of the three columns in each block is copied, since -0 equals zero while 1 and
  // NaN do not.
  EXPECT_EQ(Y, (std::vector<wp>{1, 2, 0, 0, 0, 0, 7, 8, 0, 0, 0, 0}));

  std::vector<wp> E(X);
  ZERO_TRAILING_BLOCKS(E, 2, 3, 2, 0);
  EXPECT_EQ(E, X);
  ZERO_TRAILING_BLOCKS(E, 2, 3, 2, 1);
  // The last of the three columns in both blocks is cleared; the call before it, with a count of
  // 0, had to leave E alone.
  EXPECT_EQ(E, (std::vector<wp>{1, 2, 3, 4, 0, 0, 7, 8, 9, 10, 0, 0}));
}

}  // namespace
}  // namespace miv
