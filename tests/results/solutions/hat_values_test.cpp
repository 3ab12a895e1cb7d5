// Hat values against the projection formed densely in the test.
#include "results/solutions/hat_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace miv {
namespace {

using MATRIX = std::vector<std::vector<wp>>;

// The inverse of a symmetric positive definite matrix by Gauss-Jordan.
MATRIX inverse(MATRIX a) {
  const std::size_t n = a.size();
  MATRIX b(n, std::vector<wp>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) b[i][i] = 1.0;
  for (std::size_t c = 0; c < n; ++c) {
    const wp pivot = a[c][c];
    for (std::size_t j = 0; j < n; ++j) {
      a[c][j] /= pivot;
      b[c][j] /= pivot;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const wp f = a[r][c];
      for (std::size_t j = 0; j < n; ++j) {
        a[r][j] -= f * a[c][j];
        b[r][j] -= f * b[c][j];
      }
    }
  }
  return b;
}

// Records of a model with p equations numbered 2 .. p + 1 (equation 1 is the
// response), their design rows as the dense matrix W and as the design
// arrays, and C = (W'W + D)^-1 stored densely for equations up to neqd and
// as reverse-ordered sparse cells above it.
struct Model {
  i8 p = 0, neqd = 0;
  MATRIX W;                 // records x p
  std::vector<wp> X, y;
  std::vector<i8> Q, starts;
  MATRIX C;                 // p x p, equation e at index e - 2
  std::vector<wp> dense, cells, w;
  std::vector<i8> columns, LC;

  Model(const MATRIX& design, const std::vector<wp>& ridge, i8 dense_equations) : p(static_cast<i8>(ridge.size())),
                                                                                  W(design) {
    neqd = dense_equations + 1;  // the response equation first
    MATRIX A(static_cast<std::size_t>(p), std::vector<wp>(static_cast<std::size_t>(p), 0.0));
    for (const auto& row : W)
      for (std::size_t a = 0; a < row.size(); ++a)
        for (std::size_t b = 0; b < row.size(); ++b) A[a][b] += row[a] * row[b];
    for (std::size_t a = 0; a < ridge.size(); ++a) A[a][a] += ridge[a];
    C = inverse(A);
    // Records stored in reverse order, each a response then its non-zero items.
    for (std::size_t r = W.size(); r-- > 0;) {
      starts.insert(starts.begin(), static_cast<i8>(X.size()) + 1);
      X.push_back(1.5 + static_cast<wp>(r));
      Q.push_back(1);
      for (std::size_t a = 0; a < W[r].size(); ++a)
        if (W[r][a] != 0.0) {
          X.push_back(W[r][a]);
          Q.push_back(static_cast<i8>(a) + 2);
        }
    }
    auto c = [&](i8 e, i8 f) { return e >= 2 && f >= 2 ? C[static_cast<std::size_t>(e - 2)][static_cast<std::size_t>(f - 2)] : 7.0; };
    for (i8 e = 1; e <= neqd; ++e)
      for (i8 f = 1; f <= e; ++f) dense.push_back(c(e, f));
    LC.assign(static_cast<std::size_t>(p + 1), 0);
    for (i8 e = neqd + 1; e <= p + 1; ++e) {
      for (i8 f = e; f >= 2; --f) {  // columns ascending as the position falls
        columns.push_back(f);
        cells.push_back(c(e, f));
      }
      LC[static_cast<std::size_t>(e - 1)] = static_cast<i8>(cells.size());
    }
    w.assign(static_cast<std::size_t>(p + 1), 1.0);
  }

  // s diag(W C W') with the columns of equations whose w is 0 left out.
  std::vector<wp> expected(wp s) const {
    std::vector<wp> h;
    for (const auto& row : W) {
      wp sum = 0.0;
      for (std::size_t a = 0; a < row.size(); ++a)
        for (std::size_t b = 0; b < row.size(); ++b)
          if (w[a + 1] != 0.0 && w[b + 1] != 0.0) sum += row[a] * C[a][b] * row[b];
      h.push_back(s * sum);
    }
    return h;
  }

