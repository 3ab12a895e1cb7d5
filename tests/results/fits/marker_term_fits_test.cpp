// Model terms that read marker data, fitted end to end through the exported
// calls: grr(genotype, j), the score of marker j of the record's genotype in
// the job's marker file, and qtl(group, d), a putative locus at position d of
// a linkage group of marker fields in the record, valued from its two
// flanking markers (tests/support/marker_trials.hpp).  The variance
// components, log-likelihood and solutions against a dense REML fit written
// here from the model's own X and Z.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "../../support/marker_trials.hpp"

namespace miv::testref {
namespace {

// The solution of the TABLE_SLN row whose label starts with `label`.
wp solution(TextJobRun& run, const std::string& label) {
  const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
  const std::vector<wp> effect = run.reals("TABLE_SLN:EFFECT");
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == label || labels[i].rfind(label + "!", 0) == 0) return effect[i];
  ADD_FAILURE() << "no solution " << label << " in " << run.json("TABLE_SLN");
  return std::nan("");
}

void expect_solution(TextJobRun& run, const std::string& label, wp want) {
  EXPECT_NEAR(solution(run, label), want, 1e-6 * (1.0 + std::abs(want))) << label;
}

// grr(genotype, 3) and grr(genotype, 7) as fixed covariates beside rep, and
// a random genotype effect, on the records and marker file of
// examples/markers.
TEST(MarkerTermFits, GrrTermsAreTheMarkerScoresOfTheRecordsGenotypes) {
  const GrrData d;
  const i8 n = static_cast<i8>(d.y.size());
  ASSERT_EQ(n, 100);
  ASSERT_EQ(d.level.size(), 50u);
  RemlModel m;
  m.y = d.y;
  m.X = Mat(n, 4);
  for (i8 r = 1; r <= n; ++r) {
    const i8 g = d.genotype[static_cast<std::size_t>(r - 1)];
    m.X(r, 1) = 1.0;
    m.X(r, 2) = d.rep[static_cast<std::size_t>(r - 1)] == 2 ? 1.0 : 0.0;
    m.X(r, 3) = d.marker(g, 3);
    m.X(r, 4) = d.marker(g, 7);
  }
  m.term_sizes = {1, 1, 1, 1};
  m.Z = {indicator(d.genotype, 50)};
  const RemlFit ref = dense_reml(m, {1.0, 1.0});
  ASSERT_TRUE(ref.converged);

  TextJobRun run(GrrData::job(), {{"yield.txt", d.records_text}, {"genotypes.grr", d.markers_text}});
  ASSERT_LE(run.status, 0) << run.run_messages();
  expect_rel(run.component("genotype"), ref.theta[0], 1e-6, "genotype variance");
  expect_rel(run.component("Residual"), ref.theta[1], 1e-6, "residual variance");
  expect_rel(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-6, "LogL");
  expect_solution(run, "grr(genotype,3)", ref.beta[2]);
  expect_solution(run, "grr(genotype,7)", ref.beta[3]);
  for (const i8 g : {1, 20, 50})
    expect_solution(run, "genotype_G" + std::string(g < 10 ? "0" : "") + std::to_string(g),
                    ref.blup[0][static_cast<std::size_t>(g - 1)]);
}

// qtl(chr, 0.15) as a fixed covariate with a random genotype effect.
TEST(MarkerTermFits, QtlTermIsTheWeightedScoreOfItsFlankingMarkers) {
  const QtlTrial d;
  const i8 n = static_cast<i8>(d.y.size());
  RemlModel m;
  m.y = d.y;
  m.X = Mat(n, 2);
  for (i8 r = 1; r <= n; ++r) {
    m.X(r, 1) = 1.0;
    m.X(r, 2) = d.covariate(r);
  }
  m.term_sizes = {1, 1};
  m.Z = {indicator(d.genotype, QtlTrial::genotypes)};
  const RemlFit ref = dense_reml(m, {1.0, 1.0});
  ASSERT_TRUE(ref.converged);

  TextJobRun run(QtlTrial::job(), {{"qtl.txt", d.text}});
  ASSERT_LE(run.status, 0) << run.run_messages();
  expect_rel(run.component("genotype"), ref.theta[0], 1e-6, "genotype variance");
  expect_rel(run.component("Residual"), ref.theta[1], 1e-6, "residual variance");
  expect_rel(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-6, "LogL");
  expect_solution(run, "qtl(chr,0.15)", ref.beta[1]);
  for (const i8 g : {1, 7, 24})
    expect_solution(run, "genotype_" + std::to_string(g), ref.blup[0][static_cast<std::size_t>(g - 1)]);
}

}  // namespace
}  // namespace miv::testref
