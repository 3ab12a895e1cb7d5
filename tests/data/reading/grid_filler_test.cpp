/*
 * Drives FILLGRID through its three modes: a call for each record read, one when the data end,
 * then one for each further filler record until none is supplied. GRID holds what must last from
 * call to call, such as the plot keys, the required total and the messages; read() must come
 * before complete(). The tests cover full grids, gaps, sections, doubled plots and indexes that
 * cannot be used, with the messages expected for them.
 */
#include "data/reading/grid_filler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace miv {
namespace {

const wp M = MISSING_VALUE;

// Records of four fields: row, column, a factor (3 levels), a variate.
struct GRID {
  fvector<i8> keys;
  // Level counts by field: a count above 1 marks a factor, which a filler record sets to 1, while
  // the variate becomes missing.
  fvector<i8> levels{std::vector<i8>{1, 1, 3, 1}};
  i8 required = 0;
  ERROR_HANDLER eh;
  // Section 0 means that no field holds a section; messages then speak of Section 1.
  FILLGRID_FIELDS fields{.row = 1, .column = 2, .section = 0};
  i8 n = 0;

  // Reads the plots; false when a record was refused.
  bool read(const std::vector<std::pair<wp, wp>>& plots) {
    for (const auto& [row, col] : plots) {
      std::vector<wp> rec = {row, col, 2, 5.5};
      i8 supplied = 0;
      // While reading, a nonzero supplied means that the record was refused. After the end of the
      // data, 1 means that rec now holds a filler.
      FILLGRID(eh, keys, ++n, FILLGRID_RECORD_READ, 4, rec, levels, required, fields, supplied);
      if (supplied != 0) return false;
    }
    return true;
  }
  // Ends the data and collects every filler record.
  std::vector<std::vector<wp>> complete() {
    std::vector<std::vector<wp>> out;
    std::vector<wp> rec(4, M);
    i8 supplied = 0;
    FILLGRID(eh, keys, n, FILLGRID_DATA_ENDED, 4, rec, levels, required, fields, supplied);
    // Fillers are counted apart, so n stays the number of records read.
    i8 records = n;
    while (supplied == 1) {
      // rec is reused by the next call, so a copy is kept.
      out.push_back(rec);
      ++records;
      FILLGRID(eh, keys, records, FILLGRID_NEXT_FILLER, 4, rec, levels, required, fields, supplied);
    }
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (i8 i = 1; i <= eh.n_messages; ++i) t.push_back(eh.message(i).message);
    return t;
  }
};

// Both ends are included, so rectangle(1, 2, 1, 3) has 2 x 3 = 6 plots.
std::vector<std::pair<wp, wp>> rectangle(int r0, int r1, int c0, int c1) {
  std::vector<std::pair<wp, wp>> p;
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) p.emplace_back(r, c);
  return p;
}

TEST(FillGrid, CompleteGridNeedsNothing) {
  GRID g;
  ASSERT_TRUE(g.read(rectangle(1, 2, 1, 3)));
  EXPECT_TRUE(g.complete().empty());
  EXPECT_EQ(g.required, 6);
  EXPECT_EQ(g.eh.n_messages, 0);
}

TEST(FillGrid, MissingPlotsAreSuppliedColumnByColumn) {
  GRID g;
  auto plots = rectangle(2, 4, 3, 5);
  std::erase(plots, std::pair<wp, wp>(3, 4));
  std::erase(plots, std::pair<wp, wp>(4, 3));
  ASSERT_TRUE(g.read(plots));
  const auto fillers = g.complete();
  // Rows 2 to 4 by columns 3 to 5 make 9 plots, of which 7 were read. Column 3 is completed before
  // column 4, so (4, 3) comes first; going by rows would put (3, 4) first.
  EXPECT_EQ(fillers, (std::vector<std::vector<wp>>{{4, 3, 1, M}, {3, 4, 1, M}}));
  EXPECT_EQ(g.required, 9);
  EXPECT_EQ(g.texts(), (std::vector<std::string>{"7 records obtained from the data file",
                                                  "9 records required to complete the spatial grid",
                                                  "2 records being inserted to complete the grid"}));
  EXPECT_EQ(g.eh.message(1).etype, ETYPE_NOTE);
  EXPECT_EQ(g.eh.message(2).etype, ETYPE_CONTINUATION);
  EXPECT_FALSE(g.eh.terminate);
}

TEST(FillGrid, OneMissingPlotOfEight) {
  GRID g;
  auto plots = rectangle(2, 4, 3, 5);
  std::erase(plots, std::pair<wp, wp>(3, 4));
  ASSERT_TRUE(g.read(plots));
  EXPECT_EQ(g.complete(), (std::vector<std::vector<wp>>{{3, 4, 1, M}}));
  EXPECT_EQ(g.texts(), (std::vector<std::string>{"8 records obtained from the data file",
                                                  "9 records required to complete the spatial grid",
                                                  "1 records being inserted to complete the grid"}));
}

