// A job that asks for the iterative solution of the mixed-model equations
// ("blup" 4: conjugate gradients; 1x: Gauss-Seidel with relaxation) solves
// them once at the starting variance ratios, and its solutions are the dense
// solution of the same equations: a one-way model and a crossed model with
// three random terms, whose equations the solver takes in its own order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/dense_mme.hpp"
#include "../support/dense_reml.hpp"
#include "../support/example_run.hpp"

namespace miv {
namespace {

using testref::Mat;
using testref::TextJobRun;

using CODES = testref::LEVEL_CODES;

struct TRIAL {
  std::string data_file, variables, random;
  std::vector<wp> y;
  std::vector<Mat> Z;                         // one per random term, in the order of `terms`
  std::vector<std::string> terms;             // the random terms' names in TABLE_VARCOMP
  std::vector<std::vector<std::string>> sln;  // each term's TABLE_SLN labels, column by column
};

TRIAL one_way() {
  TRIAL t{"examples/dyestuff/dyestuff.txt",
          R"([{"name": "batch", "field_type": "vt_string_factor"}, {"name": "yield"}])", "batch"};
  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/" + t.data_file);
  std::string line, batch;
  std::getline(in, line);
  CODES b;
  for (double v; in >> batch >> v;) {
    b.add(batch);
    t.y.push_back(v);
  }
  t.Z = {testref::indicator(b.codes, static_cast<i8>(b.labels.size()))};
  t.terms = {"batch"};
  t.sln.emplace_back();
  for (const std::string& l : b.labels) t.sln[0].push_back("batch_" + l);
  return t;
}

TRIAL crossed() {
  TRIAL t{"examples/assay/assay.csv",
          R"([{"name": "analyst", "field_type": "vt_string_factor"}, {"name": "sample", "field_type":)"
          R"( "vt_integer_factor_1_to_n", "number_of_levels": 5}, {"name": "content"}])",
          "analyst + sample + analyst:sample"};
  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/" + t.data_file);
  std::string line;
  std::getline(in, line);
  CODES a;
  std::vector<i8> s, as;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream f(line);
    std::string analyst, sample, value;
    std::getline(f, analyst, ',');
    std::getline(f, sample, ',');
    std::getline(f, value, ',');
    a.add(analyst);
    s.push_back(std::stoi(sample));
    as.push_back((a.codes.back() - 1) * 5 + s.back());
    t.y.push_back(std::stod(value));
  }
  const auto na = static_cast<i8>(a.labels.size());
  t.Z = {testref::indicator(a.codes, na), testref::indicator(s, 5), testref::indicator(as, na * 5)};
  t.terms = {"analyst", "sample", "analyst:sample"};
  t.sln.resize(3);
  for (const std::string& l : a.labels) t.sln[0].push_back("analyst_" + l);
  for (int k = 1; k <= 5; ++k) t.sln[1].push_back("sample_" + std::to_string(k));
  for (const std::string& l : a.labels) {
    for (int k = 1; k <= 5; ++k) {
      char level[8];
      std::snprintf(level, sizeof level, "%03d", k);
      t.sln[2].push_back("analyst:sample_" + l + "." + level);
    }
  }
  return t;
}

TEST(IterativeSolverJob, SolutionsEqualTheDirectOnes) {
  struct METHOD {
    int blup;
    std::string notice;
  } methods[] = {
      {4, "solving mixed model equations by PCG iteration method"},
      {15, "solving mixed model equations by Gauss Seidel iteration, with relaxation factor 1.5"},
  };
  for (const TRIAL& t : {one_way(), crossed()}) {
    for (const METHOD& c : methods) {
      SCOPED_TRACE(t.random + ", blup " + std::to_string(c.blup));
      TextJobRun run(R"({"data_file": {"name": ")" + t.data_file + R"(", "skip": 1}, "dataset": {"variables": )" +
                         t.variables + R"(}, "options": {"blup": )" + std::to_string(c.blup) +
                         R"(}, "model": {"response": ")" + (t.terms.size() == 1 ? "yield" : "content") +
                         R"(", "fixed": "mu", "random": ")" + t.random + R"("}})",
                     {});
      const std::string messages = run.run_messages();
      ASSERT_LE(run.status, 0) << messages;
      EXPECT_NE(messages.find(c.notice), std::string::npos) << messages;
      // The variance parameters stay where they started, and the job says so.
      EXPECT_NE(messages.find("variance parameters were not estimated because the !BLUP qualifier was specified"),
                std::string::npos);

      // The ratios the equations were formed at: the terms' starting gammas.
      const std::vector<std::string> vc = run.texts("TABLE_VARCOMP:LABEL");
      const std::vector<wp> gammas = run.reals("TABLE_VARCOMP:GAMMA");
      std::vector<wp> theta;
      for (const std::string& term : t.terms) theta.push_back(gammas.at(testref::row_of(vc, term)));
      const auto n = static_cast<i8>(t.y.size());
      const testref::MmeSolution direct = testref::dense_mme(t.y, testref::ones(n), t.Z, theta, 1.0);

      const std::vector<std::string> sln = run.texts("TABLE_SLN:LABEL");
      const std::vector<wp> effects = run.reals("TABLE_SLN:EFFECT");
      // Conjugate gradients end at the exact solution of so few equations;
      // Gauss-Seidel stops once a sweep changes the solutions by less than
      // 1e-5 of their norm (a ratio of squares of 1e-10).
      wp norm = 0.0;
      for (const wp e : direct.effect) norm += e * e;
      const wp tol = c.blup == 4 ? 1e-6 * std::abs(direct.effect[0]) : 1e-5 * std::sqrt(norm);
      EXPECT_NEAR(effects[testref::row_of(sln, "mu")], direct.effect[0], tol);
      std::size_t at = 1;
      for (const std::vector<std::string>& labels : t.sln) {
        for (const std::string& label : labels) {
          EXPECT_NEAR(effects[testref::row_of(sln, label)], direct.effect[at], tol) << label;
          ++at;
        }
      }
      EXPECT_EQ(at, direct.effect.size());
    }
  }
}

}  // namespace
}  // namespace miv
