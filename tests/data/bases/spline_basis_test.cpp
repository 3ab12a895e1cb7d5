// The cubic smoothing spline basis of an spl term: the knot choices, Z and
// Gamma at the knots, the rows at the design points and the .res listing.
#include "data/bases/spline_basis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "../../support/unit_capture.hpp"
#include "core/base/alloc_point.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

using testref::Mat;
using testunit::file_text;
using testunit::unit_text;

// ---------------------------------------------------------------------------
// Independent references

// The dense Q (r x nc), R and its Cholesky factor L for the spacings h, and
// Z = Q (Q'Q)^-1 L with the inverse from LAPACK.
struct DenseBasis {
  Mat Q, R, L, Z;
};

DenseBasis dense_basis(const std::vector<wp>& h) {
  const i8 r = static_cast<i8>(h.size()) + 1, nc = r - 2;
  DenseBasis d{Mat(r, nc), Mat(nc, nc), Mat(nc, nc), Mat()};
  auto H = [&](i8 i) { return h[static_cast<std::size_t>(i - 1)]; };
  for (i8 i = 1; i <= nc; ++i) {
    d.Q(i, i) = 1 / H(i);
    d.Q(i + 1, i) = -(1 / H(i) + 1 / H(i + 1));
    d.Q(i + 2, i) = 1 / H(i + 1);
    d.R(i, i) = (H(i) + H(i + 1)) / 3;
    if (i < nc) d.R(i, i + 1) = d.R(i + 1, i) = H(i + 1) / 6;
  }
  for (i8 j = 1; j <= nc; ++j) {
    wp s = d.R(j, j);
    for (i8 k = 1; k < j; ++k) s -= d.L(j, k) * d.L(j, k);
    d.L(j, j) = std::sqrt(s);
    for (i8 i = j + 1; i <= nc; ++i) {
      wp v = d.R(i, j);
      for (i8 k = 1; k < j; ++k) v -= d.L(i, k) * d.L(j, k);
      d.L(i, j) = v / d.L(j, j);
    }
  }
  d.Z = testref::mul(d.Q, testref::mul(testref::inverse(testref::mul(testref::transpose(d.Q), d.Q)), d.L));
  return d;
}

// The natural cubic spline through (t_i, f_i) at x, straight beyond the end
// knots: second derivatives from the tridiagonal system of the continuity of
// slopes (Thomas algorithm), evaluated in the power form of each interval.
wp natural_spline(const std::vector<wp>& t, const std::vector<wp>& f, wp x) {
  const std::size_t r = t.size();
  std::vector<wp> h(r - 1), g(r, 0.0), diag(r, 0.0), rhs(r, 0.0);
  for (std::size_t i = 0; i + 1 < r; ++i) h[i] = t[i + 1] - t[i];
  for (std::size_t i = 1; i + 1 < r; ++i) {
    diag[i] = 2 * (h[i - 1] + h[i]);
    rhs[i] = 6 * ((f[i + 1] - f[i]) / h[i] - (f[i] - f[i - 1]) / h[i - 1]);
  }
  for (std::size_t i = 2; i + 1 < r; ++i) {
    const wp w = h[i - 1] / diag[i - 1];
    diag[i] -= w * h[i - 1];
    rhs[i] -= w * rhs[i - 1];
  }
  for (std::size_t i = r - 2; i >= 1; --i) {
    g[i] = (rhs[i] - (i + 2 < r ? h[i] * g[i + 1] : 0.0)) / diag[i];
    if (i == 1) break;
  }
  auto slope = [&](std::size_t i) { return (f[i + 1] - f[i]) / h[i] - h[i] * (2 * g[i] + g[i + 1]) / 6; };
  if (x <= t[0]) return f[0] + slope(0) * (x - t[0]);
  if (x >= t[r - 1]) {
    const std::size_t i = r - 2;
    return f[r - 1] + (slope(i) + g[i] * h[i] + (g[i + 1] - g[i]) * h[i] / 2) * (x - t[r - 1]);
  }
  std::size_t i = 0;
  while (x > t[i + 1]) ++i;
  const wp u = x - t[i];
  return f[i] + slope(i) * u + g[i] / 2 * u * u + (g[i + 1] - g[i]) / (6 * h[i]) * u * u * u;
}

