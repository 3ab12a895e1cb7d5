// Flattening output tables into caller arrays: counts, the too-small
// protocol, row and column order, text buffers and the 4-byte range check.
#include "output/forms/output_table_flatten.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"

namespace miv {
namespace {

using namespace std::string_literals;

// 3 rows; real columns R1 (pos 1) and R2 (pos 2), integer column I, text
// column S with cells "a", "bc" and unset; added R1, S, I, R2.  Real cell
// (p, r) holds 10p + r, integer cell r holds 100 + r.
OUTPUT_TABLE worked_table(ERROR_HANDLER& eh) {
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "TABLE_W");
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "R1");
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "S");
  OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "I");
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "R2");
  const char* texts[] = {"a", "bc", nullptr};
  for (int r = 1; r <= 3; ++r) {
    // The row has to be opened first, since the setters that follow fill the current row. One call
    // gives the values of a type in position order, so in row 2 R1 gets 12 and R2 gets 22.
    OTT_NEXT_ROW(t, eh);
    OTT_SET_REAL_VALUES(t, eh, 10 + r, 20 + r);
    OTT_SET_INTEGER_VALUES(t, eh, 100 + r);
    // Row 3 skips the call, which leaves its text cell unset; such a cell still takes one
    // terminator in the flattened text.
    if (texts[r - 1] != nullptr) OTT_SET_STRING_VALUES(t, eh, texts[r - 1]);
  }
  EXPECT_FALSE(eh.terminate);
  return t;
}

// Caller-side arrays with their capacities. The -7 fill and the text "old" reveal what a call has
// written or cleared. Each vector has at least one element even for a capacity of zero or less, so
// element 0 can be inspected after a refused call.
struct Arrays {
  std::vector<wp> reals;
  std::vector<i4> ints;
  std::string text;
  // Capacities on entry. A call that finds one of them too small replaces all three with the
  // counts needed; a successful call leaves them alone.
  i4 nreal, nint, ntext;
  Arrays(i4 r, i4 i, i4 c) : reals(static_cast<std::size_t>(std::max(r, 1)), -7.0),
                             ints(static_cast<std::size_t>(std::max(i, 1)), -7), text("old"),
                             nreal(r), nint(i), ntext(c) {}
  // With no arguments given, the whole table is flattened in row order.
  void squash(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, const OTT_SQUASH_ARGS& a = {}) {
    OTT_SQUASH_TABLE_DATA_I4B(t, eh, reals.data(), nreal, ints.data(), nint, text, ntext, a);
  }
};

TEST(OutputTableFlatten, WorkedExampleAskOnceThenFetch) {
  ERROR_HANDLER eh;
  const OUTPUT_TABLE t = worked_table(eh);

  Arrays ask(0, 0, 0);
  ask.squash(t, eh, {.id = "TABLE_W", .column = 0});
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).message, "size of at least one supplied array is too small");
  EXPECT_EQ(eh.message(1).ecode, ehc_too_small);
  // Two real columns times three rows make 6 reals. The text needs 2 characters for "a", 3 for
  // "bc" and 1 for the unset cell, each including its terminator, so 6 as well.
  EXPECT_EQ(ask.nreal, 6);
  EXPECT_EQ(ask.nint, 3);
  EXPECT_EQ(ask.ntext, 6);
  EXPECT_EQ(ask.reals[0], -7.0);
  EXPECT_EQ(ask.ints[0], -7);
  // The text is emptied even on a refused call, whereas the numeric arrays are not touched.
  EXPECT_EQ(ask.text, "");

  ERROR_HANDLER eh2;
  // The counts from the first call serve directly as the capacities of the second, and an exact
  // fit is enough.
  Arrays got(ask.nreal, ask.nint, ask.ntext);
  got.squash(t, eh2, {.id = "TABLE_W", .column = 0});
  ASSERT_EQ(eh2.n_messages, 0);
  // Row order runs across the real columns before going down: R1 and R2 of row 1, then of row 2.
  EXPECT_EQ(got.reals, (std::vector<wp>{11, 21, 12, 22, 13, 23}));
  EXPECT_EQ(got.ints, (std::vector<i4>{101, 102, 103}));
  // The s suffix keeps the embedded terminators; a plain literal would end at the first one when
  // compared.
  EXPECT_EQ(got.text, "a\0bc\0\0"s);
  EXPECT_EQ(got.nreal, 6);
  EXPECT_EQ(got.nint, 3);
  EXPECT_EQ(got.ntext, 6);

  // Column order; larger arrays keep what lies past the counts.
  Arrays big(8, 5, 20);
  big.squash(t, eh2, {.row_order = false});
  ASSERT_EQ(eh2.n_messages, 0);
  EXPECT_EQ(big.reals, (std::vector<wp>{11, 12, 13, 21, 22, 23, -7, -7}));
  EXPECT_EQ(big.ints, (std::vector<i4>{101, 102, 103, -7, -7}));
  EXPECT_EQ(big.text, "a\0bc\0\0"s);
  // Success does not report how much was used, so a caller with larger arrays cannot learn the
  // counts from these values.
  EXPECT_EQ(big.nreal, 8);
  EXPECT_EQ(big.nint, 5);
  EXPECT_EQ(big.ntext, 20);
}

