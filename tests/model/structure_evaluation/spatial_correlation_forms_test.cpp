// The spatial correlation forms: the worked cases of each form, and a table
// over every form on layouts of 2 to 40 points whose derivative matrices are
// checked against central differences of R, and R against direct evaluation
// (powers, closed forms and the standard library's Bessel K).
#include "model/structure_evaluation/spatial_correlation_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

// The fraction of the smallest distance by which POWEXP shifts a repeated point in each
// coordinate. The moved coordinates are compared exactly, so shortening it to 0.01 would fail
// those checks.
constexpr wp kMove = 0.009999999776482582;

// Index into a lower triangle packed by rows, from 1-based points in either order: pk(3, 1) = 3 *
// 2 / 2 + 1 - 1 = 3. With two points, index 1 is the pair and 0 and 2 are the diagonal.
std::size_t pk(i8 i, i8 j) {
  if (i < j) std::swap(i, j);
  return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1);
}

struct Msgs {
  i8 count = 0, etype = 0;
  std::string text;
};
// Keeps the number of messages but the type and text of the first one; without messages they stay
// 0 and empty.
Msgs msgs(const ERROR_HANDLER& eh) {
  Msgs m{eh.n_messages};
  if (m.count > 0) {
    m.etype = eh.message(1).etype;
    m.text = eh.message(1).message;
  }
  return m;
}

// R and its derivatives of a form on a layout.
struct Formed {
  std::vector<wp> r;
  // One packed matrix per parameter, in the order of theta and with the same indexing as r.
  std::vector<std::vector<wp>> d;
};

// Runs one cut-off form on coordinates stored point by point, d values each, with one or two
// parameters. The second parameter scales the correlation and is taken as 1 when absent.
Formed cutoff(const std::vector<wp>& xy, i8 d, i8 code, const std::vector<wp>& th, wp* smallest = nullptr) {
  const i8 n = static_cast<i8>(xy.size()) / d, m = n * (n + 1) / 2, np = static_cast<i8>(th.size());
  // No correlation or derivative expected here equals -9, so an element that was left unwritten
  // shows up in the comparisons.
  Formed f{std::vector<wp>(m, -9.0), {std::vector<wp>(m, -9.0), std::vector<wp>(m, -9.0)}};
  // Start values that the first real distance replaces: a huge smallest and a zero largest
  // distance.
  wp s = 1e10, l = 0.0;
  // The linear form is 1 - theta * distance, which reaches 0 at 1 / theta; for the others theta
  // itself is the cut-off.
  const wp c = code == SPATIAL_LIN ? 1.0 / th[0] : th[0];
  SPATIAL_CUTOFF_CORRELATION(xy, d, n, code, np, c, s, l, th[0], np == 1 ? 1.0 : th[1],
                             {f.r.data(), f.d[0].data(), f.d[1].data()});
  if (smallest != nullptr) *smallest = s;
  // Both derivative arrays were passed, but with one parameter the second means nothing and is
  // dropped.
  f.d.resize(static_cast<std::size_t>(np));
  return f;
}

// The layout is taken by value because POWEXP may shift repeated points; a caller that wants the
// shifted coordinates passes moved.
Formed power(std::vector<wp> xy, i8 d, i8 code, const std::vector<wp>& th, ERROR_HANDLER* eh_out = nullptr,
             std::vector<wp>* moved = nullptr) {
  const i8 n = static_cast<i8>(xy.size()) / d, m = n * (n + 1) / 2, np = static_cast<i8>(th.size());
  Formed f{std::vector<wp>(m, 0.0), {std::vector<wp>(m, 0.0), std::vector<wp>(m, 0.0)}};
  ERROR_HANDLER local;
  ERROR_HANDLER& eh = eh_out != nullptr ? *eh_out : local;
  const wp t2 = np == 2 ? th[1] : 0.0;
  // Each theta goes in twice, as it is and as -log(theta), since theta^h = exp(-(-log(theta)) *
  // h). The values must therefore be positive.
  POWEXP(eh, xy, d, n, code, np, -std::log(th[0]), np == 2 ? -std::log(t2) : 0.0, th[0], t2,
         {f.r.data(), f.d[0].data(), f.d[1].data()});
  if (moved != nullptr) *moved = xy;
  f.d.resize(static_cast<std::size_t>(np));
  return f;
}

