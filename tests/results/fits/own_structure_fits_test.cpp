// User-defined (OWN) G structures fitted end to end through the exported
// calls: the job names the program that computes G and its derivatives
// (tests/support/own_answer_program), which the fit runs on every pass;
// the fitted components and log-likelihood are compared with a dense REML
// optimum of the model written out from its own X, Z and G.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/dense_structured.hpp"
#include "../../support/example_run.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

void quiet(std::int32_t* code, const char*, std::int32_t) { *code = 0; }

class OwnRun : public ExampleRun {
 public:
  OwnRun(const std::string& job, const std::string& data) : ExampleRun("own_structure_") {
    open_job(job, {{"sites.csv", data}}, quiet);
    cmiv_process(&status, &h_, "", 0);
  }
  ~OwnRun() override { close(); }
  bool said(const std::string& text) { return json("ERROR_INFORMATION").find(text) != std::string::npos; }
  wp gamma(const std::string& label) {
    const std::vector<std::string> labels = texts("TABLE_VARCOMP:LABEL");
    for (std::size_t i = 0; i < labels.size(); ++i)
      if (labels[i] == label) return reals("TABLE_VARCOMP:GAMMA")[i];
    ADD_FAILURE() << "no parameter " << label;
    return std::nan("");
  }
};

// The answer the program gives, chosen for one test.
class Answer {
 public:
  explicit Answer(const char* form) { setenv("OWN_ANSWER", form, 1); }
  ~Answer() { unsetenv("OWN_ANSWER"); }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
};

// Forty sites along a transect, four plots each: the site effects follow
// an AR1 process along the transect (correlation 0.5, variance 4), plus a
// covariate and plot error of variance 1.
struct Sites {
  static constexpr i8 SITES = 40;
  std::string data = "site,x,y\n";
  std::vector<wp> y, x;
  std::vector<i8> site;
  Sites() {
    std::mt19937_64 gen(2026);
    std::normal_distribution<wp> z(0.0, 1.0);
    wp u = 0.0;
    for (i8 s = 1; s <= SITES; ++s) {
      u = s == 1 ? 2.0 * z(gen) : 0.5 * u + 2.0 * std::sqrt(1.0 - 0.25) * z(gen);
      for (int p = 1; p <= 4; ++p) {
        const wp xv = static_cast<wp>((s * 7 + p * 3) % 11);
        std::ostringstream line;
        line.precision(10);
        line << s << ',' << xv << ',' << 10.0 + 0.5 * xv + u + z(gen);
        data += line.str() + "\n";
        y.push_back(std::stod(line.str().substr(line.str().rfind(',') + 1)));
        x.push_back(xv);
        site.push_back(s);
      }
    }
  }
  Mat X() const {
    Mat m(static_cast<i8>(y.size()), 2);
    for (i8 i = 1; i <= m.r; ++i) {
      m(i, 1) = 1.0;
      m(i, 2) = x[static_cast<std::size_t>(i - 1)];
    }
    return m;
  }
  static std::string job(const std::string& random, const std::string& options) {
    return R"({"data_file": {"name": "sites.csv", "skip": 1},
      "dataset": {"variables": [
        {"name": "site", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 40}, {"name": "x"}, {"name": "y"}]},
      "options": {)" + options + R"(},
      "model": {"response": "y", "fixed": "mu + x", "random": ")" + random + R"("}})";
  }
};

std::string program_option() { return R"("own_program": ")" + std::string(OWN_ANSWER_PROGRAM) + R"(")"; }

void expect_rel(wp got, wp want, wp tol, const std::string& what) {
  EXPECT_NEAR(got, want, tol * std::max(std::abs(want), 1e-300)) << what;
}

// own(site, 2) answered as G = theta1 AR1(theta2) is the AR1 model of the
// sites with a variance: its ratio and correlation, sigma2 and the LogL
// are those of the dense REML with that G.
TEST(OwnStructureFits, AnAr1AnswerFitsAsTheDenseAr1Model) {
  const Sites d;
  GModel m{d.y, d.X(), {{indicator(d.site, Sites::SITES), {ar1v_factor(Sites::SITES, 1, 0)}}}, 2, {false, true}};
  const GFit ref = g_model_reml(m, {2.0, 0.5});
  ASSERT_TRUE(ref.converged);
  const Answer ar1("ar1");
  OwnRun run(Sites::job("own(site, 2)", program_option()), d.data);
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  expect_rel(run.gamma("own(site,2)!site,2_1!OWN_V"), ref.gamma[0], 1e-5, "variance ratio");
  expect_rel(run.gamma("own(site,2)!site,2_2!OWN_V"), ref.gamma[1], 1e-5, "correlation");
  expect_rel(run.real_scalar("SCALAR_SIGMA2"), ref.sigma2, 1e-5, "SIGMA2");
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-7 * std::abs(ref.loglik)) << "LogL";
  EXPECT_NE(run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged"), std::string::npos)
      << run.json("SCALAR_FINAL_MESSAGE");
}

// own(site) (one parameter) answered as G = theta1 I is the plain site term.
TEST(OwnStructureFits, AScaledIdentityAnswerFitsAsThePlainTerm) {
  const Sites d;
  GModel m{d.y, d.X(), {{indicator(d.site, Sites::SITES), {variance_factor(Sites::SITES, 0)}}}, 1, {false}};
  const GFit ref = g_model_reml(m, {0.1});
  ASSERT_TRUE(ref.converged);
  OwnRun run(Sites::job("own(site)", program_option()), d.data);
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  expect_rel(run.gamma("own(site)!site!OWN_V"), ref.gamma[0], 1e-5, "own(site)");
  expect_rel(run.real_scalar("SCALAR_SIGMA2"), ref.sigma2, 1e-5, "SIGMA2");
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-7 * std::abs(ref.loglik)) << "LogL";
}

// Without a program, or with one that fails, the fit stops with its
// message and a failed status.
TEST(OwnStructureFits, AMissingOrFailingProgramStopsTheFit) {
  const Sites d;
  {
    OwnRun run(Sites::job("own(site)", ""), d.data);
    EXPECT_GT(run.status, 0);
    EXPECT_TRUE(run.said("the user-defined structure 2 needs the program that computes its matrices: name it in the "
                         "option own_program"))
        << run.json("ERROR_INFORMATION");
  }
  {
    setenv("OWN_EXIT_STATUS", "1", 1);
    OwnRun run(Sites::job("own(site)", program_option()), d.data);
    unsetenv("OWN_EXIT_STATUS");
    EXPECT_GT(run.status, 0);
    EXPECT_TRUE(run.said("need to run " + std::string(OWN_ANSWER_PROGRAM))) << run.json("ERROR_INFORMATION");
  }
}

}  // namespace
}  // namespace miv::testref
