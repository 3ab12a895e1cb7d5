#include "engine/fit/glm_working_variables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/text/value_to_text.hpp"

namespace miv {
namespace {

using Lines = std::vector<std::pair<i8, std::string>>;

// Records of a few fields, one design row per record and response column
// with the right-hand side, an intercept (equation 2) and a covariate x
// (equation 3) read from field `x_field`.
class Glm {
 public:
  Glm(std::vector<std::vector<wp>> records, i8 ntr, i8 x_field, i8 ld = 1) : records_(std::move(records)) {
    const i8 nrec = static_cast<i8>(records_.size());
    const i8 nf = static_cast<i8>(records_[0].size());
    DST_INITIALISE(store_, eh, nrec, nf);
    for (i8 r = 1; r <= nrec; ++r) DST_WRITE_ROW(store_, eh, records_[static_cast<std::size_t>(r - 1)], r, nf);
    const i8 rows = nrec * ntr;
    std::vector<wp> a;
    std::vector<i8> ia;
    for (i8 row = 1; row <= rows; ++row) {
      const std::vector<wp>& rec = records_[static_cast<std::size_t>((row - 1) / ntr)];
      P.push_back(static_cast<i8>(a.size()));
      map.push_back(row);
      a.insert(a.end(), {-99.0, 1.0, rec[static_cast<std::size_t>(x_field - 1)]});
      ia.insert(ia.end(), {1, 2, 3});
    }
    a.push_back(0.0);
    ia.push_back(0);
    A = fvector<wp>(a);
    IA = fvector<i8>(ia);
    W.assign(static_cast<std::size_t>(rows * ld), -7.0);
    V = fvector<wp>(std::vector<wp>{0.0, 0.0, 0.0});
    // The data summary: means of the values that are not missing.
    std::vector<wp> s(static_cast<std::size_t>(4 * nf), 0.0);
    for (i8 f = 1; f <= nf; ++f) {
      wp sum = 0.0;
      int n = 0;
      for (const auto& rec : records_)
        if (rec[static_cast<std::size_t>(f - 1)] != MISSING_VALUE) sum += rec[static_cast<std::size_t>(f - 1)], ++n;
      s[static_cast<std::size_t>((f - 1) * 4 + 1)] = n > 0 ? sum / n : 0.0;
    }
    summary = fmatrix<wp>(s, 4, nf);
    terms = fmatrix<i8>(std::vector<i8>{0, 0, 0, 0}, 4, 1);
    offsets = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(nrec), -5.0));
    a_.reading.records = &store_;
    a_.reading.nfields = nf;
    a_.response_field = 1;
    a_.response_term = 1;
    a_.term_fields = term_fields_;
    a_.column_terms = column_terms_;
    a_.rows = rows;
    a_.ntr = ntr;
    a_.s = ntr;
    a_.A = &A;
    a_.IA = &IA;
    a_.rhs_position = P;
    a_.row_map = map;
    a_.weights = W.data();
    a_.ld = ld;
    a_.offsets = &offsets;
    a_.V = &V;
    a_.N = 3;
    a_.summary = &summary;
    a_.terms = &terms;
    a_.memory = &memory;
  }
  AIGLMM_ARGS& args() { return a_; }
  // One pass with the solutions b0 (intercept) and b1 (slope).
  void pass(i8 iter, wp b0 = 0.0, wp b1 = 0.0) {
    V(2) = b0;
    V(3) = b1;
    a_.ITER = iter;
    AIGLMM(eh, a_);
  }
  wp wv(i8 row) const { return A(P[static_cast<std::size_t>(row - 1)] + 1); }
  wp weight(i8 row, i8 i = 1) const { return W[static_cast<std::size_t>((row - 1) * a_.ld + i - 1)]; }
  wp mean(i8 field) const { return summary(2, field); }
  Lines messages() const {
    Lines out;
    for (i8 i = 1; i <= eh.n_messages; ++i) out.emplace_back(eh.message(i).etype, eh.message(i).message);
    return out;
  }
  // Messages that hold `text`.
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& m : messages()) n += m.second.find(text) != std::string::npos;
    return n;
  }

  ERROR_HANDLER eh;
  fvector<wp> A, V, offsets;
  fvector<i8> IA;
  std::vector<i8> P, map;
  std::vector<wp> W;
  fmatrix<wp> summary;
  fmatrix<i8> terms;
  AIGLMM_MEMORY memory;

 private:
  std::vector<std::vector<wp>> records_;
  DATA_STORE store_;
  std::vector<i8> term_fields_{1}, column_terms_{1, 0};
  AIGLMM_ARGS a_;
};

