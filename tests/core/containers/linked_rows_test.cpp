#include "core/containers/linked_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

struct Cell {
  i8 column;
  i8 link;
  wp value;
};

// A linked-list matrix whose cells 1 ... size are the given cells, with room
// for `room` cells in all.
SPARSE_MTX_LLIST make_list(const std::vector<Cell>& cells, i8 room) {
  ERROR_HANDLER eh;
  SPARSE_MTX_LLIST m;
  m.SPMT_RESIZE_TO(eh, room, {.exact = true, .kind = sm_linked_list, .with_values = true});
  EXPECT_FALSE(eh.terminate);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const i8 k = static_cast<i8>(i) + 1;
    m.IX(1, k) = cells[i].column;
    m.IX(2, k) = cells[i].link;
    m.X(k) = cells[i].value;
  }
  m.LX = static_cast<i8>(cells.size());
  return m;
}

// The (column, value) pairs along the chain from `head`.
std::vector<std::pair<i8, wp>> chain(const SPARSE_MTX_LLIST& m, i8 head) {
  std::vector<std::pair<i8, wp>> out;
  for (i8 k = head; k >= 1 && static_cast<i8>(out.size()) <= m.LX; k = m.IX(2, k)) out.emplace_back(m.IX(1, k), m.X(k));
  return out;
}

using Chain = std::vector<std::pair<i8, wp>>;

TEST(W7KLLI, InsertsInColumnOrderFromOneCursorAndFromTheHead) {
  // Row 1: head (column 1) and diagonal (column 10).
  SPARSE_MTX_LLIST m = make_list({{1, 2, 0.0}, {10, 0, 4.0}}, 20);
  ERROR_HANDLER eh;
  i8 pos = 1;
  W7KLLI(eh, m, pos, 5, 0.5);
  W7KLLI(eh, m, pos, 9, 0.9);
  pos = 1;
  W7KLLI(eh, m, pos, 7, 0.7);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(m.LX, 5);
  EXPECT_EQ(chain(m, 1), (Chain{{1, 0.0}, {5, 0.5}, {7, 0.7}, {9, 0.9}, {10, 4.0}}));
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(eh.stack.size, 0);  // a leaf routine pushes no name
}

TEST(W7KLLI, EqualColumnsAddIntoOneCell) {
  SPARSE_MTX_LLIST m = make_list({{1, 2, 1.0}, {6, 3, 2.0}, {10, 0, 4.0}}, 20);
  ERROR_HANDLER eh;
  i8 pos = 1;
  W7KLLI(eh, m, pos, 1, 0.25);  // the head's own column
  EXPECT_EQ(pos, 1);
  W7KLLI(eh, m, pos, 6, 0.5);  // found: the cursor stays on the cell
  W7KLLI(eh, m, pos, 6, 0.125);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(m.LX, 3);
  EXPECT_EQ(chain(m, 1), (Chain{{1, 1.25}, {6, 2.625}, {10, 4.0}}));
}

TEST(W7KLLI, ColumnBelowTheHeadsKeepsTheHeadCell) {
  // Two rows: row 1 at cell 1 (columns 3, 10), row 2 at cell 2 (column 11).
  SPARSE_MTX_LLIST m = make_list({{3, 3, 1.5}, {11, 0, 2.0}, {10, 0, 4.0}}, 20);
  ERROR_HANDLER eh;
  i8 pos = 1;
  W7KLLI(eh, m, pos, 2, -1.0);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(m.LX, 4);
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(m.IX(1, 1), 2);  // the head cell holds the new entry
  EXPECT_EQ(m.IX(1, 4), 3);  // the old head content moved to LX + 1
  EXPECT_EQ(m.IX(2, 4), 3);
  EXPECT_EQ(chain(m, 1), (Chain{{2, -1.0}, {3, 1.5}, {10, 4.0}}));
  EXPECT_EQ(chain(m, 2), (Chain{{11, 2.0}}));
}

TEST(W7KLLI, FullListGrowsBeforeTheNewCell) {
  SPARSE_MTX_LLIST m = make_list({{1, 2, 0.0}, {10, 0, 4.0}}, 2);
  ASSERT_EQ(m.SIZE, 2);
  ERROR_HANDLER eh;
  i8 pos = 1;
  W7KLLI(eh, m, pos, 4, 3.0);
  ASSERT_FALSE(eh.terminate);
  EXPECT_GE(m.SIZE, 2 + 10);
  EXPECT_EQ(m.LX, 3);
  EXPECT_EQ(chain(m, 1), (Chain{{1, 0.0}, {4, 3.0}, {10, 4.0}}));
}

