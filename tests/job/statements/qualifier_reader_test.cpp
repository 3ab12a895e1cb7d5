/*
 * Checks MI_OPTION, which looks for a qualifier in a statement line, returns the number after it
 * and blanks what it has used, so that later readers of the same line do not meet it again. Text
 * that follows keeps its column.
 */
#include "job/statements/qualifier_reader.hpp"

#include <gtest/gtest.h>

#include "core/base/ftext.hpp"

namespace miv {
namespace {

TEST(MiOption, ValuesAndBlanking) {
  struct CASE {
    std::string line;
    std::string qualifier;
    // The length of one spelling: "!SKI!ski" holds two spellings of 4 characters each.
    i8 q;
    i8 default_value;
    i8 result;
    std::string after;
  };
  // A line without the qualifier gives 0, not the default 5. The default is for a qualifier
  // without a number, as in "!SKIP !DOPART 2", where the 2 belongs to the next qualifier.
  const CASE cases[] = {
      {"!SKIP 3 rest", "!SKI!ski", 4, 0, 3, "        rest"},
      {"!ski", "!SKI!ski", 4, 7, 7, "    "},
      {"!GRO -2", "!GRO!gro", 4, 0, -2, "       "},
      {"no qualifier here", "!SKI!ski", 4, 5, 0, "no qualifier here"},
      {"!SKIP !DOPART 2", "!SKI!ski", 4, 9, 9, "      !DOPART 2"},
      {"x !DOPART 12 y", "!DOP!dop", 4, 1, 12, "x            y"},
      {"!S: 4", "!S!s", 2, 1, 4, "     "},
      {"a !S", "!S!s", 2, 1, 1, "a   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ERROR_HANDLER eh;
    std::string line = c.line;
    EXPECT_EQ(MI_OPTION(eh, line, c.qualifier, c.q, c.default_value), c.result);
    EXPECT_EQ(line, c.after);
    EXPECT_EQ(eh.n_messages, 0);
  }
}

TEST(MiOption, QuotedTextsAndNames) {
  ERROR_HANDLER eh;
  std::string line = "!USE 'file.giv' !X";
  std::string text;
  i8 len = -1;
  EXPECT_EQ(MI_OPTION(eh, line, "!USE!use", 4, 6, std::nullopt, &text, &len), 6);
  EXPECT_EQ(text, "file.giv");
  EXPECT_EQ(len, 8);
  EXPECT_EQ(line, "                !X");

  // A quote where a number is expected, with nowhere to put the text.
  line = "!SKIP 'x' more";
  EXPECT_EQ(MI_OPTION(eh, line, "!SKI!ski", 4, 2), 2);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "unexpected quote parsing: !SKIP 'x' more");
  EXPECT_FALSE(eh.terminate);

  // A name after a qualifier that takes none is an internal error.
  line = "!DOP abc";
  MI_OPTION(eh, line, "!DOP!dop", 4, 1);
  EXPECT_TRUE(eh.terminate);
  // The handler still holds the quote message, so the newest one is read by the count.
  EXPECT_EQ(eh.message(eh.n_messages).message, "not expecting to have to pick a column in mi_option");
}

}  // namespace
}  // namespace miv
