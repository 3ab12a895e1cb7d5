// An unstructured (US) G matrix across sites, us(site):variety, fitted end
// to end through the exported calls on a balanced trial: from the default
// start and from a nearly singular one (where the first steps leave the
// positive definite cone and the EM safeguards take over), the components
// and the log-likelihood agree with a dense REML optimum of the model written
// from its own X, Z and G = US(3) (x) I.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

constexpr i8 kSites = 3, kVarieties = 12, kReps = 2;

// The trial: each variety's effects at the three sites are correlated
// (G about [[4, 3, 1], [3, 9, 4], [1, 4, 6]]), plot noise about 1.5; every
// value comes from a fixed formula.
struct Trial {
  std::vector<i8> site, variety;
  std::vector<wp> y;
  std::string text = "site variety rep yield\n";
  Trial() {
    const wp L[3][3] = {{2.0, 0.0, 0.0}, {1.5, 2.598, 0.0}, {0.5, 1.251, 1.948}};  // a Cholesky factor of G
    for (i8 v = 1; v <= kVarieties; ++v) {
      const wp z[3] = {std::sin(1.7 * v + 0.3) * 1.3, std::cos(2.9 * v + 1.1) * 1.2, std::sin(4.3 * v * v + 0.7)};
      for (i8 s = 1; s <= kSites; ++s) {
        wp u = 0.0;
        for (int k = 0; k < 3; ++k) u += L[s - 1][k] * z[k];
        for (i8 r = 1; r <= kReps; ++r) {
          const wp e = 1.5 * std::sin(3.1 * v + 5.3 * s + 7.7 * r) * std::cos(1.9 * v * r + s);
          const wp value = std::round((20.0 + 4.0 * static_cast<wp>(s) + u + e) * 1e6) / 1e6;
          site.push_back(s);
          variety.push_back(v);
          y.push_back(value);
          text += "S" + std::to_string(s) + " V" + std::to_string(v) + " " + std::to_string(r) + " " +
                  std::to_string(value) + "\n";
        }
      }
    }
  }
  i8 n() const { return static_cast<i8>(y.size()); }
};

std::string job(const std::string& initial) {
  return R"({"data_file": {"name": "trial.txt", "skip": 1},
  "dataset": {"variables": [
    {"name": "site", "field_type": "vt_string_factor"},
    {"name": "variety", "field_type": "vt_string_factor"},
    {"name": "rep", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 2},
    {"name": "yield"}]},
  "options": {"extra": 2},)" +
         initial + R"(
  "model": {"response": "yield", "fixed": "mu + site", "random": "us(site):variety"}})";
}

// theta = the packed US elements (by rows) then sigma2: V = Z (G (x) I) Z' +
// sigma2 I, Z taking record i to column (site - 1) varieties + variety.
StructuredModel dense_model(const Trial& t) {
  const i8 n = t.n();
  Mat X(n, kSites);
  for (i8 i = 1; i <= n; ++i) {
    X(i, 1) = 1.0;
    const i8 s = t.site[static_cast<std::size_t>(i - 1)];
    if (s > 1) X(i, s) = 1.0;
  }
  // Element (a, b) of G couples records of the same variety at sites a, b.
  const auto pattern = [t, n](i8 a, i8 b) {
    Dense d(n);
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= n; ++j) {
        const std::size_t ii = static_cast<std::size_t>(i - 1), jj = static_cast<std::size_t>(j - 1);
        if (t.variety[ii] != t.variety[jj]) continue;
        const i8 si = t.site[ii], sj = t.site[jj];
        if ((si == a && sj == b) || (si == b && sj == a)) d(i, j) = 1.0;
      }
    return d;
  };
  std::vector<Dense> D;
  for (i8 a = 1; a <= kSites; ++a)
    for (i8 b = 1; b <= a; ++b) D.push_back(pattern(a, b));
  return us3_model(t.y, X, D);
}

class UsRun : public ExampleRun {
 public:
  UsRun(const std::string& job_text, const std::string& data) : ExampleRun("unstructured_g_") {
    open_job(job_text, {{"trial.txt", data}}, quiet);
    cmiv_process(&status, &h_, "", 0);
  }
  ~UsRun() override { close(); }
  wp sigma(const std::string& label) {
    return reals("TABLE_VARCOMP:SIGMA")[row_of(texts("TABLE_VARCOMP:LABEL"), label)];
  }

 private:
  static void quiet(std::int32_t* code, const char*, std::int32_t) { *code = 0; }
};

TEST(UnstructuredGFits, SitesByVarietiesAgainstTheDenseOptimum) {
  const Trial t;
  const StructuredModel m = dense_model(t);
  const StructuredFit want = dense_reml_structured(m, {3.0, 1.0, 3.0, 1.0, 1.0, 3.0, 2.0});
  ASSERT_TRUE(want.converged);
  ASSERT_TRUE(m.admissible(want.theta));
  const std::string labels[] = {"us(site):variety!site_1_1", "us(site):variety!site_2_1",
                                "us(site):variety!site_2_2", "us(site):variety!site_3_1",
                                "us(site):variety!site_3_2", "us(site):variety!site_3_3"};
  struct Case {
    const char* what;
    std::string initial;
  };
  // The nearly singular start: correlations of 0.999 between all sites.
  const std::vector<Case> cases = {
      {"default start", ""},
      {"nearly singular start", R"(
  "initial_values": [{"term": "us(site):variety!site_1_1!US_V", "value": 1.0},
    {"term": "us(site):variety!site_2_1!US_V", "value": 0.999},
    {"term": "us(site):variety!site_2_2!US_V", "value": 1.0},
    {"term": "us(site):variety!site_3_1!US_V", "value": 0.999},
    {"term": "us(site):variety!site_3_2!US_V", "value": 0.999},
    {"term": "us(site):variety!site_3_3!US_V", "value": 1.0}],)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsRun run(job(c.initial), t.text);
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    for (std::size_t k = 0; k < 6; ++k) expect_rel(run.sigma(labels[k]), want.theta[k], 1e-5, labels[k]);
    expect_rel(run.sigma("Residual"), want.theta[6], 1e-5, "Residual");
    const std::vector<wp> logl = run.reals("TABLE_TRACE:LOGL");
    ASSERT_FALSE(logl.empty());
    EXPECT_NEAR(logl.back(), want.loglik, 1e-6 * std::abs(want.loglik));
  }
}

}  // namespace
}  // namespace miv::testref
