#include "engine/scores/xfa_zero_psi_scores.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../../support/dense_reference.hpp"

namespace miv {
namespace {

using testref::Dense;

// XFA(3 traits, 1 factor) x I(4) (position 1) or I(4) x XFA (position 2)
// after two fixed equations (the term's equations 4 ... 19), and a later
// term of two equations: 21 equations, the response's row 1 zero.  C^-1 is a
// symmetric matrix laid out as the pass leaves it: row 1 dense, every later
// row as cells with falling columns; cells between equations outside the
// term are left out where (r + c) is a multiple of 5 (they read as 0).
struct ZeroPsiFixture {
  static constexpr i8 q = 4, order = 4, p = 3, w = 2, neq = 21;
  i8 position;
  std::vector<wp> gammas;
  Dense C{neq};
  fvector<wp> dense{std::vector<wp>{0.0}};
  SPARSE_MTX_LLIST cells;
  fvector<i8> pointers;
  std::vector<i8> markers;

  ZeroPsiFixture(i8 pos, std::vector<wp> g) : position(pos), gammas(std::move(g)) {
    for (i8 r = 2; r <= neq; ++r)
      for (i8 c = 2; c <= r; ++c) {
        wp v = r == c ? 3.0 + 0.1 * static_cast<wp>(r) : 0.4 * std::sin(static_cast<wp>(3 * r + 7 * c));
        if (r != c && !in_term(r) && !in_term(c) && (r + c) % 5 == 0) v = 0.0;
        C(r, c) = C(c, r) = v;
      }
    std::vector<i8> ptr = {0}, ix;
    std::vector<wp> x;
    for (i8 e = 2; e <= neq; ++e) {
      for (i8 c = e; c >= 1; --c) {
        if (C(e, c) == 0.0) continue;
        ix.insert(ix.end(), {c, 0});
        x.push_back(C(e, c));
      }
      ptr.push_back(static_cast<i8>(x.size()));
    }
    pointers = fvector<i8>(ptr, 1);
    cells.STORAGE_KIND = sm_compressed;
    cells.IX = fmatrix<i8>(ix, 2, static_cast<i8>(x.size()));
    cells.X = fvector<wp>(x);
    cells.LX = cells.SIZE = static_cast<i8>(x.size());
    // Markers: the fixed equation 2 and the later equation 21 inactive,
    // and inside the term the third equation of every level block.
    markers.assign(static_cast<std::size_t>(neq), 1);
    markers[1] = 0;
    markers[20] = 0;
    markers[19] = -1;
    for (i8 e = 4; e <= 19; ++e)
      if ((e - 4) % 4 == 2) markers[static_cast<std::size_t>(e - 1)] = 0;
  }
  static bool in_term(i8 e) { return e >= w + 2 && e <= w + 1 + q * order; }
  XFA_ZERO_PSI_TERM term() const {
    return {.position = position, .q = q, .order = order, .w = w, .p = p, .gammas = gammas, .neq = neq};
  }
  i8 E(i8 d, i8 j) const { return position == 1 ? w + 1 + (d - 1) * q + j : w + 1 + (j - 1) * order + d; }
  // The trait of a term equation (0: a factor or outside the term).
  i8 trait_of(i8 e) const {
    for (i8 j = 1; j <= q; ++j)
      for (i8 t = 1; t <= p; ++t)
        if (E(t, j) == e) return t;
    return 0;
  }
  bool zero(i8 t) const { return t >= 1 && gammas[static_cast<std::size_t>(t - 1)] == 0.0; }
  wp value(i8 r, i8 c) const {  // the stored cell (r, c), c <= r
    for (i8 k = pointers(r - 1) + 1; k <= pointers(r); ++k)
      if (cells.IX(1, k) == c) return cells.X(k);
    return 0.0;
  }
};

std::vector<wp> start_S() { return {1.0, 0.2, 1.5, -0.3, 0.4, 2.0, 0.6, 0.7, 0.8, 2.5}; }

// S(4, t) of a zero-psi trait: minus sum over the levels and the active x
// of C(s, x) C(f, x), formed densely.
std::vector<wp> dense_S(const ZeroPsiFixture& f) {
  std::vector<wp> S = start_S();
  for (i8 t = 1; t <= 3; ++t) {
    if (!f.zero(t)) continue;
    wp sum = 0.0;
    for (i8 j = 1; j <= 4; ++j) {
      const i8 s = f.E(t, j), fe = f.E(4, j);
      for (i8 x = 1; x <= f.neq; ++x) {
        if (x == s || f.zero(f.trait_of(x))) continue;
        const bool active = f.position == 1 && ZeroPsiFixture::in_term(x) ? true : f.markers[static_cast<std::size_t>(x - 1)] != 0;
        if (active) sum += f.C(s, x) * f.C(fe, x);
      }
    }
    S[static_cast<std::size_t>(PACKED_LOWER_POSITION(4, t) - 1)] = -sum;
  }
  return S;
}

TEST(W7KSCX, ZeroPsiTraitsAgainstTheDenseSums) {
  for (const i8 position : {1, 2}) {
    for (const std::vector<wp>& g : {std::vector<wp>{0.5, 0.0, 0.3, 0.7, -0.4, 1.1},
                                     std::vector<wp>{-0.0, 0.0, 0.3, 0.7, -0.4, 1.1},
                                     std::vector<wp>{0.5, 0.2, 0.3, 0.7, -0.4, 1.1}}) {
      const ZeroPsiFixture f(position, g);
      const INVERSE_BLOCKS inv{f.dense, 1, f.cells, f.pointers};
      std::vector<wp> S = start_S();
      ERROR_HANDLER eh;
      W7KSCX(eh, f.term(), S, inv, f.markers);
      EXPECT_EQ(eh.n_messages, 0);
      const std::vector<wp> want = dense_S(f);
      for (std::size_t k = 0; k < S.size(); ++k) EXPECT_NEAR(S[k], want[k], 1e-13) << position << " " << k;
    }
  }
  // The fixture tells the positions' rules apart: with position 1 the
  // term's equations count whatever their markers.
  ZeroPsiFixture one(1, {0.5, 0.0, 0.3, 0.7, -0.4, 1.1});
  const std::vector<wp> by_rule = dense_S(one);
  for (i8 e = 4; e <= 19; ++e) one.markers[static_cast<std::size_t>(e - 1)] = 1;
  EXPECT_EQ(dense_S(one), by_rule);
  one.position = 2;
  EXPECT_NE(dense_S(one), by_rule);
}

TEST(W7KSCX, NoFactorsAndOtherPositions) {
  {  // k = 0 (an order of 3): S unchanged
    const ZeroPsiFixture f(1, {0.5, 0.0, 0.3});
    XFA_ZERO_PSI_TERM t = f.term();
    t.order = 3;
    const INVERSE_BLOCKS inv{f.dense, 1, f.cells, f.pointers};
    std::vector<wp> S = {1.0, 0.2, 1.5, -0.3, 0.4, 2.0};
    ERROR_HANDLER eh;
    W7KSCX(eh, t, S, inv, f.markers);
    EXPECT_EQ(S, (std::vector<wp>{1.0, 0.2, 1.5, -0.3, 0.4, 2.0}));
  }
  {  // position 3: the zeroed elements stay, the error with 3015
    ZeroPsiFixture f(3, {0.5, 0.0, 0.3, 0.7, -0.4, 1.1});
    const INVERSE_BLOCKS inv{f.dense, 1, f.cells, f.pointers};
    std::vector<wp> S = start_S();
    ERROR_HANDLER eh;
    W7KSCX(eh, f.term(), S, inv, f.markers);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(eh.n_messages).message, "XFA structures can only be used cross I for now");
    EXPECT_EQ(eh.message(eh.n_messages).etype, ETYPE_ERROR);
    EXPECT_EQ(eh.message(eh.n_messages).iv, 3015);
    std::vector<wp> want = start_S();
    want[static_cast<std::size_t>(PACKED_LOWER_POSITION(4, 2) - 1)] = 0.0;
    EXPECT_EQ(S, want);
  }
}

// After the rebuild the stored cells are those of L C L', L taking each
// zero-psi trait equation E(t, j) to sum_m lambda_tm E(4, j) of its own
// level and every other equation to itself; the diagonal array holds the
// new diagonal of the zero-psi equations and nothing else changes.
TEST(ClearZeroWeightEntries, CellsBecomeLoadingCombinationsOfTheFactorEquations) {
  for (const i8 position : {1, 2}) {
    for (const std::vector<wp>& g : {std::vector<wp>{0.5, 0.0, 0.3, 0.7, -0.4, 1.1},
                                     std::vector<wp>{0.0, 0.4, -0.0, 0.7, -0.4, 1.1},
                                     std::vector<wp>{0.5, 0.2, 0.3, 0.7, -0.4, 1.1}}) {
      ZeroPsiFixture f(position, g);
      const i8 n = f.neq;
      Dense L(n);
      for (i8 e = 1; e <= n; ++e) {
        const i8 t = f.trait_of(e);
        if (!f.zero(t)) {
          L(e, e) = 1.0;
          continue;
        }
        for (i8 j = 1; j <= 4; ++j)
          if (f.E(t, j) == e) L(e, f.E(4, j)) = g[static_cast<std::size_t>(3 + t - 1)];
      }
      Dense Lt(n);
      for (i8 a = 1; a <= n; ++a)
        for (i8 b = 1; b <= n; ++b) Lt(a, b) = L(b, a);
      const Dense want = testref::multiply(testref::multiply(L, f.C), Lt);
      std::vector<wp> d0;
      for (i8 e = 1; e <= n; ++e) d0.push_back(100.0 + static_cast<wp>(e));
      fvector<wp> diag(d0);
      const std::vector<i8> ix_before = f.cells.IX.vec();
      CLEAR_ZERO_WEIGHT_ENTRIES(f.term(), f.cells, f.pointers, f.dense, 1, diag);
      EXPECT_EQ(f.cells.IX.vec(), ix_before);
      for (i8 r = 2; r <= n; ++r)
        for (i8 k = f.pointers(r - 1) + 1; k <= f.pointers(r); ++k) {
          const i8 c = f.cells.IX(1, k);
          EXPECT_NEAR(f.cells.X(k), want(r, c), 1e-13) << position << " (" << r << ", " << c << ")";
        }
      for (i8 e = 1; e <= n; ++e) {
        const bool rebuilt = f.zero(f.trait_of(e));
        EXPECT_NEAR(diag(e), rebuilt ? want(e, e) : 100.0 + static_cast<wp>(e), 1e-13) << e;
      }
    }
  }
}

}  // namespace
}  // namespace miv
