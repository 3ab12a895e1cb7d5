// Predict statements of fitted models end to end through the exported
// calls: the tables of predicted values, their variance and SED tables and
// the overall standard error of difference, against the mixed-model
// equations formed in the test from the data and the fitted components
//   C = W'W / s2 + diag(0 for the fixed effects, 1 / s2_b for the blocks),
//   W = [1, variety 2 ... 4, block 1 ... 4],  b = C^-1 W'y / s2,
// with the prediction rows P written by hand: the values P b, the variance
// matrix P C^-1 P', the standard errors and the SEDs from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "../../support/dense_reml.hpp"
#include "../../support/example_data.hpp"
#include "../../support/example_run.hpp"
#include "../../support/example_job.hpp"

namespace miv::testref {
namespace {

// The statements every job below asks for: the compact mode, the variance
// table, the SED table, and the SED table with the block term included.
constexpr const char* statements = R"([
  {"classify": ["variety"]},
  {"classify": ["variety"], "options": {"vpv": true}},
  {"classify": ["variety"], "options": {"sed": true}},
  {"classify": ["variety"], "use": ["block"], "options": {"sed": true}}])";

struct TRIAL {
  std::vector<wp> y;
  std::vector<i8> block, variety;
};

// The mixed-model equations at the fitted components, and the predictions
// of the four varieties with (`use_block`) or without the mean of the block
// effects.
struct DENSE_PREDICTIONS {
  std::vector<wp> value;
  Dense V{4};

  DENSE_PREDICTIONS(const TRIAL& t, wp sigma2_block, wp sigma2, bool use_block) {
    const i8 n = static_cast<i8>(t.y.size());
    const Mat W = join(join(ones(n), indicator(t.variety, 4, true)), indicator(t.block, 4));
    const i8 q = W.c;  // 8 equations
    Dense C(q);
    std::vector<wp> rhs(static_cast<std::size_t>(q), 0.0);
    for (i8 a = 1; a <= q; ++a) {
      for (i8 i = 1; i <= n; ++i) rhs[static_cast<std::size_t>(a - 1)] += W(i, a) * t.y[static_cast<std::size_t>(i - 1)] / sigma2;
      for (i8 b = 1; b <= q; ++b) {
        wp s = 0.0;
        for (i8 i = 1; i <= n; ++i) s += W(i, a) * W(i, b);
        C(a, b) = s / sigma2;
      }
    }
    for (i8 a = 5; a <= 8; ++a) C(a, a) += 1.0 / sigma2_block;
    const Dense Ci = spd_inverse(C);
    EXPECT_EQ(Ci.n, q);
    std::vector<wp> b(static_cast<std::size_t>(q), 0.0);
    for (i8 a = 1; a <= q; ++a)
      for (i8 c = 1; c <= q; ++c) b[static_cast<std::size_t>(a - 1)] += Ci(a, c) * rhs[static_cast<std::size_t>(c - 1)];
    // P: variety v is mu + variety v (variety 1 in the intercept), plus the
    // mean of the four blocks when the block term is used.
    Mat P(4, q);
    for (i8 v = 1; v <= 4; ++v) {
      P(v, 1) = 1.0;
      if (v > 1) P(v, v) = 1.0;
      if (use_block)
        for (i8 a = 5; a <= 8; ++a) P(v, a) = 0.25;
    }
    for (i8 v = 1; v <= 4; ++v) {
      wp s = 0.0;
      for (i8 a = 1; a <= q; ++a) s += P(v, a) * b[static_cast<std::size_t>(a - 1)];
      value.push_back(s);
      for (i8 w = 1; w <= 4; ++w) {
        wp c = 0.0;
        for (i8 a = 1; a <= q; ++a)
          for (i8 d = 1; d <= q; ++d) c += P(v, a) * Ci(a, d) * P(w, d);
        V(v, w) = c;
      }
    }
  }
  wp sed(i8 i, i8 j) const { return std::sqrt(V(i, i) + V(j, j) - 2.0 * V(i, j)); }
  // The root of the mean variance of a difference over the six pairs.
  wp overall_sed() const {
    wp s = 0.0;
    for (i8 i = 1; i <= 4; ++i)
      for (i8 j = 1; j < i; ++j) s += sed(i, j) * sed(i, j);
    return std::sqrt(s / 6.0);
  }
};

// The number at the end of a footnote text after `lead`, and the text.
wp number_after(const std::string& text, const std::string& lead) {
  const std::size_t at = text.find(lead);
  EXPECT_NE(at, std::string::npos) << text;
  return at == std::string::npos ? std::nan("") : std::stod(text.substr(at + lead.size()));
}