// ---------------------------------------------------------------------------
// A term: its design points, the positions of those that hold data, and the
// arguments of the spline set-up.

struct Term {
  std::vector<wp> x;        // design points, increasing
  std::vector<i8> data;     // positions in x of the data points
  std::vector<i8> inter{-3, 0, 0, 0};
  wp s0 = 0.0;
  i8 K0 = 0;
  bool rescale_off = false;
  bool print = false;
  AINV_MTXS known;
  std::vector<wp> B;
  ERROR_HANDLER eh;
  i8 nc = -1;

  Term(std::vector<wp> points, std::vector<i8> data_points = {}) : x(std::move(points)), data(std::move(data_points)) {
    if (data.empty())
      for (i8 j = 1; j <= static_cast<i8>(x.size()); ++j) data.push_back(j);
  }
  i8 np() const { return static_cast<i8>(x.size()); }
  wp data_range() const { return x[static_cast<std::size_t>(data.back() - 1)] - x[static_cast<std::size_t>(data.front() - 1)]; }

  // User knot points as known matrix 2 of the store.
  void user_knots(const std::vector<wp>& k) {
    AMTXS_RESERVE_SPACE(known, eh, 2);
    known.MUSED = 2;
    known.entry(2).AINV = fvector<wp>(k);
    inter[1] = 2;
    inter[3] = static_cast<i8>(k.size());
  }

  // Runs the set-up with a basis array of `size` values (default: room for
  // the layout of r knots with W = np (r - 1)).
  void run(i8 r, std::optional<i8> size = std::nullopt) {
    const i8 n = np();
    B.assign(static_cast<std::size_t>(size.value_or(n * (r - 1) + r * (r - 2) + (r - 1) * (r - 2) / 2 + 5 * (r - 1))),
             0.0);
    std::copy(x.begin(), x.end(), B.begin());
    const SPL_BASIS_ARGS a{.print = print,
                           .name = "x_spl",
                           .np = n,
                           .data_points = data,
                           .scale = s0 > 0 ? s0 : 9.0 / data_range(),
                           .s0 = s0,
                           .K0 = K0,
                           .rescale_off = rescale_off,
                           .known = &known};
    nc = SPL_BASIS_COLUMNS(eh, a, B, inter);
  }

  // Row of design point j, and row i of Z (starting at B(W + 1)).
  std::vector<wp> row(i8 j) const {
    const auto first = B.begin() + static_cast<std::ptrdiff_t>(np() + (j - 1) * nc);
    return {first, first + static_cast<std::ptrdiff_t>(nc)};
  }
  std::vector<wp> z_row(i8 i, i8 W) const {
    const auto first = B.begin() + static_cast<std::ptrdiff_t>(W + (i - 1) * nc);
    return {first, first + static_cast<std::ptrdiff_t>(nc)};
  }
};

void expect_rows_near(const std::vector<wp>& got, const std::vector<wp>& want, wp tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t c = 0; c < got.size(); ++c) EXPECT_NEAR(got[c], want[c], tol) << "column " << c + 1;
}

// Every row of the term against the natural spline through the knots' rows
// of the dense Z, on the knot scale (x - origin) * scale + t_1.
void expect_rows_on_dense_spline(const Term& term, const std::vector<wp>& t, wp origin, wp scale, wp tol) {
  std::vector<wp> h;
  for (std::size_t i = 0; i + 1 < t.size(); ++i) h.push_back(t[i + 1] - t[i]);
  const DenseBasis d = dense_basis(h);
  const i8 r = static_cast<i8>(t.size());
  for (i8 j = 1; j <= term.np(); ++j) {
    const wp xs = (term.x[static_cast<std::size_t>(j - 1)] - origin) * scale + t[0];
    const std::vector<wp> got = term.row(j);
    for (i8 c = 1; c <= r - 2; ++c) {
      std::vector<wp> f;
      for (i8 i = 1; i <= r; ++i) f.push_back(d.Z(i, c));
      EXPECT_NEAR(got[static_cast<std::size_t>(c - 1)], natural_spline(t, f, xs), tol)
          << "design point " << j << " column " << c;
    }
  }
}

