/*
 * Checks two helpers that change a string in place: one swaps a character throughout, the other
 * fills a destination whose length stays as it was.
 */
#include "job/text_utilities.hpp"

#include <gtest/gtest.h>

namespace miv {
namespace {

TEST(ReplaceCharacter, EveryOccurrenceChangesAndTheLengthStays) {
  struct CASE {
    std::string text;
    char from, to;
    std::string expected;
  };
  const CASE cases[] = {
      {"a,b,,c", ',', ' ', "a b  c"},
      {"abc", ',', ' ', "abc"},
      {",,", ',', ';', ";;"},
      {"a-b", '-', '-', "a-b"},  // the same character twice changes nothing (and ends)
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    REPLACE_CHARACTER(t, c.from, c.to);
    EXPECT_EQ(t, c.expected) << c.text;
  }
}

TEST(CopyText, CutsOrPadsToTheDestinationLength) {
  std::string d(4, 'x');
  COPY_TEXT(d, "abcdef");
  EXPECT_EQ(d, "abcd");
  COPY_TEXT(d, "ab");
  EXPECT_EQ(d, "ab  ");
  // The source view points into d itself, so the copy overwrites the text it reads: "b " must
  // arrive whole before the blanks.
  COPY_TEXT(d, std::string_view(d).substr(1, 2));  // a part of itself
  EXPECT_EQ(d, "b   ");
}

}  // namespace
}  // namespace miv
