/*
 * Checks text helpers that follow fixed-length text rules: trailing blanks are mostly padding,
 * columns count from 1, and 0 means not found. Several helpers change a string in place and keep
 * its length, so the expected values carry the padding blanks exactly. Line reading is tested
 * twice, from a callback and from a file unit, so both routes are held to the same joining rules.
 */
#include "core/text/string_utilities.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"

namespace miv {
namespace {

// Takes the text by value, so a literal can be handed to a helper that edits its argument by
// reference, and the edited copy is returned for comparison.
std::string in_place(void (*f)(std::string&), std::string s) {
  f(s);
  return s;
}

TEST(StringUtilities, CaseAndWhiteSpace) {
  EXPECT_EQ(in_place(TO_UPPER, "abc d\xC3\xA9 1z  "), "ABC D\xC3\xA9 1Z  ");
  EXPECT_EQ(in_place(TO_LOWER, "ABC_Def"), "abc_def");
  // The length never changes: removed white space comes back as blanks at the end. With to_blank
  // false a run keeps its first character, so "a\t\tb" becomes "a\tb " with the tab still there.
  struct CASE {
    std::string in;
    bool to_blank;
    std::string out;
  } cases[] = {
      {"  a \t\t b  ", true, "a b       "},
      {"a\t\tb", false, "a\tb "},
      {"\ta  b", true, " a b "},  // a leading tab is white space, not a blank, so it stays as the run's one blank
      {"    ", true, "    "},
      {"", true, ""},
      // The second byte of "à" (C3 A0) is not white space; a lone A0 is.
      {"voil\xC3\xA0  x", true, "voil\xC3\xA0 x "},
      {"a\xA0\xA0" "b", true, "a b "},
  };
  for (const CASE& c : cases) {
    std::string t = c.in;
    COMPRESS_WHITESPACE(t, c.to_blank);
    EXPECT_EQ(t, c.out) << "[" << c.in << "]";
  }
}

TEST(StringUtilities, Justification) {
  EXPECT_EQ(JUSTIFY_STRING("ab", 5), "ab   ");
  EXPECT_EQ(JUSTIFY_STRING("ab", 5, su_justify_right), "   ab");
  // Three spare columns split as one on the left and two on the right, so an odd blank goes to the
  // right.
  EXPECT_EQ(JUSTIFY_STRING("ab", 5, su_justify_center), " ab  ");
  EXPECT_EQ(JUSTIFY_STRING("ab", 6, su_justify_center), "  ab  ");
  // A code that is no known justification, here 9, gives the trimmed text without padding; a text
  // longer than the width, as in the next check, is not cut.
  EXPECT_EQ(JUSTIFY_STRING("ab", 6, 9), "ab");
  EXPECT_EQ(JUSTIFY_STRING("  abc  ", 2), "abc");
  EXPECT_EQ(JUSTIFY_NAME_FROM_CODE(0), "su_justify_unknown (0)");
  EXPECT_EQ(JUSTIFY_NAME_FROM_CODE(1), "su_justify_left (1)");
  EXPECT_EQ(JUSTIFY_NAME_FROM_CODE(7), "<UNKNOWN> (7)");
  EXPECT_EQ(JUSTIFY_NAME_FROM_CODE(2, false), "su_justify_right");
  EXPECT_EQ(JUSTIFY_CODE_FROM_NAME("su_justify_center  "), su_justify_center);
  // Name lookup heeds case and leading blanks and ignores only trailing ones; a miss returns the
  // unknown code.
  EXPECT_EQ(JUSTIFY_CODE_FROM_NAME("SU_JUSTIFY_LEFT"), su_justify_unknown);
  EXPECT_EQ(JUSTIFY_CODE_FROM_NAME(" su_justify_left"), su_justify_unknown);
}

TEST(StringUtilities, Replacing) {
  std::string t = "a|b|c";
  REPLACE_CHARACTERS(t, "|", ';');
  EXPECT_EQ(t, "a;b;c");
  t = "a;b";
  REPLACE_CHARACTERS(t, "; ", ';');  // the set trimmed is the character itself
  EXPECT_EQ(t, "a;b");
  t = "a b,c";
  REPLACE_CHARACTERS(t, ", ", '_');
  EXPECT_EQ(t, "a_b_c");
  // The scan runs left to right and goes on after each replaced piece: the first "aa" becomes "b"
  // and the lone "a" left over stays.
  EXPECT_EQ(REPLACE_SUBSTRING("aaa", "aa", "b"), "ba");
  EXPECT_EQ(REPLACE_SUBSTRING("x.y.z", ".", "::"), "x::y::z");
  EXPECT_EQ(REPLACE_SUBSTRING("abc", "b ", "b"), "abc");  // equal once trailing blanks are ignored
  EXPECT_EQ(REPLACE_SUBSTRING("ab", "abc", "x"), "ab");
  EXPECT_EQ(REPLACE_SUBSTRING("ab", "", "x"), "ab");
}

TEST(StringUtilities, QuotesAndLineBreaks) {
  // Quotes go only when they form a matching pair around the text; the rest moves left and blanks
  // fill the end, so "'abc'" keeps its five columns. A lone quote becomes a blank.
  struct CASE {
    std::string in, out;
  } cases[] = {{"'abc'", "abc  "}, {"  \"x y\"", "  x y  "}, {"'abc", "'abc"},
               {"'", " "},         {"'a\" ", "'a\" "},       {"abc", "abc"}};
  for (const CASE& c : cases) EXPECT_EQ(in_place(UNQUOTE_STRING, c.in), c.out) << c.in;
  // A break and the blanks after it vanish, so the parts join without a gap. The two characters
  // backslash and n count as a break too, but a carriage return or a backslash at the end does
  // not.
  EXPECT_EQ(REMOVE_LINE_BREAKS("abc\n   def"), "abcdef");
  EXPECT_EQ(REMOVE_LINE_BREAKS("a\\n b"), "ab");
  EXPECT_EQ(REMOVE_LINE_BREAKS("a\rb"), "a\rb");
  EXPECT_EQ(REMOVE_LINE_BREAKS("ab\n   "), "ab");
  EXPECT_EQ(REMOVE_LINE_BREAKS("ab\\"), "ab\\");
  EXPECT_EQ(REMOVE_LINE_BREAKS("x  "), "x");
}

TEST(StringUtilities, JoiningSplittingOrdinals) {
  EXPECT_EQ(JOIN_WITH_SEPARATOR("a", "", ", "), "a");
  // A part of blanks only counts as empty, so no separator is written, and the other part comes
  // back with its own trailing blanks.
  EXPECT_EQ(JOIN_WITH_SEPARATOR("  ", "b ", ", "), "b ");
  EXPECT_EQ(JOIN_WITH_SEPARATOR("a", "b", ", "), "a, b");
  EXPECT_EQ(JOIN_WITH_SEPARATOR(" ", "", ", "), "");
  EXPECT_EQ(TEXT_BEFORE_OR_AFTER("a.b.c", '.'), "a");
  // The "after" side looks for the last separator, the "before" side for the first. Without a
  // separator the whole text counts as "before" and nothing as "after".
  EXPECT_EQ(TEXT_BEFORE_OR_AFTER("a.b.c", '.', true), "c");
  EXPECT_EQ(TEXT_BEFORE_OR_AFTER("abc", '.'), "abc");
  EXPECT_EQ(TEXT_BEFORE_OR_AFTER("abc", '.', true), "");
  EXPECT_EQ(TEXT_BEFORE_OR_AFTER("abc.", '.', true), "");
  struct CASE {
    i8 v;
    const char* text;
  } ordinals[] = {{1, "1st"}, {2, "2nd"}, {3, "3rd"}, {4, "4th"}, {11, "11th"}, {12, "12th"},
                  {13, "13th"}, {21, "21th"}, {22, "22th"}, {23, "23th"}, {0, "0th"}, {-1, "-1th"}};
  for (const CASE& c : ordinals) EXPECT_EQ(ORDINAL_STRING(c.v), c.text);
  EXPECT_EQ(ORDINAL_STRING_I4B(2), "2nd");
  // The text is first read as a number, so "2.0" passes as the whole number 2; a text that is no
  // number is returned unchanged.
  EXPECT_EQ(ORDINAL_STRING_FROM_TEXT("2"), "2nd");
  EXPECT_EQ(ORDINAL_STRING_FROM_TEXT("2.0"), "2nd");
  EXPECT_EQ(ORDINAL_STRING_FROM_TEXT("x "), "x ");
}

TEST(StringUtilities, ReadLinesKeepsLongLines) {
  auto lines = std::make_shared<std::vector<std::string>>(
      std::vector<std::string>{"  first   line ", std::string(300, 'x') + "  end", "", "\tlast"});
  // The position sits behind a shared pointer because a lambda that is not mutable cannot change a
  // captured value; copies of the source also advance the same position.
  auto k = std::make_shared<std::size_t>(0);
  const LINE_SOURCE src = [lines, k](std::string& out) {
    if (*k >= lines->size()) return false;
    out = (*lines)[(*k)++];
    return true;
  };
  // Each line is trimmed and its inner blank runs shrink to one, then the lines are joined with
  // nothing between them. The 300-character run shows that no line is cut.
  EXPECT_EQ(READ_LINES_INTO_STRING(src), "first line" + std::string(300, 'x') + " end" + "last");
}

TEST(StringUtilities, ReadLinesFromAUnit) {
  const std::string path = testing::TempDir() + "read_lines_into_string.txt";
  {
    // The inner scope closes the stream, so the text is on disk before the unit opens the same
    // file.
    std::ofstream f(path);
    f << "  a   b\n" << std::string(250, 'y') << "z\n\tc\n";
  }
  i4 unit = 0;
  ASSERT_EQ(UNIT_OPEN_NEW(unit, {.file = path, .action = "read", .status = "old"}), IOSTAT_OK);
  EXPECT_EQ(READ_LINES_INTO_STRING(unit), "a b" + std::string(250, 'y') + "zc");
  UNIT_CLOSE(unit);
  std::remove(path.c_str());
}

TEST(StringUtilities, Searching) {
  // The result is the column after the opening bracket. A missing name before it, or a missing
  // closing bracket, gives 0.
  EXPECT_EQ(FUNCTION_ARGUMENTS_START("f(x)"), 3);
  EXPECT_EQ(FUNCTION_ARGUMENTS_START("(x)"), 0);
  EXPECT_EQ(FUNCTION_ARGUMENTS_START("f(x"), 0);
  EXPECT_EQ(FUNCTION_ARGUMENTS_START("mat(a,b)  "), 5);
  EXPECT_EQ(FUNCTION_ARGUMENTS_START("   "), 0);
  EXPECT_EQ(FUNCTION_ARGUMENTS_START("g[a]", '[', ']'), 3);

  // The comma in column 3 follows the escape character and is skipped; the one in column 5 counts.
  EXPECT_EQ(INDEX_NOT_ESCAPED("a\\,b,c", std::nullopt, ",", '\\'), 5);
  EXPECT_EQ(INDEX_NOT_ESCAPED("a,b", std::nullopt, ","), 2);
  EXPECT_EQ(INDEX_NOT_ESCAPED(",b", std::nullopt, ",", '\\'), 1);
  EXPECT_EQ(INDEX_NOT_ESCAPED("x\\ab ab", "ab", std::nullopt, '\\'), 6);
  EXPECT_EQ(INDEX_NOT_ESCAPED("a\\,\\,", std::nullopt, ",", '\\'), 0);
  EXPECT_EQ(INDEX_NOT_ESCAPED("abc"), 0);
  // The occurrence at the very start of the rest is accepted unchecked.
  EXPECT_EQ(INDEX_NOT_ESCAPED("\\,,", std::nullopt, ",", '\\'), 3);

  EXPECT_EQ(INDEX_FROM("abcabc", 2, "abc"), 4);
  EXPECT_EQ(INDEX_FROM("abcabc", 0, "abc"), 0);
  EXPECT_EQ(INDEX_FROM("abc", 4, "c"), 0);
  EXPECT_EQ(INDEX_FROM("abc", 3, "x"), 0);

  // Columns outside the text read as blanks.
  EXPECT_EQ(COLUMN_OF("abc", 1), 'a');
  EXPECT_EQ(COLUMN_OF("abc", 3), 'c');
  EXPECT_EQ(COLUMN_OF("abc", 0), ' ');
  EXPECT_EQ(COLUMN_OF("abc", 4), ' ');
  EXPECT_EQ(COLUMNS_OF("abc", 2, 5), "bc  ");
  EXPECT_EQ(COLUMNS_OF("abc", 0, 1), " a");
  EXPECT_EQ(COLUMNS_OF("abc", 3, 2), "");

  EXPECT_EQ(NEXT_FIELD_START("ab  cd ef"), 5);
  EXPECT_EQ(NEXT_FIELD_START("ab  cd ef", std::nullopt, 5), 8);
  EXPECT_EQ(NEXT_FIELD_START("ab  cd ef", std::nullopt, 8), 0);
  // By default the field at or after the start column is passed over, so "ab" is skipped and "cd"
  // in column 6 is found. With the last argument false, the first field itself, column 3, is the
  // answer.
  EXPECT_EQ(NEXT_FIELD_START("  ab cd", std::nullopt, 1), 6);
  EXPECT_EQ(NEXT_FIELD_START("  ab cd", std::nullopt, 1, false), 3);
  // Repeated separators count as one, so the empty field is skipped; a separator with nothing
  // behind it starts no field.
  EXPECT_EQ(NEXT_FIELD_START("a,,b,", ','), 4);
  EXPECT_EQ(NEXT_FIELD_START("a,,b,", ',', 4), 0);
  EXPECT_EQ(NEXT_FIELD_START("ab   ", std::nullopt, 1), 0);

  i8 pos = 1;
  // The position moves past the run and stops at the first other character, or one past the last
  // column, as 4 for "baa" shows. When there is nothing to skip it stays put and the character
  // found there is returned.
  EXPECT_EQ(SKIP_REPEATS("aaab", pos, 'a', 4), 'a');
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(SKIP_REPEATS("aaab", pos, 'a', 4), 'b');
  EXPECT_EQ(pos, 4);
  pos = 2;
  EXPECT_EQ(SKIP_REPEATS("baa", pos, 'a', 3), 'a');
  EXPECT_EQ(pos, 4);

  EXPECT_EQ(TEXT_BEFORE_SEPARATOR("ab cd"), "ab");
  EXPECT_EQ(TEXT_BEFORE_SEPARATOR("ab;cd", ';'), "ab");
  EXPECT_EQ(TEXT_BEFORE_SEPARATOR("abcd", ';'), "abcd");
  EXPECT_EQ(FIELD_LENGTH("ab cd"), 2);
  EXPECT_EQ(FIELD_LENGTH("abcd", ','), 4);

  std::string t = "x = 1 # note";
  TRUNCATE_AT_MARKER(t, '#');
  // The marker and all behind it turn into blanks instead of being cut off, so the text keeps its
  // 12 columns.
  EXPECT_EQ(t, "x = 1       ");
  t = "a\\#b";
  TRUNCATE_AT_MARKER(t, '#', '\\');
  EXPECT_EQ(t, "a\\#b");
  t = "a\\#b#c";
  TRUNCATE_AT_MARKER(t, '#', '\\');
  EXPECT_EQ(t, "a\\#b  ");
  t = "#all";
  TRUNCATE_AT_MARKER(t, '#', '\\');
  EXPECT_EQ(t, "    ");
}

}  // namespace
}  // namespace miv
