/*
 * Exercises the life of a linked list of prediction rows: growing its storage, adding cells to it
 * and printing it. GROW_LINKLIST provides zeroed nodes, and L_ADD_TO_LINKLIST_ROW then fills them
 * through a Fill, which ties together the list, its used count and the last node of each row. The
 * add call is given no error handler, so room for a new node has to be made before it. The dump
 * tests compare captured standard output with exact text, on a small list whose nodes are written
 * by hand.
 */
#include "engine/prediction_rows/prediction_linked_list.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

// Node i holds column i, NEXT i + 1 and value i / 2, so a copied node can be recognised by its
// position. The last NEXT points past the filled nodes: these lists are patterns to compare, not
// rows to walk.
PRED_LINKLIST list_with(i8 capacity, i8 filled) {
  std::vector<LINKLIST_NODE> nodes(static_cast<std::size_t>(capacity));
  for (i8 i = 0; i < filled; ++i) nodes[static_cast<std::size_t>(i)] = {i + 1, i + 2, 0.5 * static_cast<wp>(i + 1)};
  return PRED_LINKLIST(std::move(nodes));
}

// Without `exact`, an allocated list that is too small grows to the larger of the request and
// twice its capacity: 1001 gives 2000, 2500 gives 2500. With `exact` the request is taken as it
// is, down to 0 for a negative one. A used count limits how many leading nodes must survive.
TEST(GrowLinklist, CapacityRuleAndCopiedNodes) {
  struct Case {
    const char* what;
    i8 capacity;  // -1: unallocated
    i8 requested;
    std::optional<i8> used;
    std::optional<bool> exact;
    i8 new_capacity;
    i8 kept;  // leading nodes copied
  };
  const Case cases[] = {
      {"1000 -> 1001 doubles", 1000, 1001, {}, {}, 2000, 1000},
      {"1000 -> 2500 takes the request", 1000, 2500, {}, {}, 2500, 1000},
      {"a used count of 5 keeps nodes 1-5", 1000, 1001, 5, {}, 2000, 5},
      {"first growth gives exactly the request", -1, 37, {}, {}, 37, 0},
      {"exact shrinks to the request", 1000, 10, {}, true, 10, 10},
      {"exact with a used count", 100, 300, 7, true, 300, 7},
      {"exact with a negative request", 10, -3, {}, true, 0, 0},
      {"a request of whole 2 MB pages", 1000, 200000, {}, {}, 200000, 1000},
  };
  for (const Case& c : cases) {
    PRED_LINKLIST list = c.capacity >= 0 ? list_with(c.capacity, c.capacity) : PRED_LINKLIST();
    ERROR_HANDLER eh;
    GROW_LINKLIST(eh, list, c.requested, c.used, c.exact);
    EXPECT_FALSE(eh.terminate) << c.what;
    ASSERT_EQ(list.size(), c.new_capacity) << c.what;
    EXPECT_EQ(list.lbound(), 1) << c.what;
    for (i8 i = 1; i <= list.size(); ++i) {
      const LINKLIST_NODE& n = list(i);
      if (i <= c.kept) {
        ASSERT_EQ(n.COLUMN, i) << c.what << " node " << i;
        ASSERT_EQ(n.NEXT, i + 1) << c.what << " node " << i;
        ASSERT_EQ(n.VALUE, 0.5 * static_cast<wp>(i)) << c.what << " node " << i;
      } else {
        ASSERT_TRUE(n.COLUMN == 0 && n.NEXT == 0 && n.VALUE == 0.0) << c.what << " node " << i;
      }
    }
  }
}

// The list's nodes are never written when it is grown: storage that held
// another list before must come back zero all the same.
TEST(GrowLinklist, FreshNodesAreZeroWhereAnotherListLived) {
  for (const i8 n : {i8{1000}, i8{200000}}) {
    for (int round = 0; round < 3; ++round) {
      PRED_LINKLIST list;
      ERROR_HANDLER eh;
      GROW_LINKLIST(eh, list, n);
      ASSERT_EQ(list.size(), n);
      i8 nonzero = 0;
      for (i8 i = 1; i <= n; ++i) {
        if (list(i).COLUMN != 0 || list(i).NEXT != 0 || list(i).VALUE != 0.0) ++nonzero;
        // Written only after the zero check, so that storage released at the end of this round is
        // full of nonzero nodes if the next round receives it again.
        list(i) = {i, i + 1, 1.5};
      }
      EXPECT_EQ(nonzero, 0) << n << " nodes, round " << round;
    }
  }
}

