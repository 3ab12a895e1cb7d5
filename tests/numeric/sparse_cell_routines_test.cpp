#include "numeric/sparse_cell_routines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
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

// A cell table with lists starting at the given head cells, as (value, link)
// chains; the cell after the last list cell is the free-list sentinel (link 0).
struct Graph {
  fmatrix<i8> cells;
  i8 used = 0;
  i8 free_head = 0;
  fvector<i8> flags;
  fvector<i8> weights;

  Graph(const std::vector<std::vector<i8>>& lists, i8 max_value, i8 spare) {
    i8 n = 0;
    for (const auto& l : lists) n += static_cast<i8>(l.size());
    cells = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(2 * (n + 1 + spare)), 0), 2, n + 1 + spare);
    const i8 heads = static_cast<i8>(lists.size());
    i8 next = heads + 1;
    for (i8 h = 1; h <= heads; ++h) {
      const auto& l = lists[static_cast<std::size_t>(h - 1)];
      i8 cell = h;
      for (std::size_t k = 0; k < l.size(); ++k) {
        cells(1, cell) = l[k];
        const i8 following = k + 1 < l.size() ? next++ : 0;
        cells(2, cell) = following;
        cell = following;
      }
    }
    used = next;  // the sentinel
    free_head = next;
    cells(2, next) = 0;
    flags = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(max_value), 0));
    weights = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(max_value), 0));
  }

  std::vector<i8> list(i8 head) const {
    std::vector<i8> out;
    for (i8 k = head; k >= 1; k = cells(2, k)) out.push_back(cells(1, k));
    return out;
  }
  i8 free_count() const {
    i8 c = 0;
    for (i8 k = free_head; cells(2, k) != 0; k = cells(2, k)) ++c;
    return c;
  }

  void merge(ERROR_HANDLER& eh, i8 head, const std::vector<i8>& xs, i8& total, i8* current_out = nullptr) {
    fvector<i8> x(xs);
    i8 current = head;
    W7KELL(eh, {.cells = cells,
                .x = x,
                .count = static_cast<i8>(xs.size()),
                .current = current,
                .cells_used = used,
                .free_head = free_head,
                .total = total,
                .flags = flags,
                .weights = weights});
    if (current_out) *current_out = current;
  }
};

TEST(W7KELL, MergesDeletesAndReusesCells) {
  ERROR_HANDLER eh;
  {
    Graph g({{2, 4, 6}}, 10, 4);
    g.weights(3) = 2;
    g.weights(5) = -3;
    i8 total = 10;
    g.merge(eh, 1, {3, 5}, total);
    EXPECT_EQ(g.list(1), (std::vector<i8>{2, 3, 4, 5, 6}));
    EXPECT_EQ(total, 10 + 3 + 1);
    const i8 used = g.used;
    g.merge(eh, 1, {4, 6}, total);  // already present
    EXPECT_EQ(g.list(1), (std::vector<i8>{2, 3, 4, 5, 6}));
    EXPECT_EQ(total, 14);
    EXPECT_EQ(g.used, used);
  }
  {
    // x in front of the starting cell: the head keeps its place and takes x.
    Graph g({{5, 8}}, 10, 4);
    i8 total = 0;
    g.merge(eh, 1, {1, 6, 9}, total);
    EXPECT_EQ(g.list(1), (std::vector<i8>{1, 5, 6, 8, 9}));
    EXPECT_EQ(total, 3);
  }
  {
    // A flagged cell met on the way is unlinked; its cell is reused.
    Graph g({{2, 4, 6}}, 10, 4);
    g.flags(4) = -1;
    i8 total = 0;
    const i8 used = g.used;
    g.merge(eh, 1, {5}, total);
    EXPECT_EQ(g.list(1), (std::vector<i8>{2, 5, 6}));
    EXPECT_EQ(g.used, used);
    EXPECT_EQ(g.free_count(), 0);
    EXPECT_EQ(total, 1);
  }
  {
    // A flagged last cell is overwritten.
    Graph g({{2, 4}}, 10, 4);
    g.flags(4) = -1;
    i8 total = 0;
    const i8 used = g.used;
    g.merge(eh, 1, {7}, total);
    EXPECT_EQ(g.list(1), (std::vector<i8>{2, 7}));
    EXPECT_EQ(g.used, used);
    EXPECT_EQ(total, 1);
  }
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(W7KELL, FullTableGrowsAndKeepsEveryList) {
  ERROR_HANDLER eh;
  Graph g({{1, 50}, {2, 60}, {3}}, 100, 0);
  i8 total = 0;
  std::vector<i8> xs;
  for (i8 v = 10; v < 40; ++v) xs.push_back(v);
  g.merge(eh, 2, xs, total);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(total, 30);
  EXPECT_GE(g.cells.columns(), g.used);
  EXPECT_EQ(g.list(1), (std::vector<i8>{1, 50}));
  std::vector<i8> want{2};
  want.insert(want.end(), xs.begin(), xs.end());
  want.push_back(60);
  EXPECT_EQ(g.list(2), want);
  EXPECT_EQ(g.list(3), (std::vector<i8>{3}));
}

TEST(W7KELL, FailedGrowthAddsContinuationLine) {
  ERROR_HANDLER eh;
  Graph g({{1}}, 10, 0);
  i8 total = 0;
  g.merge(eh, 1, {2}, total);  // sets the handler up before failures are injected
  ASSERT_EQ(eh.n_messages, 0);
  Graph h({{1}}, 10, 0);
  inject_allocation_failure(1);
  h.merge(eh, 1, {2}, total);
  inject_allocation_failure(0);
  ASSERT_EQ(eh.n_messages, 2);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(2).message, "reallocation error thrown in W7KELL");
  EXPECT_EQ(eh.message(2).etype, ETYPE_CONTINUATION);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(h.list(1), (std::vector<i8>{1}));
}