// ---------------------------------------------------------------------------
// Z and Gamma at the knots

TEST(SplineKnotBasis, OnRandomKnotsZAndGammaSatisfyTheirDefiningEquations) {
  std::mt19937_64 rng(147);
  std::uniform_real_distribution<wp> u(0.05, 2.0);
  for (const i8 r : {3, 4, 7, 15, 40}) {
    SCOPED_TRACE("r = " + std::to_string(r));
    const i8 nc = r - 2;
    std::vector<wp> h(static_cast<std::size_t>(r - 1));
    for (wp& v : h) v = u(rng);
    std::vector<wp> Z(static_cast<std::size_t>(r * nc)), G(static_cast<std::size_t>(r * nc)),
        work(static_cast<std::size_t>(nc * (nc + 1) / 2 + 5 * (r - 1)));
    ERROR_HANDLER eh;
    SPLINE_KNOT_BASIS(eh, h, Z, work, G);
    ASSERT_FALSE(eh.terminate);
    const DenseBasis d = dense_basis(h);
    auto z = [&](i8 i, i8 c) { return Z[static_cast<std::size_t>((i - 1) * nc + c - 1)]; };
    auto g = [&](i8 i, i8 c) { return G[static_cast<std::size_t>((i - 1) * nc + c - 1)]; };
    for (i8 a = 1; a <= nc; ++a)
      for (i8 c = 1; c <= nc; ++c) {
        // Q'Z = L and R Gamma = L over the interior rows.
        wp qz = 0.0, rg = 0.0;
        for (i8 i = 1; i <= r; ++i) qz += d.Q(i, a) * z(i, c);
        for (i8 b = 1; b <= nc; ++b) rg += d.R(a, b) * g(b + 1, c);
        EXPECT_NEAR(qz, d.L(a, c), 1e-10) << a << "," << c;
        EXPECT_NEAR(rg, d.L(a, c), 1e-10) << a << "," << c;
      }
    // The dense Z carries the rounding of an inverse whose condition grows
    // with r and with the ratio of the spacings.
    for (i8 i = 1; i <= r; ++i)
      for (i8 c = 1; c <= nc; ++c) EXPECT_NEAR(z(i, c), d.Z(i, c), 1e-8) << i << "," << c;
    for (i8 c = 1; c <= nc; ++c) {
      EXPECT_EQ(g(1, c), 0.0);
      EXPECT_EQ(g(r, c), 0.0);
    }
  }
}

// Spacings far beyond the scale of the inversion's pivot tolerance leave
// Q'Q not invertible.
TEST(SplineKnotBasis, AQtQThatCannotBeInvertedIsAnInternalError) {
  Term term({1.0, 2.0, 3.0});
  term.inter[3] = 3;
  term.s0 = 1e4;  // spacings of 1e4: Q'Q of order 1e-8
  term.run(3);
  EXPECT_EQ(term.nc, 0);
  ASSERT_TRUE(term.eh.terminate);
  const ERROR_MESSAGE& m = term.eh.message(term.eh.n_messages);
  EXPECT_EQ(m.etype, ETYPE_INTERNAL);
  EXPECT_EQ(m.message, "W7KSMICSZ");
}

// ---------------------------------------------------------------------------
// Knot choices and rows

TEST(SplBasisColumns, ThreeKnotsGiveOneColumnProportionalToZ) {
  // Knots at the data points 1, 2, 4 (r = nd = 3), prediction points between
  // and beyond them.
  Term term({0.0, 1.0, 1.5, 2.0, 3.0, 4.0, 6.0}, {2, 4, 6});
  term.run(3);
  ASSERT_FALSE(term.eh.terminate);
  ASSERT_EQ(term.nc, 1);
  const wp s = 9.0 / 3.0, h1 = 1 * s, h2 = 2 * s;
  // Z = q L / q'q with q = (1/h1, -(1/h1 + 1/h2), 1/h2), L = sqrt((h1 + h2)/3).
  const std::vector<wp> q{1 / h1, -(1 / h1 + 1 / h2), 1 / h2};
  const wp qq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2], L = std::sqrt((h1 + h2) / 3);
  for (const auto& [point, knot] : std::vector<std::pair<i8, int>>{{2, 0}, {4, 1}, {6, 2}})
    EXPECT_NEAR(term.row(point)[0], q[static_cast<std::size_t>(knot)] * L / qq, 1e-13) << "point " << point;
  expect_rows_on_dense_spline(term, {1 * s, 2 * s, 4 * s}, 1.0, s, 1e-12);
  EXPECT_EQ(term.inter[3], 7);
}

