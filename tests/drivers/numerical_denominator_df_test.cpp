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
#include <initializer_list>
#include <string>
#include <vector>

#include "data_driver_call.hpp"
#include "core/base/ftext.hpp"
#include "core/base/processor_load.hpp"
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

// The incremental Wald table a finished run left, into `out`.
DenDF& read_wald_table(CALL& c, DenDF& out) {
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
  return read_wald_table(c, out);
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
// (The data file written, the job returned with the thread count given, if
// any.)
std::string plots_in_a_row_job(int threads) {
  {
    std::ofstream csv("row.csv");
    csv << "idx,trt,blk,y\n";
    for (int i = 1; i <= 30; ++i) {
      const double noise = std::sin(1.7 * i) + 0.6 * std::cos(0.9 * i * i);
      csv << i << ',' << 1 + i % 3 << ',' << 1 + (i - 1) / 6 << ',' << 10.0 + 0.4 * (i % 3) + 0.3 * ((i - 1) / 6) + noise
          << '\n';
    }
  }
  return R"j({"data_file": {"name": "row.csv", "skip": 1},
    "dataset": {"variables": [{"name": "idx", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 30},
      {"name": "trt", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 3},
      {"name": "blk", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 5}, {"name": "y"}]},
    "options": {"ddf": 1)j" +
         (threads > 0 ? ", \"maximum_number_of_threads\": " + std::to_string(threads) : std::string()) + R"j(},
    "model": {"response": "y", "fixed": "mu + trt", "random": "blk", "residual": "ar1(idx)"}})j";
}

DenDF plots_in_a_row(bool formed) {
  CALL c;
  return wald_tests(c, plots_in_a_row_job(0), formed);
}

// The incremental Wald table of a job run as it stands (no stand-in step:
// the passes of the moved parameters may then be made side by side).
DenDF table_of(CALL& c, const std::string& job) {
  DenDF out;
  c.run(job);
  return read_wald_table(c, out);
}

// The Wald table of a job made by `job` at the thread count given, run in a
// folder of its own that sees the examples.
DenDF run_alone(std::string (*job)(int), int threads) {
  CALL c;
  std::filesystem::create_directory_symlink(std::filesystem::path(MIVERN_SOURCE_DIR) / "examples", "examples");
  return table_of(c, job(threads));
}

// The split-plot job with numerical DenDF at the thread count given.
std::string split_plot_job(int threads) {
  std::string job = miv::testref::example_job_from_top("split_plot/job.json");
  const std::size_t at = job.find("\"extra\": 1");
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos)
    job.insert(at, "\"ddf\": 1, \"maximum_number_of_threads\": " + std::to_string(threads) + ", ");
  return job;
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

// The passes of the moved parameters, as the Wald step chooses them, made
// one by one and then side by side on the fit of a job at the thread count
// given; the Wald table of the fit.
struct SideBySide {
  i8 moved = 0, made = -1, made_drawing = -1, made_with_fit = -1;
  std::vector<wp> one_by_one, side_by_side;
  DenDF tested;
};

