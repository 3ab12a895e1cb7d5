// Filling output tables: columns, row-wise setters, whole columns, direct
// filling, growth of the stores and the faults mended around them.
#include "output/tables/output_table_fill.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/titles_footnotes.hpp"

namespace miv {
namespace {

// The armed failure belongs to neither the table nor the handler, so it would carry over into
// later tests. The destructor also runs when a failing ASSERT leaves the test early.
struct NoInjectedFailures {
  ~NoInjectedFailures() { inject_allocation_failure(0); }
};

// Enters and leaves one routine before a failure is armed, so that whatever the handler may set up
// on first use is not counted among the allocations.
void warm_up(ERROR_HANDLER& eh) { MIV_ROUTINE(eh, "TEST"); }

// Counts how often a store's storage moves.
struct MoveCounter {
  const void* last = nullptr;
  int moves = 0;
  // The first address seen counts as a move too, because last starts as null: storage that stays
  // in place throughout gives 1, not 0. Moves between two calls go unseen, so call it after each
  // step that may grow the store.
  void see(const void* place) {
    if (place != last) ++moves;
    last = place;
  }
};

// Both pos and row count from 1; pos is the place among the text columns, not the column number in
// the table. The text store must exist. Returning a reference works for an empty cell because the
// fallback is static, while a reference into a cell lasts only as long as the store does not move
// or drop it.
const std::string& text_cell(const OUTPUT_TABLE& t, i8 pos, i8 row) {
  static const std::string unset = "<unset>";
  const auto& e = (*t.string_col)[static_cast<std::size_t>(pos - 1)].element(row);
  return e.TEXT ? *e.TEXT : unset;
}

TEST(OutputTableFill, RowValuesGoToTheirTypesColumnsInPosOrder) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "T", {.nrows = 2});
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "A");
  OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "C");
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "B");
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "S", {.name = "Label", .fmt = "a10", .justify = 1,
                                                    .display_missing = false});
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(t.cinfo.ncol, 4);
  // CIT_FIND_COLUMN gives the column number in the table, whereas pos counts within one type. B is
  // the third column added but the second real one, so its pos is 2; C is second in the table and
  // the first integer, so its pos is 1.
  EXPECT_EQ(t.cinfo.column(CIT_FIND_COLUMN(t.cinfo, "B")).pos, 2);
  EXPECT_EQ(t.cinfo.column(CIT_FIND_COLUMN(t.cinfo, "C")).pos, 1);
  const INDIVIDUAL_COLUMN_INFO& s = t.cinfo.column(4);
  EXPECT_EQ(s.name.value_or("?"), "Label");
  EXPECT_EQ(s.fmt.value_or("?"), "a10");
  EXPECT_EQ(s.justify, 1);
  EXPECT_FALSE(s.display_missing);
  EXPECT_EQ(t.cinfo.column(1).justify, 2);  // defaults
  EXPECT_TRUE(t.cinfo.column(1).display_missing);
  EXPECT_FALSE(t.cinfo.column(1).cutoff_label.has_value());

  OTT_NEXT_ROW(t, eh);
  // Each type has its own count of values in the row, so the setters of different types may be
  // called in any order.
  OTT_SET_STRING_VALUES(t, eh, "first  ");
  OTT_SET_REAL_VALUES(t, eh, 1.5, 2.5);
  OTT_SET_INTEGER_VALUES(t, eh, 7);
  // Moving to the next row starts the counts again, so the next real value goes to A and not
  // behind B.
  OTT_NEXT_ROW(t, eh);
  OTT_SET_REAL_VALUES(t, eh, 3.5);  // two calls fill the real columns in turn
  OTT_SET_REAL_VALUES(t, eh, 4.5);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(t.real_col(1, 1), 1.5);
  EXPECT_EQ(t.real_col(2, 1), 2.5);
  EXPECT_EQ(t.integer_col(1, 1), 7);
  EXPECT_EQ(text_cell(t, 1, 1), "first  ");
  EXPECT_EQ(t.real_col(1, 2), 3.5);
  EXPECT_EQ(t.real_col(2, 2), 4.5);
  // A skipped numeric cell reads as 0 and cannot be told from a stored 0; a skipped text cell
  // stays unset.
  EXPECT_EQ(t.integer_col(1, 2), 0);  // left without a value
  EXPECT_EQ(text_cell(t, 1, 2), "<unset>");
  EXPECT_EQ(t.nrows, 2);
  EXPECT_EQ(t.current_row, 2);
}

