/*
 * Checks AIQUAD, the quadrature pass over GLMM records, against values computed independently. A
 * Quad fixture builds the record store, design rows, effect matrix, points and weights, then hands
 * them to AIQUAD through one argument block. The pass writes its results back into the fixture's
 * arrays, and accessors read them by row, level and point. For the Poisson model with one random
 * effect a second, plain calculation gives the expected figures; the other tests work theirs out
 * in place or check messages. State carries over from one pass to the next, so solutions must be
 * put in V before the pass that is to use them.
 */
#include "engine/fit/glmm_quadrature.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/text/value_to_text.hpp"

namespace miv {
namespace {

// Starting value for each element of L in the first pass. It is rounded to single precision before
// widening, about 5e-9 away from the double 0.13, which the 1e-12 tolerances below would notice.
const wp kL0 = static_cast<wp>(0.13f);

// Records (y, group, N) with a random effect of dimension d: each data row
// holds the working variable (column 1), the c derivative covariates
// (columns 2 ... c + 1) and an intercept (column c + 2 = NEQ); the levels'
// dense pseudo-rows follow.
class Quad {
 public:
  // Needs at least one record and records of equal length, since the sizes come from the first
  // ones. With five records, d = 1, three points and two levels there are 5 data rows and 2 * (3 +
  // 1) = 8 pseudo-rows, each of three values.
  Quad(std::vector<std::vector<wp>> records, std::vector<std::vector<wp>> z, std::vector<std::vector<wp>> points,
       std::vector<wp> weights, i8 levels)
      : records_(std::move(records)), z_(std::move(z)), points_(std::move(points)) {
    const i8 n = static_cast<i8>(records_.size()), nf = static_cast<i8>(records_[0].size());
    d = static_cast<i8>(z_[0].size());
    // One derivative covariate per element of the lower triangle of L: 1 for d = 1, 3 for d = 2,
    // giving NEQ = 3 and 5.
    c = d * (d + 1) / 2;
    NEQ = c + 2;
    NQ = static_cast<i8>(weights.size());
    DST_INITIALISE(store_, eh, n, nf);
    for (i8 r = 1; r <= n; ++r) DST_WRITE_ROW(store_, eh, records_[static_cast<std::size_t>(r - 1)], r, nf);
    std::vector<wp> v;
    std::vector<i8> col;
    for (i8 r = 1; r <= n; ++r) {
      // Taken before the row is appended, so a start is a 0-based offset; adding a 1-based column
      // gives the 1-based index into values.
      starts.push_back(static_cast<i8>(v.size()));
      // The fills -99, -98, -97 and -7 differ from plausible results, so a cell the pass did not
      // write stands out.
      v.push_back(-99.0);
      col.push_back(1);
      for (i8 m = 1; m <= c; ++m) v.push_back(-98.0), col.push_back(1 + m);
      v.push_back(1.0);
      col.push_back(NEQ);
    }
    // Each level gets NQ + 1 rows: a base row, k = 0, and then one row per quadrature point.
    for (i8 g = 0; g < levels; ++g)
      for (i8 k = 0; k <= NQ; ++k) {
        starts.push_back(static_cast<i8>(v.size()));
        for (i8 e = 1; e <= NEQ; ++e) v.push_back(-97.0), col.push_back(0);
      }
    values = fvector<wp>(v);
    columns = fvector<i8>(col);
    w = fvector<wp>(std::vector<wp>(starts.size(), -7.0));
    V = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(NEQ), 0.0));
    // Both matrices are flattened column by column, the order in which fmatrix takes its elements.
    std::vector<wp> zz, pp;
    for (i8 i = 1; i <= d; ++i)
      for (const auto& row : z_) zz.push_back(row[static_cast<std::size_t>(i - 1)]);
    for (i8 i = 1; i <= d; ++i)
      for (const auto& row : points_) pp.push_back(row[static_cast<std::size_t>(i - 1)]);
    Z = fmatrix<wp>(zz, n, d);
    P = fmatrix<wp>(pp, NQ, d);
    point_weights = weights;
    // Only row 2 of the summary, the field mean, is filled. Field f has its mean at 0-based offset
    // 4 * (f - 1) + 1, and missing values count neither in the sum nor in the divisor.
    std::vector<wp> s(static_cast<std::size_t>(4 * nf), 0.0);
    for (i8 f = 1; f <= nf; ++f) {
      wp sum = 0;
      int k = 0;
      for (const auto& rec : records_)
        if (rec[static_cast<std::size_t>(f - 1)] != MISSING_VALUE) sum += rec[static_cast<std::size_t>(f - 1)], ++k;
      s[static_cast<std::size_t>(4 * (f - 1) + 1)] = sum / k;
    }
    summary = fmatrix<wp>(s, 4, nf);
    // The argument block holds addresses of this object's own members, so a Quad has to stay where
    // it was constructed; a copy would still point into the source object.
    a.reading.records = &store_;
    a.reading.nfields = nf;
    a.NREC = n;
    a.response_field = 1;
    a.shown_count = n;
    a.values = &values;
    a.columns = &columns;
    a.starts = starts;
    a.weights = &w;
    a.V = &V;
    // Poisson with a log link, the model the reference calculation assumes; tests of other models
    // overwrite these before the pass.
    a.distribution = 3;
    a.link = 5;
    a.group_field = 2;
    a.levels = levels;
    a.d = d;
    a.cross = &cross;
    a.Z = &Z;
    a.P = &P;
    a.point_weights = point_weights;
    a.NQ = NQ;
    a.E = n;
    a.summary = &summary;
    a.NEQ = NEQ;
  }
  void pass(i8 code) {
    a.pass_code = code;
    AIQUAD(eh, a);
  }
  wp mean(i8 f) const { return summary(2, f); }
  wp row_value(i8 t, i8 column) const { return values(starts[static_cast<std::size_t>(t - 1)] + column); }
  // Value `column` of pseudo-row k (0 base) of level g.
  wp pseudo(i8 g, i8 k, i8 column) const {
    // Pseudo-rows of a level are contiguous, so k * NEQ steps between them. With E = 5, NQ = 3 and
    // NEQ = 3, level 1, point 2, column 3 starts from starts[9] = 27 and reads values(27 + 6 + 3)
    // = values(36).
    return values(starts[static_cast<std::size_t>(a.E + g * (NQ + 1))] + k * NEQ + column);
  }
  // The extra 1 turns the 0-based row into the 1-based index of w: level 1, point 2 is w(12) in
  // the same example.
  wp pseudo_weight(i8 g, i8 k) const { return w(a.E + g * (NQ + 1) + 1 + k); }
  int count(const std::string& text) const {
    int k = 0;
    for (i8 i = 1; i <= eh.n_messages; ++i) k += eh.message(i).message == text;
    return k;
  }
  // Needs at least one message held.
  const ERROR_MESSAGE& last() const { return eh.message(eh.n_messages); }

