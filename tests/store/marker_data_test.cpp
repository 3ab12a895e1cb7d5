/*
 * Checks how marker values are kept in 64-bit words, either as single-precision bit patterns, one
 * per word, or as small integer codes packed into the low 32 bits. MDT_SET_STORAGE_MODE comes
 * first where codes are packed, because smode, levels and per_word decide where MDT_PUT_CODE
 * writes and MDT_GET_CODE reads. The real-value getters are tried both on a store filled by hand
 * and on one filled through MDT_WORD_OF_VALUE. The last test covers the return to the empty state.
 */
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

// Builds a store with one word per value, matrix row i and column j taken from rows[i - 1][j - 1].
// The column count comes from the first row alone, so the other rows must be at least as long.
// Only codes and ids are filled; the storage mode keeps its initial value.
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
  // One element longer than the three columns: the 9.0 at the end has to survive, since the getter
  // writes one value per column and leaves the rest of the caller's vector alone.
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

TEST(MarkerData, StorageModesFromTheOption) {
  struct CASE {
    i8 given, smode, levels, per_word;
    double step;
  };
  const std::vector<CASE> cases = {
      {2, 2, 3, 16, 1.0},          {8, 8, 201, 4, 0.01},      {1, 8, 201, 4, 0.01},
      {0, 8, 201, 4, 0.01},        {-3, 8, 201, 4, 0.01},     {9, 16, 65001, 2, 2.0 / 65000},
      {12, 16, 65001, 2, 2.0 / 65000}, {16, 16, 65001, 2, 2.0 / 65000}, {4, 32, 0, 1, 0.0},
      {17, 32, 0, 1, 0.0},         {40, 32, 0, 1, 0.0},
  };
  // The options fall into four groups: 2 gives 2 bits, 8 and the values tried below 2 give 8 bits,
  // 9 to 16 give 16 bits, and 4, 17 and 40 give full 32-bit values with no levels and a step of 0.
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.given);
    MARKER_DATA md;
    MDT_SET_STORAGE_MODE(md, c.given);
    EXPECT_EQ(md.smode, c.smode);
    EXPECT_EQ(md.levels, c.levels);
    EXPECT_EQ(md.per_word, c.per_word);
    EXPECT_EQ(md.per_word * md.smode, 32);
    // Formed in double precision, kept in single.
    EXPECT_EQ(md.step, static_cast<float>(c.step));
  }
}

// Codes written at markers 1 to 40 of column 2 sit where the bit rule puts
// them: marker j in word ceiling(j / per_word) at bit (j mod per_word) * smode,
// within the low 32 bits; the neighbouring columns stay 0.
TEST(MarkerData, PackedCodesFollowTheBitRule) {
  for (const i8 given : {2, 8, 16, 12}) {
    SCOPED_TRACE(given);
    MARKER_DATA md;
    MDT_SET_STORAGE_MODE(md, given);
    const i8 markers = 40;
    // Rounds up to whole words: with 16 codes per word, 40 markers need (40 + 15) / 16 = 3 words.
    const i8 words = (markers + md.per_word - 1) / md.per_word;
    md.codes = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(words * 3)), words, 3);
    auto code_of = [&](i8 j) { return (j * 7 + 1) % md.levels; };
    for (i8 j = 1; j <= markers; ++j) MDT_PUT_CODE(md, j, 2, code_of(j));
    // Overwriting keeps the other values.
    MDT_PUT_CODE(md, 5, 2, md.levels - 1);
    // A smaller code follows the largest one, so the field has to be cleared before it is written.
    // With 8 bits, 200 is replaced by 36; merely or-ing the bits would leave 236.
    MDT_PUT_CODE(md, 5, 2, code_of(5));
    for (i8 j = 1; j <= markers; ++j) {
      const i8 word = (j - 1) / md.per_word + 1;
      // The last marker of a word takes the lowest bits. With 16 codes of 2 bits, marker 1 sits at
      // shift 2, marker 16 in word 1 at shift 0, and marker 17 in word 2 at shift 2.
      const i8 shift = (j % md.per_word) * md.smode;
      const auto bits = static_cast<std::uint64_t>(md.codes(word, 2));
      // Packed words are not sign-extended, unlike real values. With 8 bits, marker 19 has code
      // 134 at shift 24, which sets bit 31, and the upper half must still be 0.
      EXPECT_EQ(bits >> 32, 0U);
      EXPECT_EQ(static_cast<i8>((bits >> shift) & ((1U << md.smode) - 1)), code_of(j)) << j;
      EXPECT_EQ(MDT_GET_CODE(md, j, 2), code_of(j));
    }
    for (i8 k = 1; k <= words; ++k) {
      EXPECT_EQ(md.codes(k, 1), 0);
      EXPECT_EQ(md.codes(k, 3), 0);
    }
  }
}

TEST(MarkerData, RealValuesAreSignExtendedPatterns) {
  for (const i8 given : {4, 40}) {
    MARKER_DATA md;
    // Both options select 32-bit storage, where a word holds one real value instead of codes, so
    // 40 markers need 40 rows.
    MDT_SET_STORAGE_MODE(md, given);
    md.codes = fmatrix<i8>(std::vector<i8>(80), 40, 2);
    md.ids = 2;
    for (i8 j = 1; j <= 40; ++j) {
      md.codes(j, 1) = MDT_WORD_OF_VALUE(static_cast<float>(j) * -0.37F);
      md.codes(j, 2) = MDT_WORD_OF_VALUE(static_cast<float>(j) * 1.5F);
    }
    EXPECT_EQ(md.codes(3, 1), static_cast<i8>(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(3 * -0.37F))));
    EXPECT_LT(md.codes(3, 1), 0);  // a negative pattern is sign-extended
    for (i8 j = 1; j <= 40; ++j) {
      // The expected value is formed in single precision and then widened; a product formed in
      // double precision would differ in its last digits.
      EXPECT_EQ(MDT_GET_VALUE(md, j, 1), static_cast<double>(static_cast<float>(j) * -0.37F));
      std::vector<wp> row(2);
      MDT_GET_ROW(md, j, row);
      EXPECT_EQ(row[1], static_cast<double>(static_cast<float>(j) * 1.5F));
    }
  }
}

TEST(MarkerData, ResetLeavesNothingButTheNoneMethod) {
  MARKER_DATA md;
  MDT_SET_STORAGE_MODE(md, 8);
  md.markers = 12;
  md.sum_het = 3.0;
  md.snpname = "snp";
  md.codes = fmatrix<i8>(std::vector<i8>(4), 2, 2);
  md.weights = fvector<wp>(std::vector<wp>(3, 1.0));
  MDT_RESET(md);
  // The empty state is not all zeros: method goes back to -1, while the counts, sums and step go
  // back to 0.
  EXPECT_EQ(md.method, -1);
  EXPECT_EQ(md.markers, 0);
  EXPECT_EQ(md.smode, 0);
  EXPECT_EQ(md.step, 0.0F);
  EXPECT_EQ(md.sum_het, 0.0);
  EXPECT_TRUE(md.snpname.empty());
  EXPECT_FALSE(md.codes.allocated());
  EXPECT_FALSE(md.weights.allocated());
  EXPECT_EQ(md.marker_labels.length(), 19);
}

}  // namespace
}  // namespace miv