TEST(OutputTableFill, ValueListsEndAtTheFirstMissingValue) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "T");
  for (const char* tag : {"R1", "R2", "R3"}) OTT_ADD_COLUMN(t, eh, ot_col_type_real, tag);
  OTT_NEXT_ROW(t, eh);
  // A missing value ends the list instead of skipping a column, so the 9.0 behind it is dropped.
  OTT_SET_REAL_VALUES(t, eh, std::nullopt, 9.0);  // no first value: nothing
  EXPECT_EQ(t.nreal_in_row, 0);
  // 1.0 and 2.0 go to R1 and R2. The 4.0 behind the gap is dropped without a message, and R3 keeps
  // 0.
  OTT_SET_REAL_VALUES(t, eh, 1.0, 2.0, std::nullopt, 4.0);
  EXPECT_EQ(t.nreal_in_row, 2);
  EXPECT_EQ(t.real_col(3, 1), 0.0);
  EXPECT_EQ(eh.n_messages, 0);
}

// A call whose values do not all fit stores none of them, not even those with room. With 2 of 3
// columns filled, 3 more values make 5, the total named in the message, and the count for the row
// stays at 2.
TEST(OutputTableFill, TooManyValuesForTheRowStoreNothing) {
  struct Case {
    i8 type;
    std::string message;
  } const cases[] = {
      {ot_col_type_real, "3 additional real values added for row 4 making 5 real columns in total, expected at most 3"},
      {ot_col_type_integer,
       "3 additional integer values added for row 4 making 5 integer columns in total, expected at most 3"},
      {ot_col_type_string,
       "3 additional string values added for row 4 making 5 string columns in total, expected at most 3"},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    OUTPUT_TABLE t;
    OTT_INITIALISE(t, eh, "T");
    for (const char* tag : {"X", "Y", "Z"}) OTT_ADD_COLUMN(t, eh, c.type, tag);
    for (int r = 0; r < 4; ++r) OTT_NEXT_ROW(t, eh);
    // A negative d means that no third value is passed.
    const auto set = [&](int a, int b, int d = -1) {
      if (c.type == ot_col_type_real) {
        // The conditional needs std::optional spelled out on one side, since nullopt and a plain
        // int have no common type.
        OTT_SET_REAL_VALUES(t, eh, a, b, d < 0 ? std::nullopt : std::optional<wp>(d));
      } else if (c.type == ot_col_type_integer) {
        OTT_SET_INTEGER_VALUES(t, eh, a, b, d < 0 ? std::nullopt : std::optional<i8>(d));
      } else {
        // The setter takes views, so the texts are kept in named strings that live until the call
        // is over.
        const std::string sa = std::to_string(a), sb = std::to_string(b), sd = std::to_string(d);
        OTT_SET_STRING_VALUES(t, eh, sa, sb, d < 0 ? std::nullopt : std::optional<std::string_view>(sd));
      }
    };
    set(1, 2);
    set(3, 4, 5);  // two of three filled: three more do not fit
    ASSERT_TRUE(eh.terminate) << c.type;
    EXPECT_EQ(eh.message(1).message, c.message);
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    const i8 in_row = c.type == ot_col_type_real      ? t.nreal_in_row
                      : c.type == ot_col_type_integer ? t.ninteger_in_row
                                                      : t.nstring_in_row;
    EXPECT_EQ(in_row, 2);
    if (c.type == ot_col_type_real) {
      // One free cell existed and still holds 0: the first value of the refused call was not put
      // there.
      EXPECT_EQ(t.real_col(3, 4), 0.0);
    }
    if (c.type == ot_col_type_string) {
      EXPECT_EQ(text_cell(t, 3, 4), "<unset>");
    }

    ERROR_HANDLER eh2;  // the next row takes three again
    OTT_NEXT_ROW(t, eh2);
    set(6, 7, 8);
    EXPECT_EQ(eh2.n_messages, 0);
  }
}

