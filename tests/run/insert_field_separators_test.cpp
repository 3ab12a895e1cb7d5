/*
 * Checks that INSERT_FIELD_SEPARATORS packs the blank-separated words of a line to the left, joins
 * them with the separator of the output form and leaves everything beyond the first L characters
 * alone.
 */
#include "run/insert_field_separators.hpp"

#include <gtest/gtest.h>

#include "run/text_output_files.hpp"

namespace miv {
namespace {

std::string separator_of(i8 form) {
  std::string sep;
  // Called for the separator alone; the file name it returns is dropped. In form 3 the first
  // character goes between words and the closing backslashes end the line.
  TEXT_OUTPUT_FILE_NAME("x", "tab", form, &sep);
  sep.resize(4, ' ');
  return sep;
}

TEST(InsertFieldSeparators, WordsOfALineByTheOutputForm) {
  struct CASE {
    const char* what;
    std::string line;
    i8 L;
    i8 form;
    std::string expected;
  };
  const std::string tab = "\t";
  // A word that fills all L places leaves no room for the closing backslashes, so they are left
  // off.
  const CASE cases[] = {
      {"comma", "  A1    B2      3.50   ", 24, 2, "A1,B2,3.50" + std::string(14, ' ')},
      {"TeX", "  A1    B2      3.50   ", 24, 3, "A1&B2&3.50\\\\" + std::string(12, ' ')},
      {"tab", "  A1    B2      3.50   ", 24, 1, "A1" + tab + "B2" + tab + "3.50" + std::string(14, ' ')},
      {"single word", "   word     ", 12, 2, "word" + std::string(8, ' ')},
      {"single word TeX", "   word     ", 12, 3, "word\\\\" + std::string(6, ' ')},
      {"no leading blank", "a b", 6, 3, "a&b\\\\ "},
      // The walk stops at the word whose ending blank lies at L.
      {"word ending at L", "ab cd ef", 6, 2, "ab,cd " + std::string("ef")},
      // A short line is padded to L; nothing is written beyond L.
      {"short line", "x", 4, 3, "x\\\\ "},
      {"word filling L", "abcd", 4, 3, "abcd"},
      {"blank line", "      ", 6, 2, "      "},
  };
  for (const CASE& c : cases) {
    std::string line = c.line;
    INSERT_FIELD_SEPARATORS(line, c.L, separator_of(c.form));
    EXPECT_EQ(line, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace miv
