#include "store/marker_data_type.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace miv {
namespace {

// A word holding a single-precision value in its low 32 bits; the high bits
// hold the sign extension, as the marker reader leaves them.
i8 word_of(float f) { return static_cast<i8>(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(f))); }

MARKER_DATA store_of(const std::vector<std::vector<float>>& rows) {
  const auto nr = static_cast<i8>(rows.size());
  const auto nc = rows.empty() ? i8{0} : static_cast<i8>(rows[0].size());
  MARKER_DATA md;
  md.codes = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(nr * nc)), nr, nc);
  md.ids = nc;
  for (i8 i = 1; i <= nr; ++i)
    for (i8 j = 1; j <= nc; ++j)
      md.codes(i, j) = word_of(rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)]);
  return md;
}

TEST(MarkerData, ValuesAndRowsOfSinglePrecisionWords) {
  const MARKER_DATA md = store_of({{0.25f, -1.5f, 2.0f}, {1e-3f, -0.1f, 3.0e38f}});
  EXPECT_EQ(MDT_GET_VALUE(md, 1, 2), -1.5);
  EXPECT_EQ(MDT_GET_VALUE(md, 2, 1), static_cast<wp>(1e-3f));
  EXPECT_EQ(MDT_GET_VALUE(md, 2, 2), static_cast<wp>(-0.1f));
  EXPECT_EQ(MDT_GET_VALUE(md, 2, 3), static_cast<wp>(3.0e38f));
  std::vector<wp> row(4, 9.0);
  MDT_GET_ROW(md, 2, row);
  EXPECT_EQ(row, (std::vector<wp>{static_cast<wp>(1e-3f), static_cast<wp>(-0.1f), static_cast<wp>(3.0e38f), 9.0}));
}

TEST(MarkerData, RowOfAStoreWithoutColumnsWritesNothing) {
  MARKER_DATA md;
  md.codes = fmatrix<i8>(std::vector<i8>{}, 2, 0);
  md.ids = 0;
  std::vector<wp> row(3, 4.0);
  MDT_GET_ROW(md, 1, row);
  EXPECT_EQ(row, std::vector<wp>(3, 4.0));
}

}  // namespace
}  // namespace miv
