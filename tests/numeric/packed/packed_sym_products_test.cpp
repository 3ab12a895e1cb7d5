/*
 * Checks five packed-matrix routines: the dense product of two packed symmetric matrices, a rank-2
 * style update, two routines that set a first column or clear marked rows, and one diagonal block
 * of a sandwich product. References come from unpacking to dense column-major arrays and
 * multiplying there, or from a copy of the input edited by hand. Marker values such as 55 and 77
 * fill many outputs beforehand, so the tests see both what must be written and what must stay.
 */
#include "numeric/packed/packed_sym_products.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "../../support/packed_dense.hpp"

namespace miv {
namespace {

using namespace testing_packed;

TEST(PackedSymProduct, RandomOrdersMatchDenseProduct) {
  std::mt19937_64 rng(8);
  for (i8 n = 1; n <= 60; ++n) {
    SCOPED_TRACE("n = " + std::to_string(n));
    auto A = random_vector(rng, npacked(n));
    const auto B = random_vector(rng, npacked(n));
    // Positions 0, 8, 16 get 3e-13 and positions 4, 12, 20 get -3e-13, all below the 1e-12
    // cut-off. At order 1 the whole of A is skipped, so the reference and the tolerance are 0 and
    // the result must be exactly 0.
    for (std::size_t k = 0; k < A.size(); k += 4) A[k] = (k % 8 ? -1.0 : 1.0) * 3e-13;
    const auto ref = multiply(unpack(A, n, 1e-12), unpack(B, n), n);
    std::vector<wp> C(static_cast<std::size_t>(n * n), 77.0);
    PACKED_SYM_PRODUCT(C.data(), A.data(), B.data(), n);
    wp err = 0.0;
    for (std::size_t k = 0; k < C.size(); ++k) err = max_keep_nan(err, C[k] - ref[k]);
    EXPECT_LE(err, 1e-13 * max_abs(ref));
  }
}

TEST(PackedSymProduct, ToleranceOfTheLeftFactor) {
  // 1e-12 is used and 9.99e-13 skipped, of either sign; B is used as stored.
  const std::vector<wp> A{1e-12, 9.99e-13, -1e-12}, B{2.0, 1e-20, 3.0};
  std::vector<wp> C(4, 77.0);
  PACKED_SYM_PRODUCT(C.data(), A.data(), B.data(), 2);
  // A counts as diag(1e-12, -1e-12): C = (2e-12, -1e-32; 1e-32, -3e-12) by columns.
  EXPECT_DOUBLE_EQ(C[0], 2e-12);
  EXPECT_DOUBLE_EQ(C[1], -1e-32);
  EXPECT_DOUBLE_EQ(C[2], 1e-32);
  EXPECT_DOUBLE_EQ(C[3], -3e-12);

  // The magnitude decides, not the sign: a matrix filled with -9.99e-13 gives a zero product, and
  // the 77s must be overwritten with zeros.
  for (i8 n : {1, 5, 50}) {
    std::vector<wp> tiny(static_cast<std::size_t>(npacked(n)), -9.99e-13), Bn(tiny.size(), 5.0),
        Cn(static_cast<std::size_t>(n * n), 77.0);
    PACKED_SYM_PRODUCT(Cn.data(), tiny.data(), Bn.data(), n);
    EXPECT_EQ(max_abs(Cn), 0.0) << n;
  }
  std::vector<wp> one{4.0}, b1{2.5}, c1{0.0};
  PACKED_SYM_PRODUCT(c1.data(), one.data(), b1.data(), 1);
  EXPECT_EQ(c1[0], 10.0);
}

TEST(PackedSymRank2Update, RandomOrdersMatchDenseUpdate) {
  std::mt19937_64 rng(9);
  for (i8 n = 1; n <= 60; ++n) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const auto V = random_vector(rng, npacked(n));
    const auto X = random_vector(rng, n * n);
    auto C = random_vector(rng, npacked(n));
    // Tiny elements of V take part: no tolerance here.
    auto Vt = V;
    // Unlike the left factor of PACKED_SYM_PRODUCT, this value must be used although it lies below
    // 1e-12.
    Vt[0] = 1e-14;
    const wp alpha = -0.75;
    const auto Vd = unpack(Vt, n);
    std::vector<wp> Xt(X.size());
    for (i8 i = 0; i < n; ++i)
      for (i8 j = 0; j < n; ++j) Xt[static_cast<std::size_t>(j * n + i)] = X[static_cast<std::size_t>(i * n + j)];
    // For symmetric V, V X' is the transpose of X V, so the sum is symmetric and its lower
    // triangle is all that the packed C needs.
    const auto XV = multiply(X, Vd, n), VXt = multiply(Vd, Xt, n);
    std::vector<wp> ref(C.size());
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= i; ++j) {
        const auto k = static_cast<std::size_t>((j - 1) * n + i - 1);
        // The update adds to what C held before the call, so the reference starts from the same
        // random values.
        ref[static_cast<std::size_t>(at(i, j))] = C[static_cast<std::size_t>(at(i, j))] + alpha * (XV[k] + VXt[k]);
      }
    PACKED_SYM_RANK2_UPDATE(C.data(), alpha, Vt.data(), X.data(), n);
    wp err = 0.0;
    for (std::size_t k = 0; k < C.size(); ++k) err = max_keep_nan(err, C[k] - ref[k]);
    EXPECT_LE(err, 1e-13 * max_abs(ref));
  }
}

