/*
 * Checks how an output table is set up, emptied and resized, with the cells' contents as witness.
 * Several tests start from filled_table, which computes each cell from its position, and end in
 * expect_cells_kept, which computes the same values again, so the two formulas must change
 * together. Numeric stores are addressed as (pos, row), both from 1: rows() of such a store is the
 * number of table columns and columns() the number of table rows. The tests that arm allocation
 * failures keep a guard object that switches them off.
 */
#include "output/tables/output_table_type.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/base/alloc_point.hpp"
#include "output/tables/output_scalar_type.hpp"

namespace miv {
namespace {

// Switches injected allocation failures off again whatever a test does.
struct NoInjectedFailures {
  ~NoInjectedFailures() { inject_allocation_failure(0); }
};

// A table filled directly through its stores: r rows, real, integer and text
// columns described in its column set, every cell holding a value made from
// its position so that moved or lost cells show.
OUTPUT_TABLE filled_table(ERROR_HANDLER& eh, i8 rows, i8 nreal, i8 ninteger, i8 nstring) {
  OUTPUT_TABLE t;
  // Passing the counts makes the stores at once, so the loops below can write to them without any
  // column or row being added.
  OTT_INITIALISE(t, eh, "T", {.nrows = rows, .nreal = nreal, .ninteger = ninteger, .nstring = nstring});
  // No column is added through the table's routines, so the column set's counts are written by
  // hand to agree with the stores.
  t.cinfo.nc_real = nreal;
  t.cinfo.nc_integer = ninteger;
  t.cinfo.nc_string = nstring;
  t.cinfo.ncol = nreal + ninteger + nstring;
  for (i8 r = 1; r <= rows; ++r) {
    // At pos 2, row 3 the real cell holds 23, the integer cell 203 and the text cell "s2.3".
    for (i8 p = 1; p <= nreal; ++p) t.real_col(p, r) = 10.0 * static_cast<wp>(p) + static_cast<wp>(r);
    for (i8 p = 1; p <= ninteger; ++p) t.integer_col(p, r) = 100 * p + r;
    for (i8 p = 1; p <= nstring; ++p)
      (*t.string_col)[static_cast<std::size_t>(p - 1)].element(r).TEXT =
          "s" + std::to_string(p) + "." + std::to_string(r);
  }
  // Direct writes do not count rows, so nrows is set by hand.
  t.nrows = rows;
  return t;
}

// The extents passed may be smaller than the table's, so that after a cut or a growth only the
// surviving cells are compared.
void expect_cells_kept(const OUTPUT_TABLE& t, i8 rows, i8 nreal, i8 ninteger, i8 nstring) {
  for (i8 r = 1; r <= rows; ++r) {
    for (i8 p = 1; p <= nreal; ++p)
      EXPECT_EQ(t.real_col(p, r), 10.0 * static_cast<wp>(p) + static_cast<wp>(r)) << p << "," << r;
    for (i8 p = 1; p <= ninteger; ++p) EXPECT_EQ(t.integer_col(p, r), 100 * p + r) << p << "," << r;
    for (i8 p = 1; p <= nstring; ++p)
      EXPECT_EQ((*t.string_col)[static_cast<std::size_t>(p - 1)].element(r).TEXT.value_or("?"),
                "s" + std::to_string(p) + "." + std::to_string(r));
  }
}

TEST(OutputTable, InitialiseWithNameOnly) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  {
    // The block ends the routine at its closing brace, so the next table is initialised with no
    // routine on the stack.
    MIV_ROUTINE(eh, "PRODUCER");
    OTT_INITIALISE(t, eh, "TABLE_TRACE ");
  }
  EXPECT_TRUE(t.populated);
  EXPECT_EQ(t.name.value_or("?"), "TABLE_TRACE ");  // whole, untrimmed
  EXPECT_EQ(t.type, ott_type_table);
  // The name comes from the routine active at the call, as no rname was given.
  EXPECT_EQ(t.rname.value_or("?"), "PRODUCER");
  EXPECT_EQ(t.alloc_nrows, 0);
  EXPECT_FALSE(t.something_allocated);
  EXPECT_FALSE(t.real_col.allocated() || t.integer_col.allocated() || t.string_col || t.titles || t.footnotes);
  EXPECT_EQ(eh.n_messages, 0);