// Every check of the four statements against the dense equations, to
// `tol` relative.
void expect_statements(ExampleRun& run, const TRIAL& t, const std::vector<std::string>& labels, wp tol) {
  const std::vector<std::string> names = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  const wp s2b = sigma[row_of(names, "block")], s2 = run.real_scalar("SCALAR_SIGMA2");
  const DENSE_PREDICTIONS plain(t, s2b, s2, false), used(t, s2b, s2, true);

  for (int s = 1; s <= 4; ++s) {
    SCOPED_TRACE("statement " + std::to_string(s));
    const DENSE_PREDICTIONS& d = s == 4 ? used : plain;
    const std::string T = "TABLE_PREDICT_" + std::to_string(s);
    ASSERT_TRUE(run.has(T)) << run.run_messages();
    EXPECT_EQ(run.texts(T + ":LABEL_1"), labels);
    EXPECT_EQ(run.texts(T + ":ECODE"), std::vector<std::string>(4, " E"));
    const std::vector<wp> value = run.reals(T + ":VALUE"), se = run.reals(T + ":SE");
    ASSERT_EQ(value.size(), 4u);
    ASSERT_EQ(se.size(), 4u);
    for (i8 v = 1; v <= 4; ++v) {
      expect_rel(value[static_cast<std::size_t>(v - 1)], d.value[static_cast<std::size_t>(v - 1)], tol, "value");
      expect_rel(se[static_cast<std::size_t>(v - 1)], std::sqrt(d.V(v, v)), tol, "SE");
    }
  }

  // Compact mode: the overall SED in closed form, as scalar and footnote.
  expect_rel(run.real_scalar("SCALAR_PREDICT_OSED"), plain.overall_sed(), tol, "overall SED");
  const std::vector<std::string> f1 = table_footnotes(run, "TABLE_PREDICT_1");
  ASSERT_EQ(f1.size(), 1u);
  EXPECT_NEAR(number_after(f1[0], "overall standard error of difference "), plain.overall_sed(), 1e-4);

  // Var(PV): each value, then its covariances with the values up to itself.
  std::vector<wp> want;
  for (i8 i = 1; i <= 4; ++i) {
    want.push_back(plain.value[static_cast<std::size_t>(i - 1)]);
    for (i8 j = 1; j <= i; ++j) want.push_back(plain.V(i, j));
  }
  const std::vector<wp> var = run.reals("TABLE_PREDICT_VAR_2:VALUES");
  ASSERT_EQ(var.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) expect_rel(var[k], want[k], tol, "Var(PV) " + std::to_string(k + 1));
  EXPECT_FALSE(run.has("TABLE_PREDICT_SED_2"));

  // SED(PV): each value, then its SEDs with the earlier values; the
  // footnote gives their least, mean and largest.
  for (int s : {3, 4}) {
    SCOPED_TRACE("statement " + std::to_string(s));
    const DENSE_PREDICTIONS& d = s == 4 ? used : plain;
    std::vector<wp> packed, seds;
    for (i8 i = 1; i <= 4; ++i) {
      packed.push_back(d.value[static_cast<std::size_t>(i - 1)]);
      for (i8 j = 1; j < i; ++j) {
        packed.push_back(d.sed(i, j));
        seds.push_back(d.sed(i, j));
      }
    }
    const std::vector<wp> got = run.reals("TABLE_PREDICT_SED_" + std::to_string(s) + ":VALUES");
    ASSERT_EQ(got.size(), packed.size());
    for (std::size_t k = 0; k < packed.size(); ++k) expect_rel(got[k], packed[k], tol, "SED(PV) " + std::to_string(k + 1));
    const std::vector<std::string> f = table_footnotes(run, "TABLE_PREDICT_" + std::to_string(s));
    ASSERT_FALSE(f.empty());
    const std::string& text = f.back();
    EXPECT_EQ(text.rfind("standard error of difference: min ", 0), 0u) << text;
    wp mean = 0.0;
    for (wp x : seds) mean += x / static_cast<wp>(seds.size());
    EXPECT_NEAR(number_after(text, ": min "), *std::min_element(seds.begin(), seds.end()), 1e-4) << text;
    EXPECT_NEAR(number_after(text, "  mean "), mean, 1e-4) << text;
    EXPECT_NEAR(number_after(text, "  max "), *std::max_element(seds.begin(), seds.end()), 1e-4) << text;
  }
  const std::vector<std::string> f4 = table_footnotes(run, "TABLE_PREDICT_4");
  EXPECT_NE(std::find(f4.begin(), f4.end(), "model term block is included in this prediction"), f4.end());
}