// A cut-off text is an optional comparison sign followed by a number. ">=" alone is accepted with
// the value 0.0, while "<" and ">" alone are refused in FailedColumnIsRolledBack.
TEST(OutputTableFill, CutOffTexts) {
  struct Case {
    const char* text;
    i8 kind;
    wp value;
  } const good[] = {{"<=0.05", cft_cut_less_than_or_equal_to, 0.05},
                    {"<0.001", cft_cut_less_than, 0.001},
                    {">=", cft_cut_greater_than_or_equal_to, 0.0},
                    {">10", cft_cut_greater_than, 10.0},
                    {"5", cft_cut_none, 5.0}};
  for (const auto& c : good) {
    ERROR_HANDLER eh;
    OUTPUT_TABLE t;
    OTT_INITIALISE(t, eh, "T");
    OTT_ADD_COLUMN(t, eh, ot_col_type_real, "P", {.cutoff = c.text});
    ASSERT_EQ(eh.n_messages, 0) << c.text;
    const INDIVIDUAL_COLUMN_INFO& col = t.cinfo.column(1);
    EXPECT_EQ(col.cutoff_type, c.kind) << c.text;
    // Compared exactly, so the text has to be read to the same wp value as the literal in the
    // list.
    EXPECT_EQ(col.cutoff_val, c.value) << c.text;
    EXPECT_EQ(col.cutoff_label.value_or("?"), c.text);
    EXPECT_EQ(col.pos, 1);
  }
}

// A column that cannot be added leaves no trace, so that no later lookup by
// its tag reaches a column without a place in the stores.
TEST(OutputTableFill, FailedColumnIsRolledBack) {
  // The column type fails in two cases and the cut-off text in three. Both kinds of failure must
  // undo the same things: the column count, the count of its type and the tag.
  struct Case {
    i8 type;
    const char* cutoff;
    std::string message;
  } const cases[] = {
      {ot_col_type_real, "<", "< is an invalid cutoff"},
      {ot_col_type_real, ">", "> is an invalid cutoff"},
      {ot_col_type_integer, "small", "small is an invalid cutoff"},
      {ot_col_type_logical, nullptr, "ot_col_type_logical (4) is an invalid column type"},
      {9, nullptr, "<UNKNOWN> (9) is an invalid column type"},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    OUTPUT_TABLE t;
    OTT_INITIALISE(t, eh, "T", {.nrows = 2});
    OTT_ADD_COLUMN(t, eh, ot_col_type_real, "GOOD");
    // Entering a row here makes the stores while GOOD is the only column, so NEXT later has to
    // find or make room in a real store that is already in use.
    OTT_NEXT_ROW(t, eh);
    OTT_ADD_COLUMN(t, eh, c.type, "BAD",
                   {.cutoff = c.cutoff ? std::optional<std::string>(c.cutoff) : std::nullopt});
    ASSERT_TRUE(eh.terminate) << c.message;
    EXPECT_EQ(eh.message(1).message, c.message);
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(t.cinfo.ncol, 1);
    // The counts by type hand out pos, so they must go back along with ncol. The 1 left over is
    // GOOD.
    EXPECT_EQ(t.cinfo.nc_real + t.cinfo.nc_integer + t.cinfo.nc_string, 1);
    EXPECT_EQ(CIT_FIND_COLUMN(t.cinfo, "BAD"), 0);

    // The first handler keeps its terminate flag, so the test goes on with a fresh one.
    ERROR_HANDLER eh2;  // the next column takes the place
    OTT_ADD_COLUMN(t, eh2, ot_col_type_real, "NEXT");
    EXPECT_EQ(CIT_FIND_COLUMN(t.cinfo, "NEXT"), 2);
    EXPECT_EQ(t.cinfo.column(2).pos, 2);
    // NEXT uses the slot that BAD had for a moment; a label here would be a leftover from BAD.
    EXPECT_FALSE(t.cinfo.column(2).cutoff_label.has_value());
    OTT_SET_REAL_VALUES(t, eh2, 1.0, 2.0);
    EXPECT_EQ(t.real_col(2, 1), 2.0);
    EXPECT_EQ(eh2.n_messages, 0);
  }
}