  // No routine on the stack: no creating routine; a given one wins.
  OUTPUT_TABLE u;
  OTT_INITIALISE(u, eh, "U", {.type = ott_type_full_mtx});
  EXPECT_FALSE(u.rname.has_value());
  EXPECT_EQ(u.type, ott_type_full_mtx);
  {
    MIV_ROUTINE(eh, "PRODUCER");
    OTT_INITIALISE(u, eh, "U", {.type = 4, .rname = "GIVEN"});
  }
  EXPECT_EQ(u.rname.value_or("?"), "GIVEN");
  EXPECT_EQ(u.type, 4);  // any kind is accepted
}

TEST(OutputTable, InitialiseSizesAndReservesRoom) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  // Rows without column counts: no store, not yet set up.
  OTT_INITIALISE(t, eh, "T", {.nrows = 20, .ntitles = 3, .nfootnotes = -2});
  EXPECT_EQ(t.alloc_nrows, 20);
  EXPECT_FALSE(t.something_allocated);
  EXPECT_FALSE(t.real_col.allocated() || t.integer_col.allocated() || t.string_col);
  ASSERT_TRUE(t.titles && t.footnotes);
  // The list's size is room only; ntitles counts the titles in use and stays 0.
  EXPECT_EQ(t.titles->size(), 3u);
  EXPECT_EQ(t.ntitles, 0);
  EXPECT_FALSE((*t.titles)[2].txt.has_value());
  EXPECT_EQ((*t.titles)[2].type, tft_unknown);
  EXPECT_EQ((*t.titles)[2].sa_location, 0);
  // A negative count gives a list that exists but is empty, unlike a count left out, which gives
  // no list at all.
  EXPECT_TRUE(t.footnotes->empty());

  // Rows with column counts: one store per count given, cells 0 or unset.
  OTT_INITIALISE(t, eh, "T", {.nrows = 4, .nreal = 2, .nstring = 1});
  EXPECT_TRUE(t.something_allocated);
  ASSERT_TRUE(t.real_col.allocated() && t.string_col);
  EXPECT_FALSE(t.integer_col.allocated());
  EXPECT_EQ(t.real_col.rows(), 2);
  EXPECT_EQ(t.real_col.columns(), 4);
  EXPECT_EQ(t.real_col(2, 4), 0.0);
  ASSERT_EQ(t.string_col->size(), 1u);
  ASSERT_EQ((*t.string_col)[0].SAT_SIZE(), 4);
  EXPECT_FALSE((*t.string_col)[0].is_set(4));
  EXPECT_FALSE(t.titles.has_value());  // the earlier set-up is gone
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(OutputTable, InitialiseOrResetLosesEverything) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = filled_table(eh, 3, 1, 1, 1);
  // Fields that filled_table leaves empty are filled by hand here, so that the checks below can
  // tell a cleared field from one never set.
  t.cinfo.columns.emplace(3);
  t.span_labels.emplace(1);
  t.nspan_col_labels = 1;
  t.line_inserts.inserts.emplace();
  t.line_inserts.inserts->push_back({std::make_unique<LINE_INSERT>(LINE_INSERT{2, "note"})});
  t.line_inserts.n_inserts = 1;
  t.titles.emplace(2);
  t.ntitles = 2;
  t.current_row = 3;
  t.nreal_in_row = 1;

