#include "core/base/ftext.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace miv {
namespace {

TEST(Ftext, ComparisonPadsTheShorterText) {
  EXPECT_TRUE(text_eq("ab", "ab   "));
  EXPECT_FALSE(text_eq(" ab", "ab"));  // leading blanks count
  EXPECT_TRUE(text_eq("", "   "));
  EXPECT_EQ(text_compare("ab", "ab  "), 0);
  EXPECT_EQ(text_compare("ab", "ab\t"), 1);   // "ab " against "ab\t": blank (32) above tab (9)
  EXPECT_EQ(text_compare("a", "a!"), -1);      // blank (32) below "!" (33)
  EXPECT_EQ(text_compare("\xC3", "z"), 1);     // bytes compare unsigned
  EXPECT_EQ(len_trim("ab \t "), 4u);           // only blanks are trailing blanks
  EXPECT_TRUE(is_blank("   "));
  EXPECT_FALSE(is_blank(" \t"));
}

TEST(Ftext, AdjustIndexScanAndFixedLength) {
  EXPECT_EQ(adjustl("  ab "), "ab   ");
  EXPECT_EQ(adjustr(" ab  "), "   ab");
  EXPECT_EQ(findex("abcabc", "bc"), 2u);
  EXPECT_EQ(findex("abcabc", "bc", true), 5u);
  EXPECT_EQ(findex("abc", "x"), 0u);
  EXPECT_EQ(fscan("a,b;c", ";,"), 2u);
  EXPECT_EQ(fscan("a,b;c", ";,", true), 4u);
  EXPECT_EQ(fscan("abc", ","), 0u);
  EXPECT_EQ(fverify("  ab", " "), 3u);
  EXPECT_EQ(fverify("ab  ", " ", true), 2u);
  EXPECT_EQ(fverify("   ", " "), 0u);
  EXPECT_EQ(fixed_length("abc", 5), "abc  ");
  EXPECT_EQ(fixed_length("abcdef", 3), "abc");
  // An unset text is kept apart from an empty one.
  const std::optional<std::string> unset;
  const std::optional<std::string> empty = "";
  EXPECT_NE(unset, empty);
}

}  // namespace
}  // namespace miv
