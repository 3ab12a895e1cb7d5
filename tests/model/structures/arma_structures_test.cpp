// The AR2, AR3, SAR1, SAR2, MA1, MA2 and ARMA structures evaluated through
// the driver: their matrices against the autocovariances of the process they
// stand for (from its moving-average weights, derivatives by the complex
// step), their inverses and log-determinants against LAPACK, and the moves
// of parameters at the edges of their regions, the rewrites to AR1 and the
// failures of matrices that are not positive definite.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../support/dense_processes.hpp"
#include "../../support/dense_reference.hpp"
#include "model/structure_evaluation/structure_routines.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "../structure_fixture.hpp"

namespace miv {
namespace {

using testfit::Fit;
using testref::Dense;
using C = std::complex<wp>;

constexpr wp kSingle01 = 0.009999999776482582;  // 0.01 in single precision

std::unique_ptr<Fit> evaluate(i8 n, i8 kind, bool correlation, const std::vector<wp>& theta) {
  auto f = std::make_unique<Fit>();
  f->add(n, static_cast<i8>(theta.size()), kind, {{STRUC_OPTION, correlation ? 1 : 0}});
  for (std::size_t k = 0; k < theta.size(); ++k) f->gammas(static_cast<i8>(k + 1)) = theta[k];
  f->evaluate();
  return f;
}

i8 stored_length(i8 form, i8 n) {
  switch (form) {
    case FORM_TOEPLITZ: return n;
    case FORM_BAND2: return 3 * n - 3;
    case FORM_BAND3: return 4 * n - 6;
    default: return n * (n + 1) / 2;
  }
}

// Element (i, j), i >= j, of a stored inverse; nullopt outside its bands.
std::optional<wp> stored(i8 form, const std::vector<wp>& v, i8 i, i8 j, i8 n) {
  const i8 lag = i - j;
  if (form == FORM_PACKED) return v[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)];
  const i8 bands = form == FORM_BAND2 ? 2 : 3;
  if (lag > bands) return std::nullopt;
  return v[static_cast<std::size_t>(band_position(lag, i, n) - 1)];
}

// The process of a structure at its parameters: AR coefficients and MA
// coefficients.
using Process = testref::ProcessCoefficients;

std::vector<C> generator(const Process& p, const std::vector<C>& theta, i8 n, bool correlation) {
  const auto [phi, ma] = p(theta);
  std::vector<C> g = testref::arma_autocovariance(phi, ma, n);
  if (correlation) {
    const C g0 = g[0];
    for (C& x : g) x /= g0;
  }
  return g;
}

std::vector<wp> real_part(const std::vector<C>& v) {
  std::vector<wp> r;
  for (const C& x : v) r.push_back(x.real());
  return r;
}

struct ProcessCase {
  std::string name;
  i8 kind;
  bool correlation;
  std::vector<wp> theta;
  i8 n;
  i8 inverse_form;
  Process process;
};

Process ar(std::size_t order) {
  return [order](const std::vector<C>& t) {
    return std::pair{std::vector<C>(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(order)), std::vector<C>{}};
  };
}
Process ma() {
  return [](const std::vector<C>& t) { return std::pair{std::vector<C>{}, t}; };
}
Process arma() {
  return [](const std::vector<C>& t) { return std::pair{std::vector<C>{t[0]}, std::vector<C>{t[1]}}; };
}
// (1 - (r/2)B)^2: phi = (r, -r^2/4).
Process sar1() {
  return [](const std::vector<C>& t) { return std::pair{std::vector<C>{t[0], -0.25 * t[0] * t[0]}, std::vector<C>{}}; };
}
// (1 - pB)(1 - qB)^2.
Process sar2() {
  return [](const std::vector<C>& t) {
    const C p = t[0], q = t[1];
    return std::pair{std::vector<C>{p + 2.0 * q, -(2.0 * p + q) * q, p * q * q}, std::vector<C>{}};
  };
}

TEST(ArmaStructures, MatricesOfTheirProcesses) {
  const std::vector<ProcessCase> cases{
      {"AR2 covariance", KIND_AR, false, {0.5, 0.3}, 3, FORM_BAND2, ar(2)},
      {"AR2 covariance", KIND_AR, false, {-0.4, 0.25}, 9, FORM_BAND2, ar(2)},
      {"AR2 correlation", KIND_AR, true, {0.5, 0.3}, 6, FORM_BAND2, ar(2)},
      {"AR2 correlation", KIND_AR, true, {0.6, -0.3}, 3, FORM_BAND2, ar(2)},
      {"AR3", KIND_AR, true, {0.3, 0.2, 0.1}, 7, FORM_BAND3, ar(3)},
      {"AR3", KIND_AR, true, {0.5, -0.4, 0.3}, 12, FORM_BAND3, ar(3)},
      {"SAR1 covariance", KIND_SAR, false, {0.4}, 6, FORM_BAND2, sar1()},
      {"SAR1 correlation", KIND_SAR, true, {-0.8}, 3, FORM_BAND2, sar1()},
      {"SAR2", KIND_SAR, true, {0.3, 0.2}, 6, FORM_BAND3, sar2()},
      {"SAR2", KIND_SAR, true, {-0.5, 0.6}, 8, FORM_BAND3, sar2()},
      {"MA1 covariance", KIND_MA, false, {0.5}, 3, FORM_PACKED, ma()},
      {"MA1 correlation", KIND_MA, true, {-0.7}, 6, FORM_PACKED, ma()},
      {"MA2 covariance", KIND_MA, false, {0.5, 0.2}, 5, FORM_PACKED, ma()},
      {"MA2 correlation", KIND_MA, true, {-0.3, 0.4}, 7, FORM_PACKED, ma()},
      {"ARMA covariance", KIND_ARMA, false, {0.7, -0.4}, 6, FORM_PACKED, arma()},
      {"ARMA correlation", KIND_ARMA, true, {-0.5, 0.3}, 8, FORM_PACKED, arma()},
  };
  for (const ProcessCase& c : cases) {
    SCOPED_TRACE(c.name + " n=" + std::to_string(c.n));
    const i8 n = c.n;
    const auto f = evaluate(n, c.kind, c.correlation, c.theta);
    ASSERT_FALSE(f->eh.terminate) << EHT_LAST_MESSAGE_TEXT(f->eh);
    for (std::size_t k = 0; k < c.theta.size(); ++k) {
      EXPECT_EQ(f->gammas(static_cast<i8>(k + 1)), c.theta[k]) << "an interior point is kept";
      EXPECT_EQ(f->types(static_cast<i8>(k + 1)), PTYPE_CORRELATION);
    }
    std::vector<C> at(c.theta.begin(), c.theta.end());
    const std::vector<wp> want = real_part(generator(c.process, at, n, c.correlation));
    const Dense r = testref::toeplitz(want);
    wp logdet = 0.0;
    const Dense inv = testref::spd_inverse(r, &logdet);
    ASSERT_EQ(f->md(7, 1), FORM_TOEPLITZ);
    ASSERT_EQ(f->md(10, 1), c.inverse_form);
    const std::vector<wp> got = f->values(f->md(9, 1), n);
    for (i8 k = 0; k < n; ++k) EXPECT_NEAR(got[static_cast<std::size_t>(k)], want[static_cast<std::size_t>(k)], 1e-13) << "lag " << k;
    const std::vector<wp> ri = f->values(f->md(12, 1), stored_length(c.inverse_form, n));
    const auto expect_inverse_like = [&](const std::vector<wp>& v, const Dense& d, const std::string& what) {
      for (i8 i = 1; i <= n; ++i)
        for (i8 j = 1; j <= i; ++j) {
          const std::optional<wp> s = stored(c.inverse_form, v, i, j, n);
          // Outside the stored bands the exact matrix is zero: nothing is lost.
          EXPECT_NEAR(s.value_or(0.0), d(i, j), 1e-10) << what << " (" << i << "," << j << ")";
        }
    };
    expect_inverse_like(ri, inv, "inverse");
    EXPECT_NEAR(f->logdet(1), logdet, 1e-12);
    for (std::size_t k = 0; k < c.theta.size(); ++k) {
      const i8 p = static_cast<i8>(k + 1);
      std::vector<C> step = at;
      const wp h = 1e-20;
      step[k] += C(0.0, h);
      const std::vector<C> gs = generator(c.process, step, n, c.correlation);
      std::vector<wp> dg;
      for (const C& x : gs) dg.push_back(x.imag() / h);
      ASSERT_EQ(f->dd(1, p), FORM_TOEPLITZ);
      ASSERT_EQ(f->dd(4, p), c.inverse_form);
      const std::vector<wp> dgot = f->values(f->dd(3, p), n);
      for (i8 l = 0; l < n; ++l)
        EXPECT_NEAR(dgot[static_cast<std::size_t>(l)], dg[static_cast<std::size_t>(l)], 1e-12) << "dR" << p << " lag " << l;
      const Dense dr = testref::toeplitz(dg);
      expect_inverse_like(f->values(f->dd(6, p), stored_length(c.inverse_form, n)),
                          testref::multiply(testref::multiply(inv, dr), inv), "dRi" + std::to_string(p));
      EXPECT_NEAR(f->dlogdet(p), testref::trace_product(inv, dr), 1e-11) << "log-determinant derivative " << p;
    }
  }
}

TEST(ArmaStructures, ClosedFormValues) {
  // AR2, covariance form, n = 3: the middle diagonal value 1 + phi1^2 - phi2^2.
  {
    const wp a = 0.5, b = 0.3;
    const auto f = evaluate(3, KIND_AR, false, {a, b});
    EXPECT_EQ(f->values(f->md(12, 1), 6), (std::vector<wp>{1, 1 + a * a - b * b, 1, -a, -a, -b}));
  }
  // MA1, covariance form, theta = 0.5, n = 3.
  {
    const auto f = evaluate(3, KIND_MA, false, {0.5});
    EXPECT_EQ(f->values(f->md(9, 1), 3), (std::vector<wp>{1.25, -0.5, 0.0}));
    EXPECT_NEAR(f->logdet(1), std::log(1.328125), 1e-15);
  }
  // MA1 on one level: the single value 1 + theta^2.
  {
    const auto f = evaluate(1, KIND_MA, false, {0.5});
    ASSERT_FALSE(f->eh.terminate) << EHT_LAST_MESSAGE_TEXT(f->eh);
    EXPECT_NEAR(f->values(f->md(12, 1), 1)[0], 0.8, 1e-15);
    EXPECT_NEAR(f->logdet(1), std::log(1.25), 1e-15);
    EXPECT_NEAR(f->dlogdet(1), 0.8, 1e-15);
  }
  // MA1 at theta = 0: the inverse of the diagonal matrix, and dRi = T.
  for (bool corr : {false, true}) {
    const auto f = evaluate(4, KIND_MA, corr, {0.0});
    ASSERT_FALSE(f->eh.terminate) << EHT_LAST_MESSAGE_TEXT(f->eh);
    const std::vector<wp> ri = f->values(f->md(12, 1), 10), dri = f->values(f->dd(6, 1), 10);
    const wp off = -1.0;  // d(-theta/(1+theta^2))/dtheta and d(-theta)/dtheta, both -1 at 0
    for (i8 i = 1; i <= 4; ++i)
      for (i8 j = 1; j <= i; ++j) {
        const std::size_t p = static_cast<std::size_t>(i * (i - 1) / 2 + j - 1);
        EXPECT_EQ(ri[p], i == j ? 1.0 : 0.0) << i << j;
        EXPECT_EQ(dri[p], i - j == 1 ? off : 0.0) << i << j;
      }
    EXPECT_EQ(f->logdet(1), 0.0);
  }
  // MA2, correlation form, (0.5, 0.2), n = 5.
  {
    const auto f = evaluate(5, KIND_MA, true, {0.5, 0.2});
    const std::vector<wp> r = f->values(f->md(9, 1), 5);
    const std::vector<wp> want{1, -0.4 / 1.29, -0.2 / 1.29, 0, 0};
    for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(r[k], want[k], 1e-15) << k;
  }
  // SAR2 (0.3, 0.2): the autocorrelations of AR3 (0.7, -0.16, 0.012).
  {
    const auto f = evaluate(6, KIND_SAR, true, {0.3, 0.2});
    const std::vector<wp> want =
        testref::arma_autocovariance<wp>({0.7, -0.16, 0.012}, {}, 6);
    const std::vector<wp> r = f->values(f->md(9, 1), 6);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(r[k], want[k] / want[0], 1e-14) << k;
  }
}

// A long MA1 series in the correlation form: the determinant of its
// tridiagonal matrix (near 0.5^n at theta = 0.99) lies below the smallest
// double, its logarithm does not.  Against the eigenvalues of the
// tridiagonal Toeplitz matrix, 1 + 2 R(2) cos(k pi / (n + 1)).
TEST(ArmaStructures, LongMa1LogDeterminant) {
  const i8 n = 1100;
  const wp theta = 0.99, r2 = -theta / (1 + theta * theta);
  const auto f = evaluate(n, KIND_MA, true, {theta});
  ASSERT_FALSE(f->eh.terminate) << EHT_LAST_MESSAGE_TEXT(f->eh);
  wp want = 0.0;
  for (i8 k = 1; k <= n; ++k)
    want += std::log(1.0 + 2.0 * r2 * std::cos(static_cast<wp>(k) * 3.141592653589793 / static_cast<wp>(n + 1)));
  EXPECT_NEAR(f->logdet(1), want, 1e-9 * std::abs(want));
}

// SAR1 at r is AR2 at (r, -r^2/4); its derivatives are d/dphi1 - (r/2) d/dphi2.
TEST(ArmaStructures, Sar1IsAr2WithRepeatedRoots) {
  const wp r = 0.4;
  const i8 n = 6, nb = 3 * n - 3;
  for (bool corr : {true, false}) {
    const auto s = evaluate(n, KIND_SAR, corr, {r});
    const auto a = evaluate(n, KIND_AR, corr, {r, -0.04});
    ASSERT_FALSE(s->eh.terminate || a->eh.terminate);
    const auto close = [](const std::vector<wp>& x, const std::vector<wp>& y, const char* what) {
      ASSERT_EQ(x.size(), y.size());
      for (std::size_t k = 0; k < x.size(); ++k) EXPECT_NEAR(x[k], y[k], 1e-14) << what << " " << k;
    };
    close(s->values(s->md(9, 1), n), a->values(a->md(9, 1), n), "R");
    close(s->values(s->md(12, 1), nb), a->values(a->md(12, 1), nb), "Ri");
    EXPECT_NEAR(s->logdet(1), a->logdet(1), 1e-14);
    const auto chained = [&](i8 row, i8 len) {
      const std::vector<wp> d1 = a->values(a->dd(row, 1), len), d2 = a->values(a->dd(row, 2), len);
      std::vector<wp> c;
      for (std::size_t k = 0; k < d1.size(); ++k) c.push_back(d1[k] - 0.2 * d2[k]);
      return c;
    };
    close(s->values(s->dd(3, 1), n), chained(3, n), "dR1");
    close(s->values(s->dd(6, 1), nb), chained(6, nb), "dRi1");
    EXPECT_NEAR(s->dlogdet(1), a->dlogdet(1) - 0.2 * a->dlogdet(2), 1e-14);
  }
}

TEST(ArmaStructures, ParametersMovedIntoTheirRegions) {
  struct Case {
    std::string name;
    i8 kind;
    std::vector<wp> in, out;
    bool inside = true;  // the moved values lie inside the region (1.2/1.21 does not)
  };
  const wp t = 1.0 / (1.2 + kSingle01);
  const std::vector<Case> cases{
      {"AR2 beyond phi1 + phi2", KIND_AR, {0.7, 0.5}, {0.7 * t, 0.5 * t}, false},
      {"SAR1 beyond 0.995", KIND_SAR, {1.2}, {1.2 / (1.2 + kSingle01)}},
      {"SAR2 equal roots", KIND_SAR, {0.5, 0.5}, {0.5, 0.49}},
      {"MA1 beyond 0.99", KIND_MA, {-1.2}, {-0.995}},
      {"MA2 beyond theta1 + theta2", KIND_MA, {0.7, 0.5}, {0.7 * t, 0.5 * t}, false},
      {"ARMA equal", KIND_ARMA, {0.5, 0.5}, {0.5, 0.44999998807907104}},
      {"ARMA phi 0", KIND_ARMA, {0.0, 0.4}, {kSingle01, 0.4}},
      {"ARMA theta 0", KIND_ARMA, {0.4, 0.0}, {0.4, kSingle01}},
      {"ARMA phi beyond 0.999", KIND_ARMA, {0.9995, 0.3}, {0.999, 0.3}},
      {"ARMA theta beyond 0.995", KIND_ARMA, {0.3, -1.5}, {0.3, -0.995}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = evaluate(6, c.kind, true, c.in);
    ASSERT_FALSE(f->eh.terminate) << EHT_LAST_MESSAGE_TEXT(f->eh);
    for (std::size_t k = 0; k < c.out.size(); ++k) {
      EXPECT_DOUBLE_EQ(f->gammas(static_cast<i8>(k + 1)), c.out[k]) << k;
      EXPECT_EQ(f->codes(static_cast<i8>(k + 1)), CONSTRAINT_P) << "constraint codes are kept";
    }
    // The matrix is that of the moved parameters: lag 1 of the correlation.
    if (!c.inside) continue;
    const auto moved = evaluate(6, c.kind, true, c.out);
    EXPECT_NEAR(f->values(f->md(9, 1), 6)[1], moved->values(moved->md(9, 1), 6)[1], 1e-15);
  }
}

// Too few levels for the order, and MA orders other than 1 and 2: the
// structure goes back to the driver as AR1 on its first parameter and is
// evaluated as such in the same call.
TEST(ArmaStructures, TooFewLevelsBecomeAr1) {
  struct Case {
    std::string name;
    i8 n, p, kind;
  };
  const std::vector<Case> cases{{"AR2 on 2", 2, 2, KIND_AR},   {"AR3 on 3", 3, 3, KIND_AR},
                                {"SAR1 on 2", 2, 1, KIND_SAR}, {"SAR2 on 3", 3, 2, KIND_SAR},
                                {"MA2 on 2", 2, 2, KIND_MA},   {"ARMA on 2", 2, 2, KIND_ARMA},
                                {"MA3 on 10", 10, 3, KIND_MA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fit f;
    f.add(c.n, c.p, c.kind);
    f.evaluate();
    ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
    EXPECT_EQ(f.struc(STRUC_KIND, 1), KIND_AR);
    EXPECT_EQ(f.struc(STRUC_NPARAM, 1), 1);
    EXPECT_EQ(f.md(10, 1), FORM_BAND1);  // the AR1 inverse
    EXPECT_EQ(f.values(f.md(9, 1), c.n)[1], 0.5);  // lag 1 of AR1 at the first parameter
  }
}

// The first leading minor of a Toeplitz generator that is not positive
// definite, by a dense Cholesky; 0 when there is none.
i8 first_failing_minor(const std::vector<wp>& g) {
  const Dense a = testref::toeplitz(g);
  const i8 n = a.n;
  Dense l(n);
  for (i8 j = 1; j <= n; ++j) {
    wp d = a(j, j);
    for (i8 k = 1; k < j; ++k) d -= l(j, k) * l(j, k);
    if (!(d > 0.0)) return j;
    l(j, j) = std::sqrt(d);
    for (i8 i = j + 1; i <= n; ++i) {
      wp s = a(i, j);
      for (i8 k = 1; k < j; ++k) s -= l(i, k) * l(j, k);
      l(i, j) = s / l(j, j);
    }
  }
  return 0;
}

// The autocorrelations of an AR3 process from its Yule-Walker equations
// (defined whether or not the process is stationary):
//   (1 - phi2) rho1 - phi3 rho2 = phi1,  (phi1 + phi3) rho1 - rho2 = -phi2.
std::vector<wp> yule_walker(const std::vector<wp>& phi, i8 n) {
  const wp a = 1.0 - phi[1], b = -phi[2], c = phi[0] + phi[2], d = -1.0;
  const wp det = a * d - b * c;
  std::vector<wp> r(static_cast<std::size_t>(n));
  r[0] = 1.0;
  r[1] = (phi[0] * d - b * -phi[1]) / det;
  r[2] = (a * -phi[1] - c * phi[0]) / det;
  for (std::size_t k = 3; k < r.size(); ++k) r[k] = phi[0] * r[k - 1] + phi[1] * r[k - 2] + phi[2] * r[k - 3];
  return r;
}

TEST(ArmaStructures, NonStationaryProcessesFailToInvert) {
  struct Case {
    i8 kind;
    std::vector<wp> theta, phi;
    std::string label;
  };
  const wp p = 1.3, q = 0.2;
  const std::vector<Case> cases{
      {KIND_AR, {1.2, 0.3, -0.2}, {1.2, 0.3, -0.2}, "AR3"},
      {KIND_SAR, {p, q}, {p + 2 * q, -(2 * p + q) * q, p * q * q}, "SAR3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const i8 n = 12;
    const i8 k = first_failing_minor(yule_walker(c.phi, n));
    ASSERT_GT(k, 1);
    const auto f = evaluate(n, c.kind, true, c.theta);
    ASSERT_TRUE(f->eh.terminate);
    EXPECT_EQ(EHT_LAST_MESSAGE_TEXT(f->eh),
              "failed to invert the " + c.label + " structure (leading minor order=" + std::to_string(k) + ")");
    EXPECT_EQ(f->eh.message(f->eh.n_messages).etype, ETYPE_ERROR);
    for (std::size_t j = 0; j < c.theta.size(); ++j)
      EXPECT_EQ(f->gammas(static_cast<i8>(j + 1)), c.theta[j]) << "parameters are used as they are";
  }
}

}  // namespace
}  // namespace miv
