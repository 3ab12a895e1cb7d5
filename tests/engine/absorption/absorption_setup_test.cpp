#include "engine/absorption/absorption_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "absorption_fixture.hpp"
#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

using testfix::Equations;

struct WorkMatrix {
  i8 n, d;
  ERROR_HANDLER eh;
  SPARSE_MTX_LLIST rows, work;
  fmatrix<i8> order, inverse;
  fvector<i8> starts;
  fvector<wp> pivots, xsmd;
  explicit WorkMatrix(const Equations& q)
      : n(q.n),
        d(q.d),
        rows(q.rows()),
        order(testfix::identity_order(q.n)),
        inverse(std::vector<i8>(static_cast<std::size_t>(2 * q.n), 0), 2, q.n),
        starts(std::vector<i8>(static_cast<std::size_t>(q.n + 1), -5)),
        pivots(std::vector<wp>(static_cast<std::size_t>(q.n), -1.0)),
        xsmd(q.xsmd()) {}
  void invert() {
    for (i8 i = 1; i <= n; ++i) inverse(1, order(2, i)) = i;
  }
  void setup(i8 reorder_count = 0, wp t = 1e-8) {
    invert();
    SETUP_ABSORPTION_STRUCTURE(eh, d, n, reorder_count, t, starts, order, xsmd, xsmd.size(), rows, work, pivots,
                               inverse);
  }
  bool fill(const fvector<i8>& saved, wp t = 1e-8, const i8* stamp = nullptr) {
    invert();
    return FILL_ABSORPTION_STRUCTURE(eh, d, n, t, starts, order, rows, work, saved, pivots, inverse, 0, xsmd,
                                     xsmd.size(), stamp);
  }
  fvector<i8> saved() const {
    std::vector<i8> s;
    for (i8 c = 1; c <= work.SIZE; ++c) s.push_back(work.IX(2, c));
    return fvector<i8>(s);
  }
  std::vector<std::pair<i8, wp>> row(i8 i) const {
    std::vector<std::pair<i8, wp>> r;
    for (i8 c = starts(i); c < starts(i + 1); ++c) r.emplace_back(work.IX(1, c), work.X(c));
    return r;
  }
  std::vector<i8> at() const {
    std::vector<i8> v;
    for (i8 k = 1; k <= n; ++k) v.push_back(order(2, k));
    return v;
  }
};

// Ten equations: 2 to `last` with a diagonal 2 and a data column, 3 to
// `linked` coupled to the one before.
Equations chained(i8 last, i8 linked) {
  Equations q(10, 1);
  for (i8 e = 2; e <= last; ++e) q.set(e, e, 2.0), q.set(e, 1, 0.1 * static_cast<wp>(e));
  for (i8 e = 3; e <= linked; ++e) q.set(e, e - 1, 0.25);
  return q;
}

// Ten equations, equation 9 with a zero diagonal.
Equations zero_diagonal(wp to5, wp to7) {
  Equations q = chained(10, 10);
  q.set(9, 9, 0.0);
  q.set(9, 8, 0.0);
  q.set(10, 9, 0.0);
  q.set(9, 5, to5);
  q.set(9, 7, to7);
  q.explicit_cells.insert({9, 5});
  q.explicit_cells.insert({9, 7});
  return q;
}

