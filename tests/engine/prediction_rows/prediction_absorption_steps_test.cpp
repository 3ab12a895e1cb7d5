/*
 * Adds scaled cells into prediction rows through W7KPRV, W7KPRB and PRED_ADD_TO_LINKED_ROW and
 * checks what the rows then hold. Linked rows are built from ordered maps by list_of and read back
 * by read_row, so results compare as maps whatever node numbers were handed out. Node r is the
 * head of row r; column 0 there means an empty row, and NEXT 0 ends a chain. The contiguous tests
 * use a plain node array with a start per row and compare threaded runs with a serial one.
 */
#include "engine/prediction_rows/prediction_absorption_steps.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

using ROW = std::map<i8, wp>;  // column -> value

PRED_LINKLIST make_list(std::vector<LINKLIST_NODE> nodes) { return PRED_LINKLIST(std::move(nodes)); }

// Row r read along NEXT; checks that the columns ascend.
ROW read_row(const PRED_LINKLIST& list, i8 r) {
  ROW out;
  // An empty row still owns its head node, so emptiness shows only as column 0. Without this exit
  // the loop would report a column that does not ascend and store it as a cell.
  if (list(r).COLUMN == 0) return out;
  i8 previous = 0;
  for (i8 p = r; p != 0; p = list(p).NEXT) {
    EXPECT_GT(list(p).COLUMN, previous) << "row " << r;
    previous = list(p).COLUMN;
    out[list(p).COLUMN] = list(p).VALUE;
  }
  return out;
}

// A list of `rows` rows built from maps, overflow nodes after the heads and
// `spare` free nodes of capacity above them.
PRED_LINKLIST list_of(const std::vector<ROW>& rows, i8 spare, i8& used) {
  // Heads come first because a row's number is also its head's node number. For the rows {4, 6}
  // and {} the heads are nodes 1 and 2, column 4 goes into node 1, and column 6 is pushed as node
  // 3, with node 1's NEXT set to 3.
  const i8 n = static_cast<i8>(rows.size());
  std::vector<LINKLIST_NODE> nodes(static_cast<std::size_t>(n));
  for (i8 r = 1; r <= n; ++r) {
    i8 previous = 0;
    for (const auto& [c, v] : rows[static_cast<std::size_t>(r - 1)]) {
      if (previous == 0) {
        nodes[static_cast<std::size_t>(r - 1)] = {c, 0, v};
        previous = r;
      } else {
        nodes.push_back({c, 0, v});
        nodes[static_cast<std::size_t>(previous - 1)].NEXT = static_cast<i8>(nodes.size());
        previous = static_cast<i8>(nodes.size());
      }
    }
  }
  used = static_cast<i8>(nodes.size());
  nodes.resize(nodes.size() + static_cast<std::size_t>(spare));
  return make_list(std::move(nodes));
}

