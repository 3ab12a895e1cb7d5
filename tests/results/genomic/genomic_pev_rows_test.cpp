// Rows of the scaled block of the inverse for the genomic prediction-error
// report, from the dense part and from the stored sparse inverse, and full
// rows of packed symmetric matrices.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "results/genomic/genomic_pev_rows.hpp"
#include "../solutions/stored_inverse_fixture.hpp"

namespace miv {
namespace {

// The packed lower triangle of rows first+1 ... first+V of C, times scale.
std::vector<wp> scaled_block(const testref::Dense& C, i8 first, i8 V, wp scale) {
  std::vector<wp> b;
  for (i8 i = 1; i <= V; ++i)
    for (i8 k = 1; k <= i; ++k) b.push_back(scale * C(first + i, first + k));
  return b;
}

// Rows 1 .. V laid end to end, as the report lays them.
std::vector<wp> rows_end_to_end(const STORED_INVERSE& inv, i8 first, i8 V, wp scale) {
  std::vector<wp> out(static_cast<std::size_t>(V * (V + 1) / 2), -7.0);
  for (i8 i = 1; i <= V; ++i)
    PEV_BLOCK_ROW(std::span<wp>(out).subspan(static_cast<std::size_t>(i * (i - 1) / 2), static_cast<std::size_t>(i)),
                  i, inv, first, scale);
  return out;
}

TEST(PevBlockRow, RowsLaidEndToEndAreThePackedScaledBlock) {
  const wp scale = 1.75;
  // Sparse rows 5 ... 14 store (j, c) when j + c is not a multiple of 3.
  const auto present = [](i8 j, i8 c) { return (j + c) % 3 != 0; };
  const i8 N = 14, len = 4;
  const testref::Dense C = test::spd_matrix(N, 11, present, len);
  test::StoredInverse s;
  test::build_stored_inverse(s, C, len, present);
  ASSERT_EQ(s.S.STORAGE_KIND, sm_compressed_reverse);

  // From the dense part: the whole matrix as the dense block.
  const STORED_INVERSE dense{.dense = s.packed, .dense_count = N};
  for (const i8 first : {0, 2, 5}) {
    const i8 V = N - first;
    EXPECT_EQ(rows_end_to_end(dense, first, V, scale), scaled_block(C, first, V, scale)) << first;
  }
  // i = 1 copies one element; i = 0 writes nothing.
  std::vector<wp> one{-1.0, -1.0};
  PEV_BLOCK_ROW(one, 1, dense, 3, scale);
  EXPECT_EQ(one, (std::vector<wp>{scale * C(4, 4), -1.0}));
  PEV_BLOCK_ROW(one, 0, dense, 3, scale);
  EXPECT_EQ(one, (std::vector<wp>{scale * C(4, 4), -1.0}));

  // From the sparse store: rows of the absorbed equations, absent entries 0
  // and every diagonal present; columns up to first (those of the dense
  // equations and of the terms before) are passed over.
  const STORED_INVERSE sparse = STORED_INVERSE_OF(s.S, s.row_ends, s.packed, len);
  for (const i8 first : {len, len + 1, len + 4}) {
    const i8 V = N - first;
    EXPECT_EQ(rows_end_to_end(sparse, first, V, scale), scaled_block(C, first, V, scale)) << first;
  }
}

TEST(PevBlockRow, RowOutsideTheStoredPositionsGivesZeros) {
  const auto present = [](i8, i8) { return true; };
  const testref::Dense C = test::spd_matrix(6, 3, present, 2);
  test::StoredInverse s;
  test::build_stored_inverse(s, C, 2, present);
  // Row 4 ends below the first position in use: nothing of it is read.
  const i8 in_use = s.S.SIZE - s.S.LX + 1;
  s.row_ends(4) = in_use - 1;
  s.row_ends(3) = in_use - 3;
  const STORED_INVERSE sparse = STORED_INVERSE_OF(s.S, s.row_ends, {}, 2);
  std::vector<wp> out(2, -1.0);
  PEV_BLOCK_ROW(out, 2, sparse, 2, 1.0);
  EXPECT_EQ(out, (std::vector<wp>{0.0, 0.0}));
}

TEST(PackedSymRow, FullRowsOfThePackedMatrix) {
  const i8 n = 7;
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<wp> u(-2.0, 2.0);
  testref::Dense A(n);
  std::vector<wp> packed;
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) {
      A(i, j) = A(j, i) = u(gen);
      packed.push_back(A(i, j));
    }
  std::vector<i8> order{n, 1, 4, 2, 7, 3, 6, 5};
  for (const i8 i : order) {
    std::vector<wp> out(static_cast<std::size_t>(n), 0.0);
    PACKED_SYM_ROW(packed, out, i, n);
    for (i8 k = 1; k <= n; ++k) EXPECT_EQ(out[static_cast<std::size_t>(k - 1)], A(i, k)) << i << " " << k;
  }
  // i = n is the whole last packed row; i = 1 the first element of each row.
  std::vector<wp> last(static_cast<std::size_t>(n)), first(static_cast<std::size_t>(n));
  PACKED_SYM_ROW(packed, last, n, n);
  PACKED_SYM_ROW(packed, first, 1, n);
  EXPECT_EQ(last, std::vector<wp>(packed.end() - n, packed.end()));
  for (i8 k = 1; k <= n; ++k) EXPECT_EQ(first[static_cast<std::size_t>(k - 1)], packed[static_cast<std::size_t>(k * (k - 1) / 2)]);
}

}  // namespace
}  // namespace miv
