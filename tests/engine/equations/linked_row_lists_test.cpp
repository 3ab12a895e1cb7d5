#include "engine/equations/linked_row_lists.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "../working_variables/wv_store_support.hpp"

namespace miv {
namespace {

using wvtest::Row;
using wvtest::row_of;

TEST(LINKED_ROW_ADD, KeepsHeadsAndColumnOrder) {
  // Columns 7, 3, 5 into the empty row 1 of a list with one row.
  fvector<LINKED_ROW_NODE> nodes(std::vector<LINKED_ROW_NODE>(10));
  i8 lx = 1, hint = 0;
  LINKED_ROW_ADD(nodes, lx, hint, 1, 7, 7.0);
  EXPECT_EQ(lx, 1);
  LINKED_ROW_ADD(nodes, lx, hint, 1, 3, 3.0);
  LINKED_ROW_ADD(nodes, lx, hint, 1, 5, 5.0);
  EXPECT_EQ(lx, 3);
  EXPECT_EQ(hint, 0);
  EXPECT_EQ(nodes(1).column, 3);
  EXPECT_EQ(nodes(2).column, 5);
  EXPECT_EQ(nodes(3).column, 7);
  EXPECT_EQ(nodes(1).link, 2);
  EXPECT_EQ(nodes(2).link, 3);
  EXPECT_EQ(nodes(3).link, 0);
  LINKED_ROW_ADD(nodes, lx, hint, 1, 5, 0.5);  // an existing column accumulates
  EXPECT_EQ(lx, 3);
  EXPECT_EQ(row_of(nodes, 1), (Row{{3, 3.0}, {5, 5.5}, {7, 7.0}}));
}

TEST(LINKED_ROW_ADD, HintsResumeTheSearch) {
  fvector<LINKED_ROW_NODE> nodes(std::vector<LINKED_ROW_NODE>(20));
  i8 lx = 2, hint = 1;
  for (i8 c : {2, 4, 9}) LINKED_ROW_ADD(nodes, lx, hint, 1, c, 1.0);
  EXPECT_EQ(nodes(hint).column, 9);  // left on the node holding the column
  // A hint beyond the column sought is ignored: the search starts at the head.
  LINKED_ROW_ADD(nodes, lx, hint, 1, 3, 1.0);
  EXPECT_EQ(nodes(hint).column, 3);
  EXPECT_EQ(row_of(nodes, 1), (Row{{2, 1.0}, {3, 1.0}, {4, 1.0}, {9, 1.0}}));
  EXPECT_TRUE(row_of(nodes, 2).empty());
}

TEST(LINKED_ROW_ADD_SCALED, AddsWeightedSourceRowsUntilARowNumberBelowTwo) {
  // Source rows 2 (columns 1, 4) and 3 (empty), 4 (column 2).
  fvector<LINKED_ROW_NODE> source(std::vector<LINKED_ROW_NODE>(10));
  source(2) = {1, 5, 2.0};
  source(5) = {4, 0, 3.0};
  source(4) = {2, 0, -1.0};
  fvector<LINKED_ROW_NODE> nodes(std::vector<LINKED_ROW_NODE>(10));
  i8 lx = 1, hint = 1;
  // A design row: response entry (row 1), then rows 2, 3, 4, then the next
  // record's response entry and a row that must not be reached.
  const fvector<i8> rows({1, 2, 3, 4, 1, 2});
  const fvector<wp> mult({9.0, 0.5, 7.0, 2.0, 9.0, 9.0});
  LINKED_ROW_ADD_SCALED(nodes, 1, hint, lx, mult, rows, source, 2);
  EXPECT_EQ(row_of(nodes, 1), (Row{{1, 1.0}, {2, -2.0}, {4, 1.5}}));
  const i8 before = lx;
  LINKED_ROW_ADD_SCALED(nodes, 1, hint, lx, mult, rows, source, 1);  // starts at row number 1: nothing
  EXPECT_EQ(lx, before);
  EXPECT_EQ(row_of(nodes, 1), (Row{{1, 1.0}, {2, -2.0}, {4, 1.5}}));
}

}  // namespace
}  // namespace miv
