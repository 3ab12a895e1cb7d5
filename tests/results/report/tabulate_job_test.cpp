// Tabulate statements in a job run through the exported calls: the fit goes
// on past a statement that is ignored, the tabulation file is made, and a
// statement in error stops the job with its message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../support/example_run.hpp"
#include "../report_files.hpp"

namespace miv::testref {
namespace {

std::string dyestuff_job(const std::string& tabulate) {
  return R"({"title": "Dyestuff yields",
             "data_file": {"name": "examples/dyestuff/dyestuff.txt", "skip": 1},
             "dataset": {"variables": [{"name": "batch", "field_type": "vt_string_factor"}, {"name": "yield"}]},
             "options": {"extra": 1},
             "model": {"response": "yield", "fixed": "mu", "random": "batch"}, )" +
         tabulate + "}";
}

// The job's .tab file, wherever the run's file root put it.
std::vector<std::string> tab_files() {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(".", std::filesystem::directory_options::none))
    if (e.path().extension() == ".tab" && e.path().string().find("examples") == std::string::npos)
      found.push_back(e.path().string());
  return found;
}

// A good statement and one with an unknown qualifier: the second is passed
// over with its warning and the one-way fit is the closed-form ANOVA
// solution (batch 1764.05, residual 2451.25).  The interface writes no
// listing text, so the file holds the title line alone.
TEST(TabulateJob, TheFitGoesOnPastAnIgnoredStatement) {
  TextJobRun run(dyestuff_job(R"("tabulate": "tabulate yield ~ batch !COUNT", "tabulate": "tabulate yield ~ batch !WEIGHT")"),
                 {});
  const std::string info = run.json("ERROR_INFORMATION");
  ASSERT_LE(run.status, 0) << info;
  EXPECT_NE(info.find("TABULATE ignored because of unrecognised  qualifier: tabulate yield ~ batch !WE"),
            std::string::npos)
      << info;
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(sigma.size(), 2u) << info;
  expect_rel(sigma[row_of(labels, "batch")], 1764.05, 1e-5, "batch");
  expect_rel(sigma[1 - row_of(labels, "batch")], 2451.25, 1e-5, "residual");
  const std::vector<std::string> files = tab_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(test::read_lines(files[0]), std::vector<std::string>{" Dyestuff yields"});
}

// A statement in error ends the job before the fit, with its message and
// a failing status.
TEST(TabulateJob, AStatementInErrorStopsTheJob) {
  TextJobRun run(dyestuff_job(R"("tabulate": "tabulate yield ~ batch !FIL 9")"), {});
  const std::string info = run.json("ERROR_INFORMATION");
  EXPECT_GT(run.status, 0) << info;
  EXPECT_NE(info.find("tabulate yield ~ batch has an invalid variable, wrong syntax, too many factors or is too large"),
            std::string::npos)
      << info;
  EXPECT_FALSE(run.has("TABLE_VARCOMP"));
}

}  // namespace
}  // namespace miv::testref
