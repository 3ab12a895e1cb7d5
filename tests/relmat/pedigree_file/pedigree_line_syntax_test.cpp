// Pedigree lines in their loose forms: the fields, the normalised line and
// the notices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relmat/pedigree_file/pedigree_line_syntax.hpp"

namespace miv {
namespace {

// Compared verbatim with the logged messages, so a change of wording in the reader has to be
// repeated here.
constexpr const char* BLANK = "Embedded blank in Pedigree Name changed to _";
constexpr const char* SUCCESSIVE = "Multiple successive COMMAs/TABs imply unknown parent";

// Returns the message texts in logged order (messages count from 1) and checks each one's type on
// the way, so a message of another severity fails even when its text matches.
std::vector<std::string> notices(const ERROR_HANDLER& eh) {
  std::vector<std::string> out;
  for (i8 i = 1; i <= eh.n_messages; ++i) {
    EXPECT_EQ(eh.message(i).etype, ETYPE_NOTICE);
    out.push_back(eh.message(i).message);
  }
  return out;
}

TEST(PedigreeLineSyntax, FieldsNormalisedLineAndNotices) {
  // Rows are filled by position, so member order matters. `skip` is the expected return value, and
  // `line` is the text left in the input after the call.
  struct CASE {
    const char* what;
    std::string in;
    bool csv;
    i8 cskip;
    bool upper;
    i8 skip;
    const char *individual, *sire, *dam, *rest;
    std::string line;
    std::vector<std::string> notices;
  };
  // Quotes turn into blanks, hence the leading and double blank around Big_Red. A star means
  // unknown only for a parent; as an individual it stays a name. Upper-casing reaches the three
  // names but neither the rest nor the line. In "A,S,D,x,y,z" the comma after x becomes a blank
  // while the one after y stays, giving "x y,z". With cskip 2, "9,A1" has nothing left to read:
  // the call returns 1, the names stay empty and the line is unchanged.
  const std::vector<CASE> cases = {
      {"individual only", "A1", false, 0, false, 0, "A1", "0", "0", "", "A1 0 0", {}},
      {"individual and sire", "A1 S1", false, 0, false, 0, "A1", "S1", "0", "", "A1 S1 0", {}},
      {"csv empty sire", "A1,,D1", true, 0, false, 0, "A1", "0", "D1", "", "A1 0 D1", {}},
      {"text empty sire", "A1,,D1", false, 0, false, 0, "A1", "0", "D1", "", "A1 0 D1", {SUCCESSIVE}},
      {"blanks", "A1 S1 D1", false, 0, false, 0, "A1", "S1", "D1", "", "A1 S1 D1", {}},
      {"tabs", "A1\tS1\tD1", false, 0, false, 0, "A1", "S1", "D1", "", "A1 S1 D1", {}},
      {"two tabs", "A1\t\tD1", false, 0, false, 0, "A1", "0", "D1", "", "A1 0 D1", {SUCCESSIVE}},
      {"quoted individual", "\"Big Red\" S1 D1", false, 0, false, 0, "Big_Red", "S1", "D1", "", " Big_Red  S1 D1",
       {BLANK}},
      {"csv inner blank", "Big Red,S1 , D1", true, 0, false, 0, "Big_Red", "S1", "D1", "", "Big_Red S1 D1", {BLANK}},
      {"star and NA", "A1 * NA", false, 0, false, 0, "A1", "0", "0", "", "A1 0 0", {}},
      {"dot and zero", "A1 . 0", false, 0, false, 0, "A1", "0", "0", "", "A1 0 0", {}},
      {"individual called star", "* S1 D1", false, 0, false, 0, "*", "S1", "D1", "", "* S1 D1", {}},
      {"upper case", "ab cd ef Born in Spring", false, 0, true, 0, "AB", "CD", "EF", "Born in Spring",
       "ab cd ef Born in Spring", {}},
      {"five comma groups", "A,S,D,x,y,z", true, 0, false, 0, "A", "S", "D", "x y,z", "A S D x y,z", {}},
      {"cskip on a two-field line", "9,A1", true, 2, false, 1, "", "", "", "", "9,A1", {}},
      {"cskip over a quoted field", "\"x,y\",A1,S1,D1", true, 1, false, 0, "A1", "S1", "D1", "", "A1 S1 D1", {}},
  };
  for (const CASE& c : cases) {
    // A new handler for each row keeps one row's notices out of the next row's comparison.
    ERROR_HANDLER eh;
    PEDIGREE_LINE p{.line = c.in, .csv = c.csv, .cskip = c.cskip, .uppercase = c.upper};
    EXPECT_EQ(L_READLINE(eh, p), c.skip) << c.what;
    EXPECT_EQ(p.individual, c.individual) << c.what;
    EXPECT_EQ(p.sire, c.sire) << c.what;
    EXPECT_EQ(p.dam, c.dam) << c.what;
    EXPECT_EQ(p.rest, c.rest) << c.what;
    EXPECT_EQ(p.line, c.line) << c.what;
    EXPECT_EQ(notices(eh), c.notices) << c.what;
    EXPECT_FALSE(eh.terminate) << c.what;
  }
}

TEST(PedigreeLineSyntax, FieldsAreCutAt256Characters) {
  ERROR_HANDLER eh;
  // The sire is still S1 after a 300-character name, so the 44 excess characters are dropped, not
  // carried into the next field.
  PEDIGREE_LINE p{.line = std::string(300, 'A') + " S1 D1 " + std::string(300, 'r')};
  ASSERT_EQ(L_READLINE(eh, p), 0);
  EXPECT_EQ(p.individual, std::string(256, 'A'));
  EXPECT_EQ(p.sire, "S1");
  EXPECT_EQ(p.rest, std::string(256, 'r'));
}

}  // namespace
}  // namespace miv
