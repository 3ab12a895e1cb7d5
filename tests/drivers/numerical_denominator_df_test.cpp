// The denominator degrees of freedom by numerical derivatives (one pass per
// variance parameter with the parameter moved, one at the fit) on the
// split-plot example: the same figures whatever the thread count, and close
// to the exact ones of the balanced design (whole plots: variety tested on
// (4 - 1)(3 - 1) = 6 df; sub-plots: nitrogen and the interaction on
// 3 (3)(4 - 1) = 27 df), which the algebraic method reaches too.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data_driver_call.hpp"
#include "core/base/ftext.hpp"
#include "engine/pass/pass_steps.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/fit/fit_state.hpp"
#include "results/wald/wald_tests.hpp"
#include "../support/example_job.hpp"

namespace miv {
namespace {

using testdriver::CALL;

struct DenDF {
  std::vector<std::string> source;
  std::vector<wp> dendf, f;
  i8 passes = 0;  // passes the Wald step ran
};

// The Wald tests of a fit; `formed` makes every DenDF pass form the
// residual's share of the equations itself (a stand-in section step, which
// the passes do not reuse across).
DenDF wald_tests(CALL& c, const std::string& job, bool formed = false) {
  DenDF out;
  AIWORK_SEAM seam;
  bool in_wald = false;
  seam.wald = [&](ERROR_HANDLER& eh, AIWORK_STATE& st) {
    in_wald = true;
    W7KAOVCALC(eh, st);
    in_wald = false;
  };
  W7KITR_STEPS steps;
  steps.absorb = [&](ERROR_HANDLER& eh, W7KITR_PASS& p) {
    if (in_wald) ++out.passes;
    W7KXXAIL(eh, p);
  };
  if (formed) steps.section = W7KXXS_PASS;
  seam.iteration_steps = &steps;
  c.cd.fit_seam = &seam;
  c.run(job);
  c.cd.fit_seam = nullptr;
  EXPECT_FALSE(c.eh.terminate);
  const OUTPUT_TABLE* wald = c.store.table(OTST_FIND_TABLE(c.store, "TABLE_INCRWALD"));
  EXPECT_NE(wald, nullptr);
  if (wald == nullptr) return out;
  for (i8 row = 1; row <= wald->nrows; ++row) {
    out.source.push_back(trim((*wald->string_col)[0].text(row)));
    out.f.push_back(wald->real_col(2, row));
    out.dendf.push_back(wald->real_col(4, row));
  }
  return out;
}

// The split-plot fit with "ddf" set and the thread count given.
DenDF split_plot(int ddf, int threads, bool formed = false) {
  CALL c;
  std::filesystem::create_directory_symlink(std::filesystem::path(MIVERN_SOURCE_DIR) / "examples", "examples");
  std::string job = miv::testref::example_job_from_top("split_plot/job.json");
  const std::size_t at = job.find("\"extra\": 1");
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return {};
  job.insert(at, "\"ddf\": " + std::to_string(ddf) + ", \"maximum_number_of_threads\": " + std::to_string(threads) +
                     ", ");
  return wald_tests(c, job, formed);
}

// Thirty plots in a row, a fixed treatment of three levels, a random block
// of five, and residuals correlated along the row (ar1): the numerical
// DenDF move the residual's correlation too, which the residual's share of
// the equations reads.
DenDF plots_in_a_row(bool formed) {
  CALL c;
  {
    std::ofstream csv("row.csv");
    csv << "idx,trt,blk,y\n";
    for (int i = 1; i <= 30; ++i) {
      const double noise = std::sin(1.7 * i) + 0.6 * std::cos(0.9 * i * i);
      csv << i << ',' << 1 + i % 3 << ',' << 1 + (i - 1) / 6 << ',' << 10.0 + 0.4 * (i % 3) + 0.3 * ((i - 1) / 6) + noise
          << '\n';
    }
  }
  const std::string job = R"j({"data_file": {"name": "row.csv", "skip": 1},
    "dataset": {"variables": [{"name": "idx", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 30},
      {"name": "trt", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 3},
      {"name": "blk", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 5}, {"name": "y"}]},
    "options": {"ddf": 1},
    "model": {"response": "y", "fixed": "mu + trt", "random": "blk", "residual": "ar1(idx)"}})j";
  return wald_tests(c, job, formed);
}

TEST(NumericalDenDF, SplitPlotAtOneAndFourThreadsAndAgainstTheDesign) {
  const DenDF one = split_plot(1, 1), four = split_plot(1, 4), exact = split_plot(6, 1);
  ASSERT_EQ(one.source, (std::vector<std::string>{"mu", "variety", "nitrogen", "variety:nitrogen"}));
  // Bit for bit: each derivative pass absorbs the same equations whatever
  // the thread count.
  EXPECT_EQ(one.dendf, four.dendf);
  EXPECT_EQ(one.f, four.f);
  ASSERT_EQ(exact.source, one.source);
  const std::vector<wp> design{0.0, 6.0, 27.0, 27.0};
  for (std::size_t t = 1; t < one.source.size(); ++t) {
    SCOPED_TRACE(one.source[t]);
    EXPECT_NEAR(exact.dendf[t], design[t], 1e-6 * design[t]);
    // A difference step of 1e-4 of each parameter: the numerical figure
    // within 1e-3 of the exact one.
    EXPECT_NEAR(one.dendf[t], design[t], 1e-3 * design[t]);
    // The two fits stop at their own convergence.
    EXPECT_NEAR(one.f[t], exact.f[t], 1e-6 * exact.f[t]);
  }
  // Block, plot and the residual: the residual is the scale, which is not
  // moved, so its column is the fit's: a pass for block, one for plot and
  // one at the fit.
  EXPECT_EQ(one.passes, 3);
  EXPECT_EQ(exact.passes, 0);
}

// The passes copy the residual's share of the equations from the first of
// them while the parameters it reads are unchanged: the DenDF equal, bit for
// bit, those of passes that each form it, on the split plot (only random
// terms' parameters move) and with a correlated residual (its correlation
// moves too, and its pass must form the share anew).
TEST(NumericalDenDF, ReusedResidualShareGivesTheFormedFigures) {
  const DenDF kept = split_plot(1, 1), formed = split_plot(1, 1, true);
  ASSERT_EQ(kept.source.size(), 4u);
  EXPECT_EQ(kept.dendf, formed.dendf);
  EXPECT_EQ(kept.passes, formed.passes);
  const DenDF row_kept = plots_in_a_row(false), row_formed = plots_in_a_row(true);
  ASSERT_EQ(row_kept.source, (std::vector<std::string>{"mu", "trt"}));
  ASSERT_EQ(row_formed.source, row_kept.source);
  EXPECT_GT(row_kept.dendf[1], 0.0);
  EXPECT_EQ(row_kept.dendf, row_formed.dendf);
  EXPECT_EQ(row_kept.f, row_formed.f);
}

}  // namespace
}  // namespace miv