const wp f01 = static_cast<wp>(0.1f), f06 = static_cast<wp>(0.6f), f02 = static_cast<wp>(0.2f);

// Per record, the working variable and weight against the closed forms of
// each family, in the first pass (from the starting value) and the second
// (from the solutions).
TEST(Aiglmm, WorkingVariablesAndWeightsOfEachFamily) {
  struct Family {
    const char* name;
    i8 dist, link;
    std::vector<wp> y;  // field 1; x is field 2, totals field 3
    bool totals;
    wp b0, b1;
    wp (*eta0)(wp mean);
    wp (*mu)(wp eta);
    wp (*dmu)(wp eta);
    wp (*var)(wp mu, wp n);  // the variance the weight divides by (n included)
  };
  const std::vector<Family> families = {
      {"poisson log", 3, 5, {2, 0, 5, 3}, false, 0.3, 0.2, [](wp m) { return std::log(m); },
       [](wp e) { return std::exp(e); }, [](wp e) { return std::exp(e); }, [](wp mu, wp) { return mu; }},
      {"binomial logit counts", 2, 2, {3, 1, 4, 6}, true, -0.2, 0.1,
       [](wp m) {
         const wp p = f06 * m + f02;
         return std::log(p / (1 - p));
       },
       [](wp e) { return 1 / (1 + std::exp(-e)); },
       [](wp e) {
         const wp m = 1 / (1 + std::exp(-e));
         return m * (1 - m);
       },
       [](wp mu, wp n) { return mu * (1 - mu) / n; }},
      {"gamma inverse", 4, 7, {2.5, 1.5, 4.0, 3.0}, false, 0.3, 0.05, [](wp m) { return 1 / m; },
       [](wp e) { return 1 / e; }, [](wp e) { return -1 / (e * e); }, [](wp mu, wp) { return mu * mu; }},
      {"negative binomial log", 5, 5, {2, 0, 5, 3}, false, 0.4, 0.1, [](wp m) { return std::log(m); },
       [](wp e) { return std::exp(e); }, [](wp e) { return std::exp(e); }, [](wp mu, wp) { return mu + mu * mu; }},
  };
  const std::vector<wp> x = {0.0, 1.0, 2.0, 3.0}, totals = {10, 5, 8, 10};
  for (const Family& f : families) {
    SCOPED_TRACE(f.name);
    std::vector<std::vector<wp>> recs;
    for (std::size_t i = 0; i < f.y.size(); ++i) recs.push_back({f.y[i], x[i], totals[i]});
    Glm g(recs, 1, 2);
    g.args().distribution = f.dist;
    g.args().link = f.link;
    g.args().total_field = f.totals ? 3 : 0;
    g.args().counts = f.totals;
    g.pass(1);
    ASSERT_FALSE(g.eh.terminate) << g.messages().back().second;
    // The mean of the response, as a proportion of the mean total when a count.
    wp m = g.mean(1);
    if (f.totals) m /= g.mean(3);
    for (i8 pass = 1; pass <= 2; ++pass) {
      if (pass == 2) g.pass(2, f.b0, f.b1);
      ASSERT_FALSE(g.eh.terminate);
      wp dev = 0.0;
      for (std::size_t i = 0; i < f.y.size(); ++i) {
        const wp eta = pass == 1 ? f.eta0(m) : f.b0 + f.b1 * x[i];
        const wp n = f.totals ? totals[i] : 1.0;
        const wp y = f.totals ? f.y[i] / n : f.y[i];
        const wp mu = f.mu(eta), d = f.dmu(eta);
        const i8 row = static_cast<i8>(i + 1);
        EXPECT_NEAR(g.wv(row), (y - mu) / d + eta, 1e-12 * std::max(1.0, std::abs(g.wv(row)))) << pass << " " << i;
        EXPECT_NEAR(g.weight(row), d * d / f.var(mu, n), 1e-12 * g.weight(row)) << pass << " " << i;
        if (f.dist == 3) dev += y > 0 ? y * std::log(y / mu) - (y - mu) : mu;
      }
      // The pass value: minus the deviance.
      if (f.dist == 3) EXPECT_NEAR(g.args().w, -2 * dev, 1e-12 * std::abs(dev));
    }
    EXPECT_EQ(g.count("the LogL value is unsuitable for comparing GLM models"), 1);
  }
}

