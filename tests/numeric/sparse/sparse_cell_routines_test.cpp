#include "numeric/sparse/sparse_cell_routines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

SPARSE_MTX_LLIST reverse_matrix(ERROR_HANDLER& eh, i8 size, i8 kind = sm_compressed_reverse) {
  SPARSE_MTX_LLIST m;
  m.SPMT_RESIZE_TO(eh, size, {.exact = true, .kind = kind, .with_values = true});
  return m;
}

TEST(RecalculateLakeym, EndPositionsFromCounts) {
  ERROR_HANDLER eh;
  auto m = reverse_matrix(eh, 10);
  fvector<i8> lk(std::vector<i8>{99, 2, 3});
  RECALCULATE_LAKEYM(eh, 1, 3, lk, m);
  EXPECT_EQ(lk.vec(), (std::vector<i8>{5, 7, 10}));

  fvector<i8> same(std::vector<i8>{4, 5, 6});
  RECALCULATE_LAKEYM(eh, 2, 2, same, m);
  EXPECT_EQ(same.vec(), (std::vector<i8>{4, 5, 6}));
  EXPECT_EQ(eh.n_messages, 0);

  auto plain = reverse_matrix(eh, 10, sm_compressed);
  RECALCULATE_LAKEYM(eh, 1, 3, same, plain);
  EXPECT_EQ(same.vec(), (std::vector<i8>{4, 5, 6}));
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "SMTX_A is of an unexpected type");
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(eh.message(1).routine, "RECALCULATE_LAKEYM");
  EXPECT_TRUE(eh.terminate);
}

// Source: linked cells 1 -> 3 -> 2 (columns 7, 8, 9; values 1.5, 2.5, 3.5).
SPARSE_MTX_LLIST chain_source(ERROR_HANDLER& eh) {
  SPARSE_MTX_LLIST s;
  s.STORAGE_KIND = sm_linked_list;
  s.SPMT_ADD(eh, 7, 1.5, 3);
  s.SPMT_ADD(eh, 9, 3.5, 0);
  s.SPMT_ADD(eh, 8, 2.5, 2);
  return s;
}