TEST(OutputTableFill, StoreGrowthFailureRollsTheColumnBack) {
  NoInjectedFailures guard;
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "T", {.nrows = 3});
  OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "I1");
  OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "I2");  // list room for a third
  OTT_NEXT_ROW(t, eh);
  OTT_SET_INTEGER_VALUES(t, eh, 11, 12);
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "R");
  ASSERT_FALSE(eh.terminate);
  // The failure count below depends on this. Three columns fill a list of three, so adding I3 must
  // first grow the list (allocation 1) and then the integer store from two columns to three
  // (allocation 2). With spare room in the list, the second allocation would not be the one meant
  // here.
  ASSERT_EQ(t.cinfo.list_size(), 3);
  warm_up(eh);
  inject_allocation_failure(2);  // the column list grows first, then the store
  OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "I3");
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(t.cinfo.ncol, 3);
  // The failure comes after the list has grown, so the new column must be taken out of a list that
  // is already larger.
  EXPECT_EQ(t.cinfo.nc_integer, 2);
  EXPECT_EQ(CIT_FIND_COLUMN(t.cinfo, "I3"), 0);
  // The store that could not grow still holds the values of the row.
  EXPECT_EQ(t.integer_col(2, 1), 12);
}

TEST(OutputTableFill, RowsGrowWithTheTable) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "T");
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "R");
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "S");
  for (int r = 1; r <= 5; ++r) {
    OTT_NEXT_ROW(t, eh);
    OTT_SET_REAL_VALUES(t, eh, r);
    OTT_SET_STRING_VALUES(t, eh, std::to_string(r));
  }
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(t.nrows, 5);
  // Without a size given in advance, alloc_nrows follows the rows one by one. Any spare room kept
  // to make appending cheap must not show in the extents.
  EXPECT_EQ(t.alloc_nrows, 5);
  EXPECT_EQ(t.real_col.columns(), 5);
  EXPECT_EQ((*t.string_col)[0].SAT_SIZE(), 5);
  for (int r = 1; r <= 5; ++r) {
    EXPECT_EQ(t.real_col(1, r), r);
    EXPECT_EQ(text_cell(t, 1, r), std::to_string(r));
  }

  // A column added after two rows holds 0 (or no text) in them.
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "LATE");
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "LATE_S");
  ASSERT_FALSE(eh.terminate);
  for (int r = 1; r <= 5; ++r) {
    EXPECT_EQ(t.real_col(2, r), 0.0);
    EXPECT_EQ(text_cell(t, 2, r), "<unset>");
    EXPECT_EQ(t.real_col(1, r), r);
  }

  // Sized in advance: the stores keep their size until OTT_RESIZE.
  OUTPUT_TABLE u;
  OTT_INITIALISE(u, eh, "U", {.nrows = 100});
  OTT_ADD_COLUMN(u, eh, ot_col_type_integer, "I");
  // Adding a column to a table with only nrows given makes no store yet. It comes with the first
  // row, and then with all 100 rows at once.
  EXPECT_FALSE(u.something_allocated);
  for (int r = 1; r <= 3; ++r) OTT_NEXT_ROW(u, eh);
  EXPECT_EQ(u.nrows, 3);
  EXPECT_EQ(u.alloc_nrows, 100);
  EXPECT_EQ(u.integer_col.columns(), 100);
  // Cuts the stores from 100 rows to the 3 that were filled.
  OTT_RESIZE(u, eh);
  EXPECT_EQ(u.alloc_nrows, 3);
  EXPECT_EQ(u.integer_col.columns(), 3);
  EXPECT_EQ(eh.n_messages, 0);
}

// Rows added one at a time move the stores only a logarithmic number of
// times, and their extents stay exact.
TEST(OutputTableFill, RowAppendsDoNotCopyTheStoresEachRow) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  // The start size is far below the 5000 rows added, so the table has to outgrow it many times
  // over.
  OTT_INITIALISE(t, eh, "TRACE", {.nrows = 20});
  OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "ITER");
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "LOGL");
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "NOTE");
  MoveCounter real_moves, integer_moves, text_moves;
  const int n = 5000;
  for (int r = 1; r <= n; ++r) {
    OTT_NEXT_ROW(t, eh);
    OTT_SET_INTEGER_VALUES(t, eh, r);
    OTT_SET_REAL_VALUES(t, eh, 0.5 * r);
    OTT_SET_STRING_VALUES(t, eh, "row");
    // Looked at after the setters, when each store is sure to exist, and once per row so that no
    // growth step is missed.
    real_moves.see(t.real_col.data());
    integer_moves.see(t.integer_col.data());
    text_moves.see((*t.string_col)[0].ELEMENTS().data());
  }
  ASSERT_FALSE(eh.terminate);
  // The extent equals the rows added, so room kept in reserve is not counted in alloc_nrows.
  EXPECT_EQ(t.alloc_nrows, n);
  EXPECT_EQ(t.real_col.columns(), n);
  EXPECT_EQ((*t.string_col)[0].SAT_SIZE(), n);
  // Doubling from 20 passes 5000 after 8 steps (5120), which makes 9 with the first sighting.
  // Growing by half takes 14 steps and makes 15, still within 16. A copy for each row would give
  // thousands.
  EXPECT_LE(real_moves.moves, 16);
  EXPECT_LE(integer_moves.moves, 16);
  EXPECT_LE(text_moves.moves, 16);
  // Samples rows 1, 998, 1995, 2992, 3989 and 4986, spread over the growth steps.
  for (int r = 1; r <= n; r += 997) {
    EXPECT_EQ(t.integer_col(1, r), r);
    EXPECT_EQ(t.real_col(1, r), 0.5 * r);
    EXPECT_EQ(text_cell(t, 1, r), "row");
  }
}