TEST(SplBasisColumns, EqualSpacedKnotsWithTheDefaultScaleRunFromOne) {
  // Knots asked for: 6 equal-spaced knots over the data 3 ... 13 (spacing 2
  // in x, 1 on the knot scale), the design points on and between them and
  // beyond the last.
  Term term({3.0, 4.0, 5.0, 8.0, 9.5, 13.0, 14.0, 16.0, 19.0}, {1, 2, 3, 4, 5, 6});
  term.inter[3] = 6;
  term.run(6);
  ASSERT_FALSE(term.eh.terminate);
  ASSERT_EQ(term.nc, 4);
  const std::vector<wp> t{1, 2, 3, 4, 5, 6};
  const DenseBasis d = dense_basis({1, 1, 1, 1, 1});
  const i8 W = term.np() * 5;
  for (i8 i = 1; i <= 6; ++i)
    for (i8 c = 1; c <= 4; ++c) EXPECT_NEAR(term.z_row(i, W)[static_cast<std::size_t>(c - 1)], d.Z(i, c), 1e-12);
  // The smallest data point lies on knot 1, 5 and 13 on knots 2 and 6.
  expect_rows_near(term.row(1), term.z_row(1, W), 1e-14);
  expect_rows_near(term.row(3), term.z_row(2, W), 1e-14);
  expect_rows_near(term.row(6), term.z_row(6, W), 1e-14);
  expect_rows_on_dense_spline(term, t, 3.0, 0.5, 1e-12);
  // Beyond the last knot the rows lie on a straight line.
  const std::vector<wp> a = term.row(7), b = term.row(8), c = term.row(9);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR((c[k] - b[k]) / 3.0, (b[k] - a[k]) / 2.0, 1e-12);
  EXPECT_EQ(term.inter[3], 9);
}

// With data points x = i^2, i = 1 ... 100, no count and K0 = 10, the knots are
// the data points of ranks 1, 11, 22, 33, 44, 56, 67, 78, 89 and 100.
TEST(SplBasisColumns, EqualRankedKnotsFallOnTheRoundedRanks) {
  std::vector<wp> x;
  for (int i = 1; i <= 100; ++i) x.push_back(static_cast<wp>(i) * i);
  Term term(x);
  term.K0 = 10;
  term.run(10);
  ASSERT_FALSE(term.eh.terminate);
  ASSERT_EQ(term.nc, 8);
  const wp s = 9.0 / (10000.0 - 1.0);
  std::vector<wp> t;
  const std::vector<i8> ranks{1, 11, 22, 33, 44, 56, 67, 78, 89, 100};
  for (const i8 g : ranks) t.push_back(x[static_cast<std::size_t>(g - 1)] * s);
  expect_rows_on_dense_spline(term, t, 1.0, s, 1e-9);
  for (std::size_t i = 0; i < ranks.size(); ++i)
    expect_rows_near(term.row(ranks[i]), term.z_row(static_cast<i8>(i + 1), 100 * 9), 1e-12);
}