TEST(PredictionAbsorptionV, ListCases) {
  const wp nan = std::numeric_limits<wp>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<ROW> rows;
    i8 spare;
    i8 free_head;  // free chain threaded through the given nodes beforehand
    std::vector<std::pair<i8, i8>> chain;  // (node, next) links written into free nodes
    std::vector<wp> values;
    std::vector<i8> columns;
    ROW expected;  // row 1 afterwards (scale 2)
    i8 used_change;
    i8 head_after;
    i8 head_column;  // column held by node 1 afterwards
  };
  // With the one-node chain, node 2 has NEXT 0, so it stays the chain's head and the cell goes
  // into node 3, above the two used ones. With the chain 2 -> 3, node 2 is handed out, the head
  // becomes 3 and `used` stays. In the last case three nodes fill the capacity, and columns 1 and
  // 8 need one more each, so `used` rises by 2.
  const Case cases[] = {
      {"empty row filled in place", {{}, {{1, 1.0}}}, 2, 0, {}, {3.0, 4.0}, {2, 5}, {{2, 6.0}, {5, 8.0}}, 1, 0, 2},
      {"column below the head's keeps the head node", {{{4, 1.0}}, {}}, 2, 0, {}, {1.5}, {2}, {{2, 3.0}, {4, 1.0}}, 1, 0, 2},
      {"equal column adds", {{{4, 1.0}, {6, 2.0}}, {}}, 2, 0, {}, {1.0, 1.0}, {4, 6}, {{4, 3.0}, {6, 4.0}}, 0, 0, 4},
      {"exact zero skipped, NaN added", {{{4, 1.0}}, {}}, 2, 0, {}, {0.0, nan}, {3, 7}, {{4, 1.0}, {7, nan}}, 1, 0, 4},
      {"one-node free chain: a node above the used region", {{{4, 1.0}}, {{9, 1.0}}}, 2, 2, {}, {1.0}, {5},
       {{4, 1.0}, {5, 2.0}}, 1, 2, 4},
      {"longer free chain hands out its head", {{{4, 1.0}}, {{1, 1.0}}, {{1, 1.0}}}, 1, 2, {{2, 3}}, {1.0}, {5},
       {{4, 1.0}, {5, 2.0}}, 0, 3, 4},
      {"growth at capacity keeps every row", {{{4, 1.0}}, {{2, 5.0}, {3, 6.0}}}, 0, 0, {}, {1.0, 1.0}, {1, 8},
       {{1, 2.0}, {4, 1.0}, {8, 2.0}}, 2, 0, 1},
  };
  for (const Case& c : cases) {
    i8 used = 0;
    PRED_LINKLIST list = list_of(c.rows, c.spare, used);
    // The free nodes are borrowed from the heads of later rows, so those rows cannot be compared
    // afterwards.
    for (const auto& [node, next] : c.chain) list(node).NEXT = next;
    const i8 used0 = used;
    i8 head = c.free_head;
    ERROR_HANDLER eh;
    W7KPRV(eh, list, used, head, 1, 2.0, c.values, c.columns, static_cast<i8>(c.values.size()));
    ASSERT_FALSE(eh.terminate) << c.what;
    const ROW got = read_row(list, 1);
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (const auto& [col, v] : c.expected) {
      ASSERT_TRUE(got.count(col)) << c.what;
      if (std::isnan(v))
        EXPECT_TRUE(std::isnan(got.at(col))) << c.what;
      else
        EXPECT_EQ(got.at(col), v) << c.what;
    }
    EXPECT_EQ(used - used0, c.used_change) << c.what;
    EXPECT_EQ(head, c.head_after) << c.what;
    EXPECT_EQ(list(1).COLUMN, c.head_column) << c.what;
    // The other rows are untouched (the free chain's rows aside).
    if (c.free_head == 0) {
      for (std::size_t r = 2; r <= c.rows.size(); ++r) EXPECT_EQ(read_row(list, static_cast<i8>(r)), c.rows[r - 1]) << c.what;
    }
  }
}

// The two nodes are the whole capacity. Column 4 is already in row 1 and becomes 1 + 5 = 6 without
// a node; column 7 needs one, and its refusal must leave that sum, `used` and the capacity alone.
TEST(PredictionAbsorptionV, RefusedGrowthKeepsWhatWasAdded) {
  i8 used = 0;
  PRED_LINKLIST list = list_of({{{4, 1.0}}, {{2, 1.0}}}, 0, used);
  i8 head = 0;
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  inject_allocation_failure(1);
  W7KPRV(eh, list, used, head, 1, 1.0, std::vector<wp>{5.0, 1.0}, std::vector<i8>{4, 7}, 2);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(list.size(), 2);
  EXPECT_EQ(read_row(list, 1), (ROW{{4, 6.0}}));
}