TEST(OutputTableFill, FailedRowGrowthKeepsThePointer) {
  NoInjectedFailures guard;
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "T");
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "R");
  OTT_NEXT_ROW(t, eh);
  OTT_SET_REAL_VALUES(t, eh, 1.0);
  ASSERT_FALSE(eh.terminate);
  // Armed just before the call, so the first allocation hit is the growth of the real store from
  // one row to two.
  inject_allocation_failure(1);
  OTT_NEXT_ROW(t, eh);
  ASSERT_TRUE(eh.terminate);
  // The row pointer may only move once the stores have room; otherwise the next setter would write
  // to a row that does not exist.
  EXPECT_EQ(t.current_row, 1);
  EXPECT_EQ(t.nrows, 1);
  EXPECT_EQ(t.alloc_nrows, 1);
  EXPECT_EQ(t.real_col.columns(), 1);
  EXPECT_EQ(t.real_col(1, 1), 1.0);

  // Text columns growing in place: when the second cannot grow, the first
  // goes back to its rows.
  ERROR_HANDLER eh2;
  OUTPUT_TABLE u;
  OTT_INITIALISE(u, eh2, "U");
  OTT_ADD_COLUMN(u, eh2, ot_col_type_string, "A");
  OTT_ADD_COLUMN(u, eh2, ot_col_type_string, "B");
  OTT_NEXT_ROW(u, eh2);
  OTT_SET_STRING_VALUES(u, eh2, "a1", "b1");
  ASSERT_FALSE(eh2.terminate);
  // The first allocation lets column A grow and the second, for column B, fails. A must then
  // shrink back, because all text columns have to keep the same number of rows as alloc_nrows.
  inject_allocation_failure(2);
  OTT_NEXT_ROW(u, eh2);
  ASSERT_TRUE(eh2.terminate);
  EXPECT_EQ(u.current_row, 1);
  EXPECT_EQ(u.alloc_nrows, 1);
  for (const auto& col : *u.string_col) EXPECT_EQ(col.SAT_SIZE(), 1);
  EXPECT_EQ(text_cell(u, 1, 1), "a1");
  EXPECT_EQ(text_cell(u, 2, 1), "b1");
}

TEST(OutputTableFill, SettersWithoutACell) {
  // Before the first row: nothing is stored and the call is reported.
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "T", {.nrows = 4});
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "R");
  // The table is sized for 4 rows, but current_row is still 0, so there is no cell to fill. The
  // refused call neither counts its value nor makes the store.
  OTT_SET_REAL_VALUES(t, eh, 1.0);
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).message, "1 real values added before the first row");
  EXPECT_EQ(t.nreal_in_row, 0);
  EXPECT_FALSE(t.real_col.allocated());

  // A type whose first column came after the stores were made in a table
  // sized in advance: its store is made when its first value comes.
  ERROR_HANDLER eh2;
  OTT_NEXT_ROW(t, eh2);
  OTT_ADD_COLUMN(t, eh2, ot_col_type_integer, "I");
  OTT_ADD_COLUMN(t, eh2, ot_col_type_string, "S");
  // The integer column is known here but has no store. The setter has to make one before writing,
  // with the 4 rows of alloc_nrows and not just the row in use.
  EXPECT_FALSE(t.integer_col.allocated());
  OTT_SET_INTEGER_VALUES(t, eh2, 42);
  OTT_SET_STRING_VALUES(t, eh2, "kept");
  ASSERT_FALSE(eh2.terminate);
  EXPECT_EQ(t.integer_col(1, 1), 42);
  EXPECT_EQ(t.integer_col.columns(), 4);
  EXPECT_EQ(text_cell(t, 1, 1), "kept");
}