  OTT_INITIALISE(t, eh, "NEW");
  EXPECT_EQ(t.name.value_or("?"), "NEW");
  EXPECT_TRUE(t.populated);
  // None of these counts goes below 0, so a sum of 0 means that each of them is 0.
  EXPECT_EQ(t.nrows + t.alloc_nrows + t.current_row + t.nreal_in_row + t.ntitles + t.nspan_col_labels, 0);
  EXPECT_EQ(t.cinfo.ncol + t.cinfo.nc_real + t.cinfo.nc_integer + t.cinfo.nc_string, 0);
  EXPECT_FALSE(t.cinfo.columns || t.span_labels || t.line_inserts.inserts || t.titles);
  EXPECT_EQ(t.line_inserts.n_inserts, 0);
  EXPECT_FALSE(t.real_col.allocated() || t.integer_col.allocated() || t.string_col);
  EXPECT_FALSE(t.something_allocated);

  OTT_RESET(t);
  EXPECT_FALSE(t.populated);
  // The fallback "?" tells the two states apart: an unset name would give "?", an empty one gives
  // "".
  EXPECT_EQ(t.name.value_or("?"), "");  // set but empty
  EXPECT_FALSE(t.rname.has_value());
  EXPECT_EQ(t.type, ott_type_unknown);
}

TEST(OutputTable, LineInsertsReset) {
  LINE_INSERTS li;
  LITS_RESET(li);  // empty: nothing changes
  EXPECT_EQ(li.n_inserts, 0);
  EXPECT_FALSE(li.inserts.has_value());
  li.inserts.emplace();
  // The list owns its inserts through unique_ptr, so dropping the list frees them as well.
  li.inserts->push_back({std::make_unique<LINE_INSERT>(LINE_INSERT{0, "first "})});
  li.inserts->push_back({std::make_unique<LINE_INSERT>(LINE_INSERT{4, "second"})});
  li.n_inserts = 2;
  LITS_RESET(li);
  EXPECT_EQ(li.n_inserts, 0);
  EXPECT_FALSE(li.inserts.has_value());
}

TEST(OutputTable, TitleAndFootnotePrefixes) {
  // Runs past the known codes at the low end too, so -1 must give an empty prefix and not a fault.
  for (i8 k = -1; k <= 7; ++k) {
    const auto p = TFT_PREFIX(k);
    const bool has = k == tft_notice || k == tft_continuation || k == tft_warning || k == tft_sed;
    EXPECT_EQ(p.size(), has ? TFT_PREFIX_LENGTH : 0u) << k;
    if (has) {
      // Seven characters of label and then ": " make 9, so prefixed texts line up whatever the
      // label.
      EXPECT_EQ(p.substr(7), ": ") << k;  // texts start at column 10
    }
  }
  EXPECT_EQ(TFT_PREFIX(tft_notice), " Notice: ");
  EXPECT_EQ(TFT_PREFIX(tft_sed), "SED    : ");
}