std::string with_predictions(std::string job) {
  const std::size_t end = job.rfind('}');
  return job.substr(0, end) + R"(, "predict": )" + statements + "}";
}

// The variety trial of examples/ (integer-coded factors; the response of
// block 4, variety 3 missing): that variety's values have the larger
// standard errors, and no SED is the balanced one.
TEST(PredictionFits, VarietyTrialWithARecordMissingMatchesTheDenseEquations) {
  const ExampleData d = read_example_data(std::string(MIVERN_SOURCE_DIR) + "/examples/variety_trial/trial.csv");
  const std::vector<wp> all = d.reals("yield");
  TRIAL t;
  std::ostringstream text;
  text << "block variety yield\n";
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& b = d.columns.at("block")[i];
    const std::string& v = d.columns.at("variety")[i];
    text << b << ' ' << v << ' ' << (std::isnan(all[i]) ? std::string("NA") : d.columns.at("yield")[i]) << '\n';
    if (std::isnan(all[i])) continue;
    t.y.push_back(all[i]);
    t.block.push_back(std::stoll(b));
    t.variety.push_back(std::stoll(v));
  }
  ASSERT_EQ(t.y.size(), 15u);
  const std::string job = with_predictions(R"({
    "data_file": {"name": "trial.txt", "skip": 1},
    "dataset": {"variables": [
      {"name": "block", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
      {"name": "variety", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
      {"name": "yield"}]},
    "options": {"extra": 2},
    "model": {"response": "yield", "fixed": "variety", "random": "block"}})");
  TextJobRun run(job, {{"trial.txt", text.str()}});
  ASSERT_LE(run.status, 0) << run.run_messages();
  expect_statements(run, t, {"1", "2", "3", "4"}, 1e-8);
}

// The balanced randomised-block job of examples/ (variety fixed, block
// random, r = 4 blocks): besides the dense equations, the closed forms:
// the predicted means are the variety means, SE^2 = (s2_b + s2) / r, and
// every SED and the overall SED are sqrt(2 s2 / r).
TEST(PredictionFits, BalancedBlocksMatchTheDenseEquationsAndTheClosedForms) {
  const ExampleData d = read_example_data(std::string(MIVERN_SOURCE_DIR) + "/examples/rcb/rcb.txt");
  const std::vector<std::string> names = {"Apex", "Brio", "Cara", "Dune"};
  TRIAL t;
  t.y = d.reals("yield");
  std::vector<wp> mean(4, 0.0);
  for (std::size_t i = 0; i < t.y.size(); ++i) {
    t.block.push_back(std::stoll(d.columns.at("block")[i]));
    const i8 v = std::find(names.begin(), names.end(), d.columns.at("variety")[i]) - names.begin() + 1;
    t.variety.push_back(v);
    mean[static_cast<std::size_t>(v - 1)] += t.y[i] / 4.0;
  }
  ASSERT_EQ(t.y.size(), 16u);
  TextJobRun run(with_predictions(example_job_from_top("rcb/job.json")), {});
  ASSERT_LE(run.status, 0) << run.run_messages();
  expect_statements(run, t, names, 1e-8);

  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const wp s2b = run.reals("TABLE_VARCOMP:SIGMA")[row_of(labels, "block")], s2 = run.real_scalar("SCALAR_SIGMA2");
  const std::vector<wp> value = run.reals("TABLE_PREDICT_3:VALUE"), se = run.reals("TABLE_PREDICT_3:SE");
  for (std::size_t v = 0; v < 4; ++v) {
    expect_rel(value[v], mean[v], 1e-10, "mean of " + names[v]);
    expect_rel(se[v], std::sqrt((s2b + s2) / 4.0), 1e-8, "SE of " + names[v]);
  }
  const wp balanced = std::sqrt(2.0 * s2 / 4.0);
  expect_rel(run.real_scalar("SCALAR_PREDICT_OSED"), balanced, 1e-8, "overall SED");
  const std::vector<wp> sed = run.reals("TABLE_PREDICT_SED_3:VALUES");
  ASSERT_EQ(sed.size(), 10u);
  for (std::size_t i = 1, k = 0; i <= 4; ++i) {
    ++k;  // the value
    for (std::size_t j = 1; j < i; ++j, ++k) expect_rel(sed[k], balanced, 1e-8, "SED " + std::to_string(k + 1));
  }
}


