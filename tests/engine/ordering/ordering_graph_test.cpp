#include "engine/ordering/ordering_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "ordering_fixture.hpp"

namespace miv {
namespace {

using testfix::Matrix;

struct Ordering {
  ERROR_HANDLER eh;
  ORDERING_STATE st;
  fmatrix<i8> order;
  fvector<i8> nb;
  i8 ncand = 0;
  explicit Ordering(const Matrix& m) {
    ORDERING_STATE_ALLOCATE(eh, st, m.NEQ, m.ND);
    BUILD_ORDER_GRAPH(eh, m.NEQ, m.ND, m.a, st.graph, st.DEGREE, st.EQN_FLAG);
    std::vector<i8> o(static_cast<std::size_t>(2 * m.NEQ));
    for (i8 k = 1; k <= m.NEQ; ++k) o[static_cast<std::size_t>(2 * (k - 1))] = o[static_cast<std::size_t>(2 * k - 1)] = k;
    order = fmatrix<i8>(o, 2, m.NEQ);
    nb = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(m.NEQ), 0));
    st.front = m.ND + 1;
    st.top_free = st.window_top = m.NEQ;
  }
  std::vector<i8> list(i8 e) const {
    std::vector<i8> out;
    st.graph.entries(e - st.NDENSE, out);
    return out;
  }
  bool permutation() const {
    std::vector<i8> seen(static_cast<std::size_t>(st.NEQ + 1), 0);
    for (i8 k = 1; k <= st.NEQ; ++k) {
      const i8 e = order(2, k);
      if (e < 1 || e > st.NEQ || seen[static_cast<std::size_t>(e)]++ || order(1, e) != k) return false;
    }
    return true;
  }
  void eliminate_at(i8 position, bool structure_flag = false) {
    W7KEAB(eh, st, nb, order, st.window_top, position, 1, ncand, NEXT_PIVOTS, structure_flag);
    --st.window_top;
    --st.top_free;
  }
};

// After each W7KEAB that returns no candidates, every remaining sparse
// equation's live entries are those of the graph eliminated densely, and its
// DEGREE is their count.
TEST(W7KEAB, GraphFollowsDenseElimination) {
  std::vector<Matrix> fixtures;
  // A crossed two-factor block: A 3 levels (3 ... 5), B 4 levels (6 ... 9), mean 2.
  {
    std::vector<std::pair<i8, i8>> e;
    for (i8 k = 3; k <= 9; ++k) e.push_back({k, 1}), e.push_back({k, 2});
    for (const auto& [x, y] : std::vector<std::pair<i8, i8>>{{3, 6}, {3, 7}, {4, 7}, {4, 8}, {5, 8}, {5, 9}, {3, 9}})
      e.push_back({y, x});
    fixtures.emplace_back(9, 2, e);
  }
  // An arrowhead: 2 ... 9 coupled only to 10.
  {
    std::vector<std::pair<i8, i8>> e;
    for (i8 k = 2; k <= 10; ++k) e.push_back({k, 1});
    for (i8 k = 2; k <= 9; ++k) e.push_back({10, k});
    fixtures.emplace_back(10, 1, e);
  }
  // A block of an XFA product term: 3 sites x 2 levels, then 2 factors x 2 levels.
  {
    std::vector<std::pair<i8, i8>> e;
    for (i8 k = 2; k <= 11; ++k) e.push_back({k, 1});
    for (i8 s = 0; s < 3; ++s)
      for (i8 l = 0; l < 2; ++l)
        for (i8 f = 0; f < 2; ++f) e.push_back({8 + f * 2 + l, 2 + s * 2 + l});
    e.push_back({4, 2});
    fixtures.emplace_back(11, 1, e);
  }
  // Random sparse matrices.
  std::mt19937_64 rng(7);
  for (int r = 0; r < 4; ++r) {
    std::vector<std::pair<i8, i8>> e;
    std::uniform_int_distribution<i8> u(3, 30);
    for (i8 k = 3; k <= 30; ++k) e.push_back({k, 1}), e.push_back({k, 2});
    for (int k = 0; k < 45; ++k) {
      const i8 x = u(rng), y = u(rng);
      if (x != y) e.push_back({x, y});
    }
    fixtures.emplace_back(30, 2, e);
  }
  int compared = 0;
  for (std::size_t f = 0; f < fixtures.size(); ++f) {
    SCOPED_TRACE("fixture " + std::to_string(f));
    Matrix& m = fixtures[f];
    Ordering o(m);
    ASSERT_FALSE(o.eh.terminate);
    std::vector<bool> gone(static_cast<std::size_t>(m.NEQ + 1), false);
    auto adj = m.adj;
    for (int step = 0;; ++step) {
      // Compare the live lists and degrees.
      for (i8 e = m.ND + 1; e <= m.NEQ; ++e) {
        if (gone[static_cast<std::size_t>(e)]) continue;
        std::set<i8> live;
        for (const i8 x : o.list(e))
          if (!gone[static_cast<std::size_t>(x)]) live.insert(x);
        std::set<i8> want;
        for (const i8 x : adj[static_cast<std::size_t>(e)])
          if (!gone[static_cast<std::size_t>(x)]) want.insert(x);
        ASSERT_EQ(live, want) << "step " << step << " equation " << e;
        EXPECT_EQ(o.st.DEGREE(e), static_cast<i8>(live.size())) << "step " << step << " equation " << e;
      }
      ++compared;
      // Next pivot: smallest degree among the remaining sparse equations.
      i8 p = 0;
      for (i8 e = m.ND + 1; e <= m.NEQ; ++e)
        if (!gone[static_cast<std::size_t>(e)] && (p == 0 || o.st.DEGREE(e) < o.st.DEGREE(p))) p = e;
      if (p == 0) break;
      o.eliminate_at(o.order(1, p));
      ASSERT_FALSE(o.eh.terminate);
      ASSERT_TRUE(o.permutation());
      EXPECT_EQ(o.order(1, p), o.st.window_top + 1);
      // The dense reference: the pivot's remaining neighbours become a clique
      // in every sparse neighbour's row, unless only one of them is sparse.
      std::vector<i8> nbrs;
      for (const i8 x : adj[static_cast<std::size_t>(p)])
        if (x != p && !gone[static_cast<std::size_t>(x)]) nbrs.push_back(x);
      gone[static_cast<std::size_t>(p)] = true;
      const auto sparse = std::count_if(nbrs.begin(), nbrs.end(), [&](i8 x) { return x > m.ND; });
      if (sparse >= 2)
        for (const i8 v : nbrs)
          if (v > m.ND) adj[static_cast<std::size_t>(v)].insert(nbrs.begin(), nbrs.end());
      if (o.ncand > 0) break;  // mass elimination would follow
    }
  }
  EXPECT_GT(compared, 40);
}