// The dense re-expression of W7KPRB: rows of dependent levels with flag 0
// are added into the independent levels' rows and then zeroed.
TEST(PredictionAbsorptionB, BothLayoutsMatchTheDenseReExpression) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<wp> val(-2.0, 2.0);
  std::bernoulli_distribution present(0.4);
  for (const i8 layout : {1, 2}) {
    // Factor of K = 4 levels, t = 2 dependent (level 1 flag 0, level 2 flag
    // 1), P = 2 independent; the other factor has 3 levels.  u = 2 rows
    // before the term, 2 after it.
    const i8 K = 4, t = 2, P = 2, other = 3, u = 2;
    const i8 S = layout == 1 ? other : K, R = layout == 1 ? 0 : other;
    const i8 n = u + K * other + 2;
    // The first column holds the flags of the two dependent levels. Level 1's coefficients are at
    // index ii * t: 0.5 at 2 for level 3 and 2.0 at 4 for level 4. Level 2 has flag 1, so its -1.0
    // and 0.25 must have no effect.
    const std::vector<wp> coef{0.0, 1.0, 0.5, -1.0, 2.0, 0.25};  // 2 x 3 by columns
    std::vector<ROW> rows(static_cast<std::size_t>(n));
    for (auto& row : rows)
      for (i8 c = 1; c <= 12; ++c)
        if (present(rng)) row[c] = val(rng);
    // Row u + 1 is level 1 at j = 1 in both layouts, hence a source row. Column 13 occurs nowhere
    // else, so both target rows must gain it.
    rows[static_cast<std::size_t>(u)][13] = 0.0;  // a zero source value is carried too
    auto row_of = [&](i8 level, i8 j) { return layout == 1 ? u + (level - 1) * S + j : u + (j - 1) * S + level; };
    std::vector<ROW> expected = rows;
    for (i8 j = 1; j <= other; ++j) {
      const ROW source = rows[static_cast<std::size_t>(row_of(1, j) - 1)];
      for (i8 ii = 1; ii <= P; ++ii)
        for (const auto& [c, v] : source)
          expected[static_cast<std::size_t>(row_of(t + ii, j) - 1)][c] += v * coef[static_cast<std::size_t>(ii * t)];
      // Only the values are cleared; the cells stay, and the size check below counts them.
      for (auto& [c, v] : expected[static_cast<std::size_t>(row_of(1, j) - 1)]) v = 0.0;
    }
    i8 used = 0;
    PRED_LINKLIST list = list_of(rows, 1, used);
    ERROR_HANDLER eh;
    W7KPRB(eh, list, used, u, R, S, layout, P, coef, t);
    ASSERT_FALSE(eh.terminate);
    for (i8 r = 1; r <= n; ++r) {
      const ROW got = read_row(list, r);
      const ROW& want = expected[static_cast<std::size_t>(r - 1)];
      ASSERT_EQ(got.size(), want.size()) << "layout " << layout << " row " << r;
      for (const auto& [c, v] : want) EXPECT_NEAR(got.at(c), v, 1e-14) << "layout " << layout << " row " << r;
    }
  }
}

TEST(PredictionAbsorptionB, RefusedGrowthReturnsAtOnce) {
  // Layout 1, K = 2 (t = 1, P = 1), S = 1: row 1 into row 2.
  i8 used = 0;
  // Three nodes fill the capacity: the two heads, and node 3 for column 3 of row 1. Column 1 lies
  // below row 2's only column, so the first cell carried over already needs a fourth node.
  PRED_LINKLIST list = list_of({{{1, 1.0}, {3, 1.0}}, {{2, 1.0}}}, 0, used);
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  inject_allocation_failure(1);
  W7KPRB(eh, list, used, 0, 0, 1, 1, 1, std::vector<wp>{0.0, 2.0}, 1);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(list.size(), 3);
  EXPECT_EQ(read_row(list, 2), (ROW{{2, 1.0}}));  // column 1 needs a node: nothing written
}

// Row-contiguous rows: row r occupies nodes start(r) ... ended by column 0.
struct Contiguous {
  std::vector<LINKLIST_NODE> nodes;
  std::vector<i8> start;
};
// The rows {1} and {2, 4, 7} give the starts 1 and 3 and six nodes, two of them terminators. An
// empty row is its terminator alone.
Contiguous contiguous(const std::vector<std::vector<i8>>& rows) {
  Contiguous out;
  for (const auto& row : rows) {
    out.start.push_back(static_cast<i8>(out.nodes.size()) + 1);
    for (const i8 c : row) out.nodes.push_back({c, 0, 1.0});
    out.nodes.push_back({0, 0, 0.0});
  }
  return out;
}

