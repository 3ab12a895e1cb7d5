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
#include <vector>

#include "../support/example_data.hpp"
#include "../support/example_run.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

class HalfSibRun : public ExampleRun {
 public:
  HalfSibRun() : ExampleRun("vpredict_job_") {
    const std::string job = read("examples/halfsib/job.json");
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

}  // namespace
}  // namespace miv::testref