TEST(ORDER_GRAPH, EdgeCases) {
  {
    SCOPED_TRACE("an empty row: degree 1, no mirrors; exact zero diagonal flag 3, 1e-300 not");
    Matrix m(6, 1, {{2, 1}, {3, 1}, {4, 2}, {5, 4}, {6, 3}, {6, 5}}, {5}, {{2, 0.0}, {3, 1e-300}});
    Ordering o(m);
    EXPECT_EQ(o.st.DEGREE(5), 1);
    EXPECT_EQ(o.list(4), (std::vector<i8>{2, 4}));  // no mirror of row 5
    EXPECT_EQ(o.list(2), (std::vector<i8>{1, 2, 4}));
    EXPECT_EQ(o.st.DEGREE(1), 2);  // the dense column of rows 2 and 3
    EXPECT_EQ(o.list(6), (std::vector<i8>{3, 5, 6}));
    EXPECT_EQ(o.st.EQN_FLAG(2), 3);
    EXPECT_EQ(o.st.EQN_FLAG(3), 0);
  }
  {
    SCOPED_TRACE("product-term lines: degree below 4 nothing, t = 1 a flag and no chain");
    // Term after equation 1: A = 2 leading levels, B = 3 trailing levels, XFA last.
    std::vector<std::pair<i8, i8>> e;
    for (i8 k = 2; k <= 7; ++k) e.push_back({k, 1});
    e.push_back({6, 2});  // the heads of line 2 (6 or 7) reach degree 4, those of line 1 (3 or 4) stay at 2
    e.push_back({7, 2});
    e.push_back({7, 6});
    Matrix m(7, 1, e);
    for (const i8 t : {2, 1}) {
      SCOPED_TRACE(t);
      Ordering o(m);
      o.st.PRODUCT_TERMS = fmatrix<i8>(std::vector<i8>{1, 2, 3, t}, 4, 1);
      o.st.n_product_terms = 1;
      CHAIN_PRODUCT_TERMS(o.st);
      const i8 head1 = 1 + 3 - t + 1, head2 = 1 + 3 + 3 - t + 1;  // equation(a, B - t + 1)
      EXPECT_EQ(o.st.EQN_FLAG(head1), 0);
      EXPECT_EQ(o.st.SUPER_SIZE(head1), 0);
      EXPECT_EQ(o.st.EQN_FLAG(head2), 1);
      if (t == 2) {
        EXPECT_EQ(o.st.SUPER_SIZE(head2), 1);
        EXPECT_EQ(o.st.SUPER_SIZE(head2 + 1), -head2);
        EXPECT_EQ(o.st.SUPER_NEXT(head2), head2 + 1);
        EXPECT_EQ(o.st.SUPER_NEXT(head2 + 1), head2);
        EXPECT_EQ(o.st.pending, 1);
      } else {
        EXPECT_EQ(o.st.SUPER_SIZE(head2), 0);
        EXPECT_EQ(o.st.pending, 0);
      }
    }
  }
}