// theta = (phi, nu, delta, alpha, lambda) as far as given; np the
// parameters with derivatives (at most 4 of them formed).
Formed matern(const std::vector<wp>& xy, i8 d, const std::vector<wp>& th, std::vector<i8> codes = {},
              ERROR_HANDLER* eh_out = nullptr, wp prefill = 0.0) {
  const i8 n = static_cast<i8>(xy.size()) / d, m = n * (n + 1) / 2, np = static_cast<i8>(th.size());
  // Code 1 asks for a derivative, while code 4 holds the parameter fixed and leaves its matrix
  // alone apart from the diagonal.
  if (codes.empty()) codes.assign(static_cast<std::size_t>(np), 1);
  const i8 stride = m + 3;  // a stride beyond the packed size, as on a blocked layout
  // Matrix k starts at k * stride: R first, then one matrix per parameter. The prefill lets a test
  // see which elements were left untouched.
  std::vector<wp> all(static_cast<std::size_t>(stride * (np + 1)), prefill);
  // Parameters beyond those given keep the defaults of the struct; the first Matern case relies on
  // nu then being 0.5.
  MATERN_PARAMETERS p{.phi = th[0]};
  if (np >= 2) p.nu = th[1];
  if (np >= 3) p.delta = th[2];
  if (np >= 4) p.alpha = th[3];
  if (np >= 5) p.lambda = th[4];
  ERROR_HANDLER local;
  ERROR_HANDLER& eh = eh_out != nullptr ? *eh_out : local;
  W7KMAT(eh, xy, d, n, all.data(), stride, np, codes, p, 1);
  Formed f;
  for (i8 k = 0; k <= np; ++k) {
    // Takes the m packed values and leaves out the three padding elements at the end of the
    // stride.
    std::vector<wp> v(all.begin() + k * stride, all.begin() + k * stride + m);
    if (k == 0) {
      f.r = v;
    } else {
      f.d.push_back(v);
    }
  }
  return f;
}

