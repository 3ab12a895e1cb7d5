// The inverse coefficient matrix of a fit asked for through the job's
// options: a one-way random model fitted end to end through the exported
// calls, its TABLE_CINV against the inverse of the mixed-model coefficient
// matrix formed densely from X, Z and the components of a dense REML fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "../../support/dense_reml.hpp"
#include "../../support/example_data.hpp"
#include "../../support/example_run.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

// The texts of the messages the fit hands the monitor.
std::vector<std::string> messages;
void monitor(std::int32_t* code, const char* text, std::int32_t) {
  *code = 0;
  const std::string t(text);
  const std::string key = "\"message\": \"";
  for (std::size_t p = t.find(key); p != std::string::npos; p = t.find(key, p + 1)) {
    const std::size_t from = p + key.size();
    messages.push_back(t.substr(from, t.find('"', from) - from));
  }
}

class CinvRun : public ExampleRun {
 public:
  explicit CinvRun(const std::string& job) : ExampleRun("cinv_fit_") {
    messages.clear();
    open_job(job, {}, monitor);
    cmiv_process(&status, &h_, "", 0);
  }
  ~CinvRun() override { close(); }
};

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& t : v) s += t + "\n";
  return s;
}

TEST(InverseOutputFits, AllRandomTermsOfAOneWayModel) {
  const ExampleData d = example("dyestuff/dyestuff.txt");
  const std::vector<i8> codes = d.codes("batch");
  const Mat Z = indicator(codes, 6);
  const RemlModel m{d.reals("yield"), ones(30), {1}, {Z}};
  const RemlFit ref = dense_reml(m, {1000.0, 1000.0});
  ASSERT_TRUE(ref.converged);
  // C = W'W / sigma2 + diag(0, I / theta), W = [1 Z]: its inverse.
  const wp theta = ref.theta[0], sigma2 = ref.theta[1];
  Dense C(7);
  for (i8 a = 1; a <= 7; ++a)
    for (i8 b = 1; b <= 7; ++b) {
      wp s = 0.0;
      for (i8 i = 1; i <= 30; ++i) s += (a == 1 ? 1.0 : Z(i, a - 1)) * (b == 1 ? 1.0 : Z(i, b - 1));
      C(a, b) = s / sigma2 + (a == b && a > 1 ? 1.0 / theta : 0.0);
    }
  const Dense Ci = spd_inverse(C);
  ASSERT_EQ(Ci.n, 7);

  const std::string job = R"({"data_file": {"name": "examples/dyestuff/dyestuff.txt", "skip": 1},
    "dataset": {"variables": [{"name": "batch", "field_type": "vt_string_factor"}, {"name": "yield"}]},
    "options": {"extra": 2, "cinv": -1},
    "model": {"response": "yield", "fixed": "mu", "random": "batch"}})";
  CinvRun run(job);
  ASSERT_LE(run.status, 0) << joined(messages);
  // The batch term's equations 3-8 follow the response row and mu.
  EXPECT_EQ(run.integers("TABLE_CINV_INFO:START"), (std::vector<std::int32_t>{3}));
  EXPECT_EQ(run.integers("TABLE_CINV_INFO:END"), (std::vector<std::int32_t>{8}));
  const std::vector<std::int32_t> rows = run.integers("TABLE_CINV:ROWID"), cols = run.integers("TABLE_CINV:COLID");
  const std::vector<wp> values = run.reals("TABLE_CINV:VALUES");
  ASSERT_EQ(rows.size(), values.size());
  ASSERT_GE(rows.size(), 6U);
  int diagonal = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ASSERT_GE(cols[k], 3);
    ASSERT_LE(cols[k], rows[k]);
    const wp want = Ci(rows[k] - 1, cols[k] - 1);
    EXPECT_NEAR(values[k], want, 1e-6 * std::abs(want)) << rows[k] << "," << cols[k];
    if (rows[k] == cols[k]) ++diagonal;
  }
  EXPECT_EQ(diagonal, 6);
}

}  // namespace
}  // namespace miv::testref
