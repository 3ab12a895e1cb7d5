// Correlation (general, banded, uniform), Cholesky and antedependence
// structures evaluated through the driver: their start-value rules, repairs,
// messages, closed-form values and description rows.  Their matrices and
// derivatives against dense computations are in structure_numeric_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "model/structure_evaluation/structure_routines.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "store/ainv_mtx_type.hpp"
#include "../structure_fixture.hpp"

namespace miv {
namespace {

using testfit::Fit;

constexpr wp kShrink = 0.9900000095367432;

std::vector<std::string> texts(const Fit& f) {
  std::vector<std::string> t;
  for (i8 m = 1; m <= f.eh.n_messages; ++m) t.push_back(f.eh.message(m).message);
  return t;
}

void set(Fit& f, const std::vector<wp>& g, const std::vector<i8>& codes = {}) {
  for (std::size_t k = 0; k < g.size(); ++k) {
    f.gammas(static_cast<i8>(k + 1)) = g[k];
    if (!codes.empty()) f.codes(static_cast<i8>(k + 1)) = codes[k];
  }
}

// The name of the working matrix with the given id.
std::string name_of(Fit& f, i8 id) { return f.work.entry(AMTXS_BASE_ID(id)).name.value_or("<unset>"); }

void expect_values(const std::vector<wp>& got, const std::vector<wp>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-12) << what << " element " << k + 1;
}

TEST(CorrelationStructure, GeneralShrinksUntilTenThenFails) {
  for (bool sa : {false, true}) {
    Fit f;
    f.add(3, 3, KIND_COR);
    set(f, {0.9, 0.9, -0.9});
    f.comm.SA_LIKE = sa;
    f.evaluate();
    ASSERT_TRUE(f.eh.terminate);
    const std::vector<std::string> t = texts(f);
    ASSERT_EQ(t.size(), 23u);  // two warnings at each of eleven inversions, then the failure
    const std::string second = std::string("Negative Definite CORG structure modified") +
                               (sa ? "" : " at iteration 1") + ", model may not coverge to best solution";
    for (std::size_t k = 0; k < 22; k += 2) {
      EXPECT_EQ(t[k], "failed to invert the CORR structure (leading minor order=3)");
      EXPECT_EQ(t[k + 1], second);
      EXPECT_EQ(f.eh.message(static_cast<i8>(k + 1)).etype, ETYPE_WARNING);
    }
    EXPECT_EQ(t[22], "Correlation structure is not positive definite");
    EXPECT_EQ(f.eh.message(23).iv, 1005);
    const wp factor = std::pow(kShrink, 10);
    EXPECT_NEAR(f.gammas(1), 0.9 * factor, 1e-13);
    EXPECT_NEAR(f.gammas(3), -0.9 * factor, 1e-13);
  }
  // A shrink that leaves a correlation above 1 fails at once.
  Fit f;
  f.add(3, 3, KIND_COR);
  set(f, {1.5, 0.2, 0.2});
  f.evaluate();
  ASSERT_TRUE(f.eh.terminate);
  EXPECT_EQ(texts(f).size(), 3u);
}

TEST(CorrelationStructure, GeneralRepairSucceedsAndStartValues) {
  // (0.51, 0.51, -0.51) is not positive definite (1 - 2a^3 - 3a^2 < 0
  // for a > 0.5); two shrinks bring it back.
  Fit f;
  f.add(3, 3, KIND_COR);
  set(f, {0.51, 0.51, -0.51});
  f.evaluate();
  ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  ASSERT_EQ(f.eh.n_messages, 4);
  const wp rho = 0.51 * kShrink * kShrink;
  EXPECT_NEAR(f.gammas(2), rho, 1e-13);
  expect_values(f.values(f.md(9, 1), 6), {1, rho, 1, rho, -rho, 1}, "R after shrinking");
  EXPECT_EQ(name_of(f, f.md(9, 1)), "R (General Correlation)");

  // Iteration 1: a zero P correlation starts at 0.01 (single precision), a
  // Z one is fixed at 0; iteration 2 leaves a zero alone.
  for (i8 iteration : {1, 2}) {
    Fit g;
    g.add(3, 3, KIND_COR);
    set(g, {0.0, 0.0, 0.2}, {CONSTRAINT_P, CONSTRAINT_Z, CONSTRAINT_P});
    g.evaluate(nullptr, iteration);
    ASSERT_FALSE(g.eh.terminate);
    EXPECT_EQ(g.gammas(1), iteration == 1 ? 0.009999999776482582 : 0.0);
    EXPECT_EQ(g.gammas(2), 0.0);
    EXPECT_EQ(g.codes(2), iteration == 1 ? CONSTRAINT_F : CONSTRAINT_Z);
    EXPECT_EQ(g.types(3), iteration == 1 ? PTYPE_CORRELATION : 0);
    EXPECT_EQ(g.dd(1, 3), 1000 + 5);  // element (3, 2) in the packed triangle with its diagonal
    EXPECT_EQ(g.dd(6, 3), g.md(12, 1));
  }
}

TEST(CorrelationStructure, DimensionTwoIsGeneralWithLagDescription) {
  Fit f;
  f.add(2, 1, KIND_COR);
  set(f, {0.4});
  f.evaluate();
  ASSERT_FALSE(f.eh.terminate);
  EXPECT_EQ(name_of(f, f.md(9, 1)), "R (General Correlation)");
  EXPECT_EQ(f.md(7, 1), FORM_PACKED);
  EXPECT_EQ(f.dd(1, 1), 5001);
  EXPECT_NEAR(f.dlogdet(1), -2.0 * 0.4 / (1 - 0.16), 1e-12);
  EXPECT_NEAR(f.logdet(1), std::log(1 - 0.16), 1e-12);
}

TEST(CorrelationStructure, BandedLagsAtZero) {
  // n = 4 with a common variance: lags 2 and 3 at 0 are fixed there; lag 1
  // at 0 moves to 0.1 at every evaluation while it is free.
  Fit f;
  f.add(4, 4, KIND_COR, {{STRUC_COMMON_SCALE, 4}});
  set(f, {0.0, 0.0, 0.0, 1.0});
  for (i8 iteration : {1, 2}) {
    f.gammas(1) = 0.0;
    f.evaluate(nullptr, iteration);
    ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
    EXPECT_EQ(f.gammas(1), 0.10000000149011612);
    EXPECT_EQ(f.codes(1), CONSTRAINT_P);
    EXPECT_EQ(f.codes(2), CONSTRAINT_F);
    EXPECT_EQ(f.codes(3), CONSTRAINT_F);
    EXPECT_EQ(f.types(2), PTYPE_CORRELATION);
    expect_values(f.values(f.md(9, 1), 5), {1, 0.10000000149011612, 0, 0, 0}, "generator");
    EXPECT_EQ(f.md(7, 1), FORM_TOEPLITZ);
    EXPECT_EQ(name_of(f, f.md(9, 1)), "R (Banded)");
    for (i8 k = 1; k <= 3; ++k) EXPECT_EQ(f.dd(1, k), 5000 + k);
  }
  // Lag 1 constrained to zero (Z, then F) stays at zero.
  for (i8 code : {CONSTRAINT_Z, CONSTRAINT_F}) {
    Fit g;
    g.add(4, 4, KIND_COR, {{STRUC_COMMON_SCALE, 4}});
    set(g, {0.0, 0.3, 0.0, 1.0}, {code, CONSTRAINT_P, CONSTRAINT_P, CONSTRAINT_P});
    for (i8 iteration : {1, 2}) {
      g.evaluate(nullptr, iteration);
      ASSERT_FALSE(g.eh.terminate);
      EXPECT_EQ(g.gammas(1), 0.0) << code << " iteration " << iteration;
      EXPECT_EQ(g.codes(1), CONSTRAINT_F);
    }
  }
  // A Toeplitz matrix that is not positive definite fails after one warning.
  Fit h;
  h.add(3, 3, KIND_COR, {{STRUC_COMMON_SCALE, 3}});
  set(h, {0.9, -0.9, 1.0});
  h.evaluate();
  ASSERT_TRUE(h.eh.terminate);
  EXPECT_EQ(texts(h), (std::vector<std::string>{"failed to invert the CORR structure (leading minor order=3)",
                                                "Correlation structure is not positive definite"}));
}

TEST(CorrelationStructure, UniformClosedForm) {
  Fit f;
  f.add(4, 1, KIND_COR);
  set(f, {0.5});
  f.evaluate();
  ASSERT_FALSE(f.eh.terminate);
  // a = 2, b = -0.4, c = 3 (2 + 1.6) + ... = (n-1)(nb + 2a)b + a^2 = 3 * 2.4 * -0.4 + 4 = 1.12.
  expect_values(f.values(f.md(9, 1), 4), {1, 0.5, 0.5, 0.5}, "C");
  expect_values(f.values(f.md(12, 1), 4), {1.6, -0.4, -0.4, -0.4}, "C^-1");
  expect_values(f.values(f.dd(3, 1), 4), {0, 1, 1, 1}, "D");
  expect_values(f.values(f.dd(6, 1), 4), {1.12 - 4.0, 1.12, 1.12, 1.12}, "E");
  EXPECT_NEAR(f.logdet(1), std::log(2.5) + 3 * std::log(0.5), 1e-12);
  EXPECT_NEAR(f.dlogdet(1), -4.8, 1e-12);
  EXPECT_EQ(f.types(1), PTYPE_CORRELATION);
  EXPECT_EQ(f.md(7, 1), FORM_TOEPLITZ);
  EXPECT_EQ(f.dd(1, 1), FORM_TOEPLITZ);
  EXPECT_EQ(f.dd(4, 1), FORM_TOEPLITZ);
  EXPECT_EQ(name_of(f, f.dd(6, 1)), "unknown (Uniform)");

  // Near 1 the matrices are built at 0.999 and the parameter keeps its value.
  Fit g;
  g.add(4, 1, KIND_COR);
  set(g, {0.99995});
  g.evaluate();
  ASSERT_FALSE(g.eh.terminate);
  EXPECT_EQ(g.gammas(1), 0.99995);
  EXPECT_EQ(g.values(g.md(9, 1), 4)[1], 0.999);
  EXPECT_NEAR(g.logdet(1), std::log(1 + 3 * 0.999) + 3 * std::log(0.001), 1e-9);

  // A count that fits no form is refused.
  Fit h;
  h.add(4, 3, KIND_COR, {{STRUC_COMMON_SCALE, 3}});
  h.evaluate();
  ASSERT_TRUE(h.eh.terminate);
  EXPECT_EQ(EHT_LAST_MESSAGE_TEXT(h.eh), "Correlation structure is not positive definite");
}

// ---------------------------------------------------------------------------
// Cholesky

// A CHOL or ANTE structure of order n with band order `band`, its start
// values taken as factors or as a covariance matrix.
Fit& factored(Fit& f, i8 kind, i8 n, std::vector<wp> g, i8 band, bool factors, std::vector<i8> codes) {
  f.add(n, n * (n + 1) / 2, kind, {{STRUC_OPTION, band}, {STRUC_FACTOR_FORM, factors ? 1 : 0}});
  set(f, g, codes);
  return f;
}
Fit& chol(Fit& f, i8 n, std::vector<wp> g, i8 band, bool factors, std::vector<i8> codes = {}) {
  return factored(f, KIND_CHOL, n, std::move(g), band, factors, std::move(codes));
}

TEST(CholeskyStructure, FactorsOfTheVarianceScale) {
  Fit f;
  chol(f, 2, {2.0, 0.5, 1.0}, 2, true);
  f.evaluate();
  ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  expect_values(f.values(f.md(9, 1), 3), {2, 1, 1.5}, "R");
  expect_values(f.values(f.md(12, 1), 3), {0.75, -0.5, 1}, "R^-1");
  EXPECT_NEAR(f.logdet(1), std::log(2.0), 1e-14);
  EXPECT_NEAR(f.dlogdet(1), 0.5, 1e-14);
  EXPECT_EQ(f.dlogdet(2), 0.0);
  EXPECT_NEAR(f.dlogdet(3), 1.0, 1e-14);
  const i8 dr1 = f.dd(3, 1), dri1 = -f.dd(6, 1);
  EXPECT_EQ(name_of(f, dr1), "dR1 (LDL on variance scale)");
  EXPECT_EQ(name_of(f, dri1), "dRi1 (LDL on variance scale)");
  expect_values(f.values(dr1, 3), {2, 0.5, 1}, "dR1");
  expect_values(f.values(dri1, 3), {0.5, -0.5, 1}, "dRi1");
  const std::vector<std::vector<i8>> want{{6001, -1, dr1, 6001, -1, -dri1},
                                          {6002, 2, dr1, 6002, 2, -dri1},
                                          {6003, -2, dr1, 6003, -2, -dri1}};
  for (i8 p = 1; p <= 3; ++p)
    for (i8 r = 1; r <= 6; ++r) EXPECT_EQ(f.dd(r, p), want[static_cast<std::size_t>(p - 1)][static_cast<std::size_t>(r - 1)]);
  for (i8 p = 1; p <= 3; ++p) EXPECT_EQ(f.types(p), PTYPE_UNCLASSIFIED);
}

TEST(CholeskyStructure, BandZerosAndDegenerateColumns) {
  // Band order 1: every L element is Z, then fixed at 0 with the fixed
  // description; R is diagonal.
  Fit f;
  chol(f, 3, {2.0, 0.3, 1.0, 0.2, 0.1, 3.0}, 1, true);
  f.evaluate();
  ASSERT_FALSE(f.eh.terminate);
  expect_values(f.values(f.md(9, 1), 6), {2, 0, 1, 0, 0, 3}, "R");
  for (i8 p : {2, 4, 5}) {
    EXPECT_EQ(f.codes(p), CONSTRAINT_F);
    EXPECT_EQ(f.gammas(p), 0.0);
    for (i8 r = 1; r <= 6; ++r) EXPECT_EQ(f.dd(r, p), (std::vector<i8>{6001, 0, 0, 6001, 0, 0})[static_cast<std::size_t>(r - 1)]);
  }
  // A diagonal below 1e-6 fixes itself and its column of L at 0; a zero
  // start elsewhere becomes 0.0001.
  Fit g;
  chol(g, 3, {1e-7, 0.3, 1.0, 0.2, 0.0, 3.0}, 3, true);
  g.evaluate();
  ASSERT_FALSE(g.eh.terminate);
  EXPECT_EQ(g.codes(1), CONSTRAINT_F);
  for (i8 p : {2, 4}) {
    EXPECT_EQ(g.codes(p), CONSTRAINT_F);
    EXPECT_EQ(g.gammas(p), 0.0);
  }
  EXPECT_EQ(g.gammas(5), 9.999999747378752e-05);
  EXPECT_EQ(g.codes(5), CONSTRAINT_P);
  // A fixed diagonal holds its column but keeps the values.
  Fit h;
  chol(h, 2, {2.0, 0.5, 1.0}, 2, true, {CONSTRAINT_F, CONSTRAINT_P, CONSTRAINT_P});
  h.evaluate(nullptr, 2);
  ASSERT_FALSE(h.eh.terminate);
  EXPECT_EQ(h.codes(2), CONSTRAINT_F);
  EXPECT_EQ(h.gammas(2), 0.5);
}

TEST(CholeskyStructure, StartCovarianceMatrix) {
  // A positive definite start matrix becomes its own factors: the first
  // evaluation reproduces it.
  Fit f;
  chol(f, 2, {2.0, 1.0, 1.5}, 2, false);
  f.evaluate();
  ASSERT_FALSE(f.eh.terminate);
  EXPECT_EQ(f.eh.n_messages, 0);
  expect_values({f.gammas(1), f.gammas(2), f.gammas(3)}, {2.0, 0.5, 1.0}, "factors");
  expect_values(f.values(f.md(9, 1), 3), {2, 1, 1.5}, "R");

  // [[1, 2], [2, 1]] needs ten rescalings (1.02^k > 2 * 0.95^k), each with
  // its notice; then R is the rescaled matrix.
  Fit g;
  chol(g, 2, {1.0, 2.0, 1.0}, 2, false);
  g.evaluate();
  ASSERT_FALSE(g.eh.terminate) << EHT_LAST_MESSAGE_TEXT(g.eh);
  ASSERT_EQ(g.eh.n_messages, 10);
  for (i8 m = 1; m <= 10; ++m) {
    EXPECT_EQ(g.eh.message(m).message, "Rescale initial matrix for ANTE to make it PD");
    EXPECT_EQ(g.eh.message(m).etype, ETYPE_NOTICE);
  }
  wp d = 1.0, o = 2.0;
  for (int k = 0; k < 10; ++k) d *= 1.0199999809265137, o *= 0.949999988079071;
  expect_values(g.values(g.md(9, 1), 3), {d, o, d}, "rescaled R");

  // A hopeless start fails at the fourteenth check after thirteen notices,
  // with an error that names the structure (here without names: by its
  // number) and what to change before the failure error.
  Fit h;
  chol(h, 2, {1.0, 10.0, 1.0}, 2, false);
  h.evaluate();
  ASSERT_TRUE(h.eh.terminate);
  ASSERT_EQ(h.eh.n_messages, 16);
  EXPECT_EQ(h.eh.message(13).message, "Rescale initial matrix for ANTE to make it PD");
  EXPECT_EQ(h.eh.message(14).message, "the initial values of structure 1 do not form a positive definite covariance matrix");
  EXPECT_EQ(h.eh.message(14).etype, ETYPE_ERROR);
  EXPECT_EQ(h.eh.message(15).etype, ETYPE_CONTINUATION);
  EXPECT_EQ(h.eh.message(16).iv, 1124);
}

// ---------------------------------------------------------------------------
// Antedependence

Fit& ante(Fit& f, i8 n, std::vector<wp> g, i8 band, bool factors, std::vector<i8> codes = {}) {
  return factored(f, KIND_ANTE, n, std::move(g), band, factors, std::move(codes));
}

TEST(AntedependenceStructure, FactorsOfTheInformationScale) {
  Fit f;
  ante(f, 2, {1.0, -0.5, 2.0}, 2, true);
  f.evaluate();
  ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  expect_values(f.values(f.md(12, 1), 3), {1.5, -1, 2}, "R^-1");
  expect_values(f.values(f.md(9, 1), 3), {1, 0.5, 0.75}, "R");
  EXPECT_NEAR(f.logdet(1), -std::log(2.0), 1e-14);
  EXPECT_NEAR(f.dlogdet(1), -1.0, 1e-14);
  EXPECT_EQ(f.dlogdet(2), 0.0);
  EXPECT_NEAR(f.dlogdet(3), -0.5, 1e-14);
  const i8 dr1 = f.dd(3, 1), dri1 = -f.dd(6, 1);
  EXPECT_EQ(name_of(f, dri1), "dRi1 (LDL on information scale)");
  expect_values(f.values(dri1, 3), {1, -0.5, 2}, "dRi1");
  expect_values(f.values(dr1, 3), {1, 0.5, 0.5}, "dR1");
  EXPECT_EQ(f.dd(1, 2), 7002);
  EXPECT_EQ(f.dd(2, 2), 2);
  EXPECT_EQ(f.dd(2, 3), -2);
  EXPECT_EQ(f.dd(4, 3), 7003);
}

TEST(AntedependenceStructure, BandAndLimits) {
  // Order 2 with n = 4: (3,1), (4,1), (4,2) fixed at 0.
  Fit f;
  std::vector<wp> g;
  for (i8 t = 1; t <= 10; ++t) g.push_back(0.1 * static_cast<wp>(t));
  for (i8 r : {1, 2, 3, 4}) g[static_cast<std::size_t>(r * (r + 1) / 2 - 1)] = 1.0 + r;
  ante(f, 4, g, 2, true);
  f.evaluate();
  ASSERT_FALSE(f.eh.terminate);
  for (i8 t = 1; t <= 10; ++t) {
    const bool zero = t == 4 || t == 7 || t == 8;
    EXPECT_EQ(f.codes(t), zero ? CONSTRAINT_F : CONSTRAINT_P) << t;
    if (zero) {
      EXPECT_EQ(f.gammas(t), 0.0);
      EXPECT_EQ(f.dd(1, t), 7001);
      EXPECT_EQ(f.dd(3, t), 0);
    }
  }
  // A diagonal of 2e5 at iteration 5 is held at 1e5 with code C; above 1e6
  // in iteration 1 it is fixed.
  Fit h;
  ante(h, 2, {2e5, 0.1, 1.0}, 2, true);
  h.evaluate(nullptr, 5);
  ASSERT_FALSE(h.eh.terminate);
  EXPECT_EQ(h.gammas(1), 1e5);
  EXPECT_EQ(h.codes(1), CONSTRAINT_C);
  Fit k;
  ante(k, 2, {2e6, 0.1, 1.0}, 2, true);
  k.evaluate();
  ASSERT_FALSE(k.eh.terminate);
  EXPECT_EQ(k.codes(1), CONSTRAINT_F);
  EXPECT_EQ(k.gammas(1), 2e6);
}

TEST(AntedependenceStructure, StartMatrixAndFailures) {
  // A positive definite start matrix: the parameters become the factors of
  // its inverse and R reproduces it.
  Fit f;
  ante(f, 2, {1.0, 0.5, 0.75}, 2, false);
  f.evaluate();
  ASSERT_FALSE(f.eh.terminate);
  expect_values({f.gammas(1), f.gammas(2), f.gammas(3)}, {1.0, -0.5, 2.0}, "factors of the inverse");
  expect_values(f.values(f.md(9, 1), 3), {1, 0.5, 0.75}, "R");
  // One that is not: an error naming the structure and what to change,
  // then the failure error.
  Fit g;
  ante(g, 2, {1.0, 2.0, 1.0}, 2, false);
  g.evaluate();
  ASSERT_TRUE(g.eh.terminate);
  ASSERT_EQ(g.eh.n_messages, 3);
  EXPECT_EQ(g.eh.message(1).message, "the initial values of structure 1 do not form a positive definite covariance matrix");
  EXPECT_EQ(g.eh.message(2).message,
            "change its initial values to a positive definite matrix of order 2 (variances on the diagonal), or omit them");
  EXPECT_EQ(g.eh.message(3).iv, 1121);
  // R^-1 failing at its third leading minor stops the fit.
  Fit h;
  ante(h, 3, {1.0, 0.0, 1.0, 0.0, 0.0, -1.0}, 3, true);
  h.evaluate(nullptr, 2);
  ASSERT_TRUE(h.eh.terminate);
  EXPECT_EQ(EHT_LAST_MESSAGE_TEXT(h.eh), "failed to invert UDU' structure  (leading minor order=3)");
  EXPECT_EQ(h.eh.message(h.eh.n_messages).etype, ETYPE_ERROR);
}

TEST(CholeskyAndAntedependence, DimensionOneIsAnIdentity) {
  for (i8 kind : {KIND_CHOL, KIND_ANTE}) {
    Fit f;
    f.add(1, 1, kind);
    f.evaluate();
    ASSERT_FALSE(f.eh.terminate) << kind;
    EXPECT_EQ(f.struc(STRUC_KIND, 1), KIND_ID);
  }
  // A parameter count that does not match fails.
  Fit g;
  g.add(2, 2, KIND_CHOL);
  g.evaluate();
  ASSERT_TRUE(g.eh.terminate);
  EXPECT_EQ(g.eh.message(1).iv, 1110);
}

}  // namespace
}  // namespace miv