  ERROR_HANDLER eh;
  AIQUAD_ARGS a;
  i8 d = 1, c = 1, NEQ = 3, NQ = 3;
  fvector<wp> values, w, V, cross;
  fvector<i8> columns;
  std::vector<i8> starts;
  fmatrix<wp> Z, P, summary;
  std::vector<wp> point_weights;

 private:
  std::vector<std::vector<wp>> records_, z_, points_;
  DATA_STORE store_;
};

// The quadrature of a Poisson log model with a random intercept, formed
// directly: per group the posterior point weights, per record the
// transformed values, the cross products, score and base rows.
struct Reference {
  std::vector<std::vector<wp>> pi;             // per group
  std::vector<wp> wbar, zbar, q;               // per record
  // Weighted squares and products about the record means, summed over all records: the spread
  // across points that is lost when a record is reduced to one mean row.
  wp zz = 0, qz = 0, qq = 0;
  std::vector<std::vector<std::vector<wp>>> score;  // group, point, column 2 and 3
};
// Takes the fixed part eta0 and the scale L directly, so the same code serves the first pass (log
// mean, kL0) and later ones (values from V). A group is a run of consecutive records with the same
// second field.
Reference poisson_d1(const std::vector<std::vector<wp>>& rec, const std::vector<wp>& z, const std::vector<wp>& p,
                     const std::vector<wp>& pw, wp eta0, wp L) {
  Reference ref;
  std::size_t i = 0;
  while (i < rec.size()) {
    std::size_t j = i;
    while (j < rec.size() && rec[j][1] == rec[i][1]) ++j;
    std::vector<wp> lik = pw;
    for (std::size_t l = i; l < j; ++l)
      for (std::size_t k = 0; k < p.size(); ++k) {
        const wp mu = std::exp(eta0 + z[l] * L * p[k]);
        // The factor y! is left out and mu is divided by exp(eta0). Both are the same for every
        // point, so they cancel when the weights are divided by their sum.
        lik[k] *= std::pow(mu / std::exp(eta0), rec[l][0]) * std::exp(-mu);
      }
    wp S = 0;
    for (wp v : lik) S += v;
    for (wp& v : lik) v /= S;
    std::vector<std::vector<wp>> score(p.size(), std::vector<wp>(2, 0.0));
    for (std::size_t l = i; l < j; ++l) {
      wp sa = 0, saz = 0, saz2 = 0, A = 0, B = 0, C = 0;
      for (std::size_t k = 0; k < p.size(); ++k) {
        const wp eta = eta0 + z[l] * L * p[k], mu = std::exp(eta), y = rec[l][0];
        // For Poisson with a log link the weight is mu and the working variable is eta + (y - mu)
        // / mu; a record with y = 0 gives eta - 1.
        const wp W = mu, zz = (y - mu) / mu + eta, a = lik[k] * W;
        sa += a, saz += a * zz, saz2 += a * zz * zz, A += a * p[k], B += a * zz * p[k], C += a * p[k] * p[k];
        // Derivatives of the log likelihood at this point, by L and by the intercept; eta changes
        // with L at the rate z * p. They add up over the records of the group.
        score[k][0] += (y - mu) * z[l] * p[k];
        score[k][1] += (y - mu);
      }
      const wp zb = saz / sa, q = z[l] * A / sa;
      ref.wbar.push_back(sa), ref.zbar.push_back(zb), ref.q.push_back(q);
      // Equals the sum of a * (zz - zb)^2 over the points, so it is zero when all points give the
      // same working variable.
      ref.zz += saz2 - sa * zb * zb;
      ref.qz += z[l] * B - sa * zb * q;
      ref.qq += z[l] * z[l] * C - sa * q * q;
    }
    ref.pi.push_back(lik);
    ref.score.push_back(score);
    i = j;
  }
  return ref;
}