TEST(CopyLinkedRow, ChainOrderIntoEmptyAndFullTargets) {
  ERROR_HANDLER eh;
  const auto src = chain_source(eh);
  auto t = reverse_matrix(eh, 5);
  i8 count = -1;
  COPY_LINKED_ROW(eh, src, t, 1, count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(t.SIZE, 5);
  EXPECT_EQ(t.LX, 3);
  for (i8 k = 0; k < 3; ++k) {
    EXPECT_EQ(t.IX(1, 5 - k), 7 + k);
    EXPECT_EQ(t.X(5 - k), 1.5 + k);
  }

  // A full target keeps its cells at the top of the grown storage.
  auto full = reverse_matrix(eh, 2);
  i8 p = 0;
  full.SPMT_ADD_REVERSE(eh, 41, 4.1, p);
  full.SPMT_ADD_REVERSE(eh, 42, 4.2, p);
  COPY_LINKED_ROW(eh, src, full, 1, count);
  EXPECT_EQ(count, 3);
  const i8 S = full.SIZE;
  ASSERT_GE(S, 5);
  EXPECT_EQ(full.LX, 5);
  EXPECT_EQ(full.IX(1, S), 41);
  EXPECT_EQ(full.IX(1, S - 1), 42);
  for (i8 k = 0; k < 3; ++k) {
    EXPECT_EQ(full.IX(1, S - 2 - k), 7 + k);
    EXPECT_EQ(full.X(S - 2 - k), 1.5 + k);
  }

  // No chain: nothing counted, nothing touched.
  for (i8 first : {0, -4}) {
    COPY_LINKED_ROW(eh, src, t, first, count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(t.LX, 3);
  }
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(CopyLinkedRow, FailedReservationReturnsAtOnce) {
  ERROR_HANDLER eh;
  const auto src = chain_source(eh);
  auto t = reverse_matrix(eh, 2);
  i8 count = 0;
  inject_allocation_failure(1);
  COPY_LINKED_ROW(eh, src, t, 1, count);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(t.LX, 0);
}

TEST(W7KXIJ, MovingCursorAlongARow) {
  ERROR_HANDLER eh;
  // A row at positions 5, 4, 3 with columns 1, 4, 9.
  auto m = reverse_matrix(eh, 5);
  i8 p = 0;
  for (i8 c : {1, 4, 9}) m.SPMT_ADD_REVERSE(eh, c, 10.0 * c, p);
  struct Step {
    i8 column;
    wp value;
    i8 cursor;
  };
  i8 cursor = 5;
  for (const Step& s : {Step{1, 10.0, 4}, Step{2, 0.0, 4}, Step{4, 40.0, 3}, Step{9, 90.0, 2}}) {
    EXPECT_EQ(W7KXIJ(eh, m, cursor, s.column), s.value) << s.column;
    EXPECT_EQ(cursor, s.cursor) << s.column;
  }
  EXPECT_EQ(eh.n_messages, 0);

  // The same row ending at position 1: a column above every one left.
  auto low = reverse_matrix(eh, 3);
  for (i8 c : {1, 4, 9}) low.SPMT_ADD_REVERSE(eh, c, 10.0 * c, p);
  cursor = 3;
  EXPECT_EQ(W7KXIJ(eh, low, cursor, 10), 0.0);
  EXPECT_EQ(cursor, 3);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "representation of sparse matrix not as expected");
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(eh.message(1).routine, "W7KXIJ");
  EXPECT_TRUE(eh.terminate);

  // A cursor run past position 1 is the same error, not a read outside the storage.
  ERROR_HANDLER eh2;
  cursor = 0;
  EXPECT_EQ(W7KXIJ(eh2, low, cursor, 20), 0.0);
  EXPECT_EQ(eh2.n_messages, 1);
}

// The ways of merging: walking list and indices side by side, or with the
// indices marked, the pass over the list in plain code or in vector
// instructions (plain code again where the processor lacks them).
struct MergeWay {
  bool marked;
  bool wide;
  const char* name;
};
constexpr MergeWay kSideBySide{false, false, "side by side"};
constexpr MergeWay kWays[] = {kSideBySide, {true, false, "marked"}, {true, true, "marked, vector pass"}};

// Lists holding the given entries; the cell counts start as those of a cell
// table that holds them, one cell per entry, and its free-list sentinel.
// With a marked way each merge codes every value first, as the ordering does
// once for all the merges of one elimination: the flagged ones, and the
// indices merged.
struct Graph {
  CELL_LISTS lists;
  fvector<std::int8_t> flags;
  fvector<i8> weights;
  MergeWay way;
  std::vector<std::uint8_t> codes;

  Graph(const std::vector<std::vector<i8>>& init, i8 max_value, i8 spare, MergeWay how = kSideBySide)
      : way(how) {
    std::vector<i8> length;
    i8 n = 0;
    for (const auto& l : init) {
      length.push_back(static_cast<i8>(l.size()));
      n += static_cast<i8>(l.size());
    }
    EXPECT_TRUE(lists.start(static_cast<i8>(init.size()), n + spare, n + 1));
    EXPECT_TRUE(lists.lay_out(length));
    for (std::size_t r = 0; r < init.size(); ++r)
      for (std::size_t k = 0; k < init[r].size(); ++k) lists.at(static_cast<i8>(r + 1), static_cast<i8>(k)) = static_cast<CELL_LISTS::word>(init[r][k]);
    flags = fvector<std::int8_t>(std::vector<std::int8_t>(static_cast<std::size_t>(max_value), 0));
    weights = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(max_value), 0));
    codes.assign(static_cast<std::size_t>(max_value + 4), 0);
  }

  i8 max_value() const { return flags.ubound(); }

  std::vector<i8> list(i8 r) const {
    std::vector<i8> out;
    lists.entries(r, out);
    return out;
  }

  void merge(ERROR_HANDLER& eh, i8 r, const std::vector<i8>& xs, i8& total) {
    fvector<i8> x(xs);
    const W7KELL_MARKS marks{.codes = codes.data(), .wide = way.wide};
    if (way.marked) {
      for (i8 v = 1; v <= max_value(); ++v)
        codes[static_cast<std::size_t>(v)] = flags(v) == -1 ? W7KELL_FLAGGED : 0;
      for (const i8 v : xs) codes[static_cast<std::size_t>(v)] |= W7KELL_INDEX;
    }
    W7KELL(eh, {.lists = lists,
                .x = x,
                .count = static_cast<i8>(xs.size()),
                .list = r,
                .total = total,
                .flags = flags,
                .weights = weights,
                .marks = way.marked ? &marks : nullptr});
  }
};