TEST(OutputTableFill, WholeColumns) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "T", {.nrows = 6});
  OTT_ADD_COLUMN(t, eh, ot_col_type_string, "S");
  OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "I");
  OTT_ADD_COLUMN(t, eh, ot_col_type_real, "R");
  const std::vector<i8> six{1, 2, 3, 4, 5, 6};
  const std::vector<i8> four{10, 20, 30, 40};
  OTT_SET_COLUMN_INTEGER(t, eh, 2, six);
  OTT_SET_COLUMN_INTEGER(t, eh, 2, four);
  ASSERT_FALSE(eh.terminate);
  for (i8 r = 1; r <= 4; ++r) EXPECT_EQ(t.integer_col(1, r), 10 * r);
  EXPECT_EQ(t.integer_col(1, 5), 5);  // rows after the values keep theirs
  EXPECT_EQ(t.integer_col(1, 6), 6);
  // The shorter second call does not lower nrows: six rows were filled before, and rows 5 and 6
  // still hold values.
  EXPECT_EQ(t.nrows, 6);
  // Whole columns leave the row pointer alone, so row-wise filling would still start at row 1.
  EXPECT_EQ(t.current_row, 0);
  EXPECT_TRUE(t.something_allocated);

  // The member real chooses the setter. Column numbers run from 1 to 3 here, so 0 and 4 are the
  // nearest values outside; the other cases pair an existing column with the setter of another
  // type. Text column 1 is refused by both.
  struct Case {
    i8 column;
    bool real;
    std::string message;
  } const bad[] = {{0, true, "0 is out of range"},          {4, true, "4 is out of range"},
                   {0, false, "0 is out of range"},         {1, true, "1 is of the wrong type"},
                   {1, false, "1 is of the wrong type"},    {3, false, "3 is of the wrong type"},
                   {2, true, "2 is of the wrong type"}};
  const std::vector<wp> reals{1.0};
  for (const auto& c : bad) {
    ERROR_HANDLER e;
    if (c.real) {
      OTT_SET_COLUMN_REAL_WP(t, e, c.column, reals);
    } else {
      OTT_SET_COLUMN_INTEGER(t, e, c.column, four);
    }
    ASSERT_TRUE(e.terminate) << c.message;
    EXPECT_EQ(e.message(1).message, c.message);
    EXPECT_EQ(e.message(1).etype, ETYPE_INTERNAL);
  }
  // None of the refused calls wrote to the integer column.
  EXPECT_EQ(t.integer_col(1, 1), 10);
}

// More values than rows sized, or a table never sized: the stores grow to
// the values, every store keeping exactly alloc_nrows rows.
TEST(OutputTableFill, WholeColumnsLongerThanTheStores) {
  // Runs once without a size and once with 2 rows. In both runs the integer column brings 2 rows
  // and the real column then asks for 5, so the stores must grow when the second column is set.
  for (const std::optional<i8> sized : {std::optional<i8>(), std::optional<i8>(2)}) {
    ERROR_HANDLER eh;
    OUTPUT_TABLE t;
    OTT_INITIALISE(t, eh, "T", {.nrows = sized});
    OTT_ADD_COLUMN(t, eh, ot_col_type_integer, "I");
    OTT_ADD_COLUMN(t, eh, ot_col_type_real, "R");
    OTT_ADD_COLUMN(t, eh, ot_col_type_string, "S");
    const std::vector<i8> ints{1, 2};
    OTT_SET_COLUMN_INTEGER(t, eh, 1, ints);
    const std::vector<wp> reals{0.5, 1.5, 2.5, 3.5, 4.5};
    OTT_SET_COLUMN_REAL_WP(t, eh, 2, reals);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(t.nrows, 5);
    EXPECT_EQ(t.alloc_nrows, 5);
    EXPECT_EQ(t.real_col.columns(), 5);
    EXPECT_EQ(t.integer_col.columns(), 5);
    for (i8 r = 1; r <= 5; ++r) EXPECT_EQ(t.real_col(1, r), reals[static_cast<std::size_t>(r - 1)]);
    EXPECT_EQ(t.integer_col(1, 2), 2);
    // The integer store grew along with the real one; its rows past the 2 values given read 0.
    EXPECT_EQ(t.integer_col(1, 5), 0);
    // The text store need not exist yet, since no text was given. If it does, it must have the
    // same 5 rows as the others.
    if (t.string_col) {
      for (const auto& col : *t.string_col) EXPECT_EQ(col.SAT_SIZE(), 5);
    }
    // Row-wise filling goes on from there.
    OTT_NEXT_ROW(t, eh);
    OTT_SET_STRING_VALUES(t, eh, "x");
    // The row pointer was still 0, so OTT_NEXT_ROW went to row 1 and not to row 6, although five
    // rows already hold values.
    EXPECT_EQ(text_cell(t, 1, 1), "x");
    EXPECT_EQ(eh.n_messages, 0);
  }
}