// One short array refuses the whole call, and the counts come back for all three kinds, including
// those that had room.
TEST(OutputTableFlatten, TooSmallProtocol) {
  ERROR_HANDLER eh0;
  const OUTPUT_TABLE t = worked_table(eh0);
  struct Case {
    const char* what;
    i4 nreal, nint, ntext;
  } const cases[] = {
      {"real output call on a table with integers and text", 6, 0, 0},
      {"integer output call on a table with reals", 0, 3, 0},
      {"one character short", 6, 3, 5},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    Arrays a(c.nreal, c.nint, c.ntext);
    a.squash(t, eh, {.id = "TABLE_W", .column = 0});
    ASSERT_TRUE(eh.terminate) << c.what;
    EXPECT_EQ(eh.message(1).message, "size of at least one supplied array is too small");
    EXPECT_EQ(a.nreal, 6) << c.what;
    EXPECT_EQ(a.nint, 3);
    EXPECT_EQ(a.ntext, 6);
    // In the first and last cases the reals would have fitted, yet none are copied: sizes are
    // checked before anything is written.
    EXPECT_EQ(a.reals[0], -7.0);
  }

  // A negative capacity is too small even where nothing is needed.
  OUTPUT_TABLE reals_only;
  OTT_INITIALISE(reals_only, eh0, "R");
  OTT_ADD_COLUMN(reals_only, eh0, ot_col_type_real, "X");
  OTT_NEXT_ROW(reals_only, eh0);
  OTT_SET_REAL_VALUES(reals_only, eh0, 4.0);
  ERROR_HANDLER eh;
  // The table needs one real, no integers and no text, so the capacity of -1 is the sole cause of
  // the refusal. It comes back as 0, the count needed.
  Arrays a(1, -1, 0);
  a.squash(reals_only, eh, {.id = "R", .column = 0});
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(a.nint, 0);
  EXPECT_EQ(a.nreal, 1);

  // One real column of the mixed table through the real output call.
  ERROR_HANDLER eh2;
  // Choosing one column limits the need to its own type, so zero capacity for integers and text is
  // accepted although the table has both.
  Arrays col(3, 0, 0);
  col.squash(t, eh2, {.id = "TABLE_W:R2", .column = 4});
  ASSERT_EQ(eh2.n_messages, 0);
  EXPECT_EQ(col.reals, (std::vector<wp>{21, 22, 23}));
}

TEST(OutputTableFlatten, OneColumn) {
  ERROR_HANDLER eh;
  const OUTPUT_TABLE t = worked_table(eh);
  struct Case {
    OTT_SQUASH_ARGS args;
    std::vector<wp> reals;
    std::vector<i4> ints;
    std::string text;
  } const cases[] = {
      {{.id = "TABLE_W:I", .column = 3}, {-7, -7, -7}, {101, 102, 103}, ""},
      {{.id = "TABLE_W:S", .column = 2}, {-7, -7, -7}, {-7, -7, -7}, "a\0bc\0\0"s},
      {{.column = 99}, {21, 22, 23}, {-7, -7, -7}, ""},  // beyond ncol: the last column
      {{.id = "R1"}, {11, 12, 13}, {-7, -7, -7}, ""},    // no position: the ID is a tag
  };
  for (const auto& c : cases) {
    ERROR_HANDLER e;
    // There is room for a column of each type, so an array of another type that keeps its fill
    // shows that the call left it alone.
    Arrays a(3, 3, 10);
    a.squash(t, e, c.args);
    ASSERT_EQ(e.n_messages, 0);
    EXPECT_EQ(a.reals, c.reals);
    EXPECT_EQ(a.ints, c.ints);
    EXPECT_EQ(a.text, c.text);
  }

  // One column of a table without rows needs nothing and succeeds.
  OUTPUT_TABLE empty;
  OTT_INITIALISE(empty, eh, "E");
  OTT_ADD_COLUMN(empty, eh, ot_col_type_integer, "I");
  // Zero cells are fine for a single chosen column. The same lack of cells in a whole-table call
  // is refused, as the next test shows.
  Arrays a(0, 0, 0);
  a.squash(empty, eh, {.id = "E:I", .column = 1});
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(a.nint, 0);
}