// A table of (value, link) cells with a free list that ends at a sentinel
// cell: the store whose cell counts CELL_LISTS keeps.  Its merge walks a
// list from its first cell as the ordering's merge is defined: flagged cells
// below the index sought are unlinked (a flagged last cell takes the index),
// a missing index is linked in before the first larger cell.
struct CellTable {
  std::vector<i8> value{0}, link{0};
  std::vector<i8> head;
  i8 free_head = 0;

  explicit CellTable(const std::vector<std::vector<i8>>& init) {
    head.push_back(0);
    for (const auto& l : init) {
      head.push_back(0);
      i8 prev = 0;
      for (const i8 v : l) {
        const i8 c = fresh_top(v);
        if (prev == 0) {
          head.back() = c;
        } else {
          link[static_cast<std::size_t>(prev)] = c;
        }
        prev = c;
      }
    }
    free_head = fresh_top(0);  // the sentinel
  }
  i8 used() const { return static_cast<i8>(value.size()) - 1; }
  i8 fresh_top(i8 v) {
    value.push_back(v);
    link.push_back(0);
    return used();
  }
  i8 take(i8 v) {
    if (link[static_cast<std::size_t>(free_head)] != 0) {
      const i8 c = free_head;
      free_head = link[static_cast<std::size_t>(c)];
      value[static_cast<std::size_t>(c)] = v;
      link[static_cast<std::size_t>(c)] = 0;
      return c;
    }
    return fresh_top(v);
  }
  void give_back(i8 c) {
    link[static_cast<std::size_t>(c)] = free_head;
    free_head = c;
  }
  // Returns the weights, max(weight, 0) + 1, of the indices linked in.
  i8 merge(i8 r, const std::vector<i8>& xs, const fvector<std::int8_t>& flags, const fvector<i8>& weights) {
    i8 added = 0;
    i8 cur = head[static_cast<std::size_t>(r)], prev = 0;
    const auto val = [&](i8 c) -> i8& { return value[static_cast<std::size_t>(c)]; };
    const auto nxt = [&](i8 c) -> i8& { return link[static_cast<std::size_t>(c)]; };
    for (const i8 x : xs) {
      bool placed = false;
      while (val(cur) < x) {
        if (flags(val(cur)) == -1) {
          const i8 n = nxt(cur);
          if (n == 0) {
            val(cur) = x;
            placed = true;
            added += std::max<i8>(weights(x), 0) + 1;
            break;
          }
          val(cur) = val(n);
          nxt(cur) = nxt(n);
          give_back(n);
          continue;
        }
        prev = cur;
        if (nxt(cur) == 0) {
          const i8 c = take(x);
          nxt(cur) = c;
          placed = true;
          added += std::max<i8>(weights(x), 0) + 1;
          break;
        }
        cur = nxt(cur);
      }
      if (placed || val(cur) == x) continue;
      added += std::max<i8>(weights(x), 0) + 1;
      if (cur == head[static_cast<std::size_t>(r)]) {
        const i8 c = take(val(cur));
        nxt(c) = nxt(cur);
        nxt(cur) = c;
        val(cur) = x;
      } else {
        const i8 c = take(x);
        nxt(c) = cur;
        nxt(prev) = c;
        cur = prev;
      }
    }
    return added;
  }
};