TEST(SpatialCutoffCorrelation, WorkedCases) {
  struct Case {
    std::string what;
    i8 code;
    std::vector<wp> theta;
    wp distance, r, d1, d2;
  };
  // For SPH at distance 1 and range 2, u = 0.5 gives 1 - 0.75 + 0.0625 = 0.3125, with derivative
  // 1.5 / 4 - 1.5 / 16 = 0.28125. LIN gives 1 - 0.25 * 2 = 0.5 and derivative -2, LVR 1 - 1/2 and
  // 1/4. At the range itself the result is already 0.
  const std::vector<Case> cases{
      {"SPH inside", SPATIAL_SPH, {2.0}, 1.0, 0.3125, 0.28125, 0},
      {"SPH at the range", SPATIAL_SPH, {2.0}, 2.0, 0, 0, 0},
      {"SPH scaled", SPATIAL_SPH, {2.0, 0.8}, 1.0, 0.8 * 0.3125, 0.8 * 0.28125, 0.3125},
      {"CIR just inside", SPATIAL_CIR, {2.0}, 2.0 - 1e-12, 0, 0, 0},
      {"LIN inside", SPATIAL_LIN, {0.25}, 2.0, 0.5, -2.0, 0},
      {"LIN at the range", SPATIAL_LIN, {0.25}, 4.0, 0, 0, 0},
      {"LVR inside", SPATIAL_LVR, {2.0}, 1.0, 0.5, 0.25, 0},
      {"LVR beyond", SPATIAL_LVR, {2.0}, 3.0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Formed f = cutoff({0.0, c.distance}, 1, c.code, c.theta);
    EXPECT_NEAR(f.r[1], c.r, 1e-7);
    // Looser than the check on R because CIR just inside its range still has a derivative of about
    // 6e-7 where the table says 0.
    EXPECT_NEAR(f.d[0][1], c.d1, 1e-5);
    // The diagonal is 1 in the scaled case too: the second parameter acts on pairs of different
    // points.
    EXPECT_EQ(f.r[0], 1.0);
    EXPECT_EQ(f.r[2], 1.0);
    EXPECT_EQ(f.d[0][0], 0.0);
    EXPECT_EQ(f.d[0][2], 0.0);
    if (c.theta.size() == 2) {
      // The derivative with respect to the scale is the unscaled correlation, here 0.3125.
      EXPECT_NEAR(f.d[1][1], c.d2, 1e-15);
      EXPECT_EQ(f.d[1][2], 0.0);
    }
  }
}

TEST(SpatialCutoffCorrelation, DistanceBoundsAreKeptAcrossCalls) {
  // Both bounds are passed to both calls, so the second one starts from the results of the first.
  wp s = 1e10, l = 0.0;
  std::vector<wp> r(6), d1(6);
  SPATIAL_CUTOFF_CORRELATION(std::vector<wp>{0, 0, 3, 4, 6, 8}, 2, 3, SPATIAL_SPH, 1, 20, s, l, 20, 1,
                             {r.data(), d1.data()});
  // The points lie on a line through the origin at distances 5, 5 and 10.
  EXPECT_EQ(s, 5.0);
  EXPECT_EQ(l, 10.0);
  SPATIAL_CUTOFF_CORRELATION(std::vector<wp>{0, 1, 30}, 1, 3, SPATIAL_SPH, 1, 20, s, l, 20, 1,
                             {r.data(), d1.data()});
  EXPECT_EQ(s, 1.0);
  // The distances are now 1, 29 and 30. A pair beyond the cut-off of 20 still counts towards the
  // largest distance.
  EXPECT_EQ(l, 30.0);
  EXPECT_EQ(r[pk(3, 1)], 0.0);  // beyond the cut-off
}

TEST(Powexp, DistancePartsOfEachForm) {
  // One pair with dx = 1 and dy = 2, so the distance measures of the three forms all differ.
  const std::vector<wp> xy{0, 0, 1, 2};
  const wp a = 0.6, b = 0.7;
  struct Case {
    std::string what;
    i8 code;
    std::vector<wp> theta;
    wp r, d1, d2;
  };
  // The exponents are 1 + 2 = 3 for EXP, 1 + 4 = 5 for GAU and sqrt(5) for EUC. With two
  // parameters EXP and GAU split them by coordinate, while EUC ignores the second one, whose
  // derivative is then 0.
  const std::vector<Case> cases{
      {"EXP", SPATIAL_EXP, {a}, std::pow(a, 3), 3, 0},
      {"GAU", SPATIAL_GAU, {a}, std::pow(a, 5), 5, 0},
      {"EUC", SPATIAL_EUC, {a}, std::pow(a, std::sqrt(5.0)), std::sqrt(5.0), 0},
      {"EXP two", SPATIAL_EXP, {a, b}, a * b * b, 1, 2},
      {"GAU two", SPATIAL_GAU, {a, b}, a * std::pow(b, 4), 1, 4},
      {"EUC two", SPATIAL_EUC, {a, b}, std::pow(a, std::sqrt(5.0)), std::sqrt(5.0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Formed f = power(xy, 2, c.code, c.theta);
    EXPECT_NEAR(f.r[1], c.r, 1e-15);
    // The derivative of a^h is h * a^(h - 1), which is h * r / a; d1 and d2 hold the h of each
    // parameter.
    EXPECT_NEAR(f.d[0][1], c.d1 * c.r / a, 1e-14);
    EXPECT_EQ(f.r[2], 1.0);
    EXPECT_EQ(f.d[0][2], 0.0);
    if (c.theta.size() == 2) {
      EXPECT_NEAR(f.d[1][1], c.d2 * c.r / b, 1e-14);
    }
  }
  // One dimension: |dx| for EXP and EUC, dx^2 for GAU.
  EXPECT_NEAR(power({0, 2}, 1, SPATIAL_EXP, {a}).r[1], a * a, 1e-15);
  EXPECT_NEAR(power({0, 2}, 1, SPATIAL_GAU, {a}).r[1], std::pow(a, 4), 1e-15);
}

TEST(Powexp, RepeatedPoints) {
  const wp a = 0.6;
  {
    SCOPED_TRACE("2-D: the point moves and its pair is formed from there");
    ERROR_HANDLER eh;
    std::vector<wp> moved;
    // Points 2 and 3 coincide at (3, 0), and the smallest distance met before their pair is 3,
    // from points 1 and 2.
    const Formed f = power({0, 0, 3, 0, 3, 0}, 2, SPATIAL_EXP, {a}, &eh, &moved);
    const Msgs m = msgs(eh);
    EXPECT_EQ(m.count, 1);
    EXPECT_EQ(m.etype, ETYPE_ERROR);
    EXPECT_EQ(m.text, "Repeated point in spatial layout");
    // A repeated point is reported as an error, yet the run is not terminated.
    EXPECT_FALSE(eh.terminate);
    EXPECT_EQ(moved[4], 3.0 + kMove * 3.0);
    // Both coordinates are shifted by the same amount, so the EXP distance of the pair becomes
    // twice the shift.
    EXPECT_EQ(moved[5], kMove * 3.0);
    // The pair with point 1 is not formed again after the shift: it keeps distance 3 although the
    // point now lies further out.
    EXPECT_NEAR(f.r[pk(3, 1)], std::pow(a, 3.0), 1e-15);                 // formed before the move
    EXPECT_NEAR(f.r[pk(3, 2)], std::pow(a, 2 * kMove * 3.0), 1e-15);      // formed after it
    EXPECT_NEAR(f.d[0][pk(3, 2)], 2 * kMove * 3.0 * f.r[pk(3, 2)] / a, 1e-15);
  }
  {
    SCOPED_TRACE("2-D: a repeat before any distance moves by the smallest of the call");
    ERROR_HANDLER eh;
    std::vector<wp> moved;
    // The first pair is already a repeat, so no earlier distance is available and the whole layout
    // has to be searched.
    const Formed f = power({0, 0, 0, 0, 5, 0, 9, 0}, 2, SPATIAL_EXP, {a}, &eh, &moved);
    EXPECT_EQ(msgs(eh).count, 1);
    EXPECT_EQ(moved[2], kMove * 4.0);  // smallest positive distance: points 3 and 4
    EXPECT_NEAR(f.r[pk(2, 1)], std::pow(a, 2 * kMove * 4.0), 1e-15);
  }
  {
    SCOPED_TRACE("1-D: correlation 1");
    ERROR_HANDLER eh;
    std::vector<wp> moved;
    const Formed f = power({1, 4, 4}, 1, SPATIAL_EXP, {a}, &eh, &moved);
    EXPECT_EQ(msgs(eh).count, 1);
    // In one dimension the repeat is reported but the coordinates stay where they are.
    EXPECT_EQ(moved, (std::vector<wp>{1, 4, 4}));
    EXPECT_NEAR(f.r[pk(3, 2)], 1.0, 1e-12);
  }
}

// c(nu) t^nu K_nu(t) by the standard library.
wp matern_direct(wp t, wp nu) {
  // Needs t > 0, since K_nu is infinite at 0. For nu = 0.5 the expression reduces to exp(-t).
  return std::pow(t, nu) * std::cyl_bessel_k(nu, t) / (std::tgamma(nu) * std::exp2(nu - 1.0));
}

TEST(Matern, WorkedCases) {
  const std::vector<wp> xy{0, 0, 1, 2, -0.5, 3, 2.5, 0.2};
  // Plain Euclidean distance over phi, the argument expected when the ratio is 1 and the power 2.
  const auto t_of = [&](i8 i, i8 j, wp phi) {
    return std::hypot(xy[2 * (i - 1)] - xy[2 * (j - 1)], xy[2 * (i - 1) + 1] - xy[2 * (j - 1) + 1]) / phi;
  };
  const wp phi = 1.7;
  {
    SCOPED_TRACE("nu 0.5");
    const Formed f = matern(xy, 2, {phi});
    for (i8 i = 2; i <= 4; ++i)
      for (i8 j = 1; j < i; ++j) {
        const wp t = t_of(i, j, phi);
        EXPECT_NEAR(f.r[pk(i, j)], std::exp(-t), 1e-13);
        // With t = distance / phi, dt/dphi is -t / phi, which turns exp(-t) into t * exp(-t) /
        // phi.
        EXPECT_NEAR(f.d[0][pk(i, j)], t * std::exp(-t) / phi, 1e-13);
      }
  }
  {
    SCOPED_TRACE("nu 1.5, and the angle derivative 0 at ratio 1 and power 2");
    // At ratio 1 and power 2 the distance is Euclidean, so turning the axes changes nothing and
    // the derivative must be exactly 0.
    const Formed f = matern(xy, 2, {phi, 1.5, 1.0, 0.3, 2.0});
    for (i8 i = 2; i <= 4; ++i)
      for (i8 j = 1; j < i; ++j) {
        const wp t = t_of(i, j, phi);
        EXPECT_NEAR(f.r[pk(i, j)], (1 + t) * std::exp(-t), 1e-13);
        EXPECT_EQ(f.d[3][pk(i, j)], 0.0);
      }
  }
  {
    SCOPED_TRACE("nu 1: the integer case");
    const Formed f = matern(xy, 2, {phi, 1.0});
    // The digamma function at 1, that is, minus Euler's constant.
    const wp psi1 = -0.5772156649015329;
    for (i8 i = 2; i <= 4; ++i)
      for (i8 j = 1; j < i; ++j) {
        const wp t = t_of(i, j, phi);
        // For nu = 1 the correlation is t * K_1(t). Its derivative in nu combines the log and
        // digamma terms with dK_nu/dnu at 1, which is K_0(t) / t.
        const wp want = t * (std::cyl_bessel_k(1.0, t) * (std::log(t / 2) - psi1) + std::cyl_bessel_k(0.0, t) / t);
        EXPECT_NEAR(f.d[1][pk(i, j)], want, 1e-12);
      }
  }
  {
    SCOPED_TRACE("t below 1e-6: no smoothness derivative");
    // The distance 1e-7 with phi = 1 gives t = 1e-7, under the limit, while R is still formed.
    const Formed f = matern({0, 0, 1e-7, 0}, 2, {1.0, 1.3});
    EXPECT_EQ(f.d[1][1], 0.0);
    EXPECT_GT(f.r[1], 0.99);
  }
  {
    SCOPED_TRACE("a fixed parameter keeps its matrix apart from the diagonal");
    // Phi and delta are fixed by code 4, nu and alpha are formed. The prefill of 7 must survive
    // off the diagonal for the fixed ones, while the diagonal is set to 0 in either case.
    const Formed f = matern(xy, 2, {phi, 1.3, 1.2, 0.4}, {4, 1, 4, 1}, nullptr, 7.0);
    for (i8 i = 1; i <= 4; ++i)
      for (i8 j = 1; j <= i; ++j) {
        EXPECT_EQ(f.d[0][pk(i, j)], i == j ? 0.0 : 7.0);
        EXPECT_EQ(f.d[2][pk(i, j)], i == j ? 0.0 : 7.0);
        if (i != j) {
          EXPECT_NE(f.d[1][pk(i, j)], 7.0);
        }
      }
  }
  {
    SCOPED_TRACE("1-D ignores the ratio, the angle and the power");
    const Formed a = matern({0, 1.5, 4}, 1, {phi, 1.3, 1.0, 0.0, 2.0});
    const Formed b = matern({0, 1.5, 4}, 1, {phi, 1.3, 2.5, 0.7, 1.5});
    // Compared exactly: in one dimension the last three parameters must not enter the calculation
    // at all.
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.d[0], b.d[0]);
    EXPECT_EQ(a.d[1], b.d[1]);
    EXPECT_NEAR(a.r[pk(3, 1)], matern_direct(4 / phi, 1.3), 1e-13);
  }
}

TEST(Matern, CoincidentPointsCorrelateOne) {
  ERROR_HANDLER eh;
  const Formed f = matern({0, 0, 2, 1, 2, 1}, 2, {1.0, 1.5, 1.0, 0.2}, {}, &eh);
  // Unlike POWEXP in two dimensions, the pair gets correlation 1 and zero derivatives instead of a
  // shifted point.
  EXPECT_EQ(f.r[pk(3, 2)], 1.0);
  for (i8 p = 0; p < 4; ++p) EXPECT_EQ(f.d[static_cast<std::size_t>(p)][pk(3, 2)], 0.0);
  const Msgs m = msgs(eh);
  EXPECT_EQ(m.count, 1);
  EXPECT_EQ(m.text, "Repeated point in spatial layout");
  EXPECT_FALSE(eh.terminate);
}

TEST(Matern, SmoothnessJustBelowAnInteger) {
  // nu = 2.9999995 falls in the integer case; at t = 0.8 its derivative must
  // agree with a central difference of R.
  const wp nu = 2.9999995, h = 1e-3;
  // nu is 5e-7 below 3, close enough to be handled by the integer-order formula.
  const Formed f = matern({0, 0.8}, 1, {1.0, nu});
  // The step of 1e-3 moves the order clear of the integer before the library's Bessel function is
  // called.
  const auto r = [&](wp s) { return matern_direct(0.8, nu + s * h); };
  const wp fd = (-r(2) + 8 * r(1) - 8 * r(-1) + r(-2)) / (12 * h);
  // The integer-order formula holds at the integer: within 5e-7 of it the
  // derivative is good to about 1e-5 relative.
  EXPECT_NEAR(f.d[1][1], fd, 2e-6);
  // A fixed number as a second check, independent of the difference formula.
  EXPECT_NEAR(f.d[1][1], 0.0331, 1e-4);
}

TEST(Matern, FlagTableAllocationFailure) {
  ERROR_HANDLER eh;
  std::vector<wp> all(12, 5.0);
  const std::vector<i8> codes{1, 1};
  W7KMAT(eh, std::vector<wp>{}, 1, 0, all.data(), 3, 2, codes, {.phi = 1.0}, 1);  // the handler's own storage first
  // From here the next allocation fails, so the call above must already have made the handler's
  // own.
  inject_allocation_failure(1);
  W7KMAT(eh, std::vector<wp>{0, 1}, 1, 2, all.data(), 3, 2, codes, {.phi = 1.0}, 1);
  // Switched off before the checks, whose own vectors also allocate.
  inject_allocation_failure(0);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(1).iv, 2);
  // The failure has to come before anything is written, so R and the derivatives keep their 5.0.
  EXPECT_EQ(all, std::vector<wp>(12, 5.0));
}

// ---------------------------------------------------------------------------
// The table over every form.

struct FormCase {
  std::string name;
  i8 d;
  std::vector<wp> theta;
  std::function<Formed(const std::vector<wp>&, const std::vector<wp>&)> form;
  // Called for pairs of different points; check_form sets the diagonal to 1 itself, so a formula
  // that fails at distance 0 can be used.
  std::function<wp(wp dx, wp dy, const std::vector<wp>&)> direct;  // R_ij
  // Relative for derivatives larger than 1 in size and absolute for smaller ones, as the error is
  // divided by max(1, |difference|).
  std::vector<wp> tolerance;  // per derivative, relative
  bool matern = false;        // the smoothness (parameter 2) takes a coarser step
};

// Uniform coordinates between 0 and 10, stored point by point. The generator is passed by
// reference, so each call continues its sequence and gives another layout.
std::vector<wp> layout(i8 n, i8 d, std::mt19937_64& rng) {
  std::uniform_real_distribution<wp> u(0.0, 10.0);
  std::vector<wp> xy(static_cast<std::size_t>(n * d));
  for (wp& x : xy) x = u(rng);
  return xy;
}

// Compares R element by element with the direct formula, then each derivative matrix with
// differences of the R that the form itself returns.
void check_form(const FormCase& c, const std::vector<wp>& xy) {
  SCOPED_TRACE(c.name + " n=" + std::to_string(xy.size() / static_cast<std::size_t>(c.d)));
  const i8 n = static_cast<i8>(xy.size()) / c.d;
  const Formed f = c.form(xy, c.theta);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) {
      const wp dx = xy[static_cast<std::size_t>((i - 1) * c.d)] - xy[static_cast<std::size_t>((j - 1) * c.d)];
      const wp dy = c.d == 2 ? xy[static_cast<std::size_t>((i - 1) * c.d + 1)] - xy[static_cast<std::size_t>((j - 1) * c.d + 1)] : 0.0;
      const wp want = i == j ? 1.0 : c.direct(dx, dy, c.theta);
      EXPECT_NEAR(f.r[pk(i, j)], want, 1e-12) << i << "," << j;
    }
  for (std::size_t p = 0; p < f.d.size(); ++p) {
    // A five-point central difference.  The Matern step keeps the orders of
    // the library's Bessel K away from the integers, where it loses digits.
    const wp h = (c.matern && p == 1 ? 1e-3 : 1e-6) * std::abs(c.theta[p]);
    // Forms R again with parameter p moved by s steps and the others unchanged.
    const auto at = [&](wp s) {
      std::vector<wp> t = c.theta;
      t[p] += s * h;
      return c.form(xy, t).r;
    };
    const std::vector<wp> u2 = at(2), u1 = at(1), d1 = at(-1), d2 = at(-2);
    wp worst = 0.0;
    for (std::size_t k = 0; k < f.r.size(); ++k) {
      // Applies to the smoothness of the Matern form; a difference of R would not be 0 for these
      // small correlations.
      if (p == 1 && c.name.rfind("MAT", 0) == 0 && std::abs(f.r[k]) < 1e-4) continue;  // set to 0 there
      // Five-point formula, whose truncation error falls with the fourth power of h.
      const wp diff = (-u2[k] + 8 * u1[k] - 8 * d1[k] + d2[k]) / (12 * h);
      // Only the worst element is kept, so a failure gives one message per derivative and not one
      // per pair.
      worst = std::max(worst, std::abs(f.d[p][k] - diff) / std::max(1.0, std::abs(diff)));
    }
    EXPECT_LT(worst, c.tolerance[p]) << "derivative " << p + 1;
  }
}