// Either no rows or no columns leaves a whole table without cells, and that is refused as invalid
// input instead of returning empty arrays. The cases also cover the message: blanks at the end of
// the ID are dropped, a call with no arguments names no ID, and a column of -2 counts as the whole
// table.
TEST(OutputTableFlatten, WholeTableWithNothingToGive) {
  ERROR_HANDLER eh0;
  OUTPUT_TABLE no_rows;
  OTT_INITIALISE(no_rows, eh0, "TABLE_NO_ROWS");
  OTT_ADD_COLUMN(no_rows, eh0, ot_col_type_real, "X");
  OUTPUT_TABLE no_columns;
  OTT_INITIALISE(no_columns, eh0, "TABLE_NO_COLUMNS");
  OTT_NEXT_ROW(no_columns, eh0);
  OTT_NEXT_ROW(no_columns, eh0);
  ASSERT_FALSE(eh0.terminate);

  struct Case {
    const OUTPUT_TABLE* table;
    OTT_SQUASH_ARGS args;
    std::string message;
  } const cases[] = {
      {&no_rows, {.id = "TABLE_NO_ROWS  ", .column = 0},
       "the output information with ID TABLE_NO_ROWS can not be output via this call due to its type"},
      {&no_columns, {.id = "TABLE_NO_COLUMNS"},
       "the output information with ID TABLE_NO_COLUMNS can not be output via this call due to its type"},
      {&no_columns, {}, "unable to output information via this call due to its type"},
      {&no_rows, {.column = -2},
       "the output information with ID TABLE_NO_ROWS can not be output via this call due to its type"},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    // Four of everything is more than enough, so the refusal cannot come from the sizes.
    Arrays a(4, 4, 4);
    a.squash(*c.table, eh, c.args);
    ASSERT_TRUE(eh.terminate) << c.message;
    EXPECT_EQ(eh.message(1).message, c.message);
    EXPECT_EQ(eh.message(1).ecode, ehc_invalid_input);
    EXPECT_EQ(a.nreal, 4);  // capacities unchanged
    EXPECT_EQ(a.ntext, 4);
    EXPECT_EQ(a.text, "");
  }
}

TEST(OutputTableFlatten, TextCellsInRowAndColumnOrder) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  // Asks for five rows up front, but two are filled; the length and the order of the text must
  // follow those two.
  OTT_INITIALISE(t, eh, "T", {.nrows = 5});
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "A");
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "B");
  OTT_NEXT_ROW(t, eh);
  OTT_SET_STRING_VALUES(t, eh, "x", "y");
  OTT_NEXT_ROW(t, eh);
  OTT_SET_STRING_VALUES(t, eh, "ab  ");  // trailing blanks count
  ASSERT_FALSE(eh.terminate);

  Arrays ask(0, 0, 0);
  ask.squash(t, eh, {.id = "T"});
  // Four cells give four terminators, plus "x", "y" and the four characters of "ab  ", so 10. The
  // second cell of row 2 was never set and adds its terminator alone.
  EXPECT_EQ(ask.ntext, 2 * 2 + 1 + 1 + 4);  // rows beyond nrows are not read
  ERROR_HANDLER eh2;
  Arrays rows(0, 0, 10);
  rows.squash(t, eh2, {.id = "T"});
  EXPECT_EQ(rows.text, "x\0y\0ab  \0\0"s);
  Arrays cols(0, 0, 10);
  cols.squash(t, eh2, {.row_order = false, .id = "T"});
  // Column order finishes A before B starts, so the unset cell of B still comes last.
  EXPECT_EQ(cols.text, "x\0ab  \0y\0\0"s);
  EXPECT_EQ(eh2.n_messages, 0);
}