SideBySide side_by_side(std::string (*job)(int), int threads) {
  SideBySide out;
  CALL c;
  std::filesystem::create_directory_symlink(std::filesystem::path(MIVERN_SOURCE_DIR) / "examples", "examples");
  AIWORK_SEAM seam;
  seam.wald = [&](ERROR_HANDLER& eh, AIWORK_STATE& st) {
    AIWORK_FIT& f = st.fit;
    // The options of the Wald step's passes.
    std::vector<i8> aiopt(f.AIOPT.w.begin(), f.AIOPT.w.end());
    aiopt[0] = 0;
    aiopt[2] = std::abs(aiopt[2]);
    aiopt[4] = 1;
    aiopt[19] = 0;
    // The threads of the job, whatever the load when the fit began.
    aiopt[56] = threads;
    const i8 S = f.NEQD * (f.NEQD + 1) / 2;
    // The parameters taking part but the scale (the residual at 1).
    const i8 residual = f.NRSECT(2, 1);
    std::vector<i8> parameters;
    for (i8 k = st.fixed_terms + 1; k <= f.NGAMMA; ++k)
      if ((k > f.NFACT || f.GAMMAS(k) != 0.0) && f.CONSTRAINT_CODES(k) < 4 && f.CONSTRAINT_CODES(k) != 2 &&
          !(k == residual && f.GAMMAS(k) == 1.0))
        parameters.push_back(k);
    out.moved = static_cast<i8>(parameters.size());
    out.one_by_one.assign(static_cast<std::size_t>(S * out.moved), 0.0);
    out.side_by_side.assign(out.one_by_one.size(), -1.0);
    std::vector<W7KITR_WALD_PERTURBATION> passes;
    for (i8 j = 0; j < out.moved; ++j) {
      const i8 k = parameters[static_cast<std::size_t>(j)];
      const wp g = f.GAMMAS(k);
      f.GAMMAS(k) = g * 1.0001;
      W7KITR_WALD_PASS(eh, st, aiopt, out.one_by_one.data() + j * S, S);
      f.GAMMAS(k) = g;
      passes.push_back({.parameter = k, .value = g * 1.0001, .column = out.side_by_side.data() + j * S});
    }
    const std::vector<wp> gammas(f.GAMMAS.data(), f.GAMMAS.data() + f.GAMMAS.size());
    const i8 before = eh.n_messages;
    out.made = W7KITR_WALD_PASSES(eh, st, aiopt, passes, S);
    EXPECT_EQ(eh.n_messages, before);
    EXPECT_EQ(std::vector<wp>(f.GAMMAS.data(), f.GAMMAS.data() + f.GAMMAS.size()), gammas);
    // Passes that draw perturbed solutions (from one random stream, in the
    // order of the passes) are all left to be made one by one, and nothing
    // of them is left behind.
    std::vector<i8> drawing = aiopt;
    drawing[12] = 1;
    drawing[34] = f.NEQR;
    std::vector<wp> untouched(out.side_by_side.size(), -2.0);
    for (i8 j = 0; j < out.moved; ++j) passes[static_cast<std::size_t>(j)].column = untouched.data() + j * S;
    out.made_drawing = W7KITR_WALD_PASSES(eh, st, drawing, passes, S);
    EXPECT_EQ(eh.n_messages, before);
    EXPECT_EQ(std::vector<wp>(f.GAMMAS.data(), f.GAMMAS.data() + f.GAMMAS.size()), gammas);
    EXPECT_EQ(untouched, std::vector<wp>(untouched.size(), -2.0));
    // With the pass at the fit after them: its column, and the fit's
    // absorption record as that pass leaves it.
    std::vector<i8> at_fit = aiopt;
    at_fit[4] = 0;
    std::vector<wp> fit_column(static_cast<std::size_t>(S), 0.0);
    W7KITR_WALD_PASS(eh, st, at_fit, fit_column.data(), S);
    const W7KITR_ABSORPTION& x = *f.EQUATIONS->absorption;
    const auto record = [&]() {
      std::vector<wp> r(x.pivots.data(), x.pivots.data() + x.pivots.size());
      r.insert(r.end(), x.reduction.data(), x.reduction.data() + x.reduction.size());
      r.insert(r.end(), x.factor.X.data(), x.factor.X.data() + x.factor.X.size());
      for (const fvector<i8>* v : std::initializer_list<const fvector<i8>*>{&x.factor_start, &f.EQUATIONS->df_counts})
        for (i8 i = 0; i < v->size(); ++i) r.push_back(static_cast<wp>(v->data()[i]));
      for (i8 i = 0; i < x.factor.IX.size(); ++i) r.push_back(static_cast<wp>(x.factor.IX.data()[i]));
      r.push_back(static_cast<wp>(x.singular));
      return r;
    };
    const std::vector<wp> left = record();
    // A pass at a moved parameter leaves a record of its own, which the
    // passes made side by side must replace by the fit's.
    {
      const i8 k = parameters.front();
      const wp g = f.GAMMAS(k);
      f.GAMMAS(k) = g * 1.0001;
      std::vector<wp> scratch(static_cast<std::size_t>(S), 0.0);
      W7KITR_WALD_PASS(eh, st, aiopt, scratch.data(), S);
      f.GAMMAS(k) = g;
      EXPECT_NE(record(), left);
    }
    std::vector<wp> with_fit(static_cast<std::size_t>(S * (out.moved + 1)), -3.0);
    for (i8 j = 0; j < out.moved; ++j) passes[static_cast<std::size_t>(j)].column = with_fit.data() + j * S;
    passes.push_back({.column = with_fit.data() + out.moved * S, .at_fit = true});
    std::vector<i8> options = aiopt;
    out.made_with_fit = W7KITR_WALD_PASSES(eh, st, options, passes, S);
    EXPECT_EQ(eh.n_messages, before);
    EXPECT_EQ(options[4], 0);
    std::vector<wp> expected = out.one_by_one;
    expected.insert(expected.end(), fit_column.begin(), fit_column.end());
    EXPECT_EQ(with_fit, expected);
    EXPECT_EQ(record(), left);
    W7KAOVCALC(eh, st);
  };
  c.cd.fit_seam = &seam;
  out.tested = table_of(c, job(threads));
  c.cd.fit_seam = nullptr;
  return out;
}