TEST(OutputTable, AllocGivenAndAbsentCounts) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "T", {.nrows = 5});
  // An absent count leaves the stores and the set-up flag alone.
  OTT_ALLOC_DATA_STORES(t, eh, 5, {.ninteger = std::nullopt});
  EXPECT_FALSE(t.something_allocated);
  // A count of 0 marks the stores set up without making one.
  OTT_ALLOC_DATA_STORES(t, eh, 5, {.nreal = 0});
  EXPECT_TRUE(t.something_allocated);
  EXPECT_FALSE(t.real_col.allocated());
  EXPECT_EQ(t.alloc_nrows, 5);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(OutputTable, GrowingColumnsAndShrinkingRowsKeepCells) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = filled_table(eh, 4, 2, 2, 2);
  // The row count stays at 4, so extend_columns alone is enough; each store gains a third column.
  OTT_ALLOC_DATA_STORES(t, eh, 4, {.nreal = 3, .ninteger = 3, .nstring = 3, .extend_columns = true});
  ASSERT_FALSE(eh.terminate);
  expect_cells_kept(t, 4, 2, 2, 2);
  for (i8 r = 1; r <= 4; ++r) {
    EXPECT_EQ(t.real_col(3, r), 0.0);
    EXPECT_EQ(t.integer_col(3, r), 0);
    EXPECT_FALSE((*t.string_col)[2].is_set(r));
  }
  // Fewer rows with exact: the last rows go, the others stay.
  OTT_ALLOC_DATA_STORES(t, eh, 2, {.nreal = 3, .ninteger = 3, .nstring = 3});
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(t.alloc_nrows, 2);
  EXPECT_EQ(t.real_col.columns(), 2);
  EXPECT_EQ(t.integer_col.columns(), 2);
  for (const auto& col : *t.string_col) EXPECT_EQ(col.SAT_SIZE(), 2);
  expect_cells_kept(t, 2, 2, 2, 2);
  // More rows with extend_rows: the new rows are 0 or unset.
  OTT_ALLOC_DATA_STORES(t, eh, 6, {.nreal = 3, .ninteger = 3, .nstring = 3, .extend_rows = true});
  ASSERT_FALSE(eh.terminate);
  // Only rows 1 and 2 survived the cut before, so only they are compared; rows 5 and 6 are checked
  // as new.
  expect_cells_kept(t, 2, 2, 2, 2);
  EXPECT_EQ(t.real_col(1, 6), 0.0);
  EXPECT_EQ(t.integer_col(2, 5), 0);
  EXPECT_FALSE((*t.string_col)[1].is_set(6));
}

TEST(OutputTable, GrowthWithoutExactDoublesShortExtents) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = filled_table(eh, 4, 2, 1, 0);
  // With exact off, an extent that is too short grows to the larger of the request and twice its
  // old size, each extent on its own.
  OTT_ALLOC_DATA_STORES(t, eh, 5,
                        {.nreal = 3, .ninteger = 1, .extend_columns = true, .extend_rows = true, .exact = false});
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(t.real_col.rows(), 4);  // max(3, 2*2)
  EXPECT_EQ(t.real_col.columns(), 8);  // max(5, 2*4)
  EXPECT_EQ(t.integer_col.rows(), 1);  // large enough: kept
  EXPECT_EQ(t.integer_col.columns(), 8);
  expect_cells_kept(t, 4, 2, 1, 0);
  // A request below the extents keeps them.
  OTT_ALLOC_DATA_STORES(t, eh, 3, {.nreal = 1, .exact = false});
  EXPECT_EQ(t.real_col.rows(), 4);
  EXPECT_EQ(t.real_col.columns(), 8);
  expect_cells_kept(t, 3, 2, 1, 0);
}

TEST(OutputTable, TableTooSmall) {
  struct Case {
    const char* what;
    OTT_ALLOC_ARGS args;
    i8 nrows;
    std::string message;
    // The id tells which check refused the request: 0 for rows, 1 to 3 for real, integer and text
    // columns.
    i8 id;
  } const cases[] = {
      {"rows may not grow", {.nreal = 2}, 5, "table too small, alloc_nrows = 4, number of data points = 5", 0},
      {"real columns may not grow", {.nreal = 3}, 4, "table too small, ncols = 2, requested column = 3", 1},
      {"integer columns may not grow", {.nreal = 2, .ninteger = 2}, 4,
       "table too small, ncols = 1, requested column = 2", 2},
      {"text columns may not grow", {.nreal = 2, .ninteger = 1, .nstring = 5}, 4,
       "table too small, ncols = 3, requested column = 5", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    // Four rows with 2 real, 1 integer and 3 text columns. The cases ask for one thing beyond that
    // and keep the other counts within it, so no earlier check can answer first.
    OUTPUT_TABLE t = filled_table(eh, 4, 2, 1, 3);
    ASSERT_EQ(eh.n_messages, 0);
    OTT_ALLOC_DATA_STORES(t, eh, c.nrows, c.args);
    ASSERT_EQ(eh.n_messages, 1);
    const auto& m = eh.message(1);
    EXPECT_EQ(m.message, c.message);
    EXPECT_EQ(m.etype, ETYPE_INTERNAL);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.routine, "OTT_ALLOC_DATA_STORES");
    EXPECT_TRUE(eh.terminate);
    // Nothing was lost or resized.
    EXPECT_EQ(t.alloc_nrows, 4);
    EXPECT_EQ(t.real_col.rows(), 2);
    EXPECT_EQ(t.integer_col.rows(), 1);
    EXPECT_EQ(t.string_col->size(), 3u);
    expect_cells_kept(t, 4, 2, 1, 3);
  }
}