TEST(W7KLLI, FailedGrowthLeavesTheListUnchanged) {
  SPARSE_MTX_LLIST m = make_list({{1, 2, 0.0}, {10, 0, 4.0}}, 2);
  ERROR_HANDLER eh;
  EHT_PUSH_ROUTINE(eh, "CALLER");  // the name stack is set up before the injection
  i8 pos = 1;
  inject_allocation_failure(1);
  W7KLLI(eh, m, pos, 4, 3.0);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(m.LX, 2);
  EXPECT_EQ(chain(m, 1), (Chain{{1, 0.0}, {10, 4.0}}));
}

TEST(W7KLLI, BrokenChainsStopWithTheLinkAndTheCellLeft) {
  struct Case {
    const char* what;
    std::vector<Cell> cells;
    i8 column;
    std::string text;
    i8 bad_link;
  };
  const std::vector<Case> cases = {
      {"all columns smaller", {{1, 2, 0.0}, {3, 0, 1.0}}, 5, "(0, 1)", 0},
      {"the starting cell unlinked", {{1, -1, 0.0}}, 5, "(-1, 0)", -1},
      {"a cell linked to itself", {{1, 1, 0.0}}, 5, "(1, 1)", 1},
      {"two cells linked to each other", {{1, 2, 0.0}, {2, 1, 0.0}}, 5, "(1, 1)", 1},
      {"a link beyond the cells in use", {{1, 7, 0.0}, {9, 0, 0.0}}, 5, "(7, 0)", 7},
      {"a loop of three cells", {{1, 2, 0.0}, {2, 3, 0.0}, {3, 1, 0.0}}, 5, "(2, 3)", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SPARSE_MTX_LLIST m = make_list(c.cells, 10);
    const SPARSE_MTX_LLIST before = m;
    ERROR_HANDLER eh;
    i8 pos = 1;
    W7KLLI(eh, m, pos, c.column, 1.0);
    ASSERT_TRUE(eh.terminate);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "sparse matrix linked list not set up as expected " + c.text);
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(eh.message(1).routine, "W7KLLI");
    EXPECT_EQ(m.LX, before.LX);
    EXPECT_EQ(m.IX.vec(), before.IX.vec());
    EXPECT_EQ(m.X.vec(), before.X.vec());
    EXPECT_EQ(pos, c.bad_link);
  }
}

std::vector<LINKED_ROW_NODE> numbered_nodes(i8 n) {
  std::vector<LINKED_ROW_NODE> v(static_cast<std::size_t>(n));
  for (i8 i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = {i + 1, i + 2, 0.5 * static_cast<wp>(i + 1)};
  return v;
}

bool empty_node(const LINKED_ROW_NODE& n) { return n.column == 0 && n.link == 0 && n.value == 0.0; }

// Rows 1 ... R of a list, each its head (column 1) and its diagonal (column
// 20 + r), with a few cells between them already holding values.
SPARSE_MTX_LLIST rows_with_cells(i8 R, std::mt19937_64& rng) {
  std::vector<Cell> cells;
  for (i8 r = 1; r <= R; ++r) cells.push_back({1, 0, 0.0});
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  for (i8 r = 1; r <= R; ++r) {
    i8 prev = r;
    for (i8 c = 3; c < 20 + r; c += 5 + r % 3) {
      cells.push_back({c, 0, u(rng)});
      cells[static_cast<std::size_t>(prev - 1)].link = static_cast<i8>(cells.size());
      prev = static_cast<i8>(cells.size());
    }
    cells.push_back({20 + r, 0, u(rng)});
    cells[static_cast<std::size_t>(prev - 1)].link = static_cast<i8>(cells.size());
  }
  return make_list(cells, static_cast<i8>(cells.size()) + 10);
}

// Values fed through a batch of `capacity` values into rows 1 ... R of
// random cells, against W7KLLI value by value from each row's head: the same
// chains, every cell summed in the same order (bit for bit).  `feed` calls
// its argument with each (row, column, value) in turn.
template <class FEED>
void expect_batch_as_one_by_one(i8 R, i8 capacity, std::mt19937_64& rng, FEED feed) {
  SPARSE_MTX_LLIST one = rows_with_cells(R, rng);
  SPARSE_MTX_LLIST batched = one;
  ERROR_HANDLER eh1, eh2;
  LinkedRowBatch batch(eh2, batched, R, 20 + R, capacity);
  ASSERT_TRUE(batch.ready());
  bool added = true;
  feed([&](i8 r, i8 c, wp v) {
    i8 position = r;
    W7KLLI(eh1, one, position, c, v);
    added = added && batch.add(r, c, v);
  });
  ASSERT_TRUE(added);
  ASSERT_TRUE(batch.flush());
  ASSERT_FALSE(eh1.terminate || eh2.terminate);
  EXPECT_EQ(batched.LX, one.LX);
  for (i8 q = 1; q <= R; ++q) EXPECT_EQ(chain(batched, q), chain(one, q)) << "row " << q << " capacity " << capacity;
}

TEST(LinkedRowBatch, EntersEveryValueAsOneByOneInsertionsWould) {
  // Values in random rows and columns, repeats among them, entered through
  // batches small enough to need several rounds.
  for (const i8 capacity : {1, 7, 64, 100000}) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(capacity));
    const i8 R = 9;
    expect_batch_as_one_by_one(R, capacity, rng, [&](auto&& add) {
      std::uniform_int_distribution<i8> row(1, R);
      std::uniform_real_distribution<wp> u(-1.0, 1.0);
      for (int t = 0; t < 500; ++t) {
        const i8 r = row(rng);
        std::uniform_int_distribution<i8> column(1, 20 + r);
        const i8 c = column(rng);
        add(r, c, u(rng) * std::pow(10.0, static_cast<wp>(t % 7)));
      }
    });
  }
}