TEST(Aiglmm, CountsSwitchRestartsThePassOnceAndReportsValuesAboveOne) {
  // Binomial without totals, mean 0.5 (not a count mean): the 3 and the 2
  // switch to counts out of n = 1 and are invalid proportions.
  Glm g({{0.0, 0}, {0.5, 1}, {3.0, 2}, {0.0, 3}, {2.0, 4}, {-2.5, 5}}, 1, 2);
  g.args().distribution = 2;
  g.args().link = 2;
  g.pass(1);
  EXPECT_TRUE(g.eh.terminate);
  EXPECT_TRUE(g.args().counts);
  EXPECT_EQ(g.count("assuming binomial/multinomial data expressed as counts"), 1);
  const Lines m = g.messages();
  const auto has = [&](i8 type, const std::string& text) {
    return std::find(m.begin(), m.end(), std::make_pair(type, text)) != m.end();
  };
  for (auto [y, r] : {std::pair<wp, i8>{3.0, 3}, {2.0, 5}, {-2.5, 6}})
    EXPECT_TRUE(has(ETYPE_ERROR, "invalid Binomial/multinomial proportion " + REAL_WP_TO_STRING(y) + "/" +
                                       REAL_WP_TO_STRING(1.0) + " in record " + std::to_string(r)))
        << y;
  EXPECT_EQ(g.count("invalid Binomial"), 3);  // each once: the restart cleared nothing twice
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[m.size() - 2], std::make_pair(ETYPE_ERROR, std::string("3 invalid data values for GLMM")));
  EXPECT_EQ(m.back(), std::make_pair(ETYPE_CONTINUATION, std::string("NB. Express binomial data as proportions.")));
}

TEST(Aiglmm, NegativePoissonValueIsAnInvalidValue) {
  Glm g({{2.0, 0}, {-1.0, 1}, {4.0, 2}}, 1, 2);
  g.args().distribution = 3;
  g.args().link = 5;
  g.pass(1);
  EXPECT_TRUE(g.eh.terminate);
  EXPECT_EQ(g.count("invalid Poisson data value" + REAL_WP_TO_STRING(-1.0) + " in record 2"), 1);
  const Lines m = g.messages();
  EXPECT_EQ(m[m.size() - 2], std::make_pair(ETYPE_ERROR, std::string("1 invalid data values for GLMM")));
  EXPECT_EQ(m.back().first, ETYPE_CONTINUATION);
}

TEST(Aiglmm, BoundHitsWarnAndAbortFromPassEleven) {
  for (i8 pass : {10, 11}) {
    Glm g({{2.0, 0}, {1.0, 10}, {4.0, 20}}, 1, 2);
    g.args().distribution = 3;
    g.args().link = 5;
    g.pass(1);
    ASSERT_FALSE(g.eh.terminate);
    g.pass(pass, 0.0, 0.9);  // eta 9 and 18: one upper hit
    const std::string bounds = "GLM Bounds " + std::to_string(pass) + " 0 " + REAL_WP_TO_STRING(0.0) + " 1 " +
                               REAL_WP_TO_STRING(18.0);
    EXPECT_EQ(g.count(bounds), 1) << pass;
    const bool abort = pass == 11;
    EXPECT_EQ(g.args().status, abort ? -1 : 0);
    EXPECT_EQ(g.count("aborting GLM fit because predicted values are out of bounds, try a different reasonable link "
                      "function"),
              abort ? 1 : 0);
    // On an abort w keeps the half-deviance sum; otherwise it is -2 times it.
    wp half = 0.0;
    for (auto [y, eta] : {std::pair<wp, wp>{2.0, 0.0}, {1.0, 9.0}, {4.0, 18.0}}) {
      const wp mu = std::exp(std::min(eta, 15.0));
      half += mu - y + y * std::log(y / mu);
    }
    EXPECT_NEAR(g.args().w, abort ? half : -2 * half, 1e-9 * half);
  }
}

