#include "engine/working_variables/working_variable_rows.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "wv_store_support.hpp"

namespace miv {
namespace {

using wvtest::make_store;
using wvtest::Row;
using wvtest::row_of;
using wvtest::Store;

void add_vector(ERROR_HANDLER& eh, Store& s, i8 h, wp e, const std::vector<wp>& v) {
  W7KWVV(eh, s.cells, s.lx, s.free_head, s.nwvfr, s.mx, h, e, v.data(), static_cast<i8>(v.size()));
}

void add_list(ERROR_HANDLER& eh, Store& s, i8 h, wp e, const std::vector<wp>& v, const std::vector<i8>& c) {
  W7KWVL(eh, s.cells, s.lx, s.free_head, s.nwvfr, s.mx, h, e, v.data(), c.data(), static_cast<i8>(v.size()));
}

TEST(W7KWVV, MergesIntoTheRowWithoutMovingItsHead) {
  ERROR_HANDLER eh;
  // Row 1 empty, row 2 starting at column 3.
  Store s = make_store({{}, {{3, 1.0}, {6, 2.0}}}, 40);
  add_vector(eh, s, 1, 2.0, {0.0, 1.5, 0.0});
  EXPECT_EQ(s.lx, 3);  // the empty head took the value
  EXPECT_EQ(row_of(s.cells, 1), (Row{{2, 3.0}}));

  add_vector(eh, s, 2, -1.0, {1.0, 0.0, 4.0, 0.0, 0.0, 0.0, 0.5});
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(row_of(s.cells, 2), (Row{{1, -1.0}, {3, -3.0}, {6, 2.0}, {7, -0.5}}));
  EXPECT_EQ(s.cells(2).column, 1);  // the head holds the new first column
  EXPECT_EQ(s.lx, 5);

  // Nothing for a vanishing scale or vanishing values.
  const auto before = s.cells.vec();
  add_vector(eh, s, 2, 1e-16, {1.0, 1.0, 1.0});
  add_vector(eh, s, 2, 1.0, {0.0, 1e-15, -1e-15});
  EXPECT_EQ(s.lx, 5);
  EXPECT_EQ(row_of(s.cells, 2), (Row{{1, -1.0}, {3, -3.0}, {6, 2.0}, {7, -0.5}}));
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(W7KWVL, MergesSparseColumns) {
  ERROR_HANDLER eh;
  Store s = make_store({{{1, 1.0}, {5, 1.0}, {12, 1.0}}}, 40);
  add_list(eh, s, 1, 0.5, {2.0, 4.0, 6.0}, {2, 5, 9});
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(row_of(s.cells, 1), (Row{{1, 1.0}, {2, 1.0}, {5, 3.0}, {9, 3.0}, {12, 1.0}}));
}

TEST(W7KWVV, RandomUpdatesMatchDenseSums) {
  // Many updates into a few rows from a small store, with a free chain: the
  // rows stay sorted and equal the dense sums.
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  const i8 n = 9, rows = 6;
  Store s = make_store(std::vector<Row>(static_cast<std::size_t>(rows)), 14);
  // Cells 7 ... 10 on a free chain (the last has no successor).
  s.lx = 10;
  for (i8 k = 7; k <= 9; ++k) s.cells(k).link = k + 1;
  s.free_head = 7;
  s.nwvfr = 4;
  std::vector<std::vector<wp>> dense(static_cast<std::size_t>(rows), std::vector<wp>(n, 0.0));
  ERROR_HANDLER eh;
  for (int it = 0; it < 300; ++it) {
    const i8 h = static_cast<i8>(gen() % rows) + 1;
    const wp e = u(gen);
    std::vector<wp> v(n, 0.0);
    std::vector<i8> cols;
    std::vector<wp> vals;
    for (i8 c = 1; c <= n; ++c) {
      if (gen() % 3 == 0) {
        v[static_cast<std::size_t>(c - 1)] = u(gen);
        cols.push_back(c);
        vals.push_back(v[static_cast<std::size_t>(c - 1)]);
      }
    }
    if (it % 2 == 0) {
      add_vector(eh, s, h, e, v);
    } else {
      add_list(eh, s, h, e, vals, cols);
    }
    ASSERT_FALSE(eh.terminate);
    ASSERT_GE(s.nwvfr, 0);
    ASSERT_LE(s.lx, s.mx);
    for (i8 c = 1; c <= n; ++c) {
      const wp x = e * v[static_cast<std::size_t>(c - 1)];
      if (std::abs(x) > 1e-15) dense[static_cast<std::size_t>(h - 1)][static_cast<std::size_t>(c - 1)] += x;
    }
  }
  EXPECT_EQ(s.free_head, 10);  // the chain's last cell is never taken
  EXPECT_EQ(s.nwvfr, 0);
  EXPECT_EQ(s.mx, s.cells.size());
  for (i8 h = 1; h <= rows; ++h) {
    EXPECT_TRUE(wvtest::increasing(row_of(s.cells, h))) << h;
    const auto got = wvtest::dense_row(s.cells, h, n);
    for (i8 c = 1; c <= n; ++c)
      EXPECT_NEAR(got[static_cast<std::size_t>(c - 1)], dense[static_cast<std::size_t>(h - 1)][static_cast<std::size_t>(c - 1)], 1e-13);
  }
}

TEST(W7KWVV, CellsFromTheFreeChainAndGrowth) {
  ERROR_HANDLER eh;
  {
    // nwvfr = 0 yet the free head has a successor: the head is taken and the
    // count goes negative for the driver to report.
    Store s = make_store({{{5, 1.0}}}, 40);
    s.lx = 3;
    s.cells(2).link = 3;
    s.free_head = 2;
    s.nwvfr = 0;
    add_vector(eh, s, 1, 1.0, {1.0});
    EXPECT_EQ(s.nwvfr, -1);
    EXPECT_EQ(s.free_head, 3);
    EXPECT_EQ(s.lx, 3);
    EXPECT_EQ(row_of(s.cells, 1), (Row{{1, 1.0}, {5, 1.0}}));
    EXPECT_EQ(s.cells(1).link, 2);
  }
  {
    // lx = mx - 2n + 1 with enough free cells: no growth.
    const i8 n = 3;
    Store s = make_store({{{9, 1.0}}}, 20);
    s.lx = 20 - 2 * n + 1;
    for (i8 k = 2; k <= 5; ++k) s.cells(k).link = k + 1;
    s.free_head = 2;
    s.nwvfr = n;
    add_vector(eh, s, 1, 1.0, {1.0, 1.0, 1.0});
    EXPECT_EQ(s.mx, 20);
    EXPECT_EQ(s.cells.size(), 20);
    EXPECT_EQ(s.nwvfr, 0);
    EXPECT_EQ(s.lx, 20 - 2 * n + 1);
  }
  {
    // Too little room: the store doubles and keeps its cells.
    Store s = make_store({{{9, 1.0}, {11, 2.0}}}, 6);
    s.lx = 5;
    const auto old = s.cells.vec();
    add_vector(eh, s, 1, 1.0, {1.0, 1.0});
    EXPECT_EQ(s.mx, 12);
    ASSERT_EQ(s.cells.size(), 12);
    for (i8 k = 2; k <= 5; ++k) EXPECT_EQ(s.cells(k).column, old[static_cast<std::size_t>(k - 1)].column);
    EXPECT_EQ(row_of(s.cells, 1), (Row{{1, 1.0}, {2, 1.0}, {9, 1.0}, {11, 2.0}}));
    EXPECT_EQ(s.lx, 7);
  }
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(W7KWVV, OverstatedFreeCountGrowsInsteadOfWritingPastTheStore) {
  ERROR_HANDLER eh;
  // A full store whose free count claims cells it does not have.
  Store s = make_store({{{9, 1.0}}, {}}, 4);
  s.lx = 4;
  s.nwvfr = 5;
  add_vector(eh, s, 1, 1.0, {1.0, 2.0, 3.0});
  ASSERT_FALSE(eh.terminate);
  EXPECT_LE(s.lx, s.mx);
  EXPECT_EQ(s.mx, s.cells.size());
  EXPECT_EQ(row_of(s.cells, 1), (Row{{1, 1.0}, {2, 2.0}, {3, 3.0}, {9, 1.0}}));
}

TEST(W7KWVV, FailuresRecordTheirMessages) {
  {
    ERROR_HANDLER eh;
    EHT_PUSH_ROUTINE(eh, "CALLER");
    Store s = make_store({{{9, 1.0}}}, 4);
    s.lx = 4;
    const auto old = s.cells.vec();
    inject_allocation_failure(1);
    add_vector(eh, s, 1, 1.0, {1.0});
    inject_allocation_failure(0);
    ASSERT_TRUE(eh.terminate);
    ASSERT_EQ(eh.n_messages, 2);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(eh.message(1).iv, 8);
    EXPECT_EQ(eh.message(2).etype, ETYPE_CONTINUATION);
    EXPECT_EQ(eh.message(2).message, "reallocation error thrown in W7KWVV");
    EXPECT_EQ(s.mx, 4);
    EXPECT_EQ(s.cells.size(), 4);
    EXPECT_EQ(s.cells(1).column, old[0].column);
    EXPECT_EQ(s.lx, 4);
  }
  {
    ERROR_HANDLER eh;
    Store s = make_store({{{9, 1.0}}}, 40);
    s.lx = 41;
    s.nwvfr = 1;  // enough free cells claimed: no growth first
    add_list(eh, s, 1, 1.0, {1.0}, {3});
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(eh.message(1).routine, "W7KWVL");
    EXPECT_EQ(eh.message(1).message, "something went wrong, expected lx <= mx: lx = 41, mx = 40");
    EXPECT_EQ(row_of(s.cells, 1), (Row{{9, 1.0}}));
  }
}

// An XFA structure of p = 3 variables and k = 1 factor over c = 4 levels:
// rows of the variables whose specific variance is zero are added, weighted
// by their loadings, into the rows of the factor.
TEST(W7KWVB, AddsWeightedSourceRowsInBothLayouts) {
  const i8 p = 3, k = 1, c = 4, order = p + k, base = 2, nwv = 5;
  const std::vector<wp> psi = {0.0, 0.7, -0.0};
  const std::vector<wp> loading = {0.5, -2.0, 1.25};
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  for (i8 layout : {1, 2}) {
    SCOPED_TRACE(layout);
    const i8 neq = base + order * c;
    std::vector<Row> rows(static_cast<std::size_t>(neq));
    for (auto& r : rows)
      for (i8 col = 1; col <= nwv; ++col)
        if (gen() % 2) r.emplace_back(col, u(gen));
    Store s = make_store(rows, 400);
    auto eqn = [&](i8 x, i8 h) { return layout == 1 ? base + (x - 1) * c + h : base + (h - 1) * order + x; };
    std::vector<std::vector<wp>> expected;
    for (i8 e = 1; e <= neq; ++e) expected.push_back(wvtest::dense_row(s.cells, e, nwv));
    for (i8 j = 1; j <= p; ++j) {
      if (psi[static_cast<std::size_t>(j - 1)] != 0.0) continue;
      for (i8 h = 1; h <= c; ++h)
        for (i8 col = 0; col < nwv; ++col)
          expected[static_cast<std::size_t>(eqn(p + 1, h) - 1)][static_cast<std::size_t>(col)] +=
              loading[static_cast<std::size_t>(j - 1)] * expected[static_cast<std::size_t>(eqn(j, h) - 1)][static_cast<std::size_t>(col)];
    }
    fmatrix<wp> w(std::vector<wp>{psi[0], psi[1], psi[2], loading[0], loading[1], loading[2]}, p, k + 1);
    ERROR_HANDLER eh;
    if (layout == 1) {
      W7KWVB(eh, s.cells, s.lx, s.mx, base, order, c, 1, k, w, p);
    } else {
      W7KWVB(eh, s.cells, s.lx, s.mx, base, c, order, 2, k, w, p);
    }
    ASSERT_FALSE(eh.terminate);
    for (i8 e = 1; e <= neq; ++e) {
      EXPECT_TRUE(wvtest::increasing(row_of(s.cells, e)));
      const auto got = wvtest::dense_row(s.cells, e, nwv);
      for (i8 col = 0; col < nwv; ++col)
        EXPECT_NEAR(got[static_cast<std::size_t>(col)], expected[static_cast<std::size_t>(e - 1)][static_cast<std::size_t>(col)], 1e-14)
            << e << " " << col;
    }
  }
}

TEST(W7KWVB, NonZeroSelectorsChangeNothingAndAFullStoreStops) {
  const std::vector<Row> rows = {{{1, 1.0}, {3, 2.0}}, {{2, 1.0}}, {}, {}};
  fmatrix<wp> w(std::vector<wp>{0.5, 0.5, 1.0, 1.0}, 2, 2);
  {
    Store s = make_store(rows, 20);
    const auto before = s.cells.vec();
    const i8 lx = s.lx;
    ERROR_HANDLER eh;
    W7KWVB(eh, s.cells, s.lx, s.mx, 0, 1, 1, 1, 1, w, 2);
    EXPECT_EQ(s.lx, lx);
    for (i8 e = 1; e <= 4; ++e) EXPECT_EQ(row_of(s.cells, e), wvtest::row_of(fvector<LINKED_ROW_NODE>(before), e));
    EXPECT_EQ(eh.n_messages, 0);
  }
  {
    // Source rows 1 and 2 into row 3 (layout 1, one position per level):
    // the second cell of row 3 would need index 6 = mx.
    w(1, 1) = 0.0;
    Store s = make_store(rows, 6);
    ERROR_HANDLER eh;
    W7KWVB(eh, s.cells, s.lx, s.mx, 0, 1, 1, 1, 1, w, 2);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, "something went wrong with the linked list");
    EXPECT_EQ(eh.message(1).routine, "W7KWVB");
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(s.lx, 6);
  }
}

}  // namespace
}  // namespace miv