// Integers that a 4-byte array cannot hold are refused, never cut down.
TEST(OutputTableFlatten, IntegersOutsideTheFourByteRange) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "TABLE_BIG");
  OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "SMALL");
  OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "BIG");
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "R");
  // This is 4294967301. Keeping just its low four bytes would give 5, a believable but wrong
  // value, which is why the range has to be checked.
  const i8 big = (i8{1} << 32) + 5;
  OTT_NEXT_ROW(t, eh);
  OTT_SET_INTEGER_VALUES(t, eh, -1, big);
  OTT_SET_REAL_VALUES(t, eh, 2.5);
  OTT_NEXT_ROW(t, eh);
  // Both limits of the 4-byte range are themselves valid. The real cell of this row is not set and
  // is read as 0.0 further down.
  OTT_SET_INTEGER_VALUES(t, eh, std::numeric_limits<i4>::min(), std::numeric_limits<i4>::max());
  ASSERT_FALSE(eh.terminate);

  Arrays a(2, 4, 0);
  a.squash(t, eh, {.id = "TABLE_BIG", .column = 0});
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).message,
            "the integer 4294967301 in the output information with ID TABLE_BIG does not fit in a 4-byte integer");
  EXPECT_EQ(eh.message(1).ecode, ehc_invalid_input);
  EXPECT_EQ(a.ints, (std::vector<i4>{-7, -7, -7, -7}));
  // The reals fit and hold nothing unusual, yet they are not copied either, so the range check has
  // to come before any array is filled.
  EXPECT_EQ(a.reals, (std::vector<wp>{-7, -7}));
  EXPECT_EQ(a.nint, 4);

  // The column that fits comes through, the limits included; -1 stays -1.
  ERROR_HANDLER eh2;
  // The check covers the chosen column alone: the large value in BIG does not stop SMALL from
  // being fetched.
  Arrays small(0, 2, 0);
  small.squash(t, eh2, {.id = "TABLE_BIG:SMALL", .column = 1});
  ASSERT_EQ(eh2.n_messages, 0);
  EXPECT_EQ(small.ints, (std::vector<i4>{-1, std::numeric_limits<i4>::min()}));

  // The 8-byte form copies every value unchanged.
  std::vector<wp> reals(2);
  std::vector<i8> ints(4);
  std::string text;
  i8 nreal = 2, nint = 4, ntext = 0;
  OTT_SQUASH_TABLE_DATA_I8B(t, eh2, reals.data(), nreal, ints.data(), nint, text, ntext,
                            {.row_order = false, .id = "TABLE_BIG", .column = 0});
  ASSERT_EQ(eh2.n_messages, 0);
  // Column order puts both cells of SMALL first, then both of BIG.
  EXPECT_EQ(ints, (std::vector<i8>{-1, std::numeric_limits<i4>::min(), big, std::numeric_limits<i4>::max()}));
  EXPECT_EQ(reals, (std::vector<wp>{2.5, 0.0}));
}

// The shared part copies reals and text itself. For integers it takes a capacity but no array, so
// its report gives a caller what is needed to copy them in the matching width and order.
TEST(OutputTableFlatten, SharedPartReportsWhatItChose) {
  ERROR_HANDLER eh;
  const OUTPUT_TABLE t = worked_table(eh);
  std::vector<wp> reals(6, -7.0);
  std::string text;
  i8 nreal = 6, nint = 3, ntext = 6;
  OTT_SQUASH_REPORT r;
  OTT_SQUASH_TABLE_DATA_SHARED(t, eh, reals.data(), nreal, nint, text, ntext, r, {.row_order = false});
  ASSERT_EQ(eh.n_messages, 0);
  EXPECT_FALSE(r.row_order);
  // Zero stands for the whole table; a chosen column is reported by its number.
  EXPECT_EQ(r.selected, 0);
  EXPECT_EQ(r.nreal, 6);
  EXPECT_EQ(r.ninteger, 3);
  EXPECT_EQ(r.nchar, 6);
  EXPECT_EQ(reals, (std::vector<wp>{11, 12, 13, 21, 22, 23}));
  EXPECT_EQ(text, "a\0bc\0\0"s);

  OTT_SQUASH_TABLE_DATA_SHARED(t, eh, reals.data(), nreal, nint, text, ntext, r, {.id = "R2"});
  // The tag R2 resolves to column 4 of the table and to position 2 among the real columns. The
  // report from the call before is overwritten, so nchar drops from 6 to 0.
  EXPECT_EQ(r.selected, 4);
  EXPECT_EQ(r.pos, 2);
  EXPECT_EQ(r.nreal, 3);
  EXPECT_EQ(r.nchar, 0);
}

// A table whose counts claim more cells than its stores hold is refused
// instead of being read outside the stores.
TEST(OutputTableFlatten, CountsBeyondTheStoresAreRefused) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = worked_table(eh);
  // Raises the row count without adding rows, so the table claims 18 reals where three rows were
  // filled.
  t.nrows = 9;
  // Capacities of 100 cover even the inflated counts, so the refusal has to come from comparing
  // the counts with the stores.
  Arrays a(100, 100, 100);
  a.squash(t, eh, {.id = "TABLE_W", .column = 0});
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(a.reals[0], -7.0);
  EXPECT_EQ(a.text, "");
}

}  // namespace
}  // namespace miv
