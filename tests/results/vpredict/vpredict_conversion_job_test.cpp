// The VPREDICT conversions of a fitted structure into the covariance matrix
// it implies, through a job: V and S over the correlation and variances of a
// CORUH structure (corh), X and V over the specific variances and loadings of
// an XFA structure (fa).  Each appended entry and its standard error are
// checked against the delta method on the job's own TABLE_VARCOMP and
// TABLE_VARVAR, with the gradient by central differences.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/example_run.hpp"

namespace miv {
namespace {

using testref::TextJobRun;

// 60 subjects measured twice at each of three times: heterogeneous subject
// variances by time with a common correlation, plus measurement error.
std::string trial_data() {
  std::mt19937_64 g(20261229);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  auto normal = [&] {
    const double a = 1.0 - u(g), b = u(g);
    return std::sqrt(-2.0 * std::log(a)) * std::cos(6.283185307179586 * b);
  };
  const double sd[3] = {1.0, 1.6, 2.2}, rho = 0.6;
  std::ostringstream out;
  out << "subject time y\n";
  for (int s = 1; s <= 60; ++s) {
    const double common = normal();
    for (int t = 0; t < 3; ++t) {
      const double effect = sd[t] * (std::sqrt(rho) * common + std::sqrt(1.0 - rho) * normal());
      for (int r = 0; r < 2; ++r) out << s << ' ' << t + 1 << ' ' << 10.0 + 2.0 * t + effect + 0.7 * normal() << '\n';
    }
  }
  return out.str();
}

std::string job(const std::string& random, const std::string& statements) {
  return R"({"data_file": {"name": "trial.txt", "skip": 1}, "dataset": {"variables": [)"
         R"({"name": "subject", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 60}, )"
         R"({"name": "time", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 3}, {"name": "y"}]}, )"
         R"("model": {"response": "y", "fixed": "mu + time", "random": ")" +
         random + R"("}, "vpredict": ["conversions", )" + statements + "]}";
}

using MATRIX_OF = std::function<std::vector<wp>(const std::vector<wp>&)>;

// The packed lower triangle f(theta) and the delta-method standard errors of
// its elements, V packed by rows.
void delta(const MATRIX_OF& f, const std::vector<wp>& theta, const std::vector<wp>& V, std::vector<wp>& value,
           std::vector<wp>& se) {
  value = f(theta);
  const std::size_t m = value.size(), n = theta.size();
  std::vector<std::vector<wp>> grad(m, std::vector<wp>(n, 0.0));
  for (std::size_t k = 0; k < n; ++k) {
    const wp h = 1e-6 * std::max<wp>(std::abs(theta[k]), 1e-3);
    std::vector<wp> up = theta, down = theta;
    up[k] += h;
    down[k] -= h;
    const std::vector<wp> a = f(up), b = f(down);
    for (std::size_t i = 0; i < m; ++i) grad[i][k] = (a[i] - b[i]) / (2.0 * h);
  }
  auto v = [&](std::size_t i, std::size_t j) { return i >= j ? V[i * (i + 1) / 2 + j] : V[j * (j + 1) / 2 + i]; };
  se.assign(m, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    wp s = 0.0;
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = 0; b < n; ++b) s += grad[i][a] * v(a, b) * grad[i][b];
    se[i] = std::sqrt(s);
  }
}

// The rows of TABLE_PVC labelled `label`, checked against f.
void expect_rows(TextJobRun& run, const std::string& label, const MATRIX_OF& f) {
  SCOPED_TRACE(label);
  const std::vector<wp> theta = run.reals("TABLE_VARCOMP:SIGMA");
  const std::vector<wp> V = run.reals("TABLE_VARVAR:VALUES");
  ASSERT_EQ(V.size(), theta.size() * (theta.size() + 1) / 2);
  std::vector<wp> want, want_se;
  delta(f, theta, V, want, want_se);
  const std::vector<std::string> labels = run.texts("TABLE_PVC:LABEL");
  const std::vector<wp> value = run.reals("TABLE_PVC:VALUE"), se = run.reals("TABLE_PVC:SE");
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < labels.size(); ++r)
    if (labels[r] == label) rows.push_back(r);
  ASSERT_EQ(rows.size(), want.size()) << run.json("TABLE_PVC") << run.run_messages();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_NEAR(value[rows[k]], want[k], 1e-12 * std::abs(want[k])) << "element " << k + 1;
    EXPECT_NEAR(se[rows[k]], want_se[k], 1e-6 * want_se[k]) << "element " << k + 1;
  }
}

TEST(VpredictConversionJob, CoruhBlockBecomesItsCovarianceMatrix) {
  TextJobRun run(job("subject:corh(time)", R"("V cov 2:5", "S cor 2:5", "S short 2:3")"), {{"trial.txt", trial_data()}});
  const std::string messages = run.run_messages();
  ASSERT_LE(run.status, 0) << messages;
  const std::vector<std::string> vc = run.texts("TABLE_VARCOMP:LABEL");
  ASSERT_EQ(vc.size(), 5u);
  // Entry 1 the residual, 2 the correlation, 3..5 the variances by time.
  ASSERT_EQ(vc[1], "subject:corh(time)!time_1!COR_R");
  ASSERT_EQ(vc[4], "subject:corh(time)!time_3!COR_V");
  const MATRIX_OF coruh = [](const std::vector<wp>& t) {
    std::vector<wp> s;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c <= r; ++c) s.push_back(r == c ? t[2 + r] : t[1] * std::sqrt(t[2 + r] * t[2 + c]));
    return s;
  };
  expect_rows(run, "cov", coruh);
  expect_rows(run, "cor", coruh);
  // Two entries are no complete CORUH block for S.
  EXPECT_NE(messages.find("components 2 : 3 [subject:corh(time)!time_1!COR_R : subject:corh(time)!time_1!COR_V] "
                          "are not recognised as a complete CORUH structure"),
            std::string::npos)
      << messages;
}

TEST(VpredictConversionJob, XfaBlockBecomesItsCovarianceMatrix) {
  TextJobRun run(job("fa(time,1):subject", R"("X cov 2:7", "V cv 2:7", "X part 2:6")"), {{"trial.txt", trial_data()}});
  const std::string messages = run.run_messages();
  ASSERT_LE(run.status, 0) << messages;
  const std::vector<std::string> vc = run.texts("TABLE_VARCOMP:LABEL");
  ASSERT_EQ(vc.size(), 7u);
  // Entries 2..4 the specific variances, 5..7 the loadings.
  ASSERT_EQ(vc[1], "fa(time,1):subject!fa(time,1)_0_1!XFA_V");
  ASSERT_EQ(vc[6], "fa(time,1):subject!fa(time,1)_1_3!XFA_L");
  const MATRIX_OF xfa = [](const std::vector<wp>& t) {
    std::vector<wp> s;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c <= r; ++c) s.push_back((r == c ? t[1 + r] : 0.0) + t[4 + r] * t[4 + c]);
    return s;
  };
  expect_rows(run, "cov", xfa);
  expect_rows(run, "cv", xfa);
  // A range short of the last loading is no complete XFA block.
  EXPECT_NE(messages.find("are not recognised as a complete XFA structure!"), std::string::npos) << messages;
  EXPECT_NE(messages.find("failed to parse VPREDICT statement: X part 2:6"), std::string::npos) << messages;
}

}  // namespace
}  // namespace miv