// Every data point a knot, on random point sets: the rows take Z's place and
// equal it, and prediction points between and beyond follow the spline.
TEST(SplBasisColumns, DataPointKnotsOnRandomPointSets) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<wp> u(-5.0, 5.0);
  for (const i8 n : {3, 5, 12}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    std::vector<wp> x(static_cast<std::size_t>(n));
    for (wp& v : x) v = u(rng);
    std::sort(x.begin(), x.end());
    const wp s = 9.0 / (x.back() - x.front());
    std::vector<wp> t;
    for (const wp v : x) t.push_back(v * s);
    std::vector<wp> h;
    for (i8 i = 1; i < n; ++i) h.push_back((x[static_cast<std::size_t>(i)] - x[static_cast<std::size_t>(i - 1)]) * s);

    Term only(x);  // np = r: W = np
    only.run(n);
    ASSERT_FALSE(only.eh.terminate);
    const DenseBasis d = dense_basis(h);
    for (i8 j = 1; j <= n; ++j)
      for (i8 c = 1; c <= n - 2; ++c)
        EXPECT_NEAR(only.row(j)[static_cast<std::size_t>(c - 1)], d.Z(j, c), 1e-10) << j << "," << c;

    // The same data with points below, between and above.
    std::vector<wp> more{x.front() - 1.5};
    std::vector<i8> data;
    for (std::size_t i = 0; i < x.size(); ++i) {
      more.push_back(x[i]);
      data.push_back(static_cast<i8>(more.size()));
      if (i + 1 < x.size()) more.push_back((x[i] + x[i + 1]) / 2);
    }
    more.push_back(x.back() + 0.7);
    more.push_back(x.back() + 4.0);
    Term term(more, data);
    term.run(n);
    ASSERT_FALSE(term.eh.terminate);
    expect_rows_on_dense_spline(term, t, x.front(), s, 1e-10);
  }
}

TEST(SplBasisColumns, TwoKnotsOrFewerGiveNoColumns) {
  Term term({1.0, 2.0, 3.0});
  term.K0 = 2;
  term.run(3);
  EXPECT_EQ(term.nc, 0);
  EXPECT_EQ(term.eh.n_messages, 0);
  EXPECT_EQ(term.inter[3], 0);
  EXPECT_EQ(term.B[3], 0.0);
}

// ---------------------------------------------------------------------------
// User knots

TEST(SplBasisColumns, UserKnotsThatOverlayTheDataAreTheKnots) {
  Term term({0.0, 1.0, 3.0, 4.0, 6.0, 8.0, 10.0, 13.0, 15.0, 20.0, 24.0}, {2, 3, 5, 6, 8, 9});
  term.user_knots({0.0, 4.0, 10.0, 13.0, 20.0});
  term.run(5);
  ASSERT_FALSE(term.eh.terminate);
  EXPECT_EQ(term.eh.n_messages, 0);
  const wp e = 9.0 / 20.0;
  expect_rows_on_dense_spline(term, {0.0, 4 * e, 10 * e, 13 * e, 20 * e}, 0.0, e, 1e-12);
  EXPECT_EQ(term.inter[1], 2);
}

TEST(SplBasisColumns, InvalidUserKnotsAreListedAndEqualSpacedKnotsTakenInstead) {
  struct CASE {
    std::vector<wp> knots;
    std::vector<std::string> values;  // the continuation lines
  };
  const std::vector<CASE> cases{
      {{1, 2, 2, 3}, {"1.00 2.00 2.00 3.00"}},
      {{1, 2, 2.5, 3, 4, 5, 4.5}, {"1.00 2.00 2.50 3.00 4.00", "5.00 4.50"}},
      {{7, 7, 7}, {"7.00 7.00 7.00"}},  // one knot value: no scale at all
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.values[0]);
    Term term({2.0, 3.0, 5.0, 6.0, 8.0});
    term.user_knots(k.knots);
    term.print = true;
    std::string res;
    const std::string main = unit_text(UNIT_LISTING, [&] {
      res = unit_text(11, [&] { term.run(static_cast<i8>(k.knots.size())); });
    });
    ASSERT_FALSE(term.eh.terminate);
    ASSERT_EQ(term.eh.n_messages, static_cast<i8>(1 + k.values.size()));
    EXPECT_EQ(term.eh.message(1).etype, ETYPE_WARNING);
    EXPECT_EQ(term.eh.message(1).message, "ignoring invalid user knot points:");
    for (std::size_t i = 0; i < k.values.size(); ++i) {
      EXPECT_EQ(term.eh.message(static_cast<i8>(i + 2)).etype, ETYPE_CONTINUATION);
      EXPECT_EQ(term.eh.message(static_cast<i8>(i + 2)).message, k.values[i]);
    }
    EXPECT_EQ(term.inter[1], 0);
    EXPECT_EQ(main, " Creating spline term x_spl\n");
    const i8 r = static_cast<i8>(k.knots.size());
    EXPECT_EQ(res.substr(0, res.find('\n')),
              " Using " + std::to_string(r) + " equal spaced Knot points for x_spl");
    std::vector<wp> t;
    for (i8 i = 1; i <= r; ++i) t.push_back(static_cast<wp>(i));
    expect_rows_on_dense_spline(term, t, 2.0, static_cast<wp>(r - 1) / 6.0, 1e-12);
  }
}