TEST(GrowLinklist, RequestThatFitsLeavesTheSameArray) {
  for (const i8 requested : {i8{0}, i8{500}, i8{1000}}) {
    PRED_LINKLIST list = list_with(1000, 1000);
    const LINKLIST_NODE* before = list.data();
    ERROR_HANDLER eh;
    // The used count of 3 must not trim anything when no growth is needed; node 1000 still has its
    // column.
    GROW_LINKLIST(eh, list, requested, 3);
    EXPECT_EQ(list.data(), before);
    EXPECT_EQ(list.size(), 1000);
    EXPECT_EQ(list(1000).COLUMN, 1000);
  }
}

TEST(GrowLinklist, RefusedAllocationLeavesTheListAndTerminates) {
  PRED_LINKLIST list = list_with(8, 8);
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);  // the handler's own storage first, so that the failure hits the list
  inject_allocation_failure(1);
  GROW_LINKLIST(eh, list, 9);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(1).routine, "GROW_LINKLIST");
  // The size quoted is the request, 9, although doubling the capacity of 8 would come to 16.
  EXPECT_EQ(eh.message(1).message, "Memory allocation failure, failed to allocate memory of size 9");
  ASSERT_EQ(list.size(), 8);
  for (i8 i = 1; i <= 8; ++i) EXPECT_EQ(list(i).COLUMN, i);
}

// A design's list with n rows ready to be filled.
struct Fill {
  explicit Fill(i8 n, i8 capacity) : used(n), last(std::vector<i8>(static_cast<std::size_t>(n))) {
    ERROR_HANDLER eh;
    GROW_LINKLIST(eh, list, capacity);
    // An empty row's last node is its own head.
    for (i8 r = 1; r <= n; ++r) last(r) = r;
  }
  PRED_LINKLIST list;
  i8 used;
  fvector<i8> last;
  // Refers to the three members above, so it must be declared after them. A copied Fill would go
  // on updating the original's members.
  PRED_LINKLIST_FILL fill{list, used, last};
};

// `used` starts at 3, one head per row, so the first node handed out is 4. Row 2 ends as the chain
// 2 -> 4 -> 5 with columns 2, 4 and 9.
TEST(AddToLinklistRow, HeadsAccumulationAndInsertionBeforeTheHead) {
  Fill f(3, 16);
  L_ADD_TO_LINKLIST_ROW(f.fill, 4, 1.5, 2);  // empty row: the head itself
  EXPECT_EQ(f.used, 3);
  EXPECT_EQ(f.list(2).COLUMN, 4);
  EXPECT_EQ(f.list(2).NEXT, 0);
  EXPECT_EQ(f.last(2), 2);

  L_ADD_TO_LINKLIST_ROW(f.fill, 4, 2.0, 2);  // same column: summed, no node
  EXPECT_EQ(f.used, 3);
  EXPECT_EQ(f.list(2).VALUE, 3.5);

  L_ADD_TO_LINKLIST_ROW(f.fill, 2, -1.0, 2);  // below the head's column
  EXPECT_EQ(f.used, 4);
  EXPECT_EQ(f.list(2).COLUMN, 2);  // the head node keeps the row's first cell
  EXPECT_EQ(f.list(2).VALUE, -1.0);
  EXPECT_EQ(f.list(2).NEXT, 4);
  EXPECT_EQ(f.list(4).COLUMN, 4);
  EXPECT_EQ(f.list(4).VALUE, 3.5);
  EXPECT_EQ(f.list(4).NEXT, 0);

  L_ADD_TO_LINKLIST_ROW(f.fill, 9, 1.0, 2);  // append after the last cell
  EXPECT_EQ(f.used, 5);
  EXPECT_EQ(f.list(4).NEXT, 5);
  EXPECT_EQ(f.last(2), 5);

  L_ADD_TO_LINKLIST_ROW(f.fill, 1, 7.0, 0);  // rows below 1 are ignored
  L_ADD_TO_LINKLIST_ROW(f.fill, 1, 7.0, -2);
  EXPECT_EQ(f.used, 5);
  EXPECT_EQ(f.list(1).COLUMN, 0);
  EXPECT_EQ(f.list(3).COLUMN, 0);
}