// Two groups, of two and three records; the mean response is 11 / 5 = 2.2.
const std::vector<std::vector<wp>> kRecords = {{2, 1, 1}, {0, 1, 1}, {3, 2, 1}, {5, 2, 1}, {1, 2, 1}};
const std::vector<wp> kZ = {1.0, 0.5, 1.0, 2.0, 1.0}, kP = {-1.2, 0.0, 1.2}, kW = {1.0 / 6, 2.0 / 3, 1.0 / 6};

// The Quad is returned as a temporary and so built directly in the caller's variable, which keeps
// the addresses in its argument block valid. Two levels are declared whatever the records hold.
Quad poisson_d1_quad(const std::vector<std::vector<wp>>& records = kRecords, std::vector<wp> z = kZ) {
  std::vector<std::vector<wp>> zr, pr;
  for (wp v : z) zr.push_back({v});
  for (wp v : kP) pr.push_back({v});
  return Quad(records, zr, pr, kW, 2);
}

// Entry l of rows names the data row to compare with reference record l. Scores can be near zero,
// so their tolerance is relative only above 1 and absolute below.
void expect_matches(const Quad& q, const Reference& ref, const std::vector<i8>& rows) {
  for (std::size_t l = 0; l < rows.size(); ++l) {
    const i8 t = rows[l];
    EXPECT_NEAR(q.w(t), ref.wbar[l], 1e-12 * ref.wbar[l]) << t;
    EXPECT_NEAR(q.row_value(t, 1), ref.zbar[l], 1e-12 * std::abs(ref.zbar[l])) << t;
    EXPECT_NEAR(q.row_value(t, 2), ref.q[l], 1e-12 * std::abs(ref.q[l])) << t;
  }
  EXPECT_NEAR(q.cross(1), ref.zz, 1e-12 * std::abs(ref.zz));
  EXPECT_NEAR(q.cross(2), ref.qz, 1e-12 * std::abs(ref.qz));
  EXPECT_NEAR(q.cross(3), ref.qq, 1e-12 * std::abs(ref.qq));
  for (std::size_t g = 0; g < ref.pi.size(); ++g)
    for (i8 col = 2; col <= 3; ++col) {
      // The base row is the mean of the point scores under the posterior weights.
      wp base = 0.0;
      for (std::size_t k = 0; k < ref.pi[g].size(); ++k) {
        const wp s = ref.score[g][k][static_cast<std::size_t>(col - 2)];
        EXPECT_NEAR(q.pseudo(static_cast<i8>(g), static_cast<i8>(k + 1), col), s, 1e-12 * std::max(1.0, std::abs(s)));
        base += ref.pi[g][k] * s;
      }
      EXPECT_NEAR(q.pseudo(static_cast<i8>(g), 0, col), base, 1e-12 * std::max(1.0, std::abs(base)));
    }
}