TEST(PackedSymProducts, NonPositiveOrderLeavesEverything) {
  std::vector<wp> A{1.0}, B{2.0}, C{3.0}, X{4.0};
  for (i8 n : {0, -3}) {
    PACKED_SYM_PRODUCT(C.data(), A.data(), B.data(), n);
    PACKED_SYM_RANK2_UPDATE(C.data(), 1.0, A.data(), X.data(), n);
    EXPECT_EQ(C[0], 3.0);
  }
}

TEST(SetPackedFirstColumn, ScaleAndColumnOnly) {
  // The first entry is never to be used: (1,1) takes the scale instead. NaN compares unequal to
  // everything, so copying it into A would fail the test.
  const std::vector<wp> v{std::nan(""), 20.0, 30.0, 40.0};
  std::vector<wp> A(10);
  for (std::size_t k = 0; k < A.size(); ++k) A[k] = static_cast<wp>(k + 1) / 10.0;
  auto expected = A;
  // Element (i,1) is at 0-based position i(i-1)/2, so rows 1 to 4 use positions 0, 1, 3 and 6. All
  // others must stay as they were.
  expected[0] = 5.0;
  expected[1] = 20.0;
  expected[3] = 30.0;
  expected[6] = 40.0;
  auto A4 = A;
  SET_PACKED_FIRST_COLUMN(A4.data(), 4, 5.0, v.data());
  EXPECT_EQ(A4, expected);
  auto A1 = A;
  SET_PACKED_FIRST_COLUMN(A1.data(), 1, 5.0, v.data());
  expected = A;
  expected[0] = 5.0;
  EXPECT_EQ(A1, expected);
}

TEST(ClearZeroValueRows, RowsOfZeroMarkedEquations) {
  const i8 ld = 12;  // two rows past the 10 packed positions of order 4
  // Equations 2 and 4 are marked by a zero. The NaN belongs to index 1, whose own position (1,1)
  // is cleared whatever v holds there.
  const std::vector<wp> v{std::nan(""), 0.0, 5.0, 0.0};
  auto stack = [&] {
    std::vector<wp> M(static_cast<std::size_t>(ld * 3));
    // Numbering from 1 leaves no zero in the stack, so any zero found later was written by the
    // call.
    for (std::size_t k = 0; k < M.size(); ++k) M[k] = static_cast<wp>(k + 1);
    return M;
  };
  // Positions (1,1) (2,1) (2,2) (3,2) (4,1) ... (4,4) are cleared; (3,1), (3,3) kept.
  const std::vector<i8> cleared{1, 2, 3, 5, 7, 8, 9, 10};
  for (i8 b : {-1, 0, 2}) {
    SCOPED_TRACE("b = " + std::to_string(b));
    auto M = stack();
    auto expected = M;
    // Columns 0 to b are cleared, both ends included, so b = -1 changes nothing and b = 2 covers
    // all three. Packed positions 11 and 12 of each column must survive, which shows that ld is
    // respected.
    for (i8 c = 0; c <= b; ++c)
      for (i8 p : cleared) expected[static_cast<std::size_t>(c * ld + p - 1)] = 0.0;
    CLEAR_ZERO_VALUE_ROWS(v.data(), M.data(), ld, b, 4);
    EXPECT_EQ(M, expected);
  }
  auto M = stack();
  // Order 1 clears position 1 alone in each column, although v starts with NaN.
  CLEAR_ZERO_VALUE_ROWS(v.data(), M.data(), ld, 2, 1);
  for (i8 c = 0; c <= 2; ++c) {
    EXPECT_EQ(M[static_cast<std::size_t>(c * ld)], 0.0);
    EXPECT_NE(M[static_cast<std::size_t>(c * ld + 1)], 0.0);
  }
}

// A packed matrix of order N whose rows (and columns) listed in `zero_rows`
// are zero throughout.
std::vector<wp> with_zero_rows(std::mt19937_64& rng, i8 N, const std::vector<i8>& zero_rows) {
  auto A = random_vector(rng, npacked(N));
  for (i8 z : zero_rows)
    for (i8 k = 1; k <= N; ++k) A[static_cast<std::size_t>(at(z, k))] = 0.0;
  return A;
}

