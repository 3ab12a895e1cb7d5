/*
 * Runs a table of lines through UPCASE_DIRECTIVES, which edits the string in place, and compares
 * the whole line, so a change outside the names shows too.
 */
#include "job/statements/upcase_directives.hpp"

#include <gtest/gtest.h>

namespace miv {
namespace {

TEST(UpcaseDirectives, NamesAfterEachBangOnly) {
  struct CASE {
    std::string line;
    // Counts characters from the start of the line: with 3, "!abcdef" has "!ab" in reach and "c"
    // stays lower.
    i8 limit;
    std::string expected;
  };
  const CASE cases[] = {
      {"tabulate y ~ a !count !Sd 5", 100, "tabulate y ~ a !COUNT !SD 5"},
      {"!dec2 x", 100, "!DEC2 x"},
      {"!abc!def", 100, "!ABC!def"},
      {"!abcdef", 3, "!ABcdef"},  // only within the limit
      {"x !part", 2, "x !part"},
      {"!!ab !x", 100, "!!ab !X"},
      {"x !2abc !d", 100, "x !2abc !D"},  // a digit after "!" starts no name
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    UPCASE_DIRECTIVES(line, c.limit);
    EXPECT_EQ(line, c.expected) << c.line;
  }
}

}  // namespace
}  // namespace miv