TEST(Aiquad, PoissonRandomInterceptFirstAndSecondPass) {
  Quad q = poisson_d1_quad();
  q.pass(1);
  ASSERT_FALSE(q.eh.terminate);
  // No solution exists yet, so the linear predictor starts from the log of the mean response, log
  // 2.2 or about 0.79.
  const wp eta0 = std::log(q.mean(1));
  expect_matches(q, poisson_d1(kRecords, kZ, kP, kW, eta0, kL0), {1, 2, 3, 4, 5});
  // The used elements number (c + 1)(c + 2) / 2: three for one random effect, ten for two. The
  // rest must stay zero.
  EXPECT_EQ(q.cross.size(), 28);
  for (i8 i = 4; i <= 28; ++i) EXPECT_EQ(q.cross(i), 0.0) << i;
  EXPECT_EQ(q.a.out21, 0.0);
  // Pseudo-row weights are left alone below pass code 556.
  EXPECT_EQ(q.pseudo_weight(0, 0), -7.0);
  EXPECT_EQ(q.pseudo_weight(1, 2), -7.0);

  // Pass 2: L from solution 2 (then zeroed), the fixed part from the design.
  q.V(2) = 0.3;
  q.V(3) = 0.1;
  q.pass(2);
  ASSERT_FALSE(q.eh.terminate);
  EXPECT_EQ(q.V(2), 0.0);
  expect_matches(q, poisson_d1(kRecords, kZ, kP, kW, 0.1, 0.3), {1, 2, 3, 4, 5});
}

// Weight 1 on the base row and minus the posterior weight on each point row make the weighted
// cross products sum to minus the covariance of the scores over the points.
TEST(Aiquad, PassCodeAbove555SetsThePseudoWeights) {
  Quad q = poisson_d1_quad();
  q.pass(1);
  q.V(2) = 0.3;
  q.V(3) = 0.1;
  q.pass(556);
  ASSERT_FALSE(q.eh.terminate);
  const Reference ref = poisson_d1(kRecords, kZ, kP, kW, 0.1, 0.3);
  for (i8 g = 0; g < 2; ++g) {
    EXPECT_EQ(q.pseudo_weight(g, 0), 1.0);
    for (i8 k = 1; k <= 3; ++k)
      EXPECT_NEAR(q.pseudo_weight(g, k), -ref.pi[static_cast<std::size_t>(g)][static_cast<std::size_t>(k - 1)], 1e-13);
  }
}

TEST(Aiquad, TwoDimensionalEffectUsesTheLowerTriangle) {
  // Intercept and slope: Z rows (1, x), points in two dimensions.
  const std::vector<std::vector<wp>> z = {{1, 0}, {1, 1}, {1, 0.5}, {1, 2}, {1, 1.5}};
  const std::vector<std::vector<wp>> p = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  const std::vector<wp> pw = {0.25, 0.25, 0.25, 0.25};
  Quad q(kRecords, z, p, pw, 2);
  q.pass(1);
  ASSERT_FALSE(q.eh.terminate);
  const wp eta0 = std::log(q.mean(1)), L11 = kL0, L21 = kL0, L22 = kL0;
  // The posterior weights of level 0 (records 1 and 2) from eta = eta0 + Z L p.
  std::vector<wp> lik = pw;
  for (std::size_t l = 0; l < 2; ++l)
    for (std::size_t k = 0; k < 4; ++k) {
      // The second effect mixes both coordinates while the first uses only p1. An upper triangle
      // would put p2 into the first effect, giving other weights even though all elements of L are
      // equal.
      const wp eta = eta0 + z[l][0] * L11 * p[k][0] + z[l][1] * (L21 * p[k][0] + L22 * p[k][1]);
      lik[k] *= std::pow(std::exp(eta) / std::exp(eta0), kRecords[l][0]) * std::exp(-std::exp(eta));
    }
  wp S = 0;
  for (wp v : lik) S += v;
  // W-bar of record 2 is the posterior mean of its weight exp(eta).
  wp wbar = 0;
  for (std::size_t k = 0; k < 4; ++k)
    wbar += lik[k] / S * std::exp(eta0 + z[1][0] * L11 * p[k][0] + z[1][1] * (L21 * p[k][0] + L22 * p[k][1]));
  EXPECT_NEAR(q.w(2), wbar, 1e-12 * wbar);
  EXPECT_EQ(q.cross.size(), 28);  // 10 used
  for (i8 i = 11; i <= 28; ++i) EXPECT_EQ(q.cross(i), 0.0) << i;
  // The last used element, the diagonal for the third derivative covariate.
  EXPECT_NE(q.cross(10), 0.0);
}