TEST(FillGrid, SectionsAreCompletedEachInItsOwnRectangle) {
  GRID g;
  g.fields.section = 4;
  // Section 1 is a full 2 x 2 square. Section 2 has only the diagonal of rows 5 to 6 and columns 7
  // to 8, so (6, 7) and (5, 8) are missing, and 4 + 4 = 8 plots are required.
  const std::vector<std::vector<wp>> records = {{1, 1, 2, 1}, {1, 2, 2, 1}, {2, 1, 2, 1}, {2, 2, 2, 1},
                                                {5, 7, 2, 2}, {6, 8, 2, 2}};
  for (const auto& r : records) {
    std::vector<wp> rec = r;
    i8 supplied = 0;
    FILLGRID(g.eh, g.keys, ++g.n, FILLGRID_RECORD_READ, 4, rec, g.levels, g.required, g.fields, supplied);
    ASSERT_EQ(supplied, 0);
  }
  // The section field must have its count of 2 before the data end. Fillers carry their own
  // section number there, not level 1.
  g.levels = fvector<i8>(std::vector<i8>{1, 1, 3, 2});
  EXPECT_EQ(g.complete(), (std::vector<std::vector<wp>>{{6, 7, 1, 2}, {5, 8, 1, 2}}));
  EXPECT_EQ(g.required, 8);
}

TEST(FillGrid, TwoRecordsOnOnePlotAbandonCompletion) {
  GRID g;
  auto plots = rectangle(2, 4, 3, 5);
  std::erase(plots, std::pair<wp, wp>(2, 3));
  // One plot is dropped and another doubled, so 9 records face 9 required plots: the count alone
  // would not show the gap. The doubled plot ends the completion with a notice, and the run goes
  // on.
  plots.emplace_back(3, 4);
  ASSERT_TRUE(g.read(plots));
  EXPECT_TRUE(g.complete().empty());
  EXPECT_EQ(g.required, 9);
  EXPECT_EQ(g.texts(), (std::vector<std::string>{
                           "2 instances of row 3, column 4 in Section 1, aborting attempt to fillout data point grid"}));
  EXPECT_EQ(g.eh.message(1).etype, ETYPE_NOTICE);
  EXPECT_FALSE(g.eh.terminate);
}

TEST(FillGrid, RowZeroAbandonsCompletion) {
  GRID g;
  // Row 0 is accepted while reading and only stops the completion. The required total is then the
  // 2 records read, not the 4 plots of the rectangle.
  ASSERT_TRUE(g.read({{0, 3}, {1, 4}}));
  EXPECT_TRUE(g.complete().empty());
  EXPECT_EQ(g.texts(), (std::vector<std::string>{"row index 0 or column index 3 in Section 1 is invalid",
                                                  "indexes need to be positive integers for filling out the grid, "
                                                  "aborting attempt to fillout data point grid"}));
  EXPECT_EQ(g.eh.message(1).etype, ETYPE_NOTICE);
  EXPECT_EQ(g.eh.message(2).etype, ETYPE_CONTINUATION);
  EXPECT_EQ(g.required, 2);
}

TEST(FillGrid, ValuesOutOfRangeAreErrors) {
  struct CASE {
    wp section, row, column;
    const char* message;
  };
  // Here the record itself is refused with an error: a row of 1000, a section of 2001, a section
  // of 0 or a negative row.
  const CASE cases[] = {
      {1, 1000, 3,
       "at record 1 Either Section, Row or Column is too large for Filling out the Grid of plots, Section = 1, "
       "Row = 1000, Column = 3"},
      {2001, 1, 3,
       "at record 1 Either Section, Row or Column is too large for Filling out the Grid of plots, Section = 2001, "
       "Row = 1, Column = 3"},
      {0, 0, 3, "invalid Spatial Grid Values at record 1[0., 0., 3.]"},
      {0, 2, 3, "invalid Spatial Grid Values at record 1[0., 2., 3.]"},
      {1, -1, 3, "invalid Spatial Grid Values at record 1[1., -1., 3.]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    GRID g;
    g.fields.section = 4;
    // The case lists section, row, column; the record has row, column, factor, section.
    std::vector<wp> rec = {c.row, c.column, 2, c.section};
    i8 supplied = 0;
    FILLGRID(g.eh, g.keys, 1, FILLGRID_RECORD_READ, 4, rec, g.levels, g.required, g.fields, supplied);
    EXPECT_EQ(supplied, 1);
    ASSERT_EQ(g.eh.n_messages, 1);
    EXPECT_EQ(g.eh.message(1).message, c.message);
    EXPECT_EQ(g.eh.message(1).etype, ETYPE_ERROR);
    EXPECT_TRUE(g.eh.terminate);
  }
}

}  // namespace
}  // namespace miv