TEST(AddToLinklistRow, RandomAdditionsMatchAMapAccumulation) {
  std::mt19937_64 rng(20261218);
  const i8 n = 40;
  Fill f(n, 64);
  std::map<i8, std::map<i8, wp>> expected;
  std::uniform_int_distribution<i8> row(1, n), jump(0, 2), back(1, 30);
  std::uniform_real_distribution<wp> value(-1.0, 1.0);
  std::bernoulli_distribution out_of_order(0.1);
  i8 column = 1;
  for (int k = 0; k < 4000; ++k) {
    column += jump(rng);
    const i8 c = out_of_order(rng) ? std::max<i8>(1, column - back(rng)) : column;
    const i8 r = row(rng);
    const wp v = value(rng);
    // One call takes at most one new node, so room for one is enough. At 64 used of 64 the request
    // for 65 doubles the capacity to 128. Links and `last` hold node numbers, not addresses, so
    // they stay valid when the storage moves.
    if (f.used + 1 > f.list.size()) {
      ERROR_HANDLER eh;
      GROW_LINKLIST(eh, f.list, f.used + 1, f.used);
      ASSERT_FALSE(eh.terminate);
    }
    L_ADD_TO_LINKLIST_ROW(f.fill, c, v, r);
    expected[r][c] += v;
  }
  i8 cells = 0;
  for (i8 r = 1; r <= n; ++r) {
    std::map<i8, wp> got;
    i8 previous = 0;
    for (i8 p = r; p != 0; p = f.list(p).NEXT) {
      const LINKLIST_NODE& node = f.list(p);
      if (p == r && node.COLUMN == 0) break;
      ASSERT_GT(node.COLUMN, previous) << "row " << r;
      ASSERT_LE(node.NEXT, f.used) << "row " << r;
      previous = node.COLUMN;
      got[node.COLUMN] = node.VALUE;
      ++cells;
    }
    // Indexing `expected` creates an empty map for a row that was never drawn, so such a row must
    // also read back empty.
    ASSERT_EQ(got.size(), expected[r].size()) << "row " << r;
    for (const auto& [c, v] : expected[r]) EXPECT_NEAR(got[c], v, 1e-12) << "row " << r << " column " << c;
  }
  // Every used node holds exactly one cell, only empty heads none.
  EXPECT_EQ(cells, f.used - [&] {
    i8 empty = 0;
    for (i8 r = 1; r <= n; ++r) empty += f.list(r).COLUMN == 0 ? 1 : 0;
    return empty;
  }());
}

// Rows 1: (2, 1.5), (5, -2); row 2 empty; row 3: (1, 0.25).
PRED_LINKLIST three_rows() {
  // Node 1 links to node 4, which holds row 1's second cell. Node 5 is spare capacity and must not
  // show up in the dumps.
  return PRED_LINKLIST(std::vector<LINKLIST_NODE>{{2, 4, 1.5}, {0, 0, 0.0}, {1, 0, 0.25}, {5, 0, -2.0}, {0, 0, 0.0}});
}

std::string dump(const PRED_LINKLIST& list, const PP_LINKLIST_ARGS& args) {
  testing::internal::CaptureStdout();
  pp_dump_linklist(list, args);
  return testing::internal::GetCapturedStdout();
}

TEST(DumpLinklist, RowModeGolden) {
  EXPECT_EQ(dump(three_rows(), {.title = "PL"}),
            "PL ...\n"
            "number of rows = 3\n"
            "row 1\n"
            "         2  1.5000000E+00         5 -2.0000000E+00\n"
            "\n"
            "row 3\n"
            "         1  2.5000000E-01\n"
            "... PL\n");
  // With one cell per line, each line starts with the row number instead of standing under a row
  // heading. Without a title the opening and closing lines disappear as well.
  EXPECT_EQ(dump(three_rows(), {.rows = 3, .cells_per_line = 1}),
            "number of rows = 3\n"
            "         1         2  1.5000000E+00\n"
            "         1         5 -2.0000000E+00\n"
            "\n"
            "         3         1  2.5000000E-01\n");
  // The line limit closes the dump after that many groups.
  EXPECT_EQ(dump(three_rows(), {.line_limit = 1, .cells_per_line = 1, .title = "PL"}),
            "PL ...\n"
            "number of rows = 3\n"
            "         1         2  1.5000000E+00\n"
            "... PL\n");
}

TEST(DumpLinklist, NodeByNodeGolden) {
  EXPECT_EQ(dump(three_rows(), {.node_by_node = true}),
            "number of rows = 3\n"
            "         1         2         4  1.5000000E+00\n"
            "         2         0         0  0.0000000E+00\n"
            "         3         1         0  2.5000000E-01\n"
            "         4         5         0 -2.0000000E+00\n");
  // The range limits the nodes printed, not the row count in the header.
  EXPECT_EQ(dump(three_rows(), {.node_by_node = true, .first = 2, .last = 3}),
            "number of rows = 3\n"
            "         2         0         0  0.0000000E+00\n"
            "         3         1         0  2.5000000E-01\n");
}

TEST(DumpLinklist, RefusedBuffersStopTheDump) {
  inject_allocation_failure(1);
  // The list is built while the failure is already armed, so the expected text also relies on its
  // construction not using up the refusal. The header is printed before the buffers are requested,
  // and the 4 in the message is cells_per_line.
  const std::string text = dump(three_rows(), {.cells_per_line = 4});
  inject_allocation_failure(0);
  EXPECT_EQ(text,
            "number of rows = 3\n"
            "memory allocation issu, allocating 4 so not dumping any more\n");
}

}  // namespace
}  // namespace miv
