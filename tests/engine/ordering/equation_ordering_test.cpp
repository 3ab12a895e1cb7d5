#include "engine/ordering/equation_ordering.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "ordering_fixture.hpp"

namespace miv {
namespace {

using testfix::Matrix;

struct Result {
  ERROR_HANDLER eh;
  fmatrix<i8> order;
  i8 pos(i8 e) const { return order(1, e); }
};

void order_matrix(Result& r, const Matrix& m, i8 isort, std::vector<i8> leading = {},
                  std::array<i8, 3> designated = {0, 0, 0}) {
  r.order = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(2 * m.NEQ), 0), 2, m.NEQ);
  const fvector<i8> rlevel(std::vector<i8>{m.NEQ - 1}), tyfact(std::vector<i8>{1});
  const fmatrix<i8> struc(std::vector<i8>(15, 0), 15, 1);
  AINV_MTXS registry;
  W7KEORB(r.eh, {.rows = m.a,
                 .EQN_ORDER = r.order,
                 .NDENSE = m.ND,
                 .NEQ = m.NEQ,
                 .RLEVEL = rlevel,
                 .NFACT = 1,
                 .TYFACT = tyfact,
                 .STRUC = struc,
                 .LEADING_EQNS = leading,
                 .ISORT = isort,
                 .DESIGNATED_BLOCK = designated,
                 .registry = registry});
}

void expect_valid(const Result& r, const Matrix& m) {
  ASSERT_FALSE(r.eh.terminate) << r.eh.message(1).message;
  std::vector<int> seen(static_cast<std::size_t>(m.NEQ + 1), 0);
  for (i8 k = 1; k <= m.NEQ; ++k) {
    const i8 e = r.order(2, k);
    ASSERT_TRUE(e >= 1 && e <= m.NEQ);
    EXPECT_EQ(seen[static_cast<std::size_t>(e)]++, 0);
    EXPECT_EQ(r.order(1, e), k);
    if (k <= m.ND) {
      EXPECT_EQ(e, k);
    }
  }
}

// Fill of eliminating the sparse equations from position NEQ down.
i8 fill(const Matrix& m, const Result& r) {
  auto adj = m.adj;
  std::vector<bool> gone(static_cast<std::size_t>(m.NEQ + 1), false);
  i8 added = 0;
  for (i8 p = m.NEQ; p > m.ND; --p) {
    const i8 e = r.order(2, p);
    std::vector<i8> nb;
    for (const i8 x : adj[static_cast<std::size_t>(e)])
      if (x != e && !gone[static_cast<std::size_t>(x)]) nb.push_back(x);
    gone[static_cast<std::size_t>(e)] = true;
    for (const i8 u : nb)
      for (const i8 v : nb)
        if (u < v && adj[static_cast<std::size_t>(u)].insert(v).second) {
          adj[static_cast<std::size_t>(v)].insert(u);
          ++added;
        }
  }
  return added;
}

// log det of a symmetric positive definite matrix by Cholesky elimination in
// the given order of rows (serial, so that no BLAS threads wait on a busy machine).
wp logdet_in_order(testref::Dense a, const fmatrix<i8>* order) {
  const i8 n = a.n;
  testref::Dense p(n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) p(i, j) = order ? a(order->operator()(2, i), order->operator()(2, j)) : a(i, j);
  wp ld = 0.0;
  for (i8 k = 1; k <= n; ++k) {
    const wp d = p(k, k);
    ld += std::log(d);
    for (i8 i = k + 1; i <= n; ++i) {
      const wp f = p(i, k) / d;
      if (f == 0.0) continue;
      for (i8 j = k + 1; j <= i; ++j) p(i, j) -= f * p(j, k);
    }
    for (i8 i = k + 1; i <= n; ++i)
      for (i8 j = i + 1; j <= n; ++j) p(i, j) = p(j, i);
  }
  return ld;
}

std::vector<std::pair<i8, i8>> with_response(i8 from, i8 to) {
  std::vector<std::pair<i8, i8>> e;
  for (i8 k = from; k <= to; ++k) e.push_back({k, 1});
  return e;
}