TEST(OutputTable, ResizeFitsStoresToRowsFilled) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE t = filled_table(eh, 100, 2, 1, 2);
  // Declares only the first 7 of the 100 rows filled; the resize must keep these and drop the
  // rest.
  t.nrows = 7;
  {
    MIV_ROUTINE(eh, "PRODUCER");
    OTT_RESIZE(t, eh);
  }
  ASSERT_EQ(eh.n_messages, 0);
  EXPECT_EQ(t.alloc_nrows, 7);
  EXPECT_EQ(t.real_col.columns(), 7);
  EXPECT_EQ(t.integer_col.columns(), 7);
  for (const auto& col : *t.string_col) EXPECT_EQ(col.SAT_SIZE(), 7);
  expect_cells_kept(t, 7, 2, 1, 2);

  // Stores never set up: nothing happens.
  OUTPUT_TABLE u;
  OTT_INITIALISE(u, eh, "U", {.nrows = 100});
  u.nrows = 7;
  OTT_RESIZE(u, eh);
  // Without stores there is nothing to cut, so the planned size of 100 stays for the stores made
  // later.
  EXPECT_EQ(u.alloc_nrows, 100);
  EXPECT_FALSE(u.something_allocated);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(OutputTable, FailedAllocationsLeaveStoresAsTheyWere) {
  NoInjectedFailures guard;
  // Lets each of the first seven allocations of the same call fail in turn, on a new table each
  // time. The call must make at least seven, or terminate would not be set for the last ones.
  for (int nth = 1; nth <= 7; ++nth) {
    SCOPED_TRACE(nth);
    ERROR_HANDLER eh;
    OUTPUT_TABLE t = filled_table(eh, 3, 1, 1, 2);
    inject_allocation_failure(nth);
    OTT_ALLOC_DATA_STORES(t, eh, 5, {.nreal = 2, .ninteger = 2, .nstring = 3,
                                     .extend_columns = true, .extend_rows = true});
    // Switched off before the checks, so that their own work cannot meet a failure.
    inject_allocation_failure(0);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    // Numeric stores report through the reallocation, the text store itself.
    const std::string& routine = eh.message(1).routine;
    EXPECT_TRUE(routine == "REALLOCATE_REAL_WP_2D_OUT" || routine == "REALLOCATE_INTEGER_I8B_2D_OUT" ||
                routine == "OTT_ALLOC_DATA_STORES" || routine == "SAT_RESIZE")
        << routine;
    // Each store is either wholly resized or wholly as it was.
    const bool real_done = t.real_col.rows() == 2;
    EXPECT_EQ(t.real_col.columns(), real_done ? 5 : 3);
    const bool int_done = t.integer_col.rows() == 2;
    EXPECT_EQ(t.integer_col.columns(), int_done ? 5 : 3);
    // The real store is handled before the integer one, so an integer store that was resized
    // implies a real one that was too.
    EXPECT_FALSE(int_done && !real_done);
    ASSERT_EQ(t.string_col->size(), 2u);  // the text store never gets its third column
    for (const auto& col : *t.string_col) EXPECT_EQ(col.SAT_SIZE(), 3);
    expect_cells_kept(t, 3, 1, 1, 2);
  }
  // The ids tell which list of a new text store failed.
  ERROR_HANDLER eh;
  // Prepares the handler before arming, so that the count starts with the allocations of the call
  // under test.
  EHT_INITIALISE(eh);
  OUTPUT_TABLE t;
  OTT_INITIALISE(t, eh, "T");
  inject_allocation_failure(1);
  OTT_ALLOC_DATA_STORES(t, eh, 4, {.nstring = 2});
  // The first allocation is the list of text columns, reported with id 4 and its size 2.
  EXPECT_EQ(eh.message(1).id, 4);
  EXPECT_EQ(eh.message(1).iv, 2);
  EXPECT_EQ(eh.message(1).routine, "OTT_ALLOC_DATA_STORES");
  EXPECT_FALSE(t.string_col.has_value());
  EXPECT_FALSE(t.something_allocated);
  ERROR_HANDLER eh2;
  EHT_INITIALISE(eh2);
  inject_allocation_failure(2);
  OTT_ALLOC_DATA_STORES(t, eh2, 4, {.nstring = 2});
  // The second is reported with id 5 and size 8, which equals 2 columns times 4 rows. The column
  // list made just before must be given up again, so string_col stays absent.
  EXPECT_EQ(eh2.message(1).id, 5);
  EXPECT_EQ(eh2.message(1).iv, 8);
  EXPECT_FALSE(t.string_col.has_value());
}

