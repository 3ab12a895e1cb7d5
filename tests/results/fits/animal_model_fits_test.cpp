// The animal model of examples/animal_model/ fitted end to end through the
// exported calls: a pedigree file, records whose animal factor holds
// pedigree identifiers, and the random animal term whose covariance is the
// numerator relationship matrix A of the pedigree.  The reference is the
// dense REML fit of y = X b + Z u + e, u ~ N(0, s2a A), found here with Z L
// for Z (A = L L'), A worked out by the tabular method from the pedigree
// lines read here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "../../support/tabular_pedigree.hpp"

namespace miv::testref {
namespace {

TEST(AnimalModelFits, PedigreeExampleGivesTheDenseRemlFit) {
  const std::string folder = std::string(MIVERN_SOURCE_DIR) + "/examples/animal_model/";
  auto read_file = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string job = read_file(folder + "job.json"), ped_text = read_file(folder + "pedigree.txt"),
                    data_text = read_file(folder + "records.txt");
  ASSERT_FALSE(job.empty());

  // The dense reference.
  PEDIGREE ped = read_pedigree(ped_text);
  const i8 n = static_cast<i8>(ped.parents.size());
  ASSERT_EQ(n, 60);
  const auto records = rows_of(data_text, 1);
  RemlModel m;
  std::vector<i8> animal, herd;
  for (const auto& w : records) {
    animal.push_back(ped.code.at(w[0]));
    herd.push_back(std::stol(w[1]));
    m.y.push_back(std::stod(w[2]));
  }
  const i8 N = static_cast<i8>(m.y.size());
  m.X = join(ones(N), indicator(herd, 2, true));
  m.term_sizes = {1, 1};
  Mat L = cholesky_lower(tabular(ped));
  m.Z = {mul(indicator(animal, n), L)};
  const RemlFit ref = dense_reml(m, {1.0, 1.0});
  ASSERT_TRUE(ref.converged);

  TextJobRun run(job, {{"pedigree.txt", ped_text}, {"records.txt", data_text}});
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  EXPECT_NE(run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged"), std::string::npos)
      << run.json("SCALAR_FINAL_MESSAGE");
  const std::vector<std::string> vc = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  expect_rel(sigma[row_of(vc, "animal")], ref.theta[0], 1e-6, "additive variance");
  expect_rel(sigma[row_of(vc, "Residual")], ref.theta[1], 1e-6, "residual variance");
  expect_rel(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-6, "LogL");

  // Solutions: the fixed effects, and every animal's breeding value u = L v
  // under its identifier, with or without a record.
  const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
  const std::vector<wp> effect = run.reals("TABLE_SLN:EFFECT");
  const auto solution = [&](const std::string& label) { return effect[row_of(labels, label)]; };
  EXPECT_NEAR(solution("mu"), ref.beta[0], 1e-6 * std::abs(ref.beta[0]));
  EXPECT_NEAR(solution("herd_2"), ref.beta[1], 1e-6);
  const std::vector<wp>& v = ref.blup[0];
  i8 checked = 0;
  for (const auto& [id, k] : ped.code) {
    wp u = 0.0;
    for (i8 j = 1; j <= n; ++j) u += L(k, j) * v[static_cast<std::size_t>(j - 1)];
    EXPECT_NEAR(solution("animal_" + id), u, 1e-6) << id;
    ++checked;
  }
  EXPECT_EQ(checked, 60);
}

}  // namespace
}  // namespace miv::testref