// B(i, j) = sum over t, u = 2 ... N of A(i, t) X(t, u) A(u, j), dense.
std::vector<wp> block_reference(const std::vector<wp>& A, const std::vector<wp>& X, i8 N) {
  auto Ad = unpack(A, N);
  auto Xd = unpack(X, N);
  for (i8 k = 0; k < N; ++k) {
    Xd[static_cast<std::size_t>(k)] = Xd[static_cast<std::size_t>(k * N)] = 0.0;  // row and column 1
  }
  // The copy must be made before row 1 is cleared: the left factor loses column 1 but keeps its
  // row 1, and the right factor the reverse.
  auto Ad2 = Ad;
  for (i8 k = 0; k < N; ++k) {
    Ad[static_cast<std::size_t>(k * N)] = 0.0;  // row 1 of the right factor
    Ad2[static_cast<std::size_t>(k)] = 0.0;     // column 1 of the left factor
  }
  return multiply(multiply(Ad2, Xd, N), Ad, N);
}

// Block c, a covers rows c + 1 to c + a. For c = 3 and a = 4, rows 4 to 7 are written: zeros in
// columns 1 to 3, and the product from column 4 to the diagonal. Rows outside the block must keep
// the marker 55.
void check_block(const std::vector<wp>& A, const std::vector<wp>& X, i8 N, i8 c, i8 a) {
  SCOPED_TRACE("N = " + std::to_string(N) + ", c = " + std::to_string(c) + ", a = " + std::to_string(a));
  std::vector<wp> B(static_cast<std::size_t>(npacked(N)), 55.0), S(static_cast<std::size_t>(N * a), 66.0);
  PACKED_SANDWICH_BLOCK(A.data(), B.data(), X.data(), c, N, a, S.data());
  const auto ref = block_reference(A, X, N);
  // The floor of 1 keeps the tolerance above zero for blocks whose reference is all zero.
  const wp tol = 1e-13 * std::max(max_abs(ref), 1.0);
  for (i8 i = 1; i <= N; ++i)
    for (i8 j = 1; j <= i; ++j) {
      const wp got = B[static_cast<std::size_t>(at(i, j))];
      if (i <= c || i > c + a) {
        ASSERT_EQ(got, 55.0) << i << "," << j;
      } else if (j <= c) {
        ASSERT_EQ(got, 0.0) << i << "," << j;
      } else {
        ASSERT_NEAR(got, ref[static_cast<std::size_t>((j - 1) * N + i - 1)], tol) << i << "," << j;
      }
    }
}

TEST(PackedSandwichBlock, RandomBlocksMatchDenseProduct) {
  std::mt19937_64 rng(12);
  const i8 N = 14;
  const auto A = with_zero_rows(rng, N, {4, 9, 10});
  auto X = random_vector(rng, npacked(N));
  for (std::size_t k = 0; k < X.size(); k += 3) X[k] = 0.0;
  // With rows 4, 9 and 10 zero, {8, 3} mixes zero and nonzero rows, {9, 1} is row 10 alone, {11,
  // 3} ends at the last row and {1, 13} covers everything after row 1.
  const std::pair<i8, i8> blocks[] = {{1, 3}, {2, 1}, {3, 4}, {8, 3}, {9, 1}, {11, 3}, {1, 13}};
  for (auto [c, a] : blocks) check_block(A, X, N, c, a);
}

TEST(PackedSandwichBlock, SpecialCases) {
  std::mt19937_64 rng(13);
  const i8 N = 8;
  // Every row of the block has a zero diagonal: a zero block.
  check_block(with_zero_rows(rng, N, {3, 4, 5}), random_vector(rng, npacked(N)), N, 2, 3);

  const auto A = with_zero_rows(rng, N, {6});
  // The sum runs over t and u from 2, so elements in the first row or column of X contribute
  // nothing. The block must still be written, replacing the 55s with zeros.
  for (i8 d : {1, 2, 5}) {  // X with only X(1, 1), only X(d, 1): zero blocks
    std::vector<wp> X(static_cast<std::size_t>(npacked(N)), 0.0);
    X[static_cast<std::size_t>(at(d, 1))] = 2.5;
    std::vector<wp> B(X.size(), 55.0), S(static_cast<std::size_t>(N * 3));
    PACKED_SANDWICH_BLOCK(A.data(), B.data(), X.data(), 2, N, 3, S.data());
    for (i8 i = 3; i <= 5; ++i)
      for (i8 j = 1; j <= i; ++j) EXPECT_EQ(B[static_cast<std::size_t>(at(i, j))], 0.0) << d;
  }
  // Only X(d, d): B(i, j) = A(i, d) X(d, d) A(d, j).
  const i8 d = 7;
  std::vector<wp> X(static_cast<std::size_t>(npacked(N)), 0.0);
  X[static_cast<std::size_t>(at(d, d))] = -1.5;
  std::vector<wp> B(X.size(), 55.0), S(static_cast<std::size_t>(N * 3));
  PACKED_SANDWICH_BLOCK(A.data(), B.data(), X.data(), 2, N, 3, S.data());
  for (i8 i = 3; i <= 5; ++i)
    for (i8 j = 3; j <= i; ++j)
      EXPECT_NEAR(B[static_cast<std::size_t>(at(i, j))],
                  A[static_cast<std::size_t>(at(i, d))] * -1.5 * A[static_cast<std::size_t>(at(d, j))], 1e-15);
}

}  // namespace
}  // namespace miv
