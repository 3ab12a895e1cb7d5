#include "job/vocabulary/text_utilities.hpp"

#include <gtest/gtest.h>

#include <string>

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
  COPY_TEXT(d, std::string_view(d).substr(1, 2));  // a part of itself
  EXPECT_EQ(d, "b   ");
}

// The last character that is not blank, wherever it falls among the blocks
// the blank padding is skipped in.
TEST(TrimmedLength, LastCharacterThatIsNotBlank) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{7}, std::size_t{64}, std::size_t{600}, std::size_t{4096}}) {
    for (const std::size_t last : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{63},
                                   std::size_t{64}, std::size_t{65}, std::size_t{511}, std::size_t{512},
                                   std::size_t{513}, std::size_t{1000}, std::size_t{3583}, std::size_t{3584},
                                   std::size_t{4095}}) {
      std::string text(size, ' ');
      // Inner blanks and characters below the blank do not end the text.
      if (last < size) {
        text[last] = last % 2 == 0 ? 'x' : '\t';
        if (last > 2) text[last / 2] = 'y';
      }
      std::size_t expected = 0;
      for (std::size_t i = 0; i < size; ++i)
        if (text[i] != ' ') expected = i + 1;
      EXPECT_EQ(TRIMMED_LENGTH(text), expected) << size << " " << last;
    }
  }
  EXPECT_EQ(TRIMMED_LENGTH(""), 0u);
  EXPECT_EQ(TRIMMED_LENGTH(std::string(4096, ' ')), 0u);
}

}  // namespace
}  // namespace miv