Matrix arrowhead(i8 leaves) {
  auto e = with_response(2, leaves + 2);
  for (i8 k = 2; k <= leaves + 1; ++k) e.push_back({leaves + 2, k});
  return Matrix(leaves + 2, 1, e);
}

Matrix block_diagonal(i8 blocks) {
  auto e = with_response(2, 1 + 3 * blocks);
  for (i8 b = 0; b < blocks; ++b) {
    const i8 x = 2 + 3 * b;
    e.push_back({x + 1, x});
    e.push_back({x + 2, x});
    e.push_back({x + 2, x + 1});
  }
  return Matrix(1 + 3 * blocks, 1, e);
}

// Response 1, mean 2 (dense); factor A of `na` levels then B of `nb` levels.
Matrix crossed(i8 na, i8 nb, int records, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<i8> a(0, na - 1), b(0, nb - 1);
  auto e = with_response(3, 2 + na + nb);
  for (i8 k = 3; k <= 2 + na + nb; ++k) e.push_back({k, 2});
  for (int r = 0; r < records; ++r) e.push_back({3 + na + b(rng), 3 + a(rng)});
  return Matrix(2 + na + nb, 2, e);
}

Matrix random_matrix(i8 n, int edges, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<i8> u(3, n);
  auto e = with_response(3, n);
  for (i8 k = 3; k <= n; ++k) e.push_back({k, 2});
  for (int k = 0; k < edges; ++k) {
    const i8 x = u(rng), y = u(rng);
    if (x != y) e.push_back({x, y});
  }
  return Matrix(n, 2, e);
}

TEST(W7KEORB, EveryDigitGivesAValidOrder) {
  const std::vector<Matrix> fixtures = {arrowhead(150), block_diagonal(60), crossed(120, 40, 400, 3),
                                        random_matrix(220, 500, 11)};
  for (std::size_t f = 0; f < fixtures.size(); ++f) {
    const Matrix& m = fixtures[f];
    // A dense positive definite matrix of the pattern.
    testref::Dense A(m.NEQ);
    for (i8 i = 1; i <= m.NEQ; ++i)
      for (const i8 j : m.adj[static_cast<std::size_t>(i)]) A(i, j) = i == j ? 0.0 : -0.1;
    for (i8 i = 1; i <= m.NEQ; ++i) A(i, i) = 1.0 + 0.1 * static_cast<wp>(m.adj[static_cast<std::size_t>(i)].size());
    const wp reference = logdet_in_order(A, nullptr);
    for (i8 digit = 0; digit <= 6; ++digit) {
      SCOPED_TRACE("fixture " + std::to_string(f) + " digit " + std::to_string(digit));
      Result r;
      order_matrix(r, m, 10 + digit);
      expect_valid(r, m);
      EXPECT_NEAR(logdet_in_order(A, &r.order), reference, 1e-10 * std::abs(reference));
    }
  }
}

TEST(W7KEORB, InitialPlacement) {
  // Rows 3 and 6 hold one cell (the diagonal), row 5 is empty.
  auto e = with_response(2, 8);
  e.erase(std::remove_if(e.begin(), e.end(), [](auto p) { return p.first == 3 || p.first == 6; }), e.end());
  e.push_back({4, 2});
  e.push_back({8, 7});
  const Matrix m(8, 1, e, {5});
  {
    Result r;
    order_matrix(r, m, 0, {7, 4});
    expect_valid(r, m);
    // One-cell and empty rows from the top as met: 3 at 8, 5 at 7, 6 at 6;
    // the lower group 2, 4, 7, 8 at 2 ... 5 with b = 5; leading 7 then 4 to
    // the front.
    EXPECT_EQ(r.pos(3), 8);
    EXPECT_EQ(r.pos(5), 7);
    EXPECT_EQ(r.pos(6), 6);
    EXPECT_EQ(r.pos(7), 2);
    EXPECT_EQ(r.pos(4), 3);
  }
  {
    SCOPED_TRACE("a leading equation at the highest position of the lower group stays");
    Result r;
    order_matrix(r, m, 0, {8});
    EXPECT_EQ(r.pos(8), 5);
  }
  {
    SCOPED_TRACE("a listed dense equation keeps its place in the dense block");
    Result r;
    order_matrix(r, m, 0, {1, 7});
    expect_valid(r, m);
    EXPECT_EQ(r.pos(1), 1);
    EXPECT_EQ(r.pos(7), 2);
  }
  {
    SCOPED_TRACE("digit >= 1: the upper group ascending");
    Result r;
    order_matrix(r, m, 1);
    expect_valid(r, m);
    EXPECT_EQ(r.pos(3), 6);
    EXPECT_EQ(r.pos(5), 7);
    EXPECT_EQ(r.pos(6), 8);
  }
}

