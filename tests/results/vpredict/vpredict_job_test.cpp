// Functions of variance components asked for by a job (examples/halfsib):
// the balanced half-sib design fitted through the exported calls, its
// components against the ANOVA estimates of the data, and the functions'
// values and standard errors against the delta method applied to the
// returned TABLE_VARCOMP and TABLE_VARVAR and, for the heritability, against
// its closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../../support/example_data.hpp"
#include "../../support/example_run.hpp"
#include "mivern_api.h"
#include "../../support/example_job.hpp"

namespace miv::testref {
namespace {

class HalfSibRun : public ExampleRun {
 public:
  explicit HalfSibRun(const std::string& file = "halfsib/job.json") : ExampleRun("vpredict_job_") {
    const std::string job = example_job_from_top(file);
    std::int32_t st = -77;
    cmiv_initialise(&st, &h_, "MIV", 3);
    cmiv_input_info(&st, &h_, job.c_str(), static_cast<std::int32_t>(job.size()));
    process();
  }
  void process() { cmiv_process(&status, &h_, "", 0); }
};

// The one-way ANOVA of y1 by sire: mean squares within and between.
struct Anova {
  wp msw = 0, msb = 0;
  wp a = 0, n = 0, N = 0;
  wp sigma_e() const { return msw; }
  wp sigma_s() const { return (msb - msw) / n; }
};

Anova anova() {
  const ExampleData d = example("halfsib/halfsib.txt");
  const std::vector<wp> y = d.reals("y1");
  const std::vector<i8> sire = d.codes("sire");
  Anova r;
  r.N = static_cast<wp>(y.size());
  std::vector<wp> sum(30, 0.0), count(30, 0.0);
  wp total = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    sum[static_cast<std::size_t>(sire[i] - 1)] += y[i];
    count[static_cast<std::size_t>(sire[i] - 1)] += 1;
    total += y[i];
  }
  r.a = 30;
  r.n = count[0];
  const wp mean = total / r.N;
  wp ssw = 0, ssb = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const std::size_t s = static_cast<std::size_t>(sire[i] - 1);
    ssw += std::pow(y[i] - sum[s] / count[s], 2);
  }
  for (std::size_t s = 0; s < 30; ++s) ssb += count[s] * std::pow(sum[s] / count[s] - mean, 2);
  r.msw = ssw / (r.N - r.a);
  r.msb = ssb / (r.a - 1);
  return r;
}

using F2 = std::function<wp(wp, wp)>;

// Value and delta-method standard error of f(sigma_s, sigma_e) with the
// variance matrix V (packed by rows), the gradient by central differences.
std::pair<wp, wp> delta(const F2& f, wp s, wp e, const std::vector<wp>& V) {
  const wp hs = 1e-6 * s, he = 1e-6 * e;
  const wp gs = (f(s + hs, e) - f(s - hs, e)) / (2 * hs);
  const wp ge = (f(s, e + he) - f(s, e - he)) / (2 * he);
  return {f(s, e), std::sqrt(gs * gs * V[0] + 2 * gs * ge * V[1] + ge * ge * V[2])};
}