// Each case every way of merging.
TEST(W7KELL, MergesDeletesAndReusesCells) {
  for (const MergeWay& way : kWays) {
    SCOPED_TRACE(way.name);
    ERROR_HANDLER eh;
    {
      Graph g({{2, 4, 6}}, 10, 4, way);
      g.weights(3) = 2;
      g.weights(5) = -3;
      i8 total = 10;
      g.merge(eh, 1, {3, 5}, total);
      EXPECT_EQ(g.list(1), (std::vector<i8>{2, 3, 4, 5, 6}));
      EXPECT_EQ(total, 10 + 3 + 1);
      EXPECT_EQ(g.lists.cells_used, 4 + 2);
      g.merge(eh, 1, {4, 6}, total);  // already present
      EXPECT_EQ(g.list(1), (std::vector<i8>{2, 3, 4, 5, 6}));
      EXPECT_EQ(total, 14);
      EXPECT_EQ(g.lists.cells_used, 6);
    }
    {
      // x in front of the first entry.
      Graph g({{5, 8}}, 10, 4, way);
      i8 total = 0;
      g.merge(eh, 1, {1, 6, 9}, total);
      EXPECT_EQ(g.list(1), (std::vector<i8>{1, 5, 6, 8, 9}));
      EXPECT_EQ(total, 3);
    }
    {
      // A flagged entry met on the way is dropped; its cell is reused.
      Graph g({{2, 4, 6}}, 10, 4, way);
      g.flags(4) = -1;
      i8 total = 0;
      g.merge(eh, 1, {5}, total);
      EXPECT_EQ(g.list(1), (std::vector<i8>{2, 5, 6}));
      EXPECT_EQ(g.lists.cells_used, 4);
      EXPECT_EQ(g.lists.free_cells, 0);
      EXPECT_EQ(total, 1);
    }
    {
      // A flagged last entry gives way; one above the last index merged stays.
      Graph g({{2, 4}, {2, 4, 9}}, 10, 4, way);
      g.flags(4) = g.flags(9) = -1;
      i8 total = 0;
      g.merge(eh, 1, {7}, total);
      EXPECT_EQ(g.list(1), (std::vector<i8>{2, 7}));
      g.merge(eh, 2, {3}, total);
      EXPECT_EQ(g.list(2), (std::vector<i8>{2, 3, 4, 9}));
      EXPECT_EQ(g.lists.cells_used, 6 + 1);
      EXPECT_EQ(total, 2);
    }
    EXPECT_EQ(eh.n_messages, 0);
  }
}

TEST(W7KELL, FullStoreGrowsAndKeepsEveryList) {
  for (const MergeWay& way : kWays) {
    SCOPED_TRACE(way.name);
    ERROR_HANDLER eh;
    Graph g({{1, 50}, {2, 60}, {3}}, 100, 0, way);
    i8 total = 0;
    std::vector<i8> xs;
    for (i8 v = 10; v < 80; ++v)
      if (v != 50 && v != 60) xs.push_back(v);
    g.merge(eh, 2, xs, total);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(total, 68);
    EXPECT_EQ(g.lists.cells_used, 5 + 1 + 68);
    EXPECT_EQ(g.list(1), (std::vector<i8>{1, 50}));
    std::vector<i8> want{2};
    for (i8 v = 10; v < 80; ++v)
      if (v != 50) want.push_back(v);
    EXPECT_EQ(g.list(2), want);
    EXPECT_EQ(g.list(3), (std::vector<i8>{3}));
  }
}

TEST(W7KELL, FailedGrowthAddsContinuationLine) {
  for (const MergeWay& way : kWays) {
    SCOPED_TRACE(way.name);
    ERROR_HANDLER eh;
    std::vector<i8> full, more;
    for (i8 v = 1; v <= CELL_LISTS::SLOTS; ++v) full.push_back(2 * v);
    // More blocks than the store starts with.
    for (i8 v = 1; v <= 40 * CELL_LISTS::SLOTS; ++v) more.push_back(2 * v + 1);
    Graph g({full}, 100 * CELL_LISTS::SLOTS, 0, way);
    i8 total = 0;
    g.merge(eh, 1, {2}, total);  // sets the handler up before failures are injected
    ASSERT_EQ(eh.n_messages, 0);
    inject_allocation_failure(1);
    g.merge(eh, 1, more, total);
    inject_allocation_failure(0);
    ASSERT_EQ(eh.n_messages, 2);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(eh.message(2).message, "reallocation error thrown in W7KELL");
    EXPECT_EQ(eh.message(2).etype, ETYPE_CONTINUATION);
    EXPECT_TRUE(eh.terminate);
    EXPECT_EQ(g.list(1), full);
  }
}