TEST(Aiglmm, MissingResponseAndOffset) {
  Glm g({{2.0, 0, 0.5}, {MISSING_VALUE, 1, 0.25}, {4.0, 2, -0.5}}, 1, 2);
  g.args().distribution = 3;
  g.args().link = 5;
  g.args().offset_field = 3;
  g.pass(1);
  ASSERT_FALSE(g.eh.terminate);
  EXPECT_EQ(g.wv(2), 0.0);
  EXPECT_EQ(g.weight(2), 1.0);
  g.pass(2, 0.1, 0.3);
  EXPECT_EQ(g.wv(2), 0.0);
  EXPECT_EQ(g.weight(2), 1.0);
  // eta holds the offset, the working variable does not.
  for (auto [row, y, x, off] : {std::tuple<i8, wp, wp, wp>{1, 2.0, 0, 0.5}, {3, 4.0, 2, -0.5}}) {
    const wp eta = 0.1 + 0.3 * x + off, mu = std::exp(eta);
    EXPECT_NEAR(g.wv(row), (y - mu) / mu + eta - off, 1e-13);
    EXPECT_NEAR(g.weight(row), mu, 1e-13);
    EXPECT_EQ(g.offsets(row == 1 ? 1 : 3), off);
  }
}

TEST(Aiglmm, SingleFieldCumulativeCategories) {
  // Categories 1 to 3 in field 1 (s = 2 cumulative columns).
  Glm g({{2.0, 0}, {1.0, 1}, {3.0, 2}}, 2, 2, 2);
  g.args().distribution = 9;
  g.args().link = 2;
  g.pass(1);
  ASSERT_FALSE(g.eh.terminate);
  EXPECT_NEAR(g.memory.eta0[0], std::log(0.5), 1e-15);  // logit(1/3)
  EXPECT_NEAR(g.memory.eta0[1], std::log(2.0), 1e-15);  // logit(2/3)
  // Record 1 (response 2): y = 0 in column 1 and 1 in column 2.
  const wp m1 = 1.0 / 3, m2 = 2.0 / 3, d = 2.0 / 9;
  EXPECT_NEAR(g.wv(1), (0 - m1) / d + std::log(0.5), 1e-13);
  EXPECT_NEAR(g.wv(2), (1 - m2) / d + std::log(2.0), 1e-13);
  // Record 2 (response 1): cumulative proportions 1 and 1.
  EXPECT_NEAR(g.wv(3), (1 - m1) / d + std::log(0.5), 1e-13);
  EXPECT_NEAR(g.wv(4), (1 - m2) / d + std::log(2.0), 1e-13);
  // Tridiagonal weights with pi = 1/3 each.
  EXPECT_NEAR(g.weight(1, 1), (2.0 / 3) * d * d / (1.0 / 9), 1e-13);
  EXPECT_NEAR(g.weight(1, 2), -d * d / (1.0 / 3), 1e-13);
}

