// A GLMM job that integrates a random factor out by quadrature, run through
// the exported calls: the model set-up reaches the quadrature points with
// the job's number of points, and refuses counts that have no stored rule;
// the fit's quadrature step refuses groups whose records are not together.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../../support/example_run.hpp"
#include "json/json_core.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

// Thirty binary records of six groups.
std::string binary_data() {
  std::string text = "g y\n";
  for (int r = 0; r < 30; ++r)
    text += std::string(1, static_cast<char>('A' + r % 6)) + " " + std::to_string((r * 7 + r / 6) % 3 == 0 ? 1 : 0) +
            "\n";
  return text;
}

std::string quadrature_job(const std::string& points) {
  return R"({"data_file": {"name": "binary.txt", "skip": 1},
             "dataset": {"variables": [{"name": "g", "field_type": "vt_string_factor"}, {"name": "y"}]},
             "model": {"response": "y", "fixed": "mu", "random": "g",
                       "options": {"quadgf": "g")" +
         points + "}}}";
}

// The messages of the processing call, in order.
std::vector<std::pair<std::string, std::string>> messages_of(TextJobRun& run) {
  JSON_CORE core;
  JSON_OWNED root = core.parse(run.json("ERROR_INFORMATION"));
  JPTR list = root ? core.child_named(core.child_named(root.get(), "error_information"), "messages") : nullptr;
  std::vector<std::pair<std::string, std::string>> out;
  for (i8 i = 1; list != nullptr && i <= core.count(list); ++i) {
    std::string text, routine;
    core.get_string(core.child_at(list, i), "message", text);
    core.get_string(core.child_at(list, i), "routine", routine);
    out.emplace_back(text, routine);
  }
  return out;
}

TEST(QuadratureJob, PointsReachTheFitOrAreRefused) {
  struct Case {
    std::string options, message, routine;
  };
  // A job whose points were set up reaches the fit's quadrature step, which
  // needs the records of a group together: the groups here alternate.
  const std::string fit_step = "Quadrature grouping factor invalid";
  const Case cases[] = {
      {"", fit_step, "AIQUAD"},
      {R"(, "nqp": 20)", fit_step, "AIQUAD"},
      {R"(, "nqp": 12)", "qpoint = 12, expected a multiple of 5 when setting up quadrature points", "QUINIT"},
      {R"(, "nqp": 15)", "qpoint = 15, expected 10 or 20 when setting up quadrature points", "QUINIT"},
      {R"(, "nqp": 5)", "qpoint = 5, expected 10 or 20 when setting up quadrature points", "QUINIT"},
  };
  for (const Case& c : cases) {
    TextJobRun run(quadrature_job(c.options), {{"binary.txt", binary_data()}});
    EXPECT_NE(run.status, 0) << c.options;
    const auto messages = messages_of(run);
    bool found = false;
    for (const auto& [text, routine] : messages) {
      EXPECT_EQ(text.find("quadrature points of a GLMM are not available"), std::string::npos) << text;
      if (text == c.message && routine == c.routine) found = true;
    }
    EXPECT_TRUE(found) << c.options << "\n" << run.json("ERROR_INFORMATION");
  }
}

}  // namespace
}  // namespace miv::testref