TEST(VpredictJob, HalfSibHeritabilityThroughTheExports) {
  HalfSibRun run;
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");

  // The fit: the ANOVA estimates (interior, balanced data).
  const Anova av = anova();
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  const std::vector<wp> z = run.reals("TABLE_VARCOMP:ZRATIO");
  const std::vector<std::string> vlabels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> V = run.reals("TABLE_VARVAR:VALUES");
  ASSERT_EQ(sigma.size(), 2u);
  ASSERT_EQ(V.size(), 3u);
  const std::size_t is = row_of(vlabels, "sire"), ie = row_of(vlabels, "Residual");
  ASSERT_EQ(is, 0u);
  ASSERT_EQ(ie, 1u);
  expect_rel(sigma[0], av.sigma_s(), 1e-5, "sire");
  expect_rel(sigma[1], av.sigma_e(), 1e-5, "residual");

  // TABLE_PVC: the parameter rows, then phen, add, the ratio row, sd_e.
  const std::vector<std::string> id = run.texts("TABLE_PVC:ID"), label = run.texts("TABLE_PVC:LABEL"),
                                 flag = run.texts("TABLE_PVC:FLG");
  const std::vector<wp> value = run.reals("TABLE_PVC:VALUE"), se = run.reals("TABLE_PVC:SE");
  ASSERT_EQ(id.size(), 6u) << run.json("TABLE_PVC");
  EXPECT_EQ(id, (std::vector<std::string>{"1", "2", "3", "4", "", "5"}));
  EXPECT_EQ(label, (std::vector<std::string>{"sire!IDV_V", "Residual!SCA_V", "phen", "add", "h2 = add 4/phen 3=",
                                             "sd_e = SQRT(Residual!SCA_V 2) ="}));
  for (const std::string& f : flag) EXPECT_EQ(f, "");
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(value[k], sigma[k]);
    EXPECT_NEAR(se[k], std::abs(sigma[k] / z[k]), 1e-14 * se[k]);
  }

  // Every function against the delta method on the returned tables.
  const wp s = sigma[0], e = sigma[1];
  const std::vector<F2> functions = {[](wp a, wp b) { return a + b; }, [](wp a, wp) { return 4 * a; },
                                     [](wp a, wp b) { return 4 * a / (a + b); },
                                     [](wp, wp b) { return std::sqrt(b); }};
  for (std::size_t k = 0; k < functions.size(); ++k) {
    const auto [want, want_se] = delta(functions[k], s, e, V);
    expect_rel(value[k + 2], want, 1e-12, label[k + 2]);
    expect_rel(se[k + 2], want_se, 1e-6, label[k + 2] + " s.e.");
  }

  // The heritability and its standard error in closed form: at an interior
  // REML estimate of balanced data the average information is the expected
  // information.
  const wp l1 = av.msw, l2 = av.msb, N = av.N, a = av.a, n = av.n;
  const wp vee = 2 * l1 * l1 / (N - a);
  const wp vss = 2 * (l2 * l2 / (a - 1) + l1 * l1 / (N - a)) / (n * n);
  const wp vse = -2 * l1 * l1 / (n * (N - a));
  const wp ss = av.sigma_s(), se2 = av.sigma_e(), sp = ss + se2;
  const wp gs = 4 * se2 / (sp * sp), ge = -4 * ss / (sp * sp);
  expect_rel(value[4], 4 * ss / sp, 1e-5, "h2");
  expect_rel(se[4], std::sqrt(gs * gs * vss + 2 * gs * ge * vse + ge * ge * vee), 1e-5, "h2 s.e.");

  // A second processing call on the same object gives the same table.
  const std::string first = run.json("TABLE_PVC");
  run.process();
  ASSERT_LE(run.status, 0);
  EXPECT_EQ(run.json("TABLE_PVC"), first);
}

// The one-way MANOVA of (y1, y2) by sire: the within and between mean
// square and product matrices, packed (1_1, 2_1, 2_2).
struct Manova {
  std::vector<wp> within, between;
  wp n = 0;  // progeny per sire
  std::vector<wp> residual() const { return within; }
  std::vector<wp> sire() const {
    return {(between[0] - within[0]) / n, (between[1] - within[1]) / n, (between[2] - within[2]) / n};
  }
};

Manova manova() {
  const ExampleData d = example("halfsib/halfsib.txt");
  const std::vector<wp> y[2] = {d.reals("y1"), d.reals("y2")};
  const std::vector<i8> sire = d.codes("sire");
  const std::size_t N = sire.size(), a = 30;
  std::vector<wp> count(a, 0.0), sum[2] = {std::vector<wp>(a, 0.0), std::vector<wp>(a, 0.0)};
  wp total[2] = {0.0, 0.0};
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t s = static_cast<std::size_t>(sire[i] - 1);
    count[s] += 1;
    for (int t = 0; t < 2; ++t) sum[t][s] += y[t][i], total[t] += y[t][i];
  }
  Manova m;
  m.n = count[0];
  const int pairs[3][2] = {{0, 0}, {1, 0}, {1, 1}};
  for (const auto& p : pairs) {
    const int t = p[0], u = p[1];
    wp w = 0.0, b = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
      const std::size_t s = static_cast<std::size_t>(sire[i] - 1);
      w += (y[t][i] - sum[t][s] / count[s]) * (y[u][i] - sum[u][s] / count[s]);
    }
    for (std::size_t s = 0; s < a; ++s)
      b += count[s] * (sum[t][s] / count[s] - total[t] / static_cast<wp>(N)) *
           (sum[u][s] / count[s] - total[u] / static_cast<wp>(N));
    m.within.push_back(w / static_cast<wp>(N - a));
    m.between.push_back(b / static_cast<wp>(a - 1));
  }
  return m;
}

using FV = std::function<wp(const std::vector<wp>&)>;

