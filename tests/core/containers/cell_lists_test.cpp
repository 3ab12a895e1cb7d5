#include "core/containers/cell_lists_type.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

using word = CELL_LISTS::word;
constexpr i8 SHORT = CELL_LISTS::SHORT_SLOTS, LONG = CELL_LISTS::SLOTS;

std::vector<i8> run(i8 from, i8 n) {
  std::vector<i8> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), from);
  return v;
}

// Lists laid out with the given entries, and a copy of them as plain
// vectors that the operations below are checked against.
struct Lists {
  CELL_LISTS lists;
  std::vector<std::vector<i8>> model;

  explicit Lists(const std::vector<std::vector<i8>>& init) : model(init) {
    std::vector<i8> length;
    i8 n = 0;
    for (const auto& l : init) {
      length.push_back(static_cast<i8>(l.size()));
      n += static_cast<i8>(l.size());
    }
    EXPECT_TRUE(lists.start(static_cast<i8>(init.size()), n, n));
    EXPECT_TRUE(lists.lay_out(length));
    for (std::size_t r = 0; r < init.size(); ++r)
      for (std::size_t k = 0; k < init[r].size(); ++k)
        lists.at(static_cast<i8>(r + 1), static_cast<i8>(k)) = static_cast<word>(init[r][k]);
  }

  // Entries from ... to - 1 of list r become `middle`, through a buffer with
  // room for the list's tail, as the merges call it.
  bool replace(i8 r, i8 from, i8 to, const std::vector<i8>& middle) {
    std::vector<word> buffer(middle.begin(), middle.end());
    buffer.resize(middle.size() + model[static_cast<std::size_t>(r - 1)].size());
    const bool done = lists.replace(r, from, to, buffer.data(), static_cast<i8>(middle.size()));
    if (done) {
      auto& m = model[static_cast<std::size_t>(r - 1)];
      m.erase(m.begin() + from, m.begin() + to);
      m.insert(m.begin() + from, middle.begin(), middle.end());
    }
    return done;
  }

  // Every list read three ways (visit, the reader entry by entry, the reader
  // block by block) equals the model.
  void check(const std::string& when) const {
    SCOPED_TRACE(when);
    for (i8 r = 1; r <= lists.lists(); ++r) {
      const auto& want = model[static_cast<std::size_t>(r - 1)];
      ASSERT_EQ(lists.length(r), static_cast<i8>(want.size())) << "list " << r;
      std::vector<i8> seen;
      lists.entries(r, seen);
      ASSERT_EQ(seen, want) << "list " << r;
      seen.clear();
      for (CELL_LISTS::READER in(lists, r); in.more(); in.advance()) seen.push_back(in.value());
      ASSERT_EQ(seen, want) << "list " << r;
      seen.clear();
      for (CELL_LISTS::READER in(lists, r); in.more();) {
        const i8 k = in.in_block();
        ASSERT_LE(k, LONG);
        seen.insert(seen.end(), in.here(), in.here() + k);
        in.skip(k);
      }
      ASSERT_EQ(seen, want) << "list " << r;
    }
  }
};

// Lists about the length of a short block and of a long one, grown past it,
// cut back, emptied and refilled; each step checked against plain vectors.
TEST(CellLists, ListsAcrossTheShortAndLongBlocksFollowPlainVectors) {
  Lists g({{}, run(1, 1), run(1, SHORT), run(1, SHORT + 1), run(1, LONG), run(1, 2 * LONG + 5)});
  g.check("laid out");
  struct Step {
    const char* what;
    i8 list, from, to;
    std::vector<i8> middle;
  };
  const std::vector<Step> steps = {
      {"a short list keeps its length", 3, 10, 12, {500, 501}},
      {"a short list fills its block", 2, 1, 1, run(10, SHORT - 1)},
      {"a full short list grows by one", 3, SHORT, SHORT, {9000}},
      {"a short list grows to three long blocks", 2, 5, 6, run(20000, 2 * LONG + 40)},
      {"an empty list takes a short block", 1, 0, 0, run(7, 5)},
      {"the short list empties", 1, 0, 5, {}},
      {"the empty list grows long at once", 1, 0, 0, run(3, LONG + 2)},
      {"a long list cut to a few entries", 6, 3, 2 * LONG + 5, {}},
      {"the cut long list grows again", 6, 1, 1, run(100, 2 * LONG)},
      {"a long list shrinks in its middle", 5, 100, 900, {1, 2, 3}},
      {"the long list empties", 4, 0, SHORT + 1, {}},
      {"and refills short", 4, 0, 0, {4, 8}},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(g.replace(s.list, s.from, s.to, s.middle)) << s.what;
    g.check(s.what);
  }
  // Drops and releases on both kinds of list: their cells freed.
  const i8 freed_before = g.lists.free_cells;
  EXPECT_EQ(g.lists.remove_if(4, 0, [](i8 v, i8) { return v == 8; }), 1);
  g.model[3] = {4};
  EXPECT_EQ(g.lists.remove_if(6, 1, [](i8 v, i8) { return v % 2 == 0; }), LONG + 1);
  std::erase_if(g.model[5], [first = g.model[5][0]](i8 v) { return v != first && v % 2 == 0; });
  EXPECT_TRUE(g.lists.remove_value(3, 9000));
  std::erase(g.model[2], 9000);
  g.lists.release(2);
  const i8 released = static_cast<i8>(g.model[1].size());
  g.model[1].clear();
  g.check("after drops and releases");
  EXPECT_EQ(g.lists.free_cells, freed_before + 1 + (LONG + 1) + 1 + released);
  // Released blocks are taken again.
  ASSERT_TRUE(g.replace(2, 0, 0, run(50, 3 * LONG)));
  ASSERT_TRUE(g.replace(1, 0, 0, run(1, 40)));
  g.check("refilled");
}

// Short lists sit in blocks of their own size: a large system of short lists
// takes about SHORT_SLOTS + 1 words a list, not a long block each.
TEST(CellLists, ShortListsTakeShortBlocks) {
  constexpr i8 n = 20000;
  CELL_LISTS lists;
  ASSERT_TRUE(lists.start(n, 3 * n, 3 * n));
  const std::vector<i8> length(static_cast<std::size_t>(n), 3);
  ASSERT_TRUE(lists.lay_out(length));
  EXPECT_LE(lists.words_allocated(), (SHORT + 1) * n + 4 * (LONG + 1) * (3 * n / LONG + 1));
}

// A short list that cannot have the long blocks it would grow into is left
// as it was, as is a long list that cannot grow.
TEST(CellLists, RefusedGrowthLeavesTheListUnchanged) {
  for (const i8 list : {i8{1}, i8{2}}) {
    SCOPED_TRACE(list == 1 ? "short list" : "long list");
    Lists g({run(1, 10), run(1, LONG)});
    inject_allocation_failure(1);
    const bool done = g.replace(list, 2, 3, run(5000, 40 * LONG));
    inject_allocation_failure(0);
    EXPECT_FALSE(done);
    EXPECT_GT(g.lists.failed_words, 40 * LONG);
    g.check("after the refusal");
  }
}

}  // namespace
}  // namespace miv