// No cell can be inserted here, so a missing column is reported: status 1 when the row ends first,
// 2 when a larger column is met. Sums made before that point remain. A zero value needs no cell,
// as with column 5 in the first case, where 3.0 at scale 2 turns the 1 in column 7 into 7.
TEST(PredictionAbsorptionContiguous, StatusesOnThePartsRows) {
  struct Case {
    const char* what;
    std::vector<i8> row;
    std::vector<wp> values;
    std::vector<i8> columns;
    i4 status;
    std::vector<wp> after;
  };
  const Case cases[] = {
      {"all found, zeros skipped", {2, 4, 7}, {1.0, 0.0, 3.0}, {2, 5, 7}, 0, {3.0, 1.0, 7.0}},
      {"a gap before a larger column", {2, 4, 7}, {1.0, 1.0}, {2, 5}, 2, {3.0, 1.0, 1.0}},
      {"the row ends first", {2, 4}, {1.0, 1.0}, {4, 9}, 1, {1.0, 3.0}},
      {"an empty row", {}, {1.0}, {1}, 1, {}},
      {"nothing to add", {3}, {}, {}, 0, {1.0}},
  };
  for (const Case& c : cases) {
    Contiguous rows = contiguous({{1}, c.row});
    i4 status = -5;
    PRED_ADD_TO_LINKED_ROW(rows.nodes, rows.start, 2, 2.0, c.values, c.columns, static_cast<i8>(c.values.size()),
                           status);
    EXPECT_EQ(status, c.status) << c.what;
    for (std::size_t i = 0; i < c.after.size(); ++i)
      EXPECT_EQ(rows.nodes[static_cast<std::size_t>(rows.start[1] - 1) + i].VALUE, c.after[i]) << c.what;
    EXPECT_EQ(rows.nodes[0].VALUE, 1.0) << c.what;  // row 1 untouched
  }
}

TEST(PredictionAbsorptionContiguous, ParallelUpdatesEqualTheSerialList) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<wp> val(-1.0, 1.0);
  std::vector<std::vector<i8>> rows(500);
  for (auto& row : rows)
    for (i8 c = 1; c <= 40; ++c)
      if (c % 3 != 0 || val(rng) > 0.0) row.push_back(c);
  std::vector<wp> values;
  std::vector<i8> columns;
  // Columns 1, 4, ..., 40 are never multiples of 3, and the rows above leave out only multiples of
  // 3, so each update finds its cell and status 0 is expected throughout.
  for (i8 c = 1; c <= 40; c += 3) {
    columns.push_back(c);
    values.push_back(val(rng));
  }
  std::vector<wp> scale(rows.size());
  for (wp& s : scale) s = val(rng);

  const Contiguous base = contiguous(rows);
  auto run = [&](int threads) {
    Contiguous r = base;
    i4 worst = std::numeric_limits<i4>::min();
#pragma omp parallel num_threads(threads)
    {
      i4 mine = std::numeric_limits<i4>::min();
#pragma omp for schedule(static)
      for (i8 i = 1; i <= static_cast<i8>(rows.size()); ++i) {
        // An OpenMP loop cannot be left by a break, so after a positive status the thread passes
        // over its remaining rows.
        if (mine > 0) continue;
        i4 st = 0;
        PRED_ADD_TO_LINKED_ROW(r.nodes, r.start, i, -scale[static_cast<std::size_t>(i - 1)], values, columns,
                               static_cast<i8>(values.size()), st);
        mine = std::max(mine, st);
      }
#pragma omp critical
      worst = std::max(worst, mine);
    }
    EXPECT_EQ(worst, 0);
    return r;
  };
  Contiguous serial = base;
  for (i8 i = 1; i <= static_cast<i8>(rows.size()); ++i) {
    i4 st = 0;
    PRED_ADD_TO_LINKED_ROW(serial.nodes, serial.start, i, -scale[static_cast<std::size_t>(i - 1)], values, columns,
                           static_cast<i8>(values.size()), st);
    ASSERT_EQ(st, 0);
  }
  for (const int threads : {1, 8}) {
    const Contiguous r = run(threads);
    ASSERT_EQ(r.nodes.size(), serial.nodes.size());
    // Each row is updated by a single thread with the same operations as in the serial pass, so
    // the nodes must agree bit for bit.
    EXPECT_EQ(std::memcmp(r.nodes.data(), serial.nodes.data(), r.nodes.size() * sizeof(LINKLIST_NODE)), 0)
        << threads << " threads";
  }
}

}  // namespace
}  // namespace miv