TEST(Aiquad, BinomialChecksAndBounds) {
  // A response of 3 without the counts flag: one note, a restart, then
  // accepted out of N = 4.
  {
    Quad q = poisson_d1_quad({{0, 1, 4}, {3, 1, 4}, {0, 2, 4}, {1, 2, 4}, {0, 2, 4}});
    q.a.distribution = 2;
    q.a.link = 2;
    q.a.total_field = 3;
    q.pass(1);
    EXPECT_FALSE(q.eh.terminate);
    EXPECT_TRUE(q.a.counts);
    EXPECT_EQ(q.count("assuming binomial data expressed as counts"), 1);
  }
  // 1.2 of N = 1 with the counts flag: the record is reported and the pass ends with the error.
  {
    // With the counts flag already set there is no reinterpretation left to try, so 1.2 out of 1
    // is an error.
    Quad q = poisson_d1_quad({{1, 1, 1}, {0, 1, 1}, {1.2, 2, 1}, {0, 2, 1}, {1, 2, 1}});
    q.a.distribution = 2;
    q.a.link = 2;
    q.a.total_field = 3;
    q.a.counts = true;
    q.pass(1);
    EXPECT_TRUE(q.eh.terminate);
    EXPECT_EQ(q.count("invalid Binomial/Threshold proportion " + REAL_WP_TO_STRING(1.2) + "/" +
                      REAL_WP_TO_STRING(1.0) + " in record 3"),
              1);
    EXPECT_EQ(q.last().message, "1 invalid data values for GLMM (NB: Express binomial data as proportions)");
    EXPECT_NE(q.w(5), -7.0);  // the pass went on to the last record
  }
  // Logit at 25 is evaluated at 10, probit at -7 at -5 with mean 1e-4.
  for (auto [link, eta, bound, mu] : {std::tuple<i8, wp, wp, wp>{2, 25.0, 10.0, 0.9999}, {3, -7.0, -5.0, 0.0001}}) {
    // Without the counts flag 0.5 is a proportion of N = 2.
    Quad q = poisson_d1_quad({{0.5, 1, 2}, {0.5, 1, 2}, {0.5, 2, 2}, {0.5, 2, 2}, {0.5, 2, 2}});
    q.a.distribution = 2;
    q.a.link = link;
    q.a.total_field = 3;
    q.pass(1);
    ASSERT_FALSE(q.eh.terminate);
    // Identical points make the posterior average equal to the value at any one of them, so a
    // closed form can be compared.
    q.V(2) = 0.0;  // L = 0: every point alike
    q.V(3) = eta;
    q.pass(2);
    ASSERT_FALSE(q.eh.terminate);
    // The mean is limited as well as eta: the logistic of 10 is about 0.99995 but 0.9999 is
    // expected. The logit slope comes from the limited mean, the probit slope from the normal
    // density at -5, with exponent 25 / 2.
    const wp d = link == 2 ? mu * (1 - mu) : static_cast<wp>(0.39894228f) * std::exp(-12.5);
    // Slope and residual are on the count scale, times N = 2. For the logit r / dmu is about
    // -0.9998 / 0.00019998 = -4999.5, so the working variable is near -4989.5.
    const wp dmu = 2 * d, r = (0.5 - mu) * 2;
    EXPECT_NEAR(q.row_value(1, 1), r / dmu + bound, 1e-9 * std::abs(r / dmu + bound)) << link;
    EXPECT_NEAR(q.w(1), dmu * dmu / ((1 - mu) * mu * 2), 1e-9 * q.w(1)) << link;
  }
}

TEST(Aiquad, GroupingAndCountFailures) {
  {
    // Level 1 comes back after level 2: a third group.
    Quad q = poisson_d1_quad({{2, 1, 1}, {0, 2, 1}, {3, 1, 1}, {5, 1, 1}, {1, 1, 1}});
    q.pass(1);
    EXPECT_TRUE(q.eh.terminate);
    EXPECT_EQ(q.last().message, "Quadrature grouping factor invalid");
  }
  {
    Quad q = poisson_d1_quad();
    // Five records are still read, one more than the rows announced.
    q.a.E = 4;
    q.a.shown_count = 4;
    q.pass(1);
    EXPECT_TRUE(q.eh.terminate);
    EXPECT_EQ(q.last().message, "5 records transformed; 4 expected");
    EXPECT_EQ(q.last().routine, "AIQUAD");
  }
  {
    Quad q = poisson_d1_quad({{2, 1, 1}, {-1, 1, 1}, {3, 2, 1}, {5, 2, 1}, {1, 2, 1}});
    q.pass(1);
    EXPECT_TRUE(q.eh.terminate);
    EXPECT_EQ(q.count("invalid Poisson count " + REAL_WP_TO_STRING(-1.0) + " in record 2"), 1);
  }
}

