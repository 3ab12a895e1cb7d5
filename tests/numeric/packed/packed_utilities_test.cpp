/*
 * Tests the exchange of two rows and columns in a packed symmetric matrix and the clearing of the
 * front of a vector. The exchange is compared with a worked order-3 example and, for each pair at
 * orders 1 to 8, with the same permutation of the unpacked matrix. Results must match exactly,
 * since values are only moved.
 */
#include "numeric/packed/packed_utilities.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../../support/dense_reference.hpp"

namespace miv {
namespace {

TEST(SwapPackedSymRows, OrderThreeExample) {
  // (a11, a21, a22, a31, a32, a33) with 1 and 3 exchanged.
  std::vector<wp> p{11, 21, 22, 31, 32, 33};
  SWAP_PACKED_SYM_ROWS(p.data(), 1, 3, 3);
  EXPECT_EQ(p, (std::vector<wp>{33, 32, 22, 31, 21, 11}));
}

TEST(SwapPackedSymRows, EqualsDensePermutation) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<wp> u(-1, 1);
  for (i8 n = 1; n <= 8; ++n) {
    std::vector<wp> p(static_cast<std::size_t>(n * (n + 1) / 2));
    for (auto& x : p) x = u(rng);
    const testref::Dense d = testref::unpack(p, n);
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= n; ++j) {
        std::vector<i8> perm(static_cast<std::size_t>(n + 1));
        for (i8 k = 1; k <= n; ++k) perm[static_cast<std::size_t>(k)] = k;
        std::swap(perm[static_cast<std::size_t>(i)], perm[static_cast<std::size_t>(j)]);
        testref::Dense want(n);
        for (i8 r = 1; r <= n; ++r)
          for (i8 c = 1; c <= n; ++c) want(r, c) = d(perm[static_cast<std::size_t>(r)], perm[static_cast<std::size_t>(c)]);
        std::vector<wp> q = p;
        SWAP_PACKED_SYM_ROWS(q.data(), i, j, n);
        EXPECT_EQ(q, testref::pack(want)) << n << " " << i << " " << j;
        std::vector<wp> q2 = p;
        SWAP_PACKED_SYM_ROWS(q2.data(), j, i, n);
        EXPECT_EQ(q2, q);
        // An exchange is its own inverse, so a second one must restore p.
        SWAP_PACKED_SYM_ROWS(q.data(), i, j, n);
        EXPECT_EQ(q, p);
      }
  }
  // Order 0 leaves the data alone even though rows 1 and 2 are named.
  std::vector<wp> p{1, 2, 3};
  SWAP_PACKED_SYM_ROWS(p.data(), 1, 2, 0);
  EXPECT_EQ(p, (std::vector<wp>{1, 2, 3}));
}

TEST(ZeroRealVector, ClearsExactlyTheFirstN) {
  // A count of -1 must clear nothing; the 32 entries reach past the largest count, so a write
  // beyond n shows.
  for (i8 n : {-1, 0, 1, 12, 13, 30}) {
    std::vector<wp> x(32, 5.0);
    ZERO_REAL_VECTOR(x.data(), n);
    for (i8 k = 0; k < 32; ++k) EXPECT_EQ(x[static_cast<std::size_t>(k)], k < n ? 0.0 : 5.0) << n << " " << k;
  }
}

}  // namespace
}  // namespace miv