TEST(W7KEORB, Placements) {
  {
    SCOPED_TRACE("an arrowhead and a block-diagonal matrix get no fill");
    for (const Matrix& m : {arrowhead(150), block_diagonal(60)}) {
      SCOPED_TRACE(m.NEQ);
      Result r;
      order_matrix(r, m, 3);
      expect_valid(r, m);
      EXPECT_EQ(fill(m, r), 0);
    }
  }
  {
    SCOPED_TRACE("degree <= 2 first; 90 % of the top free position to the front");
    // 2 couples with every other equation; 200 ... 219 only with the response.
    auto e = with_response(2, 219);
    for (i8 k = 3; k <= 199; ++k) e.push_back({k, 2}), e.push_back({k, k > 3 ? k - 1 : 3});
    const Matrix m(219, 1, e);
    Result r;
    order_matrix(r, m, 3);
    expect_valid(r, m);
    for (i8 k = 200; k <= 219; ++k) EXPECT_GT(r.pos(k), 219 - 20) << k;
    EXPECT_EQ(r.pos(2), 2);
  }
  {
    SCOPED_TRACE("an exact zero diagonal is eliminated late");
    auto e = with_response(3, 200);
    for (i8 k = 3; k <= 200; ++k) e.push_back({k, 2});
    for (i8 k = 4; k <= 200; ++k) e.push_back({k, k - 1});
    const Matrix m(200, 2, e, {}, {{100, 0.0}});
    Result r;
    order_matrix(r, m, 3);
    expect_valid(r, m);
    EXPECT_LT(r.pos(100), 2 + 20);
  }
  {
    SCOPED_TRACE("crossed factors: the larger is absorbed first");
    const Matrix m = crossed(150, 20, 900, 5);
    Result r;
    order_matrix(r, m, 3);
    expect_valid(r, m);
    wp mean_a = 0.0, mean_b = 0.0;
    for (i8 k = 3; k <= 152; ++k) mean_a += static_cast<wp>(r.pos(k)) / 150.0;
    for (i8 k = 153; k <= 172; ++k) mean_b += static_cast<wp>(r.pos(k)) / 20.0;
    EXPECT_GT(mean_a, mean_b);
    Result natural;
    order_matrix(natural, m, 0);
    EXPECT_LE(fill(m, r), fill(m, natural));
  }
  {
    SCOPED_TRACE("supervariable members stand directly above their head");
    // Twins (2k + 1, 2k + 2) coupled with each other and the dense equations:
    // identical lists of equal degree.
    auto e = with_response(3, 142);
    for (i8 k = 3; k <= 142; ++k) e.push_back({k, 2});
    for (i8 k = 0; k < 70; ++k) e.push_back({4 + 2 * k, 3 + 2 * k});
    const Matrix m(142, 2, e);
    Result r;
    order_matrix(r, m, 3);
    expect_valid(r, m);
    int adjacent = 0;
    for (i8 k = 0; k < 70; ++k) {
      const bool ok = std::abs(r.pos(3 + 2 * k) - r.pos(4 + 2 * k)) == 1;
      adjacent += ok;
      if (!ok) ADD_FAILURE() << 3 + 2 * k << " at " << r.pos(3 + 2 * k) << ", " << 4 + 2 * k << " at " << r.pos(4 + 2 * k);
    }
    EXPECT_EQ(adjacent, 70);
  }
}