TEST(Aiquad, DistributionsWithoutQuadrature) {
  struct Case {
    i8 dist;
    const char* text;
    i8 type;
    const char* routine;
  };
  for (const Case& c : {Case{1, "LogNormal Quadrature not enabled", ETYPE_INTERNAL, "AIQUAD"},
                        Case{4, "Gamma Quadrature not enabled", ETYPE_ERROR, ""},
                        Case{5, "Negative Quadrature not enabled", ETYPE_ERROR, "AIQUAD"},
                        Case{9, "Threshold Quadrature not enabled", ETYPE_INTERNAL, "AIQUAD"}}) {
    Quad q = poisson_d1_quad();
    q.a.distribution = c.dist;
    // A fresh Quad per case keeps the last message from belonging to an earlier distribution.
    q.a.link = c.dist == 9 ? 2 : 1;
    q.pass(1);
    EXPECT_TRUE(q.eh.terminate) << c.text;
    EXPECT_EQ(q.last().message, c.text);
    EXPECT_EQ(q.last().etype, c.type);
    EXPECT_EQ(q.last().routine, c.routine);
  }
}

// A record without a response takes no part in its group: the sums equal
// those of the same data without it, in the middle of the data and at its
// end (where its group is still ended).
TEST(Aiquad, MissingResponsesLeaveTheirGroupsSums) {
  for (std::size_t gap : {std::size_t{1}, std::size_t{5}}) {
    std::vector<std::vector<wp>> with = kRecords;
    // The inserted record takes the group of its neighbours, so it does not split a run or start a
    // new group.
    with.insert(with.begin() + static_cast<std::ptrdiff_t>(gap), {MISSING_VALUE, gap == 1 ? 1.0 : 2.0, 1});
    std::vector<wp> z = kZ;
    // The effect row goes in at the same position to keep Z aligned with the records; 3.0 occurs
    // nowhere else in kZ, so a contribution from it would change the sums.
    z.insert(z.begin() + static_cast<std::ptrdiff_t>(gap), 3.0);
    Quad q = poisson_d1_quad(with, z);
    q.V(2) = 0.3;
    q.V(3) = 0.1;
    q.pass(556);
    ASSERT_FALSE(q.eh.terminate);
    Quad plain = poisson_d1_quad();
    plain.V(2) = 0.3;
    plain.V(3) = 0.1;
    plain.pass(556);
    ASSERT_FALSE(plain.eh.terminate);
    const i8 missing = static_cast<i8>(gap + 1);
    // The row stays in the design with a zero response and weight 1.
    EXPECT_EQ(q.row_value(missing, 1), 0.0);
    EXPECT_EQ(q.w(missing), 1.0);
    // t runs over the six rows with the gap and u over the five without; u moves only on rows that
    // are compared. With the gap in row 2, row 3 is paired with plain row 2.
    for (i8 t = 1, u = 1; t <= 6; ++t) {
      if (t == missing) continue;
      EXPECT_NEAR(q.w(t), plain.w(u), 1e-13 * plain.w(u)) << t;
      EXPECT_NEAR(q.row_value(t, 1), plain.row_value(u, 1), 1e-12) << t;
      ++u;
    }
    for (i8 i = 1; i <= 3; ++i) EXPECT_NEAR(q.cross(i), plain.cross(i), 1e-12 * std::abs(plain.cross(i))) << i;
    for (i8 g = 0; g < 2; ++g)
      for (i8 k = 0; k <= 3; ++k) {
        // The accessors start from each object's own E, 6 here and 5 in the plain one, so the same
        // level and point are compared.
        EXPECT_NEAR(q.pseudo_weight(g, k), plain.pseudo_weight(g, k), 1e-13);
        for (i8 col = 1; col <= 3; ++col)
          EXPECT_NEAR(q.pseudo(g, k, col), plain.pseudo(g, k, col), 1e-12) << g << k << col;
      }
  }
}

}  // namespace
}  // namespace miv