// The balanced split-plot example (3 whole-plot treatments A in 4 random
// whole plots each, 3 sub-plot treatments B) with one statement on A:B
// asking for every companion table, against the closed forms from the
// fitted components s2_e and s2_w (r = 4): the cell means; Var(PV) with
// (s2_w + s2_e) / r on the diagonal and s2_w / r between cells of the same
// whole plot treatment; SEDs sqrt(2 s2_e / r) within A and
// sqrt(2 (s2_w + s2_e) / r) between; t = difference / SED; DDF 9 and 18 and
// Satterthwaite's nu from the two strata; two-stage weights s2 diag(V^-1)
// (LAPACK inverse); the fitted margins the row and column means.
TEST(PredictionFits, SplitPlotCompanionTablesMatchTheClosedForms) {
  const ExampleData d = read_example_data(std::string(MIVERN_SOURCE_DIR) + "/examples/split_plot_ab/split_plot_ab.txt");
  const std::vector<wp> y = d.reals("y");
  ASSERT_EQ(y.size(), 36u);
  std::vector<wp> mean(9, 0.0);
  for (std::size_t i = 0; i < y.size(); ++i) {
    const i8 a = d.columns.at("A")[i][1] - '0', b = d.columns.at("B")[i][1] - '0';
    mean[static_cast<std::size_t>((a - 1) * 3 + b - 1)] += y[i] / 4.0;
  }
  TextJobRun run(example_job_from_top("split_plot_ab/job.json"), {});
  ASSERT_LE(run.status, 0) << run.run_messages();  // notices of the aliased equations at most

  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const wp s2w = run.reals("TABLE_VARCOMP:SIGMA")[row_of(labels, "wholeplot")], s2 = run.real_scalar("SCALAR_SIGMA2");
  constexpr wp r = 4.0;
  const wp within = std::sqrt(2.0 * s2 / r), between = std::sqrt(2.0 * (s2w + s2) / r);
  const auto A = [](i8 i) { return (i - 1) / 3; };
  Dense V(9);
  for (i8 i = 1; i <= 9; ++i)
    for (i8 j = 1; j <= 9; ++j) V(i, j) = i == j ? (s2w + s2) / r : A(i) == A(j) ? s2w / r : 0.0;
  const auto sed = [&](i8 i, i8 j) { return A(i) == A(j) ? within : between; };

  const std::vector<wp> value = run.reals("TABLE_PREDICT_1:VALUE"), se = run.reals("TABLE_PREDICT_1:SE");
  ASSERT_EQ(value.size(), 9u);
  for (std::size_t k = 0; k < 9; ++k) {
    expect_rel(value[k], mean[k], 1e-10, "cell mean " + std::to_string(k + 1));
    expect_rel(se[k], std::sqrt((s2w + s2) / r), 1e-6, "SE " + std::to_string(k + 1));
  }
  EXPECT_EQ(run.texts("TABLE_PREDICT_1:LABEL_1"),
            (std::vector<std::string>{"A1", "A1", "A1", "A2", "A2", "A2", "A3", "A3", "A3"}));
  EXPECT_EQ(run.texts("TABLE_PREDICT_1:LABEL_2"),
            (std::vector<std::string>{"B1", "B2", "B3", "B1", "B2", "B3", "B1", "B2", "B3"}));

  // The packed tables: row i the value, then Var with cells 1 ... i, SEDs
  // and t statistics with cells 1 ... i - 1.
  const std::vector<wp> var = run.reals("TABLE_PREDICT_VAR_1:VALUES"), seds = run.reals("TABLE_PREDICT_SED_1:VALUES"),
                        t = run.reals("TABLE_PREDICT_TDIFF_1:VALUES");
  ASSERT_EQ(var.size(), 54u);
  ASSERT_EQ(seds.size(), 45u);
  ASSERT_EQ(t.size(), 45u);
  for (i8 i = 1, kv = 0, ks = 0; i <= 9; ++i) {
    expect_rel(var[static_cast<std::size_t>(kv++)], mean[static_cast<std::size_t>(i - 1)], 1e-10, "Var(PV) value");
    expect_rel(seds[static_cast<std::size_t>(ks)], mean[static_cast<std::size_t>(i - 1)], 1e-10, "SED(PV) value");
    expect_rel(t[static_cast<std::size_t>(ks++)], mean[static_cast<std::size_t>(i - 1)], 1e-10, "t value");
    for (i8 j = 1; j <= i; ++j) {
      const wp v = var[static_cast<std::size_t>(kv++)];
      if (V(i, j) == 0.0)
        EXPECT_NEAR(v, 0.0, 1e-10) << i << ", " << j;
      else
        expect_rel(v, V(i, j), 1e-6, "Var " + std::to_string(i) + ", " + std::to_string(j));
      if (j == i) continue;
      const std::string at = std::to_string(i) + ", " + std::to_string(j);
      expect_rel(seds[static_cast<std::size_t>(ks)], sed(i, j), 1e-5, "SED " + at);
      const wp diff = mean[static_cast<std::size_t>(i - 1)] - mean[static_cast<std::size_t>(j - 1)];
      EXPECT_NEAR(t[static_cast<std::size_t>(ks++)], diff / sed(i, j), 1e-5 * std::abs(diff / sed(i, j)) + 1e-9) << "t " << at;
    }
  }

  // The SED footnotes, grouped; min = mean = max in each.
  const std::vector<std::string> f = table_footnotes(run, "TABLE_PREDICT_1");
  const std::vector<std::pair<std::string, wp>> groups = {
      {"for same level of A", within}, {"for same level of B", between}, {"for different levels of factors", between}};
  for (const auto& [lead, want] : groups) {
    const auto it = std::find_if(f.begin(), f.end(), [&](const std::string& x) { return x.rfind(lead, 0) == 0; });
    ASSERT_NE(it, f.end()) << lead;
    for (const char* part : {": min ", "  mean ", "  max "}) EXPECT_NEAR(number_after(*it, part), want, 1e-4) << *it;
  }

  // Critical values: A on the whole-plot stratum (9 df), B on the residual
  // (18); differences of cells of different whole plots on Satterthwaite's
  // nu from the strata E_w = 3 s2_w + s2_e (9 df) and E_e = s2_e (18 df).
  const std::vector<std::string> factor = run.texts("TABLE_PREDICT_TDIFF_CRITICAL1_1:FACTOR");
  const std::vector<wp> ddf = run.reals("TABLE_PREDICT_TDIFF_CRITICAL1_1:DDF");
  ASSERT_EQ(factor.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(ddf[k], factor[k] == "A" ? 9.0 : 18.0, 1e-6) << factor[k];
  const wp Ew = 3.0 * s2w + s2, Ee = s2;
  const wp combined = Ew / 3.0 + 2.0 * Ee / 3.0;
  const wp nu = combined * combined / ((Ew / 3.0) * (Ew / 3.0) / 9.0 + (2.0 * Ee / 3.0) * (2.0 * Ee / 3.0) / 18.0);
  const std::vector<std::string> fc = table_footnotes(run, "TABLE_PREDICT_TDIFF_CRITICAL2_1");
  ASSERT_EQ(fc.size(), 2u);
  EXPECT_EQ(fc[0], "18.0 denominator degrees of freedom for contrasts with same A");
  EXPECT_NEAR(std::stod(fc[1]), nu, 0.051) << fc[1];
  EXPECT_NE(fc[1].find(" denominator degrees of freedom for all other contrasts"), std::string::npos) << fc[1];

  // Two-stage weights: s2 diag(V^-1).
  const Dense Vi = spd_inverse(V);
  ASSERT_EQ(Vi.n, 9);
  const std::vector<wp> c1 = run.reals("TABLE_PREDICT_HERON_1:C1"), c2 = run.reals("TABLE_PREDICT_HERON_1:C2");
  ASSERT_EQ(c2.size(), 9u);
  for (i8 i = 1; i <= 9; ++i) {
    expect_rel(c1[static_cast<std::size_t>(i - 1)], mean[static_cast<std::size_t>(i - 1)], 1e-10, "C1");
    expect_rel(c2[static_cast<std::size_t>(i - 1)], s2 * Vi(i, i), 1e-6, "C2 " + std::to_string(i));
  }
  EXPECT_NE(run.json("TABLE_PREDICT_HERON_1:TITLES").find("Divide ER by variance ("), std::string::npos);

  // The fitted margins of the full table: the means over A (of B) and over B (of A).
  const std::vector<wp> mb = run.reals("TABLE_PREDICT_MARGIN_1_1:VALUE"), ma = run.reals("TABLE_PREDICT_MARGIN_1_2:VALUE");
  ASSERT_EQ(mb.size(), 3u);
  ASSERT_EQ(ma.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    expect_rel(mb[k], (value[k] + value[3 + k] + value[6 + k]) / 3.0, 1e-10, "margin of B");
    expect_rel(ma[k], (value[3 * k] + value[3 * k + 1] + value[3 * k + 2]) / 3.0, 1e-10, "margin of A");
  }
}

}  // namespace
}  // namespace miv::testref
