// The record format of fixed-column data files: field tables of formats and
// the site of every fault.
#include "job/statements/fixed_column_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace miv {
namespace {

struct RESULT {
  std::vector<i8> row1, row2;
  i8 site = 0;  // 0: no fault
  std::string text;
  std::string message;
};

RESULT parse(const std::string& format, i8 n) {
  ERROR_HANDLER eh;
  RESULT r;
  r.text = format;
  fmatrix<i8> table;
  AIDFMT(eh, r.text, table, n);
  if (eh.n_messages > 0) {
    EXPECT_EQ(eh.n_messages, 1);
    EXPECT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
    EXPECT_EQ(eh.message(1).ecode, ehc_invalid_syntax);
    r.site = eh.message(1).iv;
    r.message = eh.message(1).message;
    return r;
  }
  EXPECT_EQ(table.columns(), std::max<i8>(n, 0));
  for (i8 k = 1; k <= table.columns(); ++k) {
    r.row1.push_back(table(1, k));
    r.row2.push_back(table(2, k));
  }
  return r;
}

// Row 2 of a field: (start column x 100 + width) x 100 + decimals.
i8 field(i8 start, i8 width, i8 decimals = 0) { return (start * 100 + width) * 100 + decimals; }

TEST(Aidfmt, FieldTables) {
  struct CASE {
    std::string format;
    i8 n;
    std::vector<i8> row1, row2;
  };
  const CASE cases[] = {
      {"(A8,2X,F6.1)", 2, {1, 1}, {800, 100601}},
      {"(3I2)", 3, {1, 1, 1}, {field(0, 2), field(2, 2), field(4, 2)}},
      {"(I4/I4)", 2, {1, 11}, {field(0, 4), field(0, 4)}},
      {"(I1,2/I1)", 2, {1, 21}, {field(0, 1), field(0, 1)}},
      {"(2(I2,X))", 2, {1, 1}, {field(0, 2), field(3, 2)}},
      // The end of the format starts the next record from the format's start.
      {"(I2)", 3, {1, 11, 11}, {field(0, 2), field(0, 2), field(0, 2)}},
      // ... or from the last outer group, with its repeat count.
      {"(I2,2(I1))", 5, {1, 1, 1, 11, 1}, {field(0, 2), field(2, 1), field(3, 1), field(0, 1), field(1, 1)}},
      // A plain group may sit inside a counted one.
      {"(2(I2,(I1)))", 4, {1, 1, 1, 1}, {field(0, 2), field(2, 1), field(3, 2), field(5, 1)}},
      {"(F6.12)", 1, {1}, {field(0, 6, 1)}},
      {"(2F5.2,F3.)", 3, {1, 1, 1}, {field(0, 5, 2), field(5, 5, 2), field(10, 3, 0)}},
      // Tc: the next field starts at record column c.
      {"(T5,I2,T1,I1)", 2, {1, 1}, {field(4, 2), field(0, 1)}},
      {"(bz,i3)", 1, {0}, {field(0, 3)}},
      {"(BN,I1,BM,D,I1)", 2, {2, 1}, {field(0, 1), field(1, 1)}},
      {"(2039X,I9)", 1, {1}, {field(2039, 9)}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.format);
    const RESULT r = parse(c.format, c.n);
    EXPECT_EQ(r.site, 0) << r.message;
    EXPECT_EQ(r.row1, c.row1);
    EXPECT_EQ(r.row2, c.row2);
  }
}

TEST(Aidfmt, FaultsAndTheirSites) {
  struct CASE {
    std::string format;
    i8 n;
    i8 site;
  };
  const CASE cases[] = {
      {"(I4)", 501, 1},         {"I4", 1, 1},            {"(I4", 2, 2},            {"(I4, I4)", 2, 2},
      {"(2X)", 1, 2},           {"(/)", 1, 2},           {"()", 1, 2},             {"(I2,(2X))", 2, 2},
      {"(F2.5)", 1, 3},         {"(2(I2,3(I1)))", 4, 4}, {"(E8.2)", 1, 5},         {"(I)", 1, 5},
      {"(I0)", 1, 5},           {"(A100)", 1, 5},        {"(T0,I1)", 1, 5},        {"(2040X,I9)", 1, 6},
      {"(I2,T2048,I2)", 2, 6},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.format);
    const RESULT r = parse(c.format, c.n);
    EXPECT_EQ(r.site, c.site);
  }
  // The message shows the text as far as it was upper-cased.
  const RESULT r = parse("(bz,i3  ", 2);
  EXPECT_EQ(r.message, "error parsing the format: (BZ,I3");
}

TEST(Aidfmt, TextAfterTheFormatIsLeftForTheCaller) {
  EXPECT_EQ(parse("(i4,a2) 7 8", 2).text, "      ) 7 8");
  EXPECT_EQ(parse("fmt (3I2) x", 2).text, "        ) x") << "the third repeat is not read";
  // No field wanted: the text up to its '(' only.
  const RESULT none = parse("ab(I4) x", 0);
  EXPECT_EQ(none.site, 0);
  EXPECT_EQ(none.text, "   I4) x");
}

}  // namespace
}  // namespace miv