// Value and delta-method standard error of f(theta) with the variance
// matrix V of theta (packed lower triangle by rows), the gradient by central
// differences.
std::pair<wp, wp> delta(const FV& f, const std::vector<wp>& theta, const std::vector<wp>& V) {
  const std::size_t q = theta.size();
  std::vector<wp> g(q);
  for (std::size_t k = 0; k < q; ++k) {
    std::vector<wp> up = theta, down = theta;
    const wp h = 1e-6 * std::abs(theta[k]);
    up[k] += h;
    down[k] -= h;
    g[k] = (f(up) - f(down)) / (2 * h);
  }
  wp var = 0.0;
  for (std::size_t i = 0; i < q; ++i)
    for (std::size_t j = 0; j <= i; ++j) var += (i == j ? 1.0 : 2.0) * g[i] * g[j] * V[i * (i + 1) / 2 + j];
  return {f(theta), std::sqrt(var)};
}

// The two traits with unstructured sire and residual matrices
// (examples/halfsib/job_two_traits.json): the components are the MANOVA
// estimates (interior, balanced data) and every function of its vpredict
// lines, the heritabilities and the genetic correlation among them, has the
// value and the delta-method standard error of the returned TABLE_VARCOMP
// and TABLE_VARVAR.
TEST(VpredictJob, TwoTraitHeritabilitiesAndGeneticCorrelation) {
  HalfSibRun run("halfsib/job_two_traits.json");
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");

  const std::vector<std::string> vlabels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA"), V = run.reals("TABLE_VARVAR:VALUES");
  ASSERT_EQ(sigma.size(), 6u) << run.json("TABLE_VARCOMP");
  ASSERT_EQ(V.size(), 21u);
  const std::vector<std::string> names = {"units:us(trait)!trait_1_1!US_V", "units:us(trait)!trait_2_1!US_V",
                                          "units:us(trait)!trait_2_2!US_V", "us(trait):sire!trait_1_1!US_V",
                                          "us(trait):sire!trait_2_1!US_V",  "us(trait):sire!trait_2_2!US_V"};
  for (std::size_t k = 0; k < 6; ++k) ASSERT_EQ(row_of(vlabels, names[k]), k) << names[k];
  const Manova mv = manova();
  for (std::size_t k = 0; k < 3; ++k) {
    expect_rel(sigma[k], mv.residual()[k], 1e-6, names[k]);
    expect_rel(sigma[k + 3], mv.sire()[k], 1e-6, names[k + 3]);
  }

  // TABLE_PVC: the six parameter rows, the four F rows, the two ratio rows
  // and the correlation row.
  const std::vector<std::string> id = run.texts("TABLE_PVC:ID"), label = run.texts("TABLE_PVC:LABEL");
  const std::vector<wp> value = run.reals("TABLE_PVC:VALUE"), se = run.reals("TABLE_PVC:SE");
  ASSERT_EQ(id.size(), 13u) << run.json("TABLE_PVC");
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(value[k], sigma[k]) << names[k];
  EXPECT_EQ(std::vector<std::string>(label.begin() + 6, label.begin() + 12),
            (std::vector<std::string>{"phen1", "phen2", "add1", "add2", "h2_y1 = add1 9/phen1 7=",
                                      "h2_y2 = add2 10/phen2 8="}));
  EXPECT_EQ(label[12], "rg 2 1 = " + names[4] + " 5/SQR[" + names[3] + " 4*" + names[5] + " 6]=");

  // theta: r11 r21 r22 s11 s21 s22.
  const std::vector<FV> functions = {
      [](const std::vector<wp>& t) { return t[3] + t[0]; },
      [](const std::vector<wp>& t) { return t[5] + t[2]; },
      [](const std::vector<wp>& t) { return 4 * t[3]; },
      [](const std::vector<wp>& t) { return 4 * t[5]; },
      [](const std::vector<wp>& t) { return 4 * t[3] / (t[3] + t[0]); },
      [](const std::vector<wp>& t) { return 4 * t[5] / (t[5] + t[2]); },
      [](const std::vector<wp>& t) { return t[4] / std::sqrt(t[3] * t[5]); }};
  for (std::size_t k = 0; k < functions.size(); ++k) {
    const auto [want, want_se] = delta(functions[k], sigma, V);
    expect_rel(value[k + 6], want, 1e-12, label[k + 6]);
    expect_rel(se[k + 6], want_se, 1e-6, label[k + 6] + " s.e.");
  }
  // The genetic correlation of the MANOVA sire matrix.
  const std::vector<wp> s = mv.sire();
  expect_rel(value[12], s[1] / std::sqrt(s[0] * s[2]), 1e-6, "rg");
}

}  // namespace
}  // namespace miv::testref
