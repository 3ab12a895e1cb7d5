#include "results/solutions/factor_level_text.hpp"

#include <gtest/gtest.h>

#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

// The tabulation's texts of 20 characters: identifiers of a known matrix
// (coding -33) and integer level values.
TEST(FactorLevelText, TabulationTextsOfTwenty) {
  // Factors: 1 coded -33 through link 1 (3 identifiers used), 2 coded -33
  // through link 2 (none used), 3 integer values (set 1) coded -33 through
  // link 1, 4 integer values (set 1), 5 unlabelled; the field of factor f is
  // f - 1.
  const fmatrix<i8> inter(std::vector<i8>{-33, 1, 0, 0, -33, 2, 1, 0, -33, 1, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0}, 4, 5);
  const std::vector<i2> codings{0, 0, 1, 1, 0};
  const fmatrix<i8> sets(std::vector<i8>{0, 0, -1, 0, 2}, 5, 1);
  const std::vector<fvector<i8>> lists{fvector<i8>(std::vector<i8>{60, 40, 70, -5})};
  const fmatrix<i8> links(std::vector<i8>{0, 3, 0, 0, 0, 0}, 3, 2);
  AINV_MTXS known;
  known.M.resize(1);
  known.MUSED = 1;
  known.entry(1).LAINV = fvector<i8>(std::vector<i8>{40, 50, 60, 70, 60});
  const FACTOR_LEVEL_TABLES t{.inter = inter, .codings = codings, .label_sets = sets, .level_lists = lists,
                              .labels = {}, .recode = {}, .known = &known, .links = &links};
  struct Case {
    i8 f, level;
    std::string number;  // right-aligned in 12, then 8 blanks
  };
  const Case cases[] = {
      {1, 60, "           3"},   // the third identifier, the first of two 60s
      {1, 40, "           1"},
      {1, 70, "          70"},   // the fourth: not among the first three
      {1, 99, "          99"},   // not held at all
      {2, 50, "          50"},   // no identifiers used: the level number
      {3, 50, "          40"},   // 50 is identifier 2: the second stored integer
      {3, 3, "          70"},    // 3 is no identifier: the third stored integer
      {4, 2, "          40"},    // the stored integer
      {4, 4, "          -5"},
      {5, 7, "           7"},    // unlabelled
      {5, 123456789012LL, "123456789012"},
  };
  for (const Case& c : cases) {
    const std::string text = FACTOR_LEVEL_TEXT(c.f, c.level, t, 20);
    EXPECT_EQ(text, c.number + std::string(8, ' ')) << c.f << " " << c.level;
    EXPECT_EQ(text.size(), 20U);
  }
}

}  // namespace
}  // namespace miv