TEST(SetupAbsorptionStructure, ZeroDiagonalEquationsGetAPartner) {
  struct Case {
    const char* name;
    wp to5, to7;
    i8 reorder_count;
    bool five_on_top;  // equation 5 already at position 10
    std::vector<i8> at;
  };
  const std::vector<i8> none = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Case cases[] = {
      {"the lowest coupled position", 0.5, 1.0, 0, false, {1, 2, 3, 4, 6, 7, 8, 9, 5, 10}},
      {"1e-8 is no coupling", 1e-8, 1.0, 0, false, {1, 2, 3, 4, 5, 6, 8, 9, 7, 10}},
      {"no coupling above 1e-8", 1e-8, -1e-8, 0, false, none},
      {"after reorder pairs", 0.5, 1.0, 1, false, none},
      {"a partner above keeps its place", 0.5, 0.0, 0, true, {1, 2, 3, 4, 10, 6, 7, 8, 9, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkMatrix s(zero_diagonal(c.to5, c.to7));
    if (c.five_on_top) std::swap(s.order(2, 5), s.order(2, 10));
    s.setup(c.reorder_count);
    ASSERT_FALSE(s.eh.terminate);
    EXPECT_EQ(s.at(), c.at);
    EXPECT_EQ(s.starts(1), 0);
  }
}

// A Lagrangian equation 10 that ties equation 9 to equation 8, which has a
// zero diagonal and no other coupling (a genotype without records that a
// singular G duplicates): 9 must be eliminated first, then 10, then 8.
TEST(SetupAbsorptionStructure, ZeroDiagonalEquationCoupledOnlyToALagrangianFollowsIt) {
  Equations q = chained(9, 7);
  q.set(9, 7, 0.25);
  q.set(8, 1, 0.0);
  q.set(8, 8, 0.0);
  q.set(10, 10, 0.0);
  q.set(10, 9, -1.0);
  q.set(10, 8, 1.0);
  WorkMatrix s(q);
  // Positions 8, 9 and 10 hold equations 9, 10 and 8.
  s.order(2, 8) = 9;
  s.order(2, 9) = 10;
  s.order(2, 10) = 8;
  s.setup();
  ASSERT_FALSE(s.eh.terminate);
  EXPECT_EQ(s.at(), (std::vector<i8>{1, 2, 3, 4, 5, 6, 7, 8, 10, 9}));
}

TEST(SetupAbsorptionStructure, SmallProblemsAndEmptyRows) {
  {
    SCOPED_TRACE("two equations: laid out by VVAO, built again next time");
    Equations q(2, 1);
    q.set(2, 1, 0.75);
    q.set(2, 2, -4.0);
    WorkMatrix s(q);
    s.setup();
    ASSERT_FALSE(s.eh.terminate);
    EXPECT_NE(s.starts(1), 0);
    EXPECT_EQ(s.row(2), (std::vector<std::pair<i8, wp>>{{1, 0.75}, {2, -4.0}}));
    EXPECT_EQ(s.work.IX(1, s.starts(3)), 3);
    EXPECT_EQ(s.pivots(2), 4e-8);
  }
  {
    SCOPED_TRACE("two equations, the second empty");
    Equations q(2, 1);
    q.empty.insert(2);
    WorkMatrix s(q);
    s.setup();
    ASSERT_FALSE(s.eh.terminate);
    EXPECT_EQ(s.row(2), (std::vector<std::pair<i8, wp>>{{2, 0.0}}));
    EXPECT_EQ(s.pivots(2), 0.0);
  }
  {
    SCOPED_TRACE("an empty row among others: one cell, tolerance 0");
    Equations q = testfix::random_equations(12, 3, 2, 7);
    for (i8 c = 1; c <= 12; ++c)
      if (c != 8) q.set(8, c, 0.0);
    q.C(8, 8) = 0.0;
    q.empty.insert(8);
    WorkMatrix s(q);
    s.setup();
    ASSERT_FALSE(s.eh.terminate);
    EXPECT_EQ(s.row(8).size(), 1u);
    EXPECT_EQ(s.row(8)[0].second, 0.0);
    EXPECT_EQ(s.pivots(8), 0.0);
    EXPECT_EQ(s.pivots(9), std::max(std::abs(q.C(9, 9)) * 1e-8, 1e-8));
  }
}

// New values on the same pattern, the response column included.
Equations rescaled(const Equations& first) {
  Equations second = first;
  for (i8 r = 1; r <= second.n; ++r)
    for (i8 c = 1; c <= r; ++c)
      if (second.C(r, c) != 0.0) second.set(r, c, second.C(r, c) * (1.5 + 0.01 * static_cast<wp>(r + 3 * c)));
  return second;
}

TEST(FillAbsorptionStructure, RefillEqualsAFreshSetupAndAMissRebuilds) {
  const Equations first = testfix::random_equations(40, 4, 3, 11);
  WorkMatrix original(first);
  original.setup();
  ASSERT_FALSE(original.eh.terminate);
  const fvector<i8> saved = original.saved();
  const fvector<i8> starts = original.starts;

  Equations second = rescaled(first);
  // A coupling that the saved pattern has no cell for.
  Equations third = second;
  i8 extra = 0;
  for (i8 c = 2; c < 39 && extra == 0; ++c)
    if (third.C(40, c) == 0.0 && third.C(39, c) == 0.0) extra = c;
  ASSERT_GT(extra, 0);
  third.set(40, extra, 0.5);

  for (const Equations* q : {&second, &third}) {
    const bool same_pattern = q == &second;
    SCOPED_TRACE(same_pattern ? "same pattern" : "a new coupling");
    WorkMatrix fresh(*q);
    fresh.setup();
    WorkMatrix refill(*q);
    refill.starts = starts;
    refill.order = original.order;
    fresh.order = original.order;  // the pre-ordering has nothing to move here
    EXPECT_EQ(refill.fill(saved), same_pattern);
    ASSERT_FALSE(refill.eh.terminate);
    EXPECT_EQ(refill.eh.n_messages, 0);  // the missed value is kept by the rebuild: no warning
    for (i8 i = q->d + 1; i <= q->n; ++i) {
      EXPECT_EQ(refill.row(i), fresh.row(i)) << "row " << i;
      EXPECT_EQ(refill.pivots(i), fresh.pivots(i)) << "row " << i;
    }
    EXPECT_EQ(refill.starts(1), 0);
  }
}

// The refill under elimination orders other than the equations' own (the
// sparse positions reversed, or shuffled), with a row that received nothing,
// equals a fresh set-up under the same order; the empty row's one cell
// stands for its diagonal (its own position, value 0, tolerance 0).
TEST(FillAbsorptionStructure, RefillUnderAnyOrderEqualsAFreshSetup) {
  constexpr i8 n = 40, d = 4, empty = 20;
  std::vector<i8> reversed, shuffled;
  for (i8 e = n; e > d; --e) reversed.push_back(e);
  shuffled = reversed;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(5));
  Equations first = testfix::random_equations(n, d, 3, 11);
  for (i8 c = 1; c <= n; ++c)
    if (c != empty) first.set(empty, c, 0.0);
  first.C(empty, empty) = 0.0;
  first.empty.insert(empty);
  const Equations second = rescaled(first);
  for (const auto* sparse : {&reversed, &shuffled}) {
    SCOPED_TRACE(sparse == &reversed ? "reversed" : "shuffled");
    const auto ordered = [&](WorkMatrix& w) {
      for (std::size_t k = 0; k < sparse->size(); ++k) w.order(2, d + 1 + static_cast<i8>(k)) = (*sparse)[k];
    };
    WorkMatrix original(first);
    ordered(original);
    original.setup();
    ASSERT_FALSE(original.eh.terminate);
    WorkMatrix fresh(second);
    ordered(fresh);
    fresh.setup();
    ASSERT_FALSE(fresh.eh.terminate);
    ASSERT_EQ(fresh.at(), original.at());
    WorkMatrix refill(second);
    refill.order = original.order;
    refill.starts = original.starts;
    EXPECT_TRUE(refill.fill(original.saved()));
    ASSERT_FALSE(refill.eh.terminate);
    for (i8 i = d + 1; i <= n; ++i) {
      if (refill.order(2, i) == empty) {
        EXPECT_EQ(refill.row(i), (std::vector<std::pair<i8, wp>>{{i, 0.0}}));
        EXPECT_EQ(refill.pivots(i), 0.0);
        continue;
      }
      EXPECT_EQ(refill.row(i), fresh.row(i)) << "position " << i;
      EXPECT_EQ(refill.pivots(i), fresh.pivots(i)) << "position " << i;
    }
  }
}

// The pattern kept in the work matrix's own pool (no saved copy) is refilled
// where it stands only under its stamp: with the stamp taken when it was
// built the pool's storage stays and the call reports a refill; a wrong
// stamp, or a fill cell moved to a column its row lacks after the stamp was
// taken (which the refill alone would not notice), builds the matrix anew.
// Either way the rows and tolerances are those of a fresh set-up.
TEST(FillAbsorptionStructure, PatternInThePoolIsRefilledOnlyUnderItsStamp) {
  const Equations first = testfix::random_equations(40, 4, 3, 11);
  const Equations second = rescaled(first);
  WorkMatrix fresh(second);
  fresh.setup();
  ASSERT_FALSE(fresh.eh.terminate);
  struct Case {
    const char* what;
    i8 stamp_offset;  // added to the pattern's own stamp
    bool damaged;
    bool refilled;
  };
  const Case cases[] = {
      {"its own stamp", 0, false, true},
      {"a wrong stamp", 1, false, false},
      {"a fill cell moved after the stamp", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkMatrix s(first);
    s.setup();
    ASSERT_FALSE(s.eh.terminate);
    const i8 d = s.d, n = s.n;
    ASSERT_EQ(s.work.SIZE, s.starts(n + 1));
    const i8 stamp = PATTERN_CHECKSUM(s.work, s.starts(d + 1), s.starts(n + 1)) + c.stamp_offset;
    if (c.damaged) {
      bool done = false;
      for (i8 i = d + 1; i <= n && !done; ++i) {
        for (i8 k = s.starts(i) + 1; k + 1 < s.starts(i + 1) - 1 && !done; ++k) {
          const i8 col = s.work.IX(2, k);
          if (col <= d || first.C(i, col) != 0.0 || s.work.IX(2, k + 1) <= col + 1) continue;
          s.work.IX(1, k) = s.work.IX(2, k) = col + 1;
          done = true;
        }
      }
      ASSERT_TRUE(done) << "the equations have no such fill cell";
    }
    const wp* values = s.work.X.data();
    const i8* columns = s.work.IX.data();
    s.rows = second.rows();
    s.xsmd = second.xsmd();
    EXPECT_EQ(s.fill(fvector<i8>(), 1e-8, &stamp), c.refilled);
    ASSERT_FALSE(s.eh.terminate);
    if (c.refilled) {
      EXPECT_EQ(s.work.X.data(), values);
      EXPECT_EQ(s.work.IX.data(), columns);
    }
    for (i8 i = d + 1; i <= n; ++i) {
      EXPECT_EQ(s.row(i), fresh.row(i)) << "row " << i;
      EXPECT_EQ(s.pivots(i), fresh.pivots(i)) << "row " << i;
    }
  }
}

// Work-matrix rows of positions 2 ... 4 and a pivot row of position 5 held
// as the absorbed matrix holds it, top cell first.
struct RowUpdate {
  ERROR_HANDLER eh;
  SPARSE_MTX_LLIST work, pivot;
  fvector<i8> starts{std::vector<i8>{0, 1, 3, 6, 9, 9}};
  RowUpdate(i8 head4) {
    const std::vector<std::pair<i8, wp>> cells = {{1, 1.0}, {2, 2.0},             // row 2
                                                  {1, 1.0}, {2, 2.0}, {3, 3.0},   // row 3
                                                  {head4, 1.0}, {3, 3.0}, {4, 4.0}};  // row 4, no column 2
    work.SPMT_RESIZE_TO(eh, 9, {.exact = true, .kind = sm_compressed});
    work.LX = 8;
    for (std::size_t k = 0; k < cells.size(); ++k) {
      work.IX(1, static_cast<i8>(k + 1)) = cells[k].first;
      work.X(static_cast<i8>(k + 1)) = cells[k].second;
    }
    pivot.SPMT_RESIZE_TO(eh, 5, {.exact = true, .kind = sm_compressed_reverse});
    pivot.LX = 5;
    for (i8 c = 5; c >= 1; --c) {  // columns 1 ... 5 from the top cell down
      pivot.IX(1, c) = 6 - c;
      pivot.X(c) = 10.0 * static_cast<wp>(6 - c);
    }
  }
};

TEST(AddScaledRowEntries, UpdatesTheTargetRowAndReportsMissingCells) {
  {
    SCOPED_TRACE("every column present");
    RowUpdate u(1);
    i8 cell = u.starts(3);
    ADD_SCALED_ROW_ENTRIES(u.eh, u.work, cell, u.pivot, 3, -0.5, 2, 5, u.starts, 1);
    EXPECT_EQ(u.eh.n_messages, 0);
    EXPECT_EQ(u.work.X(3), 1.0 - 5.0);
    EXPECT_EQ(u.work.X(4), 2.0 - 10.0);
    EXPECT_EQ(u.work.X(5), 3.0 - 15.0);
    EXPECT_EQ(u.work.X(2), 2.0);  // row 2 untouched
    EXPECT_EQ(cell, 6);
  }
  {
    SCOPED_TRACE("a live row without the column stops the absorption");
    RowUpdate u(1);
    i8 cell = u.starts(4);
    ADD_SCALED_ROW_ENTRIES(u.eh, u.work, cell, u.pivot, 2, -0.5, 3, 5, u.starts, 1);
    ASSERT_TRUE(u.eh.terminate);
    ASSERT_EQ(u.eh.n_messages, 1);
    EXPECT_EQ(u.eh.message(1).message, "IL insertion error XXAO 683 (5)");
    EXPECT_EQ(u.eh.message(1).etype, ETYPE_INTERNAL);
  }
  {
    SCOPED_TRACE("a dropped row (head marker 0, so column 1 is missing too) only warns, once per cell");
    RowUpdate u(0);
    i8 cell = u.starts(4);
    ADD_SCALED_ROW_ENTRIES(u.eh, u.work, cell, u.pivot, 2, -0.5, 3, 5, u.starts, 1);
    EXPECT_FALSE(u.eh.terminate);
    ASSERT_EQ(u.eh.n_messages, 2);
    for (i8 m = 1; m <= 2; ++m) {
      EXPECT_EQ(u.eh.message(m).etype, ETYPE_WARNING);
      EXPECT_EQ(u.eh.message(m).message, "IL insertion error XXAO 683 (5)");
    }
    EXPECT_EQ(u.work.X(6), 1.0);
    EXPECT_EQ(u.work.X(7), 3.0 - 15.0);
    EXPECT_EQ(u.work.X(8), 4.0 - 20.0);
  }
  {
    SCOPED_TRACE("a zero pivot-row value needs no cell");
    RowUpdate u(1);
    u.pivot.X(4) = 0.0;  // column 2
    i8 cell = u.starts(4);
    ADD_SCALED_ROW_ENTRIES(u.eh, u.work, cell, u.pivot, 2, -0.5, 3, 5, u.starts, 1);
    EXPECT_EQ(u.eh.n_messages, 0);
    EXPECT_EQ(u.work.X(8), 4.0 - 20.0);
  }
}

// Source rows whose counts VVAO finds short: a later position's column in an
// earlier row, the later row empty.
TEST(Vvao, OverflowMessages) {
  struct Case {
    i8 n;
    std::string text;
  };
  for (const Case& c : {Case{3, "VVAO ABS Setup overflow B (3)"}, Case{4, "VVAO ABS Setup overflow A (3, 4)"}}) {
    SCOPED_TRACE(c.text);
    Equations q(c.n, 1);
    q.empty.insert(c.n);
    SPARSE_MTX_LLIST rows = q.rows();
    // Rows 2 ... n - 1: head, then column n.
    for (i8 e = 2; e < c.n; ++e) {
      const i8 h = e - 1, cell = ++rows.LX;
      rows.IX(2, h) = cell;
      rows.IX(1, cell) = c.n;
      rows.IX(2, cell) = 0;
      rows.X(cell) = 1.0;
    }
    ERROR_HANDLER eh;
    fmatrix<i8> order = testfix::identity_order(c.n);
    fmatrix<i8> inverse = testfix::identity_order(c.n);
    for (i8 k = 1; k <= c.n; ++k) inverse(1, k) = k;
    fvector<i8> starts(std::vector<i8>(static_cast<std::size_t>(c.n + 1), 0));
    fvector<wp> pivots(std::vector<wp>(static_cast<std::size_t>(c.n), 0.0)), xsmd(std::vector<wp>{1.0});
    SPARSE_MTX_LLIST work;
    VVAO(eh, 1, c.n, 1e-8, starts, order, xsmd, 1, rows, work, pivots, inverse);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(eh.n_messages).message, c.text);
    EXPECT_EQ(eh.message(eh.n_messages).etype, ETYPE_INTERNAL);
    EXPECT_EQ(eh.message(eh.n_messages).iv, 1211);
  }
}

TEST(AbsorptionSetup, AllocationFailures) {
  const Equations q = testfix::random_equations(8, 2, 2, 3);
  {
    WorkMatrix s(q);
    inject_allocation_failure(1);
    s.setup();
    inject_allocation_failure(0);
    ASSERT_TRUE(s.eh.terminate);
    EXPECT_EQ(s.eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(s.eh.message(1).location, 4);
    EXPECT_EQ(s.eh.message(1).iv, 16);
  }
  {
    WorkMatrix s(q);
    inject_allocation_failure(1);
    s.fill(fvector<i8>(std::vector<i8>(40, 1)));
    inject_allocation_failure(0);
    ASSERT_TRUE(s.eh.terminate);
    EXPECT_EQ(s.eh.message(1).location, 3);
    EXPECT_EQ(s.eh.message(1).iv, 8);
  }
  {
    WorkMatrix s(q);
    s.invert();
    inject_allocation_failure(1);
    VVAO(s.eh, s.d, s.n, 1e-8, s.starts, s.order, s.xsmd, 3, s.rows, s.work, s.pivots, s.inverse);
    inject_allocation_failure(0);
    ASSERT_TRUE(s.eh.terminate);
    EXPECT_EQ(s.eh.message(1).location, 5);
    EXPECT_EQ(s.eh.message(1).iv, 8);
  }
}

}  // namespace
}  // namespace miv