TEST(SpatialForms, DerivativesAgainstCentralDifferences) {
  std::vector<FormCase> cases;
  const auto dist = [](i8 d, wp dx, wp dy) { return d == 1 ? std::abs(dx) : std::hypot(dx, dy); };
  for (i8 d : {1, 2}) {
    const std::string dim = d == 1 ? " 1-D" : " 2-D";
    struct Cut {
      std::string name;
      i8 code;
      wp theta1;
    };
    for (const Cut& k : {Cut{"SPH", SPATIAL_SPH, 7.0}, Cut{"CIR", SPATIAL_CIR, 6.0}, Cut{"LIN", SPATIAL_LIN, 0.15},
                         Cut{"LVR", SPATIAL_LVR, 8.0}})
      for (std::size_t np : {1, 2}) {
        std::vector<wp> theta{k.theta1};
        if (np == 2) theta.push_back(0.8);
        const i8 code = k.code;
        // The lambdas capture by value because they run after these loops have ended; references
        // to d, code or the loop variables would dangle.
        cases.push_back({k.name + dim + " np=" + std::to_string(np), d, theta,
                         [=](const std::vector<wp>& xy, const std::vector<wp>& t) { return cutoff(xy, d, code, t); },
                         [=](wp dx, wp dy, const std::vector<wp>& t) {
                           const wp delta = dist(d, dx, dy), s = t.size() == 2 ? t[1] : 1.0;
                           // The same switch as in cutoff(): the linear form ends at 1 / theta,
                           // here 1 / 0.15, or about 6.7.
                           const wp range = code == SPATIAL_LIN ? 1.0 / t[0] : t[0];
                           // The polynomials are not 0 beyond the range, and CIR would take the
                           // root of a negative number there.
                           if (delta >= range) return 0.0;
                           const wp u = delta / t[0];
                           switch (code) {
                             case SPATIAL_SPH: return s * (1 - 1.5 * u + 0.5 * u * u * u);
                             case SPATIAL_CIR:
                               return s * (1 - 0.6366197722844561 * (u * std::sqrt(1 - u * u) + std::asin(u)));  // 2/pi, pi = 3.141592654
                             case SPATIAL_LIN: return s * (1 - t[0] * delta);
                             default: return s * (1 - u);
                           }
                         },
                         {1e-7, 1e-7}});
      }
    struct Pow {
      std::string name;
      i8 code;
      std::vector<std::size_t> nps;
    };
    for (const Pow& k : {Pow{"EXP", SPATIAL_EXP, {1, 2}}, Pow{"GAU", SPATIAL_GAU, {1, 2}}, Pow{"EUC", SPATIAL_EUC, {1}}})
      for (std::size_t np : k.nps) {
        // The second parameter works on dy, which a one-dimensional layout lacks.
        if (np == 2 && d == 1) continue;
        // GAU needs values near 1 because it uses squared distances, up to 200 here: 0.97^200 is
        // about 0.002, while 0.8^200 would be about 4e-20.
        const std::vector<wp> theta = np == 1 ? std::vector<wp>{k.code == SPATIAL_GAU ? 0.97 : 0.8}
                                              : std::vector<wp>{0.8, k.code == SPATIAL_GAU ? 0.95 : 0.7};
        const i8 code = k.code;
        cases.push_back({k.name + dim + " np=" + std::to_string(np), d, theta,
                         [=](const std::vector<wp>& xy, const std::vector<wp>& t) { return power(xy, d, code, t); },
                         [=](wp dx, wp dy, const std::vector<wp>& t) {
                           const bool two = t.size() == 2;
                           switch (code) {
                             case SPATIAL_EXP:
                               return two ? std::pow(t[0], std::abs(dx)) * std::pow(t[1], std::abs(dy))
                                          : std::pow(t[0], std::abs(dx) + std::abs(dy));
                             case SPATIAL_GAU:
                               return two ? std::pow(t[0], dx * dx) * std::pow(t[1], dy * dy)
                                          : std::pow(t[0], dx * dx + dy * dy);
                             default: return std::pow(t[0], dist(d, dx, dy));
                           }
                         },
                         {1e-7, 1e-7}});
      }
    // Mixes integer, half-integer and other orders. One dimension stops at two parameters, since
    // the ratio and the angle have no effect there.
    for (wp nu : {0.3, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0})
      for (std::size_t np = 1; np <= (d == 1 ? 2u : 4u); ++np)
        for (wp lambda : {1.5, 2.0}) {
          // The power has no effect in one dimension either, so a single value is enough.
          if (d == 1 && lambda != 2.0) continue;
          std::vector<wp> theta{3.0, nu, 1.6, 0.4, lambda};
          const std::vector<wp> all = theta;
          // theta keeps the np parameters to be differentiated; all still supplies the values of
          // the rest.
          theta.resize(np);
          const bool integer = nu == std::round(nu);
          cases.push_back(
              {"MAT" + dim + " nu=" + std::to_string(nu) + " np=" + std::to_string(np) + " lambda=" + std::to_string(lambda),
               d, theta,
               [=](const std::vector<wp>& xy, const std::vector<wp>& t) {
                 std::vector<wp> full = all;
                 // The moved parameters replace the first ones, so the form is given all five
                 // values whatever np is.
                 std::copy(t.begin(), t.end(), full.begin());
                 // Code 4 holds lambda fixed. The four other derivatives are formed and then cut
                 // to the np under test.
                 Formed f = matern(xy, d, full, {1, 1, 1, 1, 4});
                 f.d.resize(t.size());
                 return f;
               },
               [=](wp dx, wp dy, const std::vector<wp>& t) {
                 std::vector<wp> p = all;
                 std::copy(t.begin(), t.end(), p.begin());
                 wp h = std::abs(dx);
                 if (d == 2) {
                   // Turns the separation by the angle, so that u and v lie along the axes of the
                   // anisotropy.
                   const wp u = std::cos(p[3]) * dx + std::sin(p[3]) * dy, v = std::cos(p[3]) * dy - std::sin(p[3]) * dx;
                   // The ratio multiplies one axis term and divides the other. With ratio 1 and
                   // power 2 this is the ordinary distance.
                   h = std::pow(p[2] * std::pow(std::abs(u), p[4]) + std::pow(std::abs(v), p[4]) / p[2], 1 / p[4]);
                 }
                 return matern_direct(h / p[0], p[1]);
               },
               {1e-7, integer ? 1e-7 : 5e-5, 1e-7, 1e-7},
               true});
        }
  }
  // One generator serves all cases in turn, so adding or reordering cases changes the layouts of
  // those that follow.
  std::mt19937_64 rng(11);
  // Two points give a single pair, the smallest useful layout; 40 points give 780 pairs.
  for (i8 n : {2, 7, 40})
    for (const FormCase& c : cases) check_form(c, layout(n, c.d, rng));
}

}  // namespace
}  // namespace miv