TEST(W7KELL, RandomMergesAndDeletionsMatchASetModel) {
  std::mt19937_64 rng(424242);
  const i8 max_value = 300, lists = 4;
  std::vector<std::vector<i8>> init;
  std::vector<std::set<i8>> model(static_cast<std::size_t>(lists));
  for (i8 h = 0; h < lists; ++h) {
    init.push_back({h + 1});
    model[static_cast<std::size_t>(h)].insert(h + 1);
  }
  Graph g(init, max_value, 2);
  std::uniform_int_distribution<i8> value(lists + 1, max_value), pick(0, lists - 1), wt(-2, 5);
  for (i8 v = 1; v <= max_value; ++v) g.weights(v) = wt(rng);
  std::set<i8> eliminated;
  ERROR_HANDLER eh;
  for (int round = 0; round < 300; ++round) {
    const i8 h = pick(rng);
    std::set<i8> xs;
    for (int k = 0; k < 6; ++k) {
      const i8 v = value(rng);
      if (!eliminated.count(v)) xs.insert(v);
    }
    i8 total = 0, expected = 0, current = 0;
    for (i8 v : xs)
      if (model[static_cast<std::size_t>(h)].insert(v).second) expected += std::max<i8>(g.weights(v), 0) + 1;
    g.merge(eh, h + 1, std::vector<i8>(xs.begin(), xs.end()), total, &current);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(total, expected);
    // Every fifth round eliminates a value everywhere (lazily, by its flag).
    if (round % 5 == 4) {
      const i8 v = value(rng);
      eliminated.insert(v);
      g.flags(v) = -1;
      for (auto& s : model) s.erase(v);
    }
    i8 cells_on_lists = 0;
    for (i8 l = 1; l <= lists; ++l) {
      const auto seen = g.list(l);
      ASSERT_TRUE(std::is_sorted(seen.begin(), seen.end()));
      ASSERT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
      std::vector<i8> live;
      for (i8 v : seen)
        if (g.flags(v) != -1) live.push_back(v);
      ASSERT_EQ(live, std::vector<i8>(model[static_cast<std::size_t>(l - 1)].begin(),
                                       model[static_cast<std::size_t>(l - 1)].end()));
      cells_on_lists += static_cast<i8>(seen.size());
    }
    // Every cell taken is on one list, on the free list or the sentinel.
    ASSERT_EQ(cells_on_lists + g.free_count() + 1, g.used);
    if (!xs.empty()) {
      ASSERT_LE(g.cells(1, current), *xs.rbegin());
    }
  }
}

}  // namespace
}  // namespace miv