// A graph traced by hand.  Equations 2 ... 16, 19 and 20 couple with the
// response; 2 ... 16 hang on the hub 20 and pair up (3 with 2, 5 with 4, ...,
// 15 with 14); 19 couples with 16; 17 holds its diagonal alone and 18 is
// empty, so those two take the top positions.  Degrees: 20 has 17, 19 has 3,
// the others 4.
//  - digit 0: the initial placement alone.
//  - digit 1: a pass starts (front 2 + 10 < window top 18); 20 reaches 90 % of
//    the top free position and goes to the front; the window is then too
//    small to sort and the order stands.
//  - digit 3: 2, 4, ..., 14 become members of 3, 5, ..., 15 (identical lists
//    of degree 4) and are swapped, from the window top down, to positions 18
//    ... 12 (window top 11), too small a window for a pass; the finish places
//    the one head left at the window top, 11, above its member 10.
TEST(W7KEORB, OrderOfAGraphTracedByHand) {
  std::vector<std::pair<i8, i8>> e;
  for (i8 k = 2; k <= 16; ++k) e.push_back({k, 1}), e.push_back({20, k});
  for (i8 k = 2; k <= 14; k += 2) e.push_back({k + 1, k});
  e.push_back({19, 1});
  e.push_back({20, 1});
  e.push_back({19, 16});
  const Matrix m(20, 1, e, {18});
  const std::vector<std::pair<i8, std::vector<i8>>> cases = {
      {0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19, 20, 18, 17}},
      {1, {1, 20, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19, 2, 17, 18}},
      {3, {1, 19, 3, 13, 5, 20, 7, 15, 9, 16, 12, 2, 4, 6, 8, 14, 11, 10, 17, 18}}};
  for (const auto& [isort, expected] : cases) {
    SCOPED_TRACE("ISORT " + std::to_string(isort));
    Result r;
    order_matrix(r, m, isort);
    expect_valid(r, m);
    std::vector<i8> got;
    for (i8 k = 1; k <= m.NEQ; ++k) got.push_back(r.order(2, k));
    EXPECT_EQ(got, expected);
  }
}

// The same rows with their cells numbered otherwise (every cell but the
// heads moved to a random place) give the same order.
TEST(W7KEORB, OrderDoesNotDependOnTheCellNumbering) {
  const std::vector<Matrix> fixtures = {crossed(150, 40, 900, 5), random_matrix(400, 1400, 17),
                                        random_matrix(300, 600, 23)};
  std::mt19937_64 rng(99);
  for (std::size_t f = 0; f < fixtures.size(); ++f) {
    Matrix shuffled = fixtures[f];
    SPARSE_MTX_LLIST& a = shuffled.a;
    const i8 heads = shuffled.NEQ - shuffled.ND;
    std::vector<i8> place(static_cast<std::size_t>(a.LX + 1));
    for (i8 c = 0; c <= a.LX; ++c) place[static_cast<std::size_t>(c)] = c;
    std::shuffle(place.begin() + heads + 1, place.end(), rng);
    const SPARSE_MTX_LLIST old = a;
    for (i8 c = 1; c <= a.LX; ++c) {
      const i8 to = place[static_cast<std::size_t>(c)], l = old.IX(2, c);
      a.IX(1, to) = old.IX(1, c);
      a.IX(2, to) = l > 0 ? place[static_cast<std::size_t>(l)] : l;
      a.X(to) = old.X(c);
    }
    for (const i8 isort : {1, 2, 3, 4, 6}) {
      SCOPED_TRACE("fixture " + std::to_string(f) + " ISORT " + std::to_string(isort));
      Result plain, moved;
      order_matrix(plain, fixtures[f], isort);
      order_matrix(moved, shuffled, isort);
      expect_valid(moved, shuffled);
      EXPECT_EQ(moved.order.vec(), plain.order.vec());
    }
  }
}

}  // namespace
}  // namespace miv
