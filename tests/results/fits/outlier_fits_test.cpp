// A job that asks for the outlier statistics fits as one without: the final
// pass forms the R-inverse residuals and the statistics of the random effects
// from its absorbed equations and the fit reports the dense REML optimum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_data.hpp"
#include "../../support/example_run.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

void quiet(std::int32_t* code, const char*, std::int32_t) { *code = 0; }

class OutlierRun : public ExampleRun {
 public:
  explicit OutlierRun(const std::string& job) : ExampleRun("outlier_fit_") {
    open_job(job, {}, quiet);
    cmiv_process(&status, &h_, "", 0);
  }
  ~OutlierRun() override { close(); }
};

TEST(OutlierFits, TheOneWayModelWithOutlierStatisticsReachesTheDenseOptimum) {
  const ExampleData d = example("dyestuff/dyestuff.txt");
  const std::vector<i8> codes = d.codes("batch");
  const RemlModel m{d.reals("yield"), ones(30), {1}, {indicator(codes, 6)}};
  const RemlFit ref = dense_reml(m, {1000.0, 1000.0});
  ASSERT_TRUE(ref.converged);
  for (const std::string term : {"batch", "idv(batch)"}) {
    SCOPED_TRACE(term);
    OutlierRun run(R"({"data_file": {"name": "examples/dyestuff/dyestuff.txt", "skip": 1},
      "dataset": {"variables": [{"name": "batch", "field_type": "vt_string_factor"}, {"name": "yield"}]},
      "options": {"outlier": true},
      "model": {"response": "yield", "fixed": "mu", "random": ")" +
                   term + R"("}})");
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    const std::string info = run.json("ERROR_INFORMATION");
    EXPECT_EQ(info.find("not available"), std::string::npos) << info;
    EXPECT_EQ(info.find("not connected"), std::string::npos) << info;
    const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
    const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
    ASSERT_EQ(sigma.size(), 2u) << info;
    const std::size_t b = row_of(labels, term);
    expect_rel(sigma[b], ref.theta[0], 1e-6, "batch");
    expect_rel(sigma[1 - b], ref.theta[1], 1e-6, "residual");
  }
}

}  // namespace
}  // namespace miv::testref
