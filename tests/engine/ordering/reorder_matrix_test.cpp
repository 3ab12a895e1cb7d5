/*
 * Checks when L_REORDER_MATRIX computes a new equation order, when it leaves the present one, and
 * which method and designated block it hands on. A Pass owns one small matrix and the other
 * inputs; run() may rewrite its order list, order() reads that list back, and direct() asks
 * W7KEORB for the order that the same inputs give. The expected orders thus come from W7KEORB
 * itself, so the tests judge the decision and the arguments, not the quality of an order. Since
 * direct() reads the Pass as it stands, a test changes its inputs first and compares afterwards.
 */
#include "engine/ordering/reorder_matrix.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "engine/ordering/equation_ordering.hpp"
#include "ordering_fixture.hpp"

namespace miv {
namespace {

using testfix::Matrix;

// A 1 + 4 x 3 two-factor block (and three lone equations) whose equations all couple within their first
// factor's level and with the neighbouring level, so that the orders differ
// by method and by designated block.
Matrix block_matrix(i8 E = 4, i8 F = 3) {
  std::vector<std::pair<i8, i8>> edges;
  for (i8 a = 0; a < E; ++a)
    for (i8 b = 0; b < F; ++b) {
      // With F = 3, a = 1 and b = 2 give equation 2 + 3 + 2 = 7, which is joined to 5 and 6 of its
      // own level and to 4 of the level before.
      const i8 e = 2 + a * F + b;
      for (i8 b2 = 0; b2 < b; ++b2) edges.emplace_back(e, 2 + a * F + b2);
      if (a > 0) edges.emplace_back(e, 2 + (a - 1) * F + b);
    }
  edges.emplace_back(1 + E * F, 2);
  edges.emplace_back(9, 3);
  // Three equations of one cell each: their initial placement tells the
  // methods apart.
  return Matrix(4 + E * F, 1, edges);
}

struct Pass {
  Matrix m = block_matrix();
  ERROR_HANDLER eh;
  fmatrix<i8> list;
  fmatrix<i8> struc;
  // The code 20005 takes two structures from column 5 on; their orders 4 and 3, set in the
  // constructor, multiply to the 12 levels of the first term.
  fvector<i8> tyfact{std::vector<i8>{20005, 1}};
  fvector<i8> rlevel{std::vector<i8>{12, 0}};
  NUMBERED_WORDS<i8, 80> aiopt{};
  AINV_MTXS registry;
  Pass() : struc(std::vector<i8>(8 * 7, 0), 8, 7) {
    std::vector<i8> v(static_cast<std::size_t>(2 * m.NEQ));
    // Storage runs down the columns, so the zero-based element 2k - 1 is row 2 of column k; row 1
    // stays 0.
    for (i8 k = 1; k <= m.NEQ; ++k) v[static_cast<std::size_t>(2 * k - 1)] = k;  // the trivial order
    list = fmatrix<i8>(v, 2, m.NEQ);
    struc(1, 5) = 4;
    struc(1, 6) = 3;
  }
  ORDER_MEMO* memo = nullptr;
  void run(i8 isort, i8 iteration, bool dropped, i8 lagrangian = 0, i8 neqd = 1) {
    L_REORDER_MATRIX(eh, {.rows = m.a,
                          .NEQ = m.NEQ,
                          .iteration = iteration,
                          .NEQD = neqd,
                          .ISORT = isort,
                          .lagrangian_count = lagrangian,
                          .dropped = dropped,
                          .STRUC = struc,
                          .EQN_LIST = list,
                          .NFACT = 2,
                          .TYFACT = tyfact,
                          .RLEVEL = rlevel,
                          .AIOPT = aiopt,
                          .LEADING_EQNS = {},
                          .registry = registry,
                          .memo = memo});
  }
  std::vector<i8> order() const {
    std::vector<i8> o;
    for (i8 k = 1; k <= m.NEQ; ++k) o.push_back(list(2, k));
    return o;
  }
  // The order of W7KEORB called directly.
  std::vector<i8> direct(i8 isort, std::array<i8, 3> block = {0, 0, 0}) const {
    // Works on a zeroed list and an error handler of its own, so that asking for the expected
    // order leaves the list and the messages under test alone.
    ERROR_HANDLER e;
    fmatrix<i8> o(std::vector<i8>(static_cast<std::size_t>(2 * m.NEQ), 0), 2, m.NEQ);
    W7KEORB(e, {.rows = m.a,
                .EQN_ORDER = o,
                .NDENSE = 1,
                .NEQ = m.NEQ,
                .RLEVEL = rlevel,
                .NFACT = 2,
                .TYFACT = tyfact,
                .STRUC = struc,
                .LEADING_EQNS = {},
                .ISORT = isort,
                .DESIGNATED_BLOCK = block,
                .registry = registry});
    EXPECT_FALSE(e.terminate);
    std::vector<i8> r;
    for (i8 k = 1; k <= m.NEQ; ++k) r.push_back(o(2, k));
    return r;
  }
};

std::vector<i8> trivial(i8 n) {
  std::vector<i8> v;
  for (i8 k = 1; k <= n; ++k) v.push_back(k);
  return v;
}

TEST(ReorderMatrix, WhenAnOrderIsDue) {
  struct Case {
    const char* name;
    i8 isort, iteration, aiopt27, lagrangian;
    bool dropped;
    bool ordered;
  };
  // Read together, the cases say that a drop makes an order due whatever the method, the pass or
  // AIOPT(27). Without a drop it takes pass 1 or 2, a method that is not negative and AIOPT(27) =
  // 0. A Lagrangian count above 0 rules out both.
  const Case cases[] = {
      {"first pass", 3, 1, 0, 0, false, true},
      {"second pass", 3, 2, 0, 0, false, true},
      {"third pass keeps the order", 3, 3, 0, 0, false, false},
      {"third pass after a drop", 3, 3, 0, 0, true, true},
      {"an order exists", 3, 1, 16, 0, false, false},
      {"an order exists, a drop", 3, 2, 16, 0, true, true},
      {"negative method keeps the order", -1, 1, 0, 0, false, false},
      {"negative method after a drop", -1, 5, 16, 0, true, true},
      {"Lagrangian restart", 3, 1, 0, 2, false, false},
      {"Lagrangian restart after a drop", 3, 1, 0, 1, true, false},
  };
  for (const Case& c : cases) {
    // Each case needs a new Pass, because a run may rewrite the list and a kept order is
    // recognised by its still being the trivial one.
    Pass p;
    p.aiopt(27) = c.aiopt27;
    p.run(c.isort, c.iteration, c.dropped, c.lagrangian);
    ASSERT_FALSE(p.eh.terminate) << c.name;
    EXPECT_EQ(p.order(), c.ordered ? p.direct(c.isort) : trivial(16)) << c.name;
  }
  // The two methods give different orders, so the table tells them apart.
  Pass p;
  EXPECT_NE(p.direct(-1), p.direct(3));
  EXPECT_NE(p.direct(3), trivial(16));
}

TEST(ReorderMatrix, MethodsAboveSixAreRefusedOnlyWhenAnOrderIsDue) {
  Pass p;
  p.run(7, 1, false);
  ASSERT_TRUE(p.eh.terminate);
  ASSERT_EQ(p.eh.n_messages, 2);
  EXPECT_EQ(p.eh.message(1).message, "unexpected value for ISORT in W7KITR");
  EXPECT_EQ(p.eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(p.eh.message(1).iv, 7);
  EXPECT_EQ(p.eh.message(2).message, "METIS no longer available in W7KITR");
  EXPECT_EQ(p.eh.message(2).etype, ETYPE_CONTINUATION);
  EXPECT_EQ(p.order(), trivial(16));

  Pass few;  // NEQ <= NEQD + 2
  // With NEQD = 14 the 16 equations just meet the bound 16 <= 14 + 2, so no order is due and
  // method 7 raises no message.
  few.run(7, 1, false, 0, 14);
  EXPECT_FALSE(few.eh.terminate);
  EXPECT_EQ(few.eh.n_messages, 0);
}

TEST(ReorderMatrix, DesignatedBlockOfAProductTermKeepsTheTermNumber) {
  Pass p;
  p.aiopt(28) = 1;
  // The 99 must have no effect: the expected block {1, 4, 3} takes its 4 and 3 from STRUC(1, 5)
  // and STRUC(1, 6).
  p.aiopt(29) = 99;
  p.aiopt(30) = 1;  // term 1, coded 20005: structures 5 and 6
  p.run(4, 1, false);
  ASSERT_FALSE(p.eh.terminate);
  const std::vector<i8> expected = p.direct(4, {1, 4, 3});
  EXPECT_EQ(p.order(), expected);
  EXPECT_NE(expected, p.direct(4));
  EXPECT_EQ(p.aiopt(29), 99);
  EXPECT_EQ(p.aiopt(30), 1);
  // The next pass that orders sees the same block.
  p.list = fmatrix<i8>(std::vector<i8>(32, 0), 2, 16);
  // If the first run had left the size 3 in AIOPT(30) in place of the term number, this run would
  // look for term 3.
  p.run(4, 2, false);
  EXPECT_EQ(p.order(), expected);
}

TEST(ReorderMatrix, DesignatedBlockOfAnotherTermDividesItsEquations) {
  Pass p;
  // A code below 10000 names no product of structures, so the 4 now has to come from AIOPT(29).
  p.tyfact(1) = 7;
  p.aiopt(28) = 1;
  p.aiopt(29) = 4;
  p.aiopt(30) = 1;  // 12 equations: F = 12 / 4
  p.run(4, 1, false);
  EXPECT_EQ(p.order(), p.direct(4, {1, 4, 3}));
  EXPECT_EQ(p.aiopt(30), 1);
}

TEST(ReorderMatrix, AnOrderDueOnTheSameInputIsTakenFromTheMemo) {
  Pass p;
  ORDER_MEMO memo;
  p.memo = &memo;
  p.run(3, 1, false);
  ASSERT_FALSE(p.eh.terminate);
  EXPECT_EQ(p.order(), p.direct(3));
  ASSERT_TRUE(memo.valid);
  EXPECT_EQ(memo.order, p.direct(3));
  // A marked memo shows that the second pass takes its order from it.
  std::vector<i8> marked = trivial(16);
  // Swapping 4 and 10 keeps a valid permutation, but one that can be recognised as coming from the
  // memo.
  std::swap(marked[3], marked[9]);
  memo.order = marked;
  p.run(3, 2, false);
  EXPECT_EQ(p.order(), marked);
  // What the ordering reads differs: the order is computed afresh.
  struct Change {
    const char* name;
    std::function<void(Pass&)> apply;
    i8 isort;
  };
  const Change changes[] = {
      {"the method", [](Pass&) {}, 4},
      {"a diagonal that holds 0", [](Pass& q) {
         // Follows the links in row 2 of IX until one is not positive; the cell reached is the
         // last of its row, and its value is set to 0.
         i8 k = 5;  // row 5: equation 6
         while (q.m.a.IX(2, k) > 0) k = q.m.a.IX(2, k);
         q.m.a.X(k) = 0.0;
       }, 3},
      {"a right-hand side that holds 0", [](Pass& q) { q.m.a.X(7) = 0.0; }, 3},
      {"a term's equations", [](Pass& q) { q.rlevel(2) = 1; }, 3},
  };
  for (const Change& c : changes) {
    Pass q;
    ORDER_MEMO m;
    q.memo = &m;
    q.run(3, 1, false);
    // Planted after the memo is filled and before the input changes, so that a memo wrongly taken
    // as matching would hand back this order.
    m.order = marked;
    c.apply(q);
    q.run(c.isort, 2, false);
    EXPECT_EQ(q.order(), q.direct(c.isort)) << c.name;
    EXPECT_NE(q.order(), marked) << c.name;
  }
}

TEST(ReorderMatrix, AllocationFailureOfTheWorkArray) {
  Pass p;
  inject_allocation_failure(1);
  p.run(3, 1, false);
  // Switched off before the checks, so that no later allocation in the test meets the injected
  // failure.
  inject_allocation_failure(0);
  ASSERT_TRUE(p.eh.terminate);
  EXPECT_EQ(p.eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(p.eh.message(1).iv, 32);
  EXPECT_EQ(p.eh.message(1).location, 10);
  EXPECT_EQ(p.order(), trivial(16));
}

}  // namespace
}  // namespace miv