TEST(OutputTable, FailedTitleListLeavesTableNotSetUp) {
  NoInjectedFailures guard;
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  OUTPUT_TABLE t;
  {
    MIV_ROUTINE(eh, "PRODUCER");
    // The title list is the first allocation of this call, so its failure also keeps the footnotes
    // from being made.
    inject_allocation_failure(1);
    OTT_INITIALISE(t, eh, "T", {.ntitles = 3, .nfootnotes = 2});
  }
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "Memory allocation failure, failed to allocate memory of size 3");
  EXPECT_EQ(eh.message(1).id, 4);
  // The failure is reported under the calling routine, not under OTT_INITIALISE.
  EXPECT_EQ(eh.message(1).routine, "PRODUCER");
  EXPECT_FALSE(t.populated);
  EXPECT_FALSE(t.titles || t.footnotes);

  ERROR_HANDLER eh2;
  EHT_INITIALISE(eh2);
  inject_allocation_failure(2);
  OTT_INITIALISE(t, eh2, "T", {.ntitles = 3, .nfootnotes = 2});
  EXPECT_EQ(eh2.message(1).id, 5);
  // Titles made before the footnotes failed are left in place, so a failed set-up is recognised by
  // populated and not by empty lists.
  EXPECT_TRUE(t.titles.has_value());
  EXPECT_FALSE(t.footnotes.has_value());
  EXPECT_FALSE(t.populated);
}

TEST(OutputTable, KindNames) {
  EXPECT_EQ(OTT_TYPE_NAME(3), "ott_type_packed_sym_mtx (3)");
  // 4 lies between two named kinds but has no name itself, although OTT_INITIALISE accepts it as a
  // type.
  EXPECT_EQ(OTT_TYPE_NAME(4), "<UNKNOWN> (4)");
  EXPECT_EQ(OTT_TYPE_NAME(-1), "<UNKNOWN> (-1)");
  EXPECT_EQ(OTT_TYPE_NAME(5, false), "ott_type_full_mtx");
  EXPECT_EQ(OTT_TYPE_NAME(0, false), "ott_type_unknown");
  EXPECT_EQ(OTT_TYPE_FROM_NAME("ott_type_full_mtx"), 5);
  EXPECT_EQ(OTT_TYPE_FROM_NAME("ott_type_table   "), 1);
  EXPECT_EQ(OTT_TYPE_FROM_NAME("ott_type_sparse_mtx"), 2);
  EXPECT_EQ(OTT_TYPE_FROM_NAME("OTT_TYPE_TABLE"), 0);
  // The text given for unnamed codes does not translate back; like other unmatched names it gives
  // 0.
  EXPECT_EQ(OTT_TYPE_FROM_NAME("<UNKNOWN>"), 0);
  EXPECT_EQ(OTT_TYPE_FROM_NAME(""), 0);
}

}  // namespace
}  // namespace miv