// An n by n matrix filled a column at a time, each column added just before
// its values: the store moves a logarithmic number of times, not per column.
TEST(OutputTableFill, MatrixFilledColumnByColumn) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  const i8 n = 200;
  OTT_INITIALISE(t, eh, "M", {.nrows = n});
  std::vector<wp> values(static_cast<std::size_t>(n));
  MoveCounter moves;
  for (i8 j = 1; j <= n; ++j) {
    OTT_ADD_COLUMN(t, eh, ot_col_type_real, "C" + std::to_string(j));
    // Row i and column j can be read back from the value, as j stays below 1000: row 3, column 7
    // holds 3007.
    for (i8 i = 1; i <= n; ++i) values[static_cast<std::size_t>(i - 1)] = static_cast<wp>(1000 * i + j);
    OTT_SET_COLUMN_REAL_WP(t, eh, j, values);
    moves.see(t.real_col.data());
  }
  ASSERT_FALSE(eh.terminate);
  // Doubling from one column passes 200 after 8 steps (256), which makes 9 moves with the first
  // sighting. A move per column would give 200.
  EXPECT_LE(moves.moves, 12);
  EXPECT_EQ(t.cinfo.nc_real, n);
  // The store's first extent counts table columns and may hold spare ones, hence at least n. The
  // second counts table rows and is exact.
  EXPECT_GE(t.real_col.rows(), n);
  EXPECT_EQ(t.real_col.columns(), n);
  for (i8 i = 1; i <= n; i += 37)
    for (i8 j = 1; j <= n; j += 41) EXPECT_EQ(t.real_col(j, i), static_cast<wp>(1000 * i + j));
}

TEST(OutputTableFill, DirectFillingOfAFullMatrix) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  const i8 n = 50;
  // Giving nreal together with nrows makes the store during initialisation, so its address can be
  // taken before any column is added.
  OTT_INITIALISE(t, eh, "G", {.nrows = n, .nreal = n, .type = ott_type_full_mtx});
  const wp* place = t.real_col.data();
  for (i8 j = 1; j <= n; ++j)
    OTT_ADD_COLUMN(t, eh, ot_col_type_real, "COLUMN" + std::to_string(j), {.fmt = "G12.4"});
  OTT_ADD_TITLE(t, eh, "Relationship matrix");
  // Values written straight into a store pass no row counter. This call sets nrows and current_row
  // to the allocated rows, here 50.
  OTT_MARK_ALL_ROWS_FILLED(t, eh);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(t.real_col.data(), place);  // adding the columns never moved the store
  EXPECT_EQ(t.real_col.rows(), n);
  EXPECT_EQ(t.real_col.columns(), n);
  EXPECT_EQ(t.nrows, n);
  EXPECT_EQ(t.current_row, n);
  EXPECT_EQ(t.cinfo.column(n).pos, n);

  // Counts still 0 take the store's columns.
  OUTPUT_TABLE u;
  // No column is described, so the counts by type are 0 and are taken from the stores' extents: 10
  // real and 2 integer. The column count itself stays 0, since no descriptions exist.
  OTT_INITIALISE(u, eh, "U", {.nrows = 10, .nreal = 10, .ninteger = 2});
  OTT_MARK_ALL_ROWS_FILLED(u, eh);
  EXPECT_EQ(u.cinfo.nc_real, 10);
  EXPECT_EQ(u.cinfo.nc_integer, 2);
  EXPECT_EQ(u.cinfo.ncol, 0);
  EXPECT_EQ(u.nrows, 10);
  EXPECT_EQ(u.current_row, 10);
  EXPECT_EQ(eh.n_messages, 0);
}

}  // namespace
}  // namespace miv
