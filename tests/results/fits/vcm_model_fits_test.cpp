// A VCM model fitted end to end through the exported calls: three random
// terms whose variances are linear functions of two parameters,
// sigma(A) = theta1, sigma(B) = theta1 + theta2, sigma(C) = theta2, against
// the dense REML of the same model, V = theta1 (ZA ZA' + ZB ZB') +
// theta2 (ZB ZB' + ZC ZC') + sigma2 I.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

class VcmRun : public ExampleRun {
 public:
  VcmRun(const std::string& job, const std::vector<std::pair<std::string, std::string>>& files)
      : ExampleRun("vcm_fit_") {
    open_job(job, files, [](std::int32_t* code, const char*, std::int32_t) { *code = 0; });
    cmiv_process(&status, &h_, "", 0);
  }
  ~VcmRun() override { close(); }
  wp component(const std::string& label) {
    const std::vector<std::string> labels = texts("TABLE_VARCOMP:LABEL");
    return reals("TABLE_VARCOMP:SIGMA")[row_of(labels, label)];
  }
};

TEST(VcmModelFits, TwoParametersForThreeVariances) {
  std::mt19937 gen(2024);
  std::normal_distribution<wp> z(0.0, 1.0);
  std::uniform_int_distribution<int> pick_a(1, 9), pick_b(1, 7), pick_c(1, 6);
  const wp theta1 = 1.0, theta2 = 0.6;
  std::vector<wp> ea, eb, ec;
  for (int k = 0; k < 9; ++k) ea.push_back(std::sqrt(theta1) * z(gen));
  for (int k = 0; k < 7; ++k) eb.push_back(std::sqrt(theta1 + theta2) * z(gen));
  for (int k = 0; k < 6; ++k) ec.push_back(std::sqrt(theta2) * z(gen));
  RemlModel m;
  std::vector<i8> A, B, C;
  std::string csv = "A,B,C,y\n";
  char line[96];
  for (int i = 0; i < 160; ++i) {
    const int a = pick_a(gen), b = pick_b(gen), c = pick_c(gen);
    char value[32];
    std::snprintf(value, sizeof value, "%.6f",
                  12.0 + ea[static_cast<std::size_t>(a - 1)] + eb[static_cast<std::size_t>(b - 1)] +
                      ec[static_cast<std::size_t>(c - 1)] + 0.8 * z(gen));
    const wp y = std::strtod(value, nullptr);  // the value as the file holds it
    std::snprintf(line, sizeof line, "%d,%d,%d,%s\n", a, b, c, value);
    csv += line;
    m.y.push_back(y);
    A.push_back(a), B.push_back(b), C.push_back(c);
  }
  m.X = ones(160);
  const Mat za = indicator(A, 9), zb = indicator(B, 7), zc = indicator(C, 6);
  m.Z = {join(za, zb), join(zb, zc)};
  const RemlFit ref = dense_reml(m, {1.0, 1.0, 1.0});
  ASSERT_TRUE(ref.converged);
  ASSERT_GT(ref.theta[0], 0.1);  // both VCM parameters well inside their space
  ASSERT_GT(ref.theta[1], 0.1);

  const std::string job = R"({"data_file": {"name": "d.csv", "skip": 1},
    "dataset": {"variables": [
      {"name": "A", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 9},
      {"name": "B", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 7},
      {"name": "C", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 6}, {"name": "y"}]},
    "initial_values": [{"term": "A!IDV_V", "vcm": [1, 0]}, {"term": "B!IDV_V", "vcm": [1, 1]},
                       {"term": "C!IDV_V", "vcm": [0, 1]}],
    "model": {"response": "y", "random": "A + B + C"}})";
  VcmRun run(job, {{"d.csv", csv}});
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  const std::string errors = run.json("ERROR_INFORMATION");
  EXPECT_EQ(errors.find("not converged"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("restrained"), std::string::npos) << errors;
  const wp a = run.component("A"), b = run.component("B"), c = run.component("C");
  // The model holds exactly at every iteration; the values are those of the
  // dense optimum within the fit's own convergence on the change of LogL.
  expect_rel(b, a + c, 1e-10, "sigma(B) = sigma(A) + sigma(C)");
  expect_rel(a, ref.theta[0], 2e-3, "theta1");
  expect_rel(c, ref.theta[1], 2e-3, "theta2");
  expect_rel(run.component("Residual"), ref.theta[2], 2e-3, "residual");
  expect_rel(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-6, "LogL");
}

}  // namespace
}  // namespace miv::testref