// Plots in a row with a random interaction of treatment and block besides
// the block and the correlated residual, on data with block and
// interaction effects: three parameters moved.
std::string plots_and_interaction_job(int threads) {
  std::string job = plots_in_a_row_job(threads);
  {
    std::ofstream csv("row.csv");
    csv << "idx,trt,blk,y\n";
    for (int i = 1; i <= 30; ++i) {
      const int t = 1 + i % 3, b = 1 + (i - 1) / 6;
      const double noise = std::sin(1.7 * i) + 0.6 * std::cos(0.9 * i * i);
      csv << i << ',' << t << ',' << b << ','
          << 10.0 + 0.4 * t + 1.5 * std::sin(2.3 * b) + 0.9 * std::cos(1.1 * t * b) + 0.5 * noise << '\n';
    }
  }
  const std::size_t at = job.find("\"random\": \"blk\"");
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) job.replace(at, 15, "\"random\": \"blk + trt:blk\"");
  return job;
}

// Crossed random factors (a of 300 levels, b of 100 and, with `third`, c of
// 40) over 3000 records with a fixed factor of three levels: equations
// whose absorption is worth a thread of its own.  The data file is written,
// the job returned with the thread count given.
std::string crossed_job(int threads, bool third) {
  {
    std::ofstream csv("crossed.csv");
    csv << "a,b,c,f,y\n";
    for (int i = 1; i <= 3000; ++i) {
      const int a = 1 + (i * 7919) % 300, b = 1 + ((i * 104729) % 997) % 100, c = 1 + (i * 31 + i / 7) % 40,
                f = 1 + i % 3;
      const double noise = std::sin(1.7 * i) + 0.6 * std::cos(0.9 * i * i);
      csv << a << ',' << b << ',' << c << ',' << f << ','
          << 10.0 + 0.3 * f + std::sin(1.3 * a) + 0.8 * std::cos(2.1 * b) + 0.6 * std::sin(0.7 * c * c) + noise
          << '\n';
    }
  }
  return R"j({"data_file": {"name": "crossed.csv", "skip": 1},
    "dataset": {"variables": [{"name": "a", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 300},
      {"name": "b", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 100},
      {"name": "c", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 40},
      {"name": "f", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 3}, {"name": "y"}]},
    "options": {"ddf": 1, "maximum_number_of_threads": )j" +
         std::to_string(threads) + R"j(},
    "model": {"response": "y", "fixed": "mu + f", "random": ")j" + (third ? "a + b + c" : "a + b") + R"j("}})j";
}

