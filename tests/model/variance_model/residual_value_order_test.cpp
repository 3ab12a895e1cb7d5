#include "model/variance_model/residual_value_order.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "../term_fixture.hpp"

namespace miv {
namespace {

std::vector<i8> as_vector(const fvector<i8>& v) {
  return v.allocated() ? std::vector<i8>(v.span().begin(), v.span().end()) : std::vector<i8>{};
}

TEST(ResidualValueRows, RowsOfTheSortedCells) {
  struct CASE {
    std::vector<i8> cells;  // the cell index as the residual set-up left it (from 0)
    i8 data_rows;
    std::vector<i8> rows;   // empty: the rows' own order
  } cases[] = {
      {{2, 0, 3, 1}, 4, {3, 1, 4, 2}},
      // two traits: the cells of a record move together
      {{2, 3, 0, 1}, 4, {3, 4, 1, 2}},
      {{0, 1, 2, 3}, 4, {}},
      // rows were dropped: the residual set-up took the data as presorted
      {{2, 0, 3, 1}, 3, {}},
      {{}, 0, {}},
  };
  for (const CASE& c : cases) {
    ERROR_HANDLER eh;
    fvector<i8> rows;
    RESIDUAL_VALUE_ROWS(eh, c.cells, c.data_rows, rows);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(as_vector(rows), c.rows) << c.data_rows;
  }
  // An order that is not a permutation of the cells is an internal fault.
  ERROR_HANDLER eh;
  fvector<i8> rows;
  const std::vector<i8> twice{1, 1, 0};
  RESIDUAL_VALUE_ROWS(eh, twice, 3, rows);
  EXPECT_TRUE(eh.terminate);
  EXPECT_FALSE(rows.allocated());
  EXPECT_EQ(testterm::messages(eh), (std::vector<testterm::Msg>{
                                        {999, "the residual order of the data values is not a permutation of the "
                                              "records"}}));
}

TEST(ResidualValueRows, ValuesFollowTheRows) {
  ERROR_HANDLER eh;
  fvector<i8> rows;
  const std::vector<i8> cells{2, 0, 1};
  RESIDUAL_VALUE_ROWS(eh, cells, 3, rows);
  // Values after the data rows (quadrature rows) keep their places.
  std::vector<wp> w{10.0, 20.0, 30.0, 40.0};
  ORDER_BY_VALUE_ROWS(eh, rows, std::span<wp>(w));
  EXPECT_EQ(w, (std::vector<wp>{30.0, 10.0, 20.0, 40.0}));
  fvector<i8> none;
  ORDER_BY_VALUE_ROWS(eh, none, std::span<wp>(w));
  EXPECT_EQ(w, (std::vector<wp>{30.0, 10.0, 20.0, 40.0}));
}

}  // namespace
}  // namespace miv