// Knots 1, 2, 3 all below the data 10 ... 20: a Warning; with rescaling the
// data range is laid over the knots (10 on the first, 20 on the last),
// without it the data stay on the knots' scale, beyond the last knot.
TEST(SplBasisColumns, UserKnotsBelowTheDataAreReportedAndTheDataRescaled) {
  for (const bool rescale_off : {false, true}) {
    SCOPED_TRACE(rescale_off ? "rescale off" : "rescale on");
    Term term({1.0, 2.0, 3.0, 10.0, 12.0, 15.0, 20.0}, {4, 5, 6, 7});
    term.user_knots({1.0, 2.0, 3.0});
    term.rescale_off = rescale_off;
    term.print = true;
    std::string main = unit_text(UNIT_LISTING, [&] { term.run(3); });
    ASSERT_FALSE(term.eh.terminate);
    EXPECT_EQ(main, " Creating spline term x_spl\n");
    ASSERT_EQ(term.eh.n_messages, rescale_off ? 1 : 2);
    EXPECT_EQ(term.eh.message(1).etype, ETYPE_WARNING);
    EXPECT_EQ(term.eh.message(1).message,
              "user specified spline points [1.000, 3.000] do not adequately overlay X space [10.000, 20.000]");
    const wp e = 9.0 / 2.0;
    const std::vector<wp> t{1 * e, 2 * e, 3 * e};
    if (!rescale_off) {
      // a = e (3 - 1) / (20 - 10): the factor e / a is 5.
      EXPECT_EQ(term.eh.message(2).etype, ETYPE_CONTINUATION);
      EXPECT_EQ(term.eh.message(2).message, "they have been rescaled by 5.000");
      const i8 W = term.np() * 2;
      expect_rows_near(term.row(4), term.z_row(1, W), 1e-13);
      expect_rows_near(term.row(7), term.z_row(3, W), 1e-13);
      expect_rows_on_dense_spline(term, t, 10.0, e / 5.0, 1e-12);
    } else {
      expect_rows_on_dense_spline(term, t, 1.0, e, 1e-12);
    }
    EXPECT_EQ(term.inter[1], 2);
  }
}

// Two design points: the overlay test reads its middle from the points there
// are (1.5 here), and the rescaled data run from the first knot to the last.
TEST(SplBasisColumns, UserKnotsOverTwoDesignPoints) {
  Term term({1.0, 2.0});
  term.user_knots({0.0, 1.5, 3.0});
  term.run(3);
  ASSERT_FALSE(term.eh.terminate);
  ASSERT_EQ(term.eh.n_messages, 2);
  EXPECT_EQ(term.eh.message(1).message,
            "user specified spline points [0.000, 3.000] do not adequately overlay X space [1.000, 2.000]");
  EXPECT_EQ(term.eh.message(2).message, "they have been rescaled by 0.333");
  expect_rows_near(term.row(1), term.z_row(1, 4), 1e-13);
  expect_rows_near(term.row(2), term.z_row(3, 4), 1e-13);
}

// ---------------------------------------------------------------------------
// Failures