TEST(FIND_SUPERVARIABLES, MergesIdenticalListsOfEqualDegree) {
  // A clique 2, 3, 4 (with the response): identical lists.
  const Matrix m(5, 1, {{2, 1}, {3, 1}, {4, 1}, {5, 1}, {3, 2}, {4, 2}, {4, 3}, {5, 4}});
  {
    Ordering o(m);
    // Equation 5 is coupled to 4 only; 2, 3 and 4 see {1, 2, 3, 4} (4 also 5).
    FIND_SUPERVARIABLES(o.eh, o.st, o.order);
    ASSERT_FALSE(o.eh.terminate);
    EXPECT_EQ(o.st.SUPER_SIZE(3), 1);
    EXPECT_EQ(o.st.SUPER_SIZE(2), -3);
    EXPECT_EQ(o.st.SUPER_NEXT(3), 2);
    EXPECT_EQ(o.st.SUPER_NEXT(2), 3);
    EXPECT_EQ(o.st.pending, 1);
    EXPECT_TRUE(o.st.pending_flag);
    EXPECT_TRUE(o.permutation());
    EXPECT_EQ(o.order(2, 5), 2);  // the member at the top free position
    EXPECT_EQ(o.st.window_top, 4);
    EXPECT_EQ(o.list(4), (std::vector<i8>{1, 3, 4, 5}));  // the member unlinked
  }
  {
    // Second rule: 4 and 5 share the neighbours 2 and 3 but are not coupled;
    // 6 ... 10 only make room at the top.
    std::vector<std::pair<i8, i8>> e;
    for (i8 k = 2; k <= 10; ++k) e.push_back({k, 1});
    for (const i8 k : {4, 5}) e.push_back({k, 2}), e.push_back({k, 3});
    Ordering o(Matrix(10, 1, e));
    FIND_SUPERVARIABLES(o.eh, o.st, o.order);
    ASSERT_FALSE(o.eh.terminate);
    EXPECT_EQ(o.st.SUPER_SIZE(5), 1);
    EXPECT_EQ(o.st.SUPER_SIZE(4), -5);
    EXPECT_EQ(o.st.SUPER_NEXT(4), -5);  // found by the second rule: link negated, cells kept
    EXPECT_EQ(o.list(4), (std::vector<i8>{1, 2, 3, 4}));
    EXPECT_EQ(o.list(2), (std::vector<i8>{1, 2, 5}));
    EXPECT_TRUE(o.permutation());
  }
  {
    Ordering o(m);
    o.st.DEGREE(2) = 5;  // identical lists, different weights
    FIND_SUPERVARIABLES(o.eh, o.st, o.order);
    EXPECT_EQ(o.st.SUPER_SIZE(2), 0);
    EXPECT_EQ(o.st.SUPER_SIZE(3), 0);
  }
  {
    Ordering o(m);
    o.st.pending = 4;
    FIND_SUPERVARIABLES(o.eh, o.st, o.order);
    ASSERT_TRUE(o.eh.terminate);
    EXPECT_EQ(o.eh.message(1).message, "EQN sorting error 81377");
    EXPECT_EQ(o.eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(o.order(2, 5), 5);  // nothing moved
  }
}

TEST(ORDERING_MOVES, KeepAPermutation) {
  const Matrix m(8, 1, {{2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 7}});
  Ordering o(m);
  // A supervariable 6 with members 7 and 8 standing above the window top.
  o.st.SUPER_SIZE(6) = 2;
  o.st.SUPER_SIZE(7) = o.st.SUPER_SIZE(8) = -6;
  o.st.SUPER_NEXT(6) = 8;
  o.st.SUPER_NEXT(8) = 7;
  o.st.SUPER_NEXT(7) = 6;
  o.st.window_top = 6;
  o.st.pending = 2;
  i8 e = 0;
  PLACE_AT_FRONT(o.st, 6, e, o.order);
  EXPECT_EQ(e, 6);
  EXPECT_TRUE(o.permutation());
  EXPECT_EQ(o.order(2, 2), 6);
  EXPECT_EQ(o.order(2, 3), 8);
  EXPECT_EQ(o.order(2, 4), 7);
  EXPECT_EQ(o.st.front, 5);
  EXPECT_EQ(o.st.pending, 0);
  EXPECT_EQ(o.st.EQN_FLAG(7), -1);
  const i8 top = o.st.top_free;
  PLACE_AT_TOP(o.st, o.order(2, 5), o.order);
  EXPECT_TRUE(o.permutation());
  EXPECT_EQ(o.st.top_free, top - 1);
  EXPECT_EQ(o.st.PLACED(o.order(2, top)), -1);
  SWAP_POSITIONS(5, 6, o.order);
  EXPECT_TRUE(o.permutation());
  // A near-dense equation leaves the lists of the window.
  const Matrix star(6, 1, {{2, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 2}});
  Ordering s(star);
  const i8 d3 = s.st.DEGREE(3);
  REMOVE_DENSE_EQUATION(s.st, 2, s.order);
  EXPECT_EQ(s.st.front, 3);
  EXPECT_EQ(s.list(3), (std::vector<i8>{3}));
  EXPECT_EQ(s.st.DEGREE(3), d3 - 1);
  EXPECT_TRUE(s.permutation());
}

TEST(W7KEAB, StepCases) {
  {
    SCOPED_TRACE("a pivot of degree <= 1 is only moved");
    const Matrix m(4, 0, {{2, 1}, {3, 2}});
    Ordering o(m);
    o.st.DEGREE(4) = 1;
    const auto before = o.list(3);
    o.eliminate_at(4);
    EXPECT_EQ(o.order(1, 4), 4);
    EXPECT_EQ(o.st.DEGREE(4), 1);
    EXPECT_EQ(o.list(3), before);
  }
  {
    SCOPED_TRACE("a pivot whose neighbours are all ordered already collects none");
    const Matrix m(4, 1, {{4, 3}});
    Ordering o(m);
    o.eliminate_at(o.order(1, 3));
    o.eliminate_at(o.order(1, 4));
    ASSERT_FALSE(o.eh.terminate);
    EXPECT_EQ(o.ncand, 0);
    EXPECT_TRUE(o.permutation());
    EXPECT_EQ(o.order(2, 3), 4);
  }
  {
    SCOPED_TRACE("one sparse neighbour: no merge, no candidate");
    const Matrix m(4, 1, {{2, 1}, {3, 1}, {4, 1}, {4, 3}});
    Ordering o(m);
    o.eliminate_at(4);
    EXPECT_EQ(o.ncand, 0);
    EXPECT_EQ(o.list(3), (std::vector<i8>{1, 3, 4}));
    EXPECT_EQ(o.st.DEGREE(3), 2);
  }
  {
    SCOPED_TRACE("four neighbours of one degree above 500: lists untouched");
    std::vector<std::pair<i8, i8>> e;
    for (i8 k = 2; k <= 5; ++k) e.push_back({6, k});
    const Matrix m(6, 1, e);
    Ordering o(m);
    for (i8 k = 2; k <= 5; ++k) o.st.DEGREE(k) = 601;
    o.st.EQN_FLAG(5) = 1;
    o.eliminate_at(6);
    EXPECT_EQ(o.ncand, 0);
    for (i8 k = 2; k <= 5; ++k) EXPECT_EQ(o.list(k), (std::vector<i8>{k, 6}));
    EXPECT_EQ(o.st.EQN_FLAG(5), 0);
  }
  {
    SCOPED_TRACE("the candidate threshold");
    // Pivot 5 in a clique with 2, 3, 4 (no fill); remaining degree 150.
    const Matrix m(5, 1, {{3, 2}, {4, 2}, {4, 3}, {5, 2}, {5, 3}, {5, 4}});
    struct Case {
      bool flag;
      i8 d3, d4;  // final degrees of 3 and 4
      std::vector<i8> want;
    };
    for (const Case& c : std::vector<Case>{{false, 151, 151, {4, 3}}, {true, 151, 151, {}}, {true, 151, 150, {4}},
                                           {false, 149, 151, {3}}}) {
      Ordering o(m);
      o.st.DEGREE(5) = 151;
      o.st.DEGREE(2) = 140;
      o.st.DEGREE(3) = c.d3 + 1;
      o.st.DEGREE(4) = c.d4 + 1;
      o.eliminate_at(5, c.flag);
      std::vector<i8> got(NEXT_PIVOTS.begin(), NEXT_PIVOTS.begin() + o.ncand);
      EXPECT_EQ(got, c.want) << c.flag << " " << c.d3 << " " << c.d4;  // 2, the first, never
    }
  }
  {
    SCOPED_TRACE("a failed growth inside W7KELL stops the step");
    // A star of 300 leaves: its elimination joins every leaf to every other.
    std::vector<std::pair<i8, i8>> e;
    for (i8 k = 2; k <= 301; ++k) e.push_back({302, k});
    const Matrix m(302, 1, e);
    Ordering o(m);
    inject_allocation_failure(1);
    o.eliminate_at(302);
    inject_allocation_failure(0);
    ASSERT_TRUE(o.eh.terminate);
    EXPECT_EQ(o.eh.message(o.eh.n_messages).message, "reallocation error thrown in W7KELL");
  }
}

TEST(ORDER_DESIGNATED_BLOCK, Patterns) {
  // Block 2 ... 7 after equation 1: E = 3 first-factor levels, F = 2.
  std::vector<std::pair<i8, i8>> e;
  for (i8 k = 2; k <= 7; ++k) e.push_back({k, 1});
  e.push_back({4, 2});
  e.push_back({6, 4});
  e.push_back({7, 3});
  const Matrix m(7, 1, e);
  DESIGNATED_BLOCK_ORDER out;
  {
    SCOPED_TRACE("E F < 1 does nothing");
    Ordering o(m);
    i8 b = 7;
    ORDER_DESIGNATED_BLOCK(o.eh, o.st, o.nb, o.order, b, 4, o.ncand, NEXT_PIVOTS, 1, 0, 2, false, out);
    EXPECT_EQ(b, 7);
  }
  {
    SCOPED_TRACE("digit 4 never picks an equation fixed at the front");
    Ordering o(m);
    i8 b = 7;
    o.st.front = 3;  // equation 2 fixed at the front
    ORDER_DESIGNATED_BLOCK(o.eh, o.st, o.nb, o.order, b, 4, o.ncand, NEXT_PIVOTS, 1, 3, 2, false, out);
    ASSERT_FALSE(o.eh.terminate);
    EXPECT_EQ(o.order(1, 2), 2);
    EXPECT_EQ(b, 2);
    EXPECT_TRUE(o.permutation());
    EXPECT_TRUE(out.f_below_e);
    EXPECT_EQ(out.m, 2);
  }
  {
    SCOPED_TRACE("digits 1 and 2: equal sums in one scan, in the order met from b down");
    // Lines (F < E): level 1 = {2, 3}, 2 = {4, 5}, 3 = {6, 7}.
    Ordering o(m);
    for (i8 k = 2; k <= 7; ++k) o.st.DEGREE(k) = 10;
    o.st.DEGREE(2) = 5;  // level 1 sums 15, levels 2 and 3 sum 20
    i8 b = 7;
    ORDER_DESIGNATED_BLOCK(o.eh, o.st, o.nb, o.order, b, 1, o.ncand, NEXT_PIVOTS, 1, 3, 2, false, out);
    ASSERT_FALSE(o.eh.terminate);
    // Level 1 first (3 then 2, whose places 7 and 6 take); then the scan of
    // sum 20 meets level 2 (5 at position 5) before level 3 (7 at 3).
    const std::vector<i8> want = {3, 2, 5, 4, 7, 6};
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(o.order(2, 7 - static_cast<i8>(k)), want[k]) << k;
  }
  {
    SCOPED_TRACE("digit 3 levels in reverse; digit 5 designated mode only");
    Ordering o(m);
    i8 b = 7;
    ORDER_DESIGNATED_BLOCK(o.eh, o.st, o.nb, o.order, b, 3, o.ncand, NEXT_PIVOTS, 1, 3, 2, false, out);
    const std::vector<i8> want = {7, 6, 5, 4, 3, 2};
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(o.order(2, 7 - static_cast<i8>(k)), want[k]);
    Ordering o5(m);
    b = 7;
    ORDER_DESIGNATED_BLOCK(o5.eh, o5.st, o5.nb, o5.order, b, 5, o5.ncand, NEXT_PIVOTS, 1, 3, 2, false, out);
    EXPECT_TRUE(out.designated_mode);
    EXPECT_EQ(b, 7);
  }
}

}  // namespace
}  // namespace miv
