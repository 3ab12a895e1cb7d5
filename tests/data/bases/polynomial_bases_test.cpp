// The pol and leg columns of a covariate term and the orthogonal-polynomial
// step behind pol.
#include "data/bases/polynomial_bases.hpp"

#include <gtest/gtest.h>
#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace miv {
namespace {

// A basis array holding the design points x and room for the columns and the
// work vectors of up to `columns` columns.
std::vector<wp> basis_array(const std::vector<wp>& x, i8 columns) {
  std::vector<wp> B(x.size() * static_cast<std::size_t>(columns + 3), -99.0);
  std::copy(x.begin(), x.end(), B.begin());
  return B;
}

// Column c (1-based) of B at the np design points.
std::vector<wp> column(const std::vector<wp>& B, std::size_t np, i8 c) {
  const auto first = B.begin() + static_cast<std::ptrdiff_t>(np * static_cast<std::size_t>(c));
  return {first, first + static_cast<std::ptrdiff_t>(np)};
}

// Positions 1 ... n: every design point holds data.
std::vector<i8> all_points(i8 n) {
  std::vector<i8> d(static_cast<std::size_t>(n));
  for (i8 i = 0; i < n; ++i) d[static_cast<std::size_t>(i)] = i + 1;
  return d;
}

void expect_near_all(const std::vector<wp>& got, const std::vector<wp>& want, wp tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "element " << i + 1;
}

TEST(PolBasisColumns, ColumnsOverOneTwoThreeFollowTheDegree) {
  struct CASE {
    i8 g;
    std::vector<i8> data;  // positions of the data points
    i8 nc;
    std::vector<std::vector<wp>> columns;
  };
  const std::vector<wp> x{1.0, 2.0, 3.0};
  const std::vector<CASE> cases{
      {2, {1, 2, 3}, 3, {{1, 1, 1}, {-1, 0, 1}, {1, -2, 1}}},
      {-2, {1, 2, 3}, 2, {{-1, 0, 1}, {1, -2, 1}}},  // no constant column
      {5, {1, 2, 3}, 3, {{1, 1, 1}, {-1, 0, 1}, {1, -2, 1}}},  // degree above nd: nd columns
      // Two of the three points hold data: the polynomials are orthogonal
      // over them, and point 2 (or 3) is where they are evaluated.
      {4, {1, 3}, 2, {{1, 1, 1}, {-1, 0, 1}}},
      {4, {1, 2}, 2, {{1, 1, 1}, {-1, 1, 3}}},
      {0, {1, 2, 3}, 1, {{1, 1, 1}}},
      {-1, {1}, 0, {}},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE("g = " + std::to_string(k.g) + ", nd = " + std::to_string(k.data.size()));
    std::vector<wp> B = basis_array(x, 6);
    ERROR_HANDLER eh;
    EXPECT_EQ(POL_BASIS_COLUMNS(eh, B, 3, k.data, k.g), k.nc);
    EXPECT_EQ(eh.n_messages, 0);
    expect_near_all(column(B, 3, 0), x, 0.0);
    for (std::size_t c = 0; c < k.columns.size(); ++c)
      expect_near_all(column(B, 3, static_cast<i8>(c + 1)), k.columns[c], 1e-14);
  }
}

// On random point sets each pol column, normalised, is (up to its sign) the
// column of the same degree of the orthonormal factor of the monomial matrix,
// from a LAPACK QR factorisation: both are the Gram-Schmidt sequence of
// 1, x, x^2, ... over the design points with equal weights.
TEST(PolBasisColumns, ColumnsSpanTheMonomialsAsAQrFactorisationDoes) {
  std::mt19937_64 rng(146);
  std::uniform_real_distribution<wp> u(-2.0, 3.0);
  for (const auto& [np, g] : std::vector<std::pair<lapack_int, i8>>{{6, 3}, {12, 5}, {25, -4}, {9, 6}, {4, 7}}) {
    SCOPED_TRACE("np = " + std::to_string(np) + ", g = " + std::to_string(g));
    std::vector<wp> x(static_cast<std::size_t>(np));
    for (wp& v : x) v = u(rng);
    std::sort(x.begin(), x.end());
    std::vector<wp> B = basis_array(x, 10);
    ERROR_HANDLER eh;
    const i8 nc = POL_BASIS_COLUMNS(eh, B, np, all_points(np), g);
    const lapack_int degrees = static_cast<lapack_int>(std::min<i8>(std::abs(g) + 1, np));
    ASSERT_EQ(nc, g < 0 ? degrees - 1 : degrees);

    // The monomials, centred and scaled for conditioning (which leaves the
    // sequence of spans unchanged), column by column.
    std::vector<wp> V(static_cast<std::size_t>(np * degrees)), tau(static_cast<std::size_t>(degrees));
    for (lapack_int j = 0; j < np; ++j)
      for (lapack_int k = 0; k < degrees; ++k) V[static_cast<std::size_t>(k * np + j)] = std::pow((x[j] - 0.5) / 2.5, k);
    lapack_int info = 0, lwork = 64 * np;
    std::vector<wp> work(static_cast<std::size_t>(lwork));
    LAPACK_dgeqrf(&np, &degrees, V.data(), &np, tau.data(), work.data(), &lwork, &info);
    ASSERT_EQ(info, 0);
    LAPACK_dorgqr(&np, &degrees, &degrees, V.data(), &np, tau.data(), work.data(), &lwork, &info);
    ASSERT_EQ(info, 0);

    for (i8 c = 1; c <= nc; ++c) {
      const i8 k = g < 0 ? c : c - 1;  // degree of column c
      std::vector<wp> p = column(B, static_cast<std::size_t>(np), c);
      EXPECT_DOUBLE_EQ(std::abs(p[0]), 1.0) << "degree " << k;
      wp norm = 0.0;
      for (const wp v : p) norm += v * v;
      norm = std::sqrt(norm);
      const wp* q = V.data() + static_cast<std::size_t>(k * np);
      const wp sign = (p[0] > 0) == (q[0] > 0) ? 1.0 : -1.0;
      for (lapack_int j = 0; j < np; ++j) EXPECT_NEAR(p[j] / norm, sign * q[j], 1e-9) << "degree " << k << " point " << j;
    }
  }
}

TEST(LegBasisColumns, ColumnsAreTheScaledLegendrePolynomials) {
  // Degree 1 over 0 and 10: t = -1 and 1.
  {
    std::vector<wp> B = basis_array({0.0, 10.0}, 2);
    ERROR_HANDLER eh;
    EXPECT_EQ(LEG_BASIS_COLUMNS(eh, B, 2, all_points(2), 1), 2);
    expect_near_all(column(B, 2, 1), {std::sqrt(0.5), std::sqrt(0.5)}, 1e-15);
    expect_near_all(column(B, 2, 2), {-std::sqrt(1.5), std::sqrt(1.5)}, 1e-15);
  }
  // Degree 4 over uneven points against the closed forms, with and without
  // the constant column.
  const std::vector<wp> x{2.0, 3.0, 5.5, 7.0, 12.0};
  auto P = [](int k, wp t) {
    switch (k) {
      case 0: return 1.0;
      case 1: return t;
      case 2: return (3 * t * t - 1) / 2;
      case 3: return (5 * t * t * t - 3 * t) / 2;
      default: return (35 * std::pow(t, 4) - 30 * t * t + 3) / 8;
    }
  };
  for (const i8 g : {4, -4, 9}) {
    SCOPED_TRACE("g = " + std::to_string(g));
    std::vector<wp> B = basis_array(x, 6);
    ERROR_HANDLER eh;
    const i8 nc = LEG_BASIS_COLUMNS(eh, B, 5, all_points(5), g);
    EXPECT_EQ(nc, g < 0 ? 4 : 5);
    const int k0 = g < 0 ? 1 : 0;
    for (i8 c = 1; c <= nc; ++c) {
      const int k = static_cast<int>(c) - 1 + k0;
      std::vector<wp> want;
      for (const wp v : x) want.push_back(P(k, 2 * (v - 2.0) / 10.0 - 1) * std::sqrt(k + 0.5));
      expect_near_all(column(B, 5, c), want, 1e-13);
    }
  }
}

// Prediction points beside the data (far below, between and far above it)
// leave the columns at the data as they are without them: the pol columns
// are the orthonormal polynomials of the data alone, the leg ones the
// Legendre polynomials over the data's own range.
TEST(PolynomialBasisColumns, PredictionPointsLeaveTheColumnsAtTheDataUnchanged) {
  const std::vector<wp> data{2.0, 3.0, 5.5, 7.0, 9.0, 12.0};
  const std::vector<wp> with{-40.0, 2.0, 3.0, 4.0, 5.5, 7.0, 9.0, 12.0, 1e4};
  const std::vector<i8> at{2, 3, 5, 6, 7, 8};  // the data among them
  for (const bool legendre : {false, true}) {
    for (const i8 g : {3, -3}) {
      SCOPED_TRACE(std::string(legendre ? "leg" : "pol") + ", g = " + std::to_string(g));
      std::vector<wp> A = basis_array(data, 6), B = basis_array(with, 6);
      ERROR_HANDLER eh;
      const i8 na = legendre ? LEG_BASIS_COLUMNS(eh, A, 6, all_points(6), g) : POL_BASIS_COLUMNS(eh, A, 6, all_points(6), g);
      const i8 nb = legendre ? LEG_BASIS_COLUMNS(eh, B, 9, at, g) : POL_BASIS_COLUMNS(eh, B, 9, at, g);
      ASSERT_EQ(eh.n_messages, 0);
      ASSERT_EQ(na, g < 0 ? 3 : 4);
      ASSERT_EQ(nb, na);
      for (i8 c = 1; c <= na; ++c) {
        const std::vector<wp> a = column(A, 6, c), b = column(B, 9, c);
        for (std::size_t i = 0; i < at.size(); ++i)
          EXPECT_NEAR(b[static_cast<std::size_t>(at[i] - 1)], a[i], 1e-12 * (1.0 + std::abs(a[i])))
              << "column " << c << " data point " << i + 1;
      }
    }
  }
}

TEST(PolynomialBasisColumns, TooSmallABasisArrayIsAnInternalError) {
  for (const bool legendre : {false, true}) {
    std::vector<wp> B{1.0, 2.0, 3.0, 0.0, 0.0, 0.0};  // room for the points and one column
    ERROR_HANDLER eh;
    const i8 nc = legendre ? LEG_BASIS_COLUMNS(eh, B, 3, all_points(3), 1) : POL_BASIS_COLUMNS(eh, B, 3, all_points(3), 0);
    EXPECT_EQ(nc, 0);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(eh.message(1).message, "memory overflow calculating design matrix for spline");
  }
}

TEST(OrthogonalPolynomialStep, StatusAndVectors) {
  struct CASE {
    const char* what;
    std::vector<wp> x;
    std::vector<i8> steps;  // degrees taken in turn
    i8 status;              // of the last step
  };
  const std::vector<CASE> cases{
      {"repeated point at degree 0", {1, 2, 2}, {0}, OPS_REPEATED_POINT},
      {"distinct points at degree 0", {3, 1, 2}, {0}, OPS_OK},
      {"third step over two points", {1, 2}, {0, 1, 2}, OPS_NULL_NORM},
      {"degree 2 over three points", {1, 2, 4}, {0, 1, 2}, OPS_OK},
      {"degree 1 over equal points", {2, 2, 2}, {0, 1}, OPS_NULL_NORM},
      {"degree 2 over no point", {}, {2}, OPS_NULL_NORM},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    const i8 n = static_cast<i8>(k.x.size());
    std::vector<wp> p(k.x.size(), 0.0), q(k.x.size(), 0.0);
    wp m = 0.0;
    i8 status = -1;
    for (const i8 step : k.steps) ORTHOGONAL_POLYNOMIAL_STEP(step, k.x, p, q, n, m, status);
    EXPECT_EQ(status, k.status);
    for (const wp v : p) EXPECT_FALSE(std::isnan(v));
  }

  // Over 1, 2, 4: the steps give the orthonormal polynomials of degree 0, 1, 2.
  const std::vector<wp> x{1, 2, 4};
  std::vector<wp> p(3), q(3);
  wp m = 0.0;
  i8 status = 0;
  ORTHOGONAL_POLYNOMIAL_STEP(0, x, p, q, 3, m, status);
  expect_near_all(p, {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)}, 1e-15);
  ORTHOGONAL_POLYNOMIAL_STEP(1, x, p, q, 3, m, status);
  EXPECT_DOUBLE_EQ(m, 7.0 / 3.0);
  const wp s1 = std::sqrt(16.0 + 1.0 + 25.0);  // x - 7/3 = (-4, -1, 5) / 3
  expect_near_all(p, {-4 / s1, -1 / s1, 5 / s1}, 1e-15);
  const std::vector<wp> linear = p;
  ORTHOGONAL_POLYNOMIAL_STEP(2, x, p, q, 3, m, status);
  EXPECT_EQ(status, OPS_OK);
  expect_near_all(q, linear, 0.0);
  // The quadratic is orthogonal to 1 and x and of unit length: proportional
  // to (2, -3, 1).
  const wp s2 = std::sqrt(4.0 + 9.0 + 1.0);
  const wp sign = p[0] > 0 ? 1.0 : -1.0;
  expect_near_all(p, {sign * 2 / s2, sign * -3 / s2, sign * 1 / s2}, 1e-14);

  // No point at degree 1: the mean is not a number, nothing else is written.
  std::vector<wp> none;
  m = 0.0;
  ORTHOGONAL_POLYNOMIAL_STEP(1, none, none, none, 0, m, status);
  EXPECT_TRUE(std::isnan(m));
  EXPECT_EQ(status, OPS_NULL_NORM);
}

}  // namespace
}  // namespace miv