// Random merges and lazy deletions, the merged indices now and then holding
// an eliminated one: the live entries follow a set model, and the lists,
// the degree added and the cells in use follow the cell table, merge by
// merge.
struct RandomMerges {
  MergeWay way;
  i8 max_value, largest_merge, rounds;
  i8 eliminated_together = 1;  // values eliminated every fifth round
};

void random_merges(const RandomMerges& p) {
  std::mt19937_64 rng(424242);
  const i8 max_value = p.max_value, lists = 4;
  std::vector<std::vector<i8>> init;
  std::vector<std::set<i8>> model(static_cast<std::size_t>(lists));
  for (i8 h = 0; h < lists; ++h) {
    init.push_back({h + 1});
    model[static_cast<std::size_t>(h)].insert(h + 1);
  }
  Graph g(init, max_value, 2, p.way);
  CellTable table(init);
  std::uniform_int_distribution<i8> value(lists + 1, max_value), pick(0, lists - 1), wt(-2, 5),
      size(1, p.largest_merge);
  std::uniform_int_distribution<int> percent(0, 99);
  for (i8 v = 1; v <= max_value; ++v) g.weights(v) = wt(rng);
  std::set<i8> eliminated;
  ERROR_HANDLER eh;
  for (i8 round = 0; round < p.rounds; ++round) {
    const i8 h = pick(rng);
    std::set<i8> xs;
    for (i8 k = size(rng); k > 0; --k) {
      const i8 v = value(rng);
      if (!eliminated.count(v) || percent(rng) < 10) xs.insert(v);
    }
    for (i8 v : xs)
      if (!eliminated.count(v)) model[static_cast<std::size_t>(h)].insert(v);
    const std::vector<i8> sorted(xs.begin(), xs.end());
    i8 total = 0;
    g.merge(eh, h + 1, sorted, total);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(total, table.merge(h + 1, sorted, g.flags, g.weights));
    // Every fifth round eliminates values everywhere (lazily, by their flags).
    if (round % 5 == 4) {
      for (i8 e = 0; e < p.eliminated_together; ++e) {
        const i8 v = value(rng);
        eliminated.insert(v);
        g.flags(v) = -1;
        for (auto& s : model) s.erase(v);
      }
    }
    for (i8 l = 1; l <= lists; ++l) {
      const auto seen = g.list(l);
      ASSERT_TRUE(std::is_sorted(seen.begin(), seen.end()));
      ASSERT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
      std::vector<i8> live, in_table;
      for (i8 v : seen)
        if (g.flags(v) != -1) live.push_back(v);
      ASSERT_EQ(live, std::vector<i8>(model[static_cast<std::size_t>(l - 1)].begin(),
                                       model[static_cast<std::size_t>(l - 1)].end()));
      for (i8 c = table.head[static_cast<std::size_t>(l)]; c != 0; c = table.link[static_cast<std::size_t>(c)])
        in_table.push_back(table.value[static_cast<std::size_t>(c)]);
      ASSERT_EQ(seen, in_table);
    }
    ASSERT_EQ(g.lists.cells_used, table.used()) << "round " << round;
  }
}

// Every way of merging; with the larger values the lists span several blocks
// of the store, so that the merges cross block ends, with lists several times
// longer than the indices merged into them, and many values eliminated, so
// that one stretch of sixteen entries often drops several.
TEST(W7KELL, RandomMergesAndDeletionsMatchASetModelAndTheCellTable) {
  for (const MergeWay& way : kWays) {
    for (const auto& [max_value, largest, together] : {std::tuple<i8, i8, i8>{300, 70, 1}, {8000, 600, 40}}) {
      SCOPED_TRACE(testing::Message() << way.name << ", values up to " << max_value);
      random_merges({way, max_value, largest, 400, together});
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace miv
