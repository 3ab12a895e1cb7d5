// Jobs that continue from the parameter files of an earlier run of the same
// model, run through the driver with files in use, against dense REML fits
// written from the model's own matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../core/fileio/test_files.hpp"
#include "data_driver_call.hpp"
#include "../job/job_test_support.hpp"
#include "../support/dense_reml.hpp"
#include "drivers/data_driver.hpp"
#include "job/standardise/standardise_job.hpp"
#include "output/tables/column_info_type.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"

namespace miv {
namespace {

using job_test::messages;
using testing_files::write_file;
using namespace testref;

// One processing call with files in use, in a folder of its own.
struct RUN : testdriver::CALL {
  RUN() { ct.OUTPUT_TO_FILE = true; }

  // The value of a column of the last row of the iteration trace.
  wp last(std::string_view tag) const {
    const OUTPUT_TABLE* trace = store.table(OTST_FIND_TABLE(store, "TABLE_TRACE"));
    if (trace == nullptr) {
      ADD_FAILURE() << "no trace";
      return std::nan("");
    }
    const i8 k = CIT_FIND_COLUMN(trace->cinfo, tag);
    EXPECT_GT(k, 0) << tag;
    return trace->real_col(trace->cinfo.column(std::max<i8>(k, 1)).pos, trace->nrows);
  }
  i8 passes() const {
    const OUTPUT_TABLE* trace = store.table(OTST_FIND_TABLE(store, "TABLE_TRACE"));
    return trace == nullptr ? 0 : trace->nrows;
  }
  // The fit ran to its end: with files in use only the residual check,
  // which this build does not have, stops the run after the fit.
  void expect_fitted() const {
    if (eh.terminate) {
      EXPECT_EQ(messages(eh).back(), "the residual check (RESCHK) is not available in this build");
    }
    EXPECT_GE(passes(), 2);
  }
};

std::string file_text(const std::string& name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Plates crossed with samples; parameters 2 (sample) and 3 (plate) are
// ratios to the residual variance s2.
struct Pen {
  std::string csv = "plate,sample,diameter\n";
  std::vector<wp> y;
  std::vector<i8> plate, sample;
  static constexpr i8 P = 8, S = 5;

  Pen() {
    std::mt19937 gen(11);
    std::normal_distribution<wp> z(0.0, 1.0);
    std::vector<wp> pe, se;
    for (i8 p = 0; p < P; ++p) pe.push_back(1.3 * z(gen));
    for (i8 k = 0; k < S; ++k) se.push_back(0.9 * z(gen));
    char line[96];
    for (i8 p = 1; p <= P; ++p)
      for (i8 k = 1; k <= S; ++k) {
        const wp v = std::round((20.0 + pe[static_cast<std::size_t>(p - 1)] + se[static_cast<std::size_t>(k - 1)] +
                                 0.7 * z(gen)) * 1e6) / 1e6;
        std::snprintf(line, sizeof line, "%lld,%lld,%.6f\n", static_cast<long long>(p), static_cast<long long>(k), v);
        csv += line;
        y.push_back(v);
        plate.push_back(p);
        sample.push_back(k);
      }
  }
  static std::string job(const std::string& options = "") {
    return R"({"data_file": {"name": "pen.csv", "skip": 1},
      "dataset": {"variables": [
        {"name": "plate", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 8},
        {"name": "sample", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 5}, {"name": "diameter"}]},
      "model": {"response": "diameter", "random": "plate + sample"}, "options": {)" +
           options + "}}";
  }
};

// The template file of a first run, its plate line fixed at the ratio 2
// ("F"): the continued fit keeps it and estimates the rest, as the dense
// REML of V = s_sample Zs Zs' + s2 (I + 2 Zp Zp') does.
TEST(ParameterFileContinuation, AnEditedTemplateFixesAParameter) {
  const Pen pen;
  std::string edited;
  {
    RUN first;
    write_file("pen.csv", pen.csv);
    first.run(Pen::job());
    first.expect_fitted();
    std::istringstream in(file_text("run.tsv"));
    bool found = false;
    for (std::string l; std::getline(in, l);) {
      if (l.find("\"plate\"") != std::string::npos) {
        std::vector<std::string> f;
        for (std::size_t p = 0;;) {
          const std::size_t q = l.find(", ", p);
          f.push_back(l.substr(p, q == std::string::npos ? std::string::npos : q - p));
          if (q == std::string::npos) break;
          p = q + 2;
        }
        ASSERT_EQ(f.size(), 7u) << l;
        EXPECT_EQ(f[0], "   3");
        f[3] = "F";
        f[4] = "   2.0000000    ";
        l = f[0];
        for (std::size_t i = 1; i < f.size(); ++i) l += ", " + f[i];
        found = true;
      }
      edited += l + "\n";
    }
    ASSERT_TRUE(found) << edited;
  }

  RUN run;
  write_file("pen.csv", pen.csv);
  write_file("earlier.tsv", edited);
  run.run(Pen::job(R"("continue": "earlier.tsv")"));
  run.expect_fitted();
  EXPECT_EQ(file_text("earlier.tsv"), edited);

  const i8 n = static_cast<i8>(pen.y.size());
  const Dense pp = dense_reml_detail::outer(indicator(pen.plate, Pen::P));
  const Dense ss = dense_reml_detail::outer(indicator(pen.sample, Pen::S));
  Dense r = pp;
  for (wp& v : r.v) v *= 2.0;
  for (i8 i = 1; i <= n; ++i) r(i, i) += 1.0;
  const StructuredModel m{.y = pen.y,
                          .X = ones(n),
                          .v = [&](const std::vector<wp>& t) {
                            Dense v(n);
                            for (std::size_t i = 0; i < v.v.size(); ++i) v.v[i] = t[0] * ss.v[i] + t[1] * r.v[i];
                            return v;
                          },
                          .derivatives = [&](const std::vector<wp>&) { return std::vector<Dense>{ss, r}; },
                          .admissible = [](const std::vector<wp>& t) { return t[0] > 0 && t[1] > 0; }};
  const StructuredFit ref = dense_reml_structured(m, {1.0, 1.0});
  ASSERT_TRUE(ref.converged);
  const wp s2 = run.last("S2");
  EXPECT_EQ(run.last("GAMMAS_3"), 2.0);
  // The last pass's LogL is the dense one at that pass's parameters, and the
  // fit's test on the change of LogL leaves it near the optimum.
  const wp sample = run.last("GAMMAS_2") * s2;
  EXPECT_NEAR(run.last("LOGL"), structured_loglik(m, {sample, s2}), 1e-9 * std::fabs(ref.loglik));
  EXPECT_NEAR(run.last("LOGL"), ref.loglik, 1e-5 * std::fabs(ref.loglik));
  EXPECT_NEAR(s2, ref.theta[1], 3e-3 * ref.theta[1]);
  EXPECT_NEAR(sample, ref.theta[0], 3e-3 * ref.theta[0]);
}

// The value on the parameter line of parameter g in a restart file.
wp restart_value(const std::string& text, i8 g) {
  std::istringstream in(text);
  char head[8];
  std::snprintf(head, sizeof head, "%4lld,", static_cast<long long>(g));
  for (std::string l; std::getline(in, l);)
    if (l.starts_with(head)) return std::stod(l.substr(12, 16));
  ADD_FAILURE() << "no line for parameter " << g;
  return std::nan("");
}

wp first(const RUN& r, std::string_view tag) {
  const OUTPUT_TABLE* trace = r.store.table(OTST_FIND_TABLE(r.store, "TABLE_TRACE"));
  const i8 k = CIT_FIND_COLUMN(trace->cinfo, tag);
  return trace->real_col(trace->cinfo.column(std::max<i8>(k, 1)).pos, 1);
}

// A job continued from the restart file of a first run starts its first
// pass at the values that run ended with and reaches the same optimum, the
// dense REML of V = s_plate Zp Zp' + s_sample Zs Zs' + s2 I.
TEST(ParameterFileContinuation, ARestartFileContinuesToTheSameOptimum) {
  const Pen pen;
  std::string earlier, order;
  i8 first_passes = 0;
  {
    RUN run1;
    write_file("pen.csv", pen.csv);
    run1.run(Pen::job());
    run1.expect_fitted();
    earlier = file_text("run.rsv");
    std::ifstream veo("run.veo", std::ios::binary);
    order.assign(std::istreambuf_iterator<char>(veo), std::istreambuf_iterator<char>());
    first_passes = run1.passes();
  }
  ASSERT_FALSE(order.empty()) << "no equation order written";
  const wp sample = restart_value(earlier, 2), plate = restart_value(earlier, 3);
  RemlModel two;
  two.y = pen.y;
  two.X = ones(static_cast<i8>(pen.y.size()));
  two.Z = {indicator(pen.plate, Pen::P), indicator(pen.sample, Pen::S)};
  const RemlFit ref = dense_reml(two, {1.0, 1.0, 1.0});
  ASSERT_TRUE(ref.converged);

  // Without the earlier equation order, and with it beside the restart file.
  for (const bool with_order : {false, true}) {
    SCOPED_TRACE(with_order);
    RUN run;
    write_file("pen.csv", pen.csv);
    write_file("earlier.rsv", earlier);
    if (with_order) std::ofstream("run.veo", std::ios::binary) << order;
    run.run(Pen::job(R"("continue": "earlier.rsv")"));
    run.expect_fitted();
    EXPECT_EQ(file_text("earlier.rsv"), earlier);
    // The first pass runs at the earlier run's last values (ratios to s2).
    EXPECT_EQ(first(run, "GAMMAS_2"), sample);
    EXPECT_EQ(first(run, "GAMMAS_3"), plate);
    EXPECT_LT(run.passes(), first_passes);
    const wp sigma2 = run.last("S2");
    EXPECT_NEAR(run.last("LOGL"), ref.loglik, 1e-6 * std::fabs(ref.loglik));
    EXPECT_NEAR(run.last("GAMMAS_3") * sigma2, ref.theta[0], 2e-3 * ref.theta[0]);
    EXPECT_NEAR(run.last("GAMMAS_2") * sigma2, ref.theta[1], 2e-3 * ref.theta[1]);
    EXPECT_NEAR(sigma2, ref.theta[2], 2e-3 * ref.theta[2]);
  }
}

}  // namespace
}  // namespace miv