TEST(LinkedRowBatch, RunsOfOneRowKeepTheirOrderAcrossRowsAndRounds) {
  // Values come as the equations are formed: runs of several values for one
  // row, a row met again after runs for others and sometimes straight after
  // its own, batches ending inside a run.  A row's runs read out of order or
  // a run cut at a batch's end shows as a different cell value or layout.
  for (const i8 capacity : {3, 10, 37, 100000}) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(1000 + capacity));
    const i8 R = 7;
    expect_batch_as_one_by_one(R, capacity, rng, [&](auto&& add) {
      std::uniform_int_distribution<i8> row(1, R), length(1, 6);
      std::uniform_real_distribution<wp> u(-1.0, 1.0);
      i8 r = 1;
      for (int t = 0; t < 300; ++t) {
        if (t % 3 != 2) r = row(rng);  // now and then the same row twice running
        std::uniform_int_distribution<i8> column(1, 20 + r);
        for (i8 k = length(rng); k > 0; --k) {
          const i8 c = column(rng);
          // Magnitudes far apart, so that another order of the sum shows.
          add(r, c, u(rng) * std::pow(10.0, static_cast<wp>((t + k) % 9)));
        }
      }
    });
  }
}

TEST(GROWLL, NeverShrinksAndKeepsTheLeadingNodes) {
  ERROR_HANDLER eh;
  fvector<LINKED_ROW_NODE> nodes(numbered_nodes(50));
  i8 capacity = 50;
  GROWLL(eh, nodes, 50, capacity, 40);
  EXPECT_EQ(capacity, 50);
  ASSERT_EQ(nodes.size(), 50);
  EXPECT_EQ(nodes(50).column, 50);

  GROWLL(eh, nodes, 30, capacity, 80);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(capacity, 80);
  ASSERT_EQ(nodes.size(), 80);
  EXPECT_EQ(nodes.lbound(), 1);
  for (i8 i = 1; i <= 30; ++i) {
    EXPECT_EQ(nodes(i).column, i);
    EXPECT_EQ(nodes(i).link, i + 1);
    EXPECT_EQ(nodes(i).value, 0.5 * static_cast<wp>(i));
  }
  for (i8 i = 31; i <= 80; ++i) EXPECT_TRUE(empty_node(nodes(i))) << i;

  fvector<LINKED_ROW_NODE> fresh;
  i8 cap2 = 0;
  GROWLL(eh, fresh, 0, cap2, 12);
  ASSERT_TRUE(fresh.allocated());
  EXPECT_EQ(fresh.size(), 12);
  EXPECT_EQ(cap2, 12);
  for (const auto& n : fresh) EXPECT_TRUE(empty_node(n));
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(GROWLL, AllocationFailureChangesNothing) {
  {
    ERROR_HANDLER eh;
    EHT_PUSH_ROUTINE(eh, "CALLER");
    fvector<LINKED_ROW_NODE> nodes(numbered_nodes(5));
    i8 capacity = 5;
    inject_allocation_failure(1);
    GROWLL(eh, nodes, 5, capacity, 64);
    inject_allocation_failure(0);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(eh.message(1).iv, 64);
    EXPECT_EQ(eh.message(1).id, 1);
    EXPECT_EQ(eh.message(1).routine, "GROWLL");
    EXPECT_EQ(eh.message(1).message, "Memory allocation failure, failed to allocate memory of size 64");
    EXPECT_EQ(capacity, 5);
    ASSERT_EQ(nodes.size(), 5);
    EXPECT_EQ(nodes(5).column, 5);
  }
  {
    ERROR_HANDLER eh;
    EHT_PUSH_ROUTINE(eh, "CALLER");
    fvector<LINKED_ROW_NODE> nodes;
    i8 capacity = 0;
    inject_allocation_failure(1);
    GROWLL(eh, nodes, 0, capacity, 7);
    inject_allocation_failure(0);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).id, 2);
    EXPECT_EQ(eh.message(1).routine, "CALLER");
    EXPECT_EQ(eh.message(1).iv, 7);
    EXPECT_FALSE(nodes.allocated());
    EXPECT_EQ(capacity, 0);
  }
}

}  // namespace
}  // namespace miv