// The faults the routine mends: missing responses keep to their own rows,
// the weight of a normal second family goes to its own row and a Poisson
// second family has a lower bound of its own.
TEST(Aiglmm, MissingResponsesOfSeveralColumns) {
  struct Case {
    const char* name;
    std::vector<wp> record;  // y1, y2, x
    i8 dist;
    i8 missing_row, formed_row;
  };
  for (const Case& c : {Case{"second trait missing", {3.0, MISSING_VALUE, 1.0}, 3, 2, 1},
                        Case{"first trait missing", {MISSING_VALUE, 2.0, 1.0}, 3, 1, 2}}) {
    SCOPED_TRACE(c.name);
    Glm g({{2.0, 1.0, 0.0}, c.record, {1.0, 4.0, 2.0}}, 2, 3);
    g.args().s = 1;
    g.args().distribution = g.args().distribution2 = 3;
    g.args().link = g.args().link2 = 5;
    const std::vector<i8> by_term{1, 2};
    g.args().column_terms = by_term;
    g.terms = fmatrix<i8>(std::vector<i8>{0, 0, 0, 1, 0, 0, 1, 2}, 4, 2);
    g.pass(1);
    ASSERT_FALSE(g.eh.terminate);
    g.pass(2, 0.2, 0.1);
    // Record 2 holds design rows 3 and 4.
    const i8 missing = 2 + c.missing_row, formed = 2 + c.formed_row;
    EXPECT_EQ(g.wv(missing), 0.0);
    EXPECT_EQ(g.weight(missing), 1.0);
    const wp eta = 0.2 + 0.1 * 1.0, mu = std::exp(eta);
    const wp y = c.record[static_cast<std::size_t>(c.formed_row - 1)];
    EXPECT_NEAR(g.wv(formed), (y - mu) / mu + eta, 1e-13);
    EXPECT_NEAR(g.weight(formed), mu, 1e-13);
  }
  // A missing cumulative response fills every category row.
  Glm m({{2.0, 0}, {MISSING_VALUE, 1}, {3.0, 2}, {1.0, 3}}, 2, 2, 2);
  m.args().distribution = 9;
  m.args().link = 2;
  m.pass(1);
  ASSERT_FALSE(m.eh.terminate);
  for (i8 row : {3, 4}) {
    EXPECT_EQ(m.wv(row), 0.0);
    EXPECT_EQ(m.weight(row, 1), 1.0);
    EXPECT_EQ(m.weight(row, 2), 0.0);
  }
}

TEST(Aiglmm, NormalSecondFamilyWeightGoesToTheLastRow) {
  // Columns 1 and 2 Poisson (s = 2), column 3 normal with its weights in field 4.
  Glm g({{2.0, 1.0, 5.5, 3.0, 0.0}, {1.0, 3.0, 6.5, 0.5, 1.0}}, 3, 5);
  g.args().s = 2;
  g.args().distribution = 3;
  g.args().link = 5;
  g.args().distribution2 = 1;
  g.args().link2 = 1;
  g.args().total_field2 = 4;
  g.pass(1);
  ASSERT_FALSE(g.eh.terminate);
  const wp eta2 = std::log(g.mean(2));
  EXPECT_NEAR(g.weight(2), std::exp(eta2), 1e-13);  // the Poisson weight of column 2 stands
  EXPECT_EQ(g.weight(3), 3.0);
  EXPECT_EQ(g.weight(6), 0.5);
  EXPECT_EQ(g.wv(3), -99.0);  // the normal column keeps its data
}

TEST(Aiglmm, PoissonSecondFamilyHasItsOwnLowerBound) {
  Glm g({{1.0, 2.0, 0.0}, {2.0, 4.0, 1.0}, {3.0, 0.0, 2.0}}, 2, 3);
  g.args().s = 1;
  g.args().distribution = 1;
  g.args().link = 1;
  g.args().distribution2 = 3;
  g.args().link2 = 5;
  g.pass(1);
  ASSERT_FALSE(g.eh.terminate);
  g.pass(2, -20.0, 0.0);  // eta -20: the Poisson mean takes its lower bound
  const wp L = g.mean(2) / 6.0;
  for (i8 row : {2, 4, 6}) {
    EXPECT_TRUE(std::isfinite(g.weight(row))) << row;
    EXPECT_NEAR(g.weight(row), L, 1e-15) << row;  // n L^2 / L
  }
}

}  // namespace
}  // namespace miv