  std::vector<wp> run(ERROR_HANDLER& eh, fmatrix<wp>& resid, wp s, std::vector<i8>* stepped = nullptr) const {
    std::vector<wp> h(W.size(), -5.0);
    AIRHAT(eh, {.n = static_cast<i8>(W.size()), .X = X, .Q = Q, .starts = starts, .neqd = neqd, .w = w,
                .resid = &resid, .h = h, .s = s, .dense = dense, .columns = columns, .cells = cells, .LC = LC,
                .stepped = stepped});
    return h;
  }
};

MATRIX random_design(std::size_t n, const std::vector<std::size_t>& levels, std::uint64_t seed) {
  // An intercept, a covariate and one factor per entry of `levels`.
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<wp> u(-1.0, 2.0);
  std::size_t p = 2;
  for (const std::size_t l : levels) p += l;
  MATRIX W(n, std::vector<wp>(p, 0.0));
  for (std::size_t r = 0; r < n; ++r) {
    W[r][0] = 1.0;
    W[r][1] = u(gen);
    std::size_t at = 2;
    for (const std::size_t l : levels) {
      W[r][at + gen() % l] = 1.0;
      at += l;
    }
  }
  return W;
}

TEST(Airhat, FixedEffectsGiveTheLeveragesTimesTheScale) {
  // Intercept, x and x^2 at 9 points: full rank, C = (W'W)^-1, all dense.
  MATRIX W;
  for (int r = 0; r < 9; ++r) W.push_back({1.0, 0.5 * r, 0.25 * r * r});
  Model m(W, {0.0, 0.0, 0.0}, 3);
  ERROR_HANDLER eh;
  fmatrix<wp> resid(std::vector<wp>(9, 0.25), 9, 1);
  const std::vector<wp> h = m.run(eh, resid, 2.5);
  ASSERT_EQ(eh.n_messages, 0);
  const std::vector<wp> want = m.expected(2.5);
  wp sum = 0.0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    EXPECT_NEAR(h[i], want[i], 1e-10) << i;
    sum += h[i];
  }
  // The leverages add up to the rank.
  EXPECT_NEAR(sum, 2.5 * 3, 1e-9);
}

TEST(Airhat, MixedModelMatchesTheDenseProjection) {
  // Fixed intercept and covariate dense; two random factors (4 and 3 levels)
  // in the sparse store.
  const MATRIX W = random_design(14, {4, 3}, 7);
  Model m(W, {0.0, 0.0, 0.5, 0.5, 0.5, 0.5, 2.0, 2.0, 2.0}, 2);
  m.w[5] = 0.0;  // equation 6 left out
  ERROR_HANDLER eh;
  fmatrix<wp> resid(std::vector<wp>(14, 0.25), 14, 1);
  m.X[static_cast<std::size_t>(m.starts[3] - 1)] = MISSING_VALUE;  // record 4 has no response
  std::vector<i8> stepped;
  const std::vector<wp> h = m.run(eh, resid, 0.75, &stepped);
  ASSERT_EQ(eh.n_messages, 0);
  const std::vector<wp> want = m.expected(0.75);
  wp sum = 0.0, trace = 0.0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    if (i == 3) {
      EXPECT_EQ(h[i], MISSING_VALUE);
      EXPECT_EQ(resid(4, 1), MISSING_VALUE);
      continue;
    }
    EXPECT_NEAR(h[i], want[i], 1e-12) << i;
    EXPECT_EQ(resid(static_cast<i8>(i) + 1, 1), 0.25);
    sum += h[i];
    trace += want[i];
  }
  EXPECT_NEAR(sum, trace, 1e-11);
  // Each record passes over at most the cells of the rows its items walk.
  for (std::size_t i = 0; i < h.size(); ++i) {
    i8 bound = 0;
    for (std::size_t a = 0; a < W[i].size(); ++a)
      if (W[i][a] != 0.0 && static_cast<i8>(a) + 2 > m.neqd) bound += static_cast<i8>(a) + 1;
    EXPECT_LE(stepped[i], bound) << i;
  }
}

TEST(Airhat, SparseRowWithoutAnEndStopsTheRoutine) {
  const MATRIX W = random_design(5, {2}, 3);
  Model m(W, {0.0, 0.0, 1.0, 1.0}, 2);
  m.LC[3] = 0;  // equation 4
  ERROR_HANDLER eh;
  fmatrix<wp> resid(std::vector<wp>(5, 0.25), 5, 1);
  const std::vector<wp> h = m.run(eh, resid, 1.0);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(eh.message(1).message, "unexpected value for LC");
  EXPECT_EQ(eh.message(1).routine, "AIRHAT");
  // The records before the first one that reaches equation 4 stand; that one
  // and the later ones keep what they held.
  const std::vector<wp> want = m.expected(1.0);
  std::size_t first = 0;
  while (W[first][2] == 0.0) {
    EXPECT_NEAR(h[first], want[first], 1e-12);
    ++first;
  }
  for (std::size_t i = first; i < h.size(); ++i) EXPECT_EQ(h[i], -5.0);
}

}  // namespace
}  // namespace miv