TEST(SplBasisColumns, FailuresEndTheSetUp) {
  {  // One value short of the layout.
    Term term({1.0, 2.0, 3.0, 4.0, 5.0});
    term.inter[3] = 4;
    term.run(4, 5 * 3 + 4 * 2 + 3 + 15 - 1);
    ASSERT_TRUE(term.eh.terminate);
    EXPECT_EQ(term.eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(term.eh.message(1).message, "memory overflow calculating design matrix for spline");
    EXPECT_EQ(term.nc, 0);
  }
  {  // The exact layout fits.
    Term term({1.0, 2.0, 3.0, 4.0, 5.0});
    term.inter[3] = 4;
    term.run(4, 5 * 3 + 4 * 2 + 3 + 15);
    EXPECT_FALSE(term.eh.terminate);
    EXPECT_EQ(term.nc, 2);
  }
  {  // A knot matrix beyond the store.
    Term term({1.0, 2.0, 3.0, 4.0, 5.0});
    term.inter[1] = 4;
    term.inter[3] = 3;
    term.run(3);
    ASSERT_TRUE(term.eh.terminate);
    EXPECT_EQ(term.eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(term.eh.message(1).message, "invalid P_SLINE, P_SLINE = 4, SIZE(AMTXS%M) = 0");
  }
  {  // The work space cannot be had.
    Term term({1.0, 2.0, 3.0, 4.0, 5.0});
    term.inter[3] = 4;
    inject_allocation_failure(1);
    term.run(4);
    inject_allocation_failure(0);
    ASSERT_TRUE(term.eh.terminate);
    EXPECT_EQ(term.eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(term.eh.message(1).id, 3);
  }
}

// ---------------------------------------------------------------------------
// The listing

// The .res lines of four terms, one for each choice of knots, byte for byte
// against tests/data/data/spline_listing.res, written by
// spline_listing_writer.f90 beside it (Z formed densely, rows under
// (F10.2,7F10.4:/(7F10.4))).
TEST(SplBasisColumns, ListingOfTheFourKnotChoicesMatchesTheGoldenFile) {
  std::vector<std::unique_ptr<Term>> terms;
  std::vector<const char*> names{"growth", "dose", "age", "temp"};
  {  // ten equal-spaced knots over 2, 4, ..., 20
    std::vector<wp> x;
    for (int i = 1; i <= 10; ++i) x.push_back(2.0 * i);
    terms.push_back(std::make_unique<Term>(x));
    terms.back()->inter[3] = 10;
  }
  {  // four equal-ranked knots among twenty data points
    std::vector<wp> x;
    for (int i = 1; i <= 20; ++i) x.push_back(i + 0.1 * i * i);
    terms.push_back(std::make_unique<Term>(x));
    terms.back()->K0 = 4;
  }
  terms.push_back(std::make_unique<Term>(std::vector<wp>{1.0, 2.5, 4.0, 7.0}));  // the data points
  terms.push_back(std::make_unique<Term>(std::vector<wp>{0.0, 1.0, 4.0, 6.0, 10.0, 13.0, 17.0, 20.0},
                                         std::vector<i8>{2, 4, 5, 7}));
  terms.back()->user_knots({0.0, 4.0, 10.0, 13.0, 20.0});
  const std::vector<i8> knots{10, 4, 4, 5};

  const std::string res = unit_text(11, [&] {
    for (std::size_t i = 0; i < terms.size(); ++i) {
      Term& term = *terms[i];
      term.print = true;
      const i8 n = term.np(), r = knots[i];
      term.B.assign(static_cast<std::size_t>(n * (r - 1) + r * (r - 2) + (r - 1) * (r - 2) / 2 + 5 * (r - 1)), 0.0);
      std::copy(term.x.begin(), term.x.end(), term.B.begin());
      const SPL_BASIS_ARGS a{.print = true,
                             .name = names[i],
                             .np = n,
                             .data_points = term.data,
                             .scale = 9.0 / term.data_range(),
                             .K0 = term.K0,
                             .known = &term.known};
      term.nc = SPL_BASIS_COLUMNS(term.eh, a, term.B, term.inter);
      EXPECT_EQ(term.nc, r - 2) << names[i];
      EXPECT_EQ(term.eh.n_messages, 0) << names[i];
    }
  });
  const std::string golden = file_text(std::string(MIVERN_TEST_DATA_DIR) + "/data/spline_listing.res");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(res, golden);
}

}  // namespace
}  // namespace miv