std::string crossed_two_job(int threads) { return crossed_job(threads, false); }
std::string crossed_three_job(int threads) { return crossed_job(threads, true); }

// The passes of the moved parameters made side by side (their equations
// formed one after the other, their absorptions on threads of their own, in
// groups of as many as there are threads) fill their columns with the very
// bits of the passes made one by one, in the order of the parameters, and
// leave the fit's Wald table as the fit at one thread has it (passes that
// draw perturbed solutions are left to be made one by one); with the pass at
// the fit in the last group, its column and the fit's absorption record are
// those that pass leaves: two crossed factors at four threads (a group of
// two, with the pass at the fit three), three at two threads (a group of
// two, then one, with the pass at the fit two).
TEST(NumericalDenDF, PassesSideBySideFillTheColumnsOfPassesOneByOne) {
  const GRANT_REQUESTED_THREADS grant;  // the threads even on a busy machine
  struct Case {
    std::string (*job)(int);
    int threads;
    i8 moved;
  };
  for (const Case& k : {Case{crossed_two_job, 4, 2}, Case{crossed_three_job, 2, 3}}) {
    SCOPED_TRACE(k.threads);
    const DenDF alone = run_alone(k.job, 1);
    const SideBySide s = side_by_side(k.job, k.threads);
    ASSERT_EQ(s.moved, k.moved);
    EXPECT_EQ(s.made, s.moved);
    EXPECT_EQ(s.made_drawing, 0);
    EXPECT_EQ(s.made_with_fit, s.moved + 1);
    // The columns differ from parameter to parameter.
    const std::size_t S = s.one_by_one.size() / static_cast<std::size_t>(s.moved);
    for (std::size_t j = 1; j < static_cast<std::size_t>(s.moved); ++j)
      EXPECT_NE(std::vector<wp>(s.one_by_one.begin() + (j - 1) * S, s.one_by_one.begin() + j * S),
                std::vector<wp>(s.one_by_one.begin() + j * S, s.one_by_one.begin() + (j + 1) * S));
    EXPECT_EQ(s.side_by_side, s.one_by_one);
    ASSERT_GE(alone.source.size(), 2u);
    EXPECT_EQ(s.tested.dendf, alone.dendf);
    EXPECT_EQ(s.tested.f, alone.f);
  }
}

// The Wald tables of fits run as jobs at one thread and at four are the
// same bits: the split plot (the residual's share of the equations formed
// once and copied), plots in a row with a correlated residual (moved by its
// own pass), without and with a random interaction (too small for the
// passes side by side), and two and three crossed factors (their passes,
// with the one at the fit, side by side).
TEST(NumericalDenDF, WaldTablesOfJobsTheSameAtOneAndFourThreads) {
  const GRANT_REQUESTED_THREADS grant;  // the threads even on a busy machine
  struct Case {
    std::string (*job)(int);
    std::vector<std::string> source;
  };
  for (const Case& k : {Case{split_plot_job, {"mu", "variety", "nitrogen", "variety:nitrogen"}},
                        Case{plots_in_a_row_job, {"mu", "trt"}},
                        Case{plots_and_interaction_job, {"mu", "trt"}}, Case{crossed_two_job, {"mu", "f"}},
                        Case{crossed_three_job, {"mu", "f"}}}) {
    SCOPED_TRACE(k.source.back());
    const DenDF one = run_alone(k.job, 1), four = run_alone(k.job, 4);
    ASSERT_EQ(one.source, k.source);
    EXPECT_EQ(four.source, k.source);
    EXPECT_GT(one.dendf.back(), 0.0);
    EXPECT_EQ(one.dendf, four.dendf);
    EXPECT_EQ(one.f, four.f);
  }
}

}  // namespace
}  // namespace miv
