// The herdbook example (examples/herdbook) end to end through the exported
// calls: an animal model on a pedigree with text identifiers, unknown
// parents and inbred calves, records in herds named by text, and the
// heritability with its standard error; the same records on the pedigree
// with genetic groups for the unknown parents; and the pedigree-inverse
// object on the same pedigree.  The references are written here from the pedigree:
// the tabular A, the dense REML fit of y = X b + Z L v + e (A = L L'), the
// mixed-model equations with A^-1 solved densely at the fitted components,
// and the delta method with a central-difference gradient.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "../../support/tabular_pedigree.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

std::string example_file(const std::string& name) {
  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/examples/herdbook/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The records: animal codes of the pedigree, herd codes in order of first
// appearance, the response.
struct Records {
  std::vector<i8> animal, herd;
  std::vector<wp> y;
  std::map<std::string, i8> herd_code;
};

Records read_records(const std::string& text, PEDIGREE& ped) {
  Records r;
  for (const auto& w : rows_of(text, 1)) {
    r.animal.push_back(ped.code.at(w[0]));
    r.herd.push_back(r.herd_code.emplace(w[1], static_cast<i8>(r.herd_code.size()) + 1).first->second);
    r.y.push_back(std::stod(w[2]));
  }
  return r;
}

// The mixed-model equations [X'X X'Z; Z'X Z'Z + A^-1 s2e/s2a] solved
// densely: the solutions and, from the inverse times s2e, the standard
// errors of the fixed effects and of the breeding values (root PEV).
struct Mme {
  std::vector<wp> effect, se;
};

Mme solve_mme(const Mat& X, const Mat& Z, const std::vector<wp>& y, const Dense& Ainv, wp s2a, wp s2e) {
  const i8 p = X.c, q = Z.c, n = p + q;
  const Mat W = join(X, Z);
  Dense C(n);
  std::vector<wp> rhs(static_cast<std::size_t>(n), 0.0);
  for (i8 a = 1; a <= n; ++a) {
    for (i8 i = 1; i <= W.r; ++i) rhs[static_cast<std::size_t>(a - 1)] += W(i, a) * y[static_cast<std::size_t>(i - 1)];
    for (i8 b = 1; b <= n; ++b)
      for (i8 i = 1; i <= W.r; ++i) C(a, b) += W(i, a) * W(i, b);
  }
  for (i8 a = 1; a <= q; ++a)
    for (i8 b = 1; b <= q; ++b) C(p + a, p + b) += Ainv(a, b) * s2e / s2a;
  const Dense Ci = spd_inverse(C);
  Mme m;
  if (Ci.n != n) return m;
  for (i8 a = 1; a <= n; ++a) {
    wp s = 0.0;
    for (i8 b = 1; b <= n; ++b) s += Ci(a, b) * rhs[static_cast<std::size_t>(b - 1)];
    m.effect.push_back(s);
    m.se.push_back(std::sqrt(Ci(a, a) * s2e));
  }
  return m;
}

// The restricted likelihood has no slope in either component at theta.
void expect_no_slope(const RemlModel& m, const std::vector<wp>& theta) {
  for (std::size_t k = 0; k < theta.size(); ++k) {
    const wp h = 1e-4 * theta[k];
    std::vector<wp> up = theta, down = theta;
    up[k] += h;
    down[k] -= h;
    EXPECT_NEAR((reml_loglik(m, up) - reml_loglik(m, down)) / (2 * h) * theta[k], 0.0, 5e-5) << "component " << k;
  }
}

// The variance ratio and residual variance of the last pass (the last row
// of the trace), at which the solutions of TABLE_SLN were formed.
std::pair<wp, wp> last_pass(TextJobRun& run) {
  const std::string trace = run.json("TABLE_TRACE");
  const std::size_t at = trace.find("\"GAMMAS_");
  EXPECT_NE(at, std::string::npos) << trace;
  if (at == std::string::npos) return {0.0, 0.0};
  return {run.reals("TABLE_TRACE:" + trace.substr(at + 1, trace.find('"', at + 1) - at - 1)).back(),
          run.reals("TABLE_TRACE:S2").back()};
}

// A row of TABLE_SLN against equation k of the dense equations, to 1e-8.
void expect_solution(const std::vector<std::string>& labels, const std::vector<wp>& effect,
                     const std::vector<wp>& se, const Mme& mme, const std::string& label, std::size_t k) {
  const std::size_t r = row_of(labels, label);
  EXPECT_NEAR(effect[r], mme.effect[k], 1e-8 * std::max(std::abs(mme.effect[k]), 1.0)) << label;
  expect_rel(se[r], mme.se[k], 1e-8, label + " s.e.");
}

Dense dense_of(const Mat& m) {
  Dense d(m.r);
  d.v = m.v;
  return d;
}

TEST(HerdbookFits, BreedingValuesTheirErrorsAndTheHeritability) {
  const std::string job = example_file("job.json"), ped_text = example_file("pedigree.txt"),
                    data_text = example_file("records.txt");
  PEDIGREE ped = read_pedigree(ped_text);
  const i8 n = static_cast<i8>(ped.parents.size());
  ASSERT_EQ(n, 64);  // two cows appear only as dams
  const Records rec = read_records(data_text, ped);
  const i8 N = static_cast<i8>(rec.y.size());
  const i8 herds = static_cast<i8>(rec.herd_code.size());
  ASSERT_EQ(herds, 3);
  const Mat A = tabular(ped);
  // The example holds inbred calves: a bull on his daughter (F = 1/4).
  EXPECT_DOUBLE_EQ(A(ped.code.at("G201"), ped.code.at("G201")), 1.25);

  RemlModel m;
  m.y = rec.y;
  m.X = join(ones(N), indicator(rec.herd, herds, true));
  m.term_sizes = {1, herds - 1};
  const Mat Zanimal = indicator(rec.animal, n);
  m.Z = {mul(Zanimal, cholesky_lower(A))};

  TextJobRun run(job, {{"pedigree.txt", ped_text}, {"records.txt", data_text}});
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  EXPECT_NE(run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged"), std::string::npos);
  const wp s2a = run.component("animal"), s2e = run.component("Residual");

  // The fitted components are the optimum of the dense restricted
  // likelihood: the same log-likelihood, no slope, and no lower than where
  // Fisher scoring (slow on this flat surface) gets to from elsewhere.
  const std::vector<wp> theta{s2a, s2e};
  const wp logl = reml_loglik(m, theta);
  expect_rel(run.real_scalar("SCALAR_LOGLIK"), logl, 1e-10, "LogL");
  expect_no_slope(m, theta);
  const RemlFit scored = dense_reml(m, {2.0, 8.0});
  EXPECT_GE(logl, scored.loglik - 1e-10 * std::abs(logl));
  expect_rel(s2a, scored.theta[0], 1e-4, "additive variance");
  expect_rel(s2e, scored.theta[1], 1e-4, "residual variance");
  // The average information at the fitted components.
  const RemlFit ref = dense_reml(m, theta, 0);

  // Solutions and standard errors: the equations at the components of the
  // last pass (the last row of the trace: the ratio and the residual
  // variance), whose solutions the table holds.
  const auto [gamma, s2] = last_pass(run);
  expect_rel(gamma * s2, s2a, 1e-5, "last pass's additive variance");
  const Mme mme = solve_mme(m.X, Zanimal, m.y, spd_inverse(dense_of(A)), gamma * s2, s2);
  ASSERT_EQ(mme.effect.size(), static_cast<std::size_t>(herds + n));
  const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
  const std::vector<wp> effect = run.reals("TABLE_SLN:EFFECT"), se = run.reals("TABLE_SLN:SE");
  const auto expect_row = [&](const std::string& label, std::size_t k) {
    expect_solution(labels, effect, se, mme, label, k);
  };
  expect_row("mu", 0);
  for (const auto& [name, code] : rec.herd_code)
    if (code > 1) expect_row("herd_" + name, static_cast<std::size_t>(code - 1));
  EXPECT_EQ(effect[row_of(labels, "herd_North")], 0.0);
  for (const auto& [id, code] : ped.code) expect_row("animal_" + id, static_cast<std::size_t>(herds + code - 1));
  EXPECT_EQ(labels.size(), static_cast<std::size_t>(herds + 1 + n));

  // The functions: phen = s2a + s2e and h2 = s2a / phen, standard errors by
  // the delta method on the inverse of the dense average information.
  const Dense V = inverse(ref.ai);
  const auto delta_se = [&](const auto& f) {
    const wp ha = 1e-6 * s2a, he = 1e-6 * s2e;
    const wp ga = (f(s2a + ha, s2e) - f(s2a - ha, s2e)) / (2 * ha);
    const wp ge = (f(s2a, s2e + he) - f(s2a, s2e - he)) / (2 * he);
    return std::sqrt(ga * ga * V(1, 1) + 2 * ga * ge * V(1, 2) + ge * ge * V(2, 2));
  };
  const auto phen = [](wp a, wp e) { return a + e; };
  const auto h2 = [](wp a, wp e) { return a / (a + e); };
  const std::vector<std::string> pvc = run.texts("TABLE_PVC:LABEL");
  const std::vector<wp> value = run.reals("TABLE_PVC:VALUE"), pvc_se = run.reals("TABLE_PVC:SE");
  ASSERT_EQ(pvc.size(), 4u) << run.json("TABLE_PVC");
  EXPECT_EQ(pvc[2], "phen");
  EXPECT_EQ(pvc[3].rfind("h2 = ", 0), 0u) << pvc[3];
  expect_rel(value[2], phen(s2a, s2e), 1e-12, "phen");
  expect_rel(value[3], h2(s2a, s2e), 1e-12, "h2");
  expect_rel(pvc_se[2], delta_se(phen), 1e-5, "phen s.e.");
  expect_rel(pvc_se[3], delta_se(h2), 1e-5, "h2 s.e.");
}

// The group-augmented inverse of a pedigree whose first `g` identities are
// genetic groups (parents "0 0") and whose animals all have two parents, a
// group or an animal: (I - P)' D^-1 (I - P) over the animal rows, P holding
// 1/2 for each parent, D = 1/2 - (F_s + F_d)/4 with F = -1 for a group.
// Fixed groups: no group row, so nothing is added to the group diagonals.
// F comes from the tabular A of the animals with group parents taken as
// unknown.  Also returns each animal's expected share of every group,
// Q_i = (Q_sire + Q_dam)/2 with Q of a group its unit vector.
struct GroupedInverse {
  Dense ainv;
  Mat share;      // animals' rows (1 ... n, groups' rows zero) x g
  Mat A;          // tabular A, groups as unrelated base rows
};

GroupedInverse grouped_inverse(const PEDIGREE& ped, i8 g) {
  const i8 n = static_cast<i8>(ped.parents.size());
  PEDIGREE plain = ped;
  for (auto& [s, d] : plain.parents) {
    if (s <= g) s = 0;
    if (d <= g) d = 0;
  }
  GroupedInverse r{Dense(n), Mat(n, g), tabular(plain)};
  for (i8 i = g + 1; i <= n; ++i) {
    const auto [s, d] = ped.parents[static_cast<std::size_t>(i - 1)];
    EXPECT_TRUE(s > 0 && d > 0) << "animal " << i << " lacks a parent";
    const auto F = [&](i8 p) { return p <= g ? -1.0 : r.A(p, p) - 1.0; };
    const wp D = 0.5 - 0.25 * (F(s) + F(d));
    // Row i of I - P: 1 at i, -1/2 at each parent (summed for one parent twice).
    std::map<i8, wp> row{{i, 1.0}};
    row[s] -= 0.5;
    row[d] -= 0.5;
    for (const auto& [a, va] : row)
      for (const auto& [b, vb] : row) r.ainv(a, b) += va * vb / D;
    for (i8 k = 1; k <= g; ++k)
      r.share(i, k) = 0.5 * ((s <= g ? (s == k ? 1.0 : 0.0) : r.share(s, k)) +
                             (d <= g ? (d == k ? 1.0 : 0.0) : r.share(d, k)));
  }
  return r;
}

TEST(HerdbookFits, GeneticGroupsForTheUnknownParents) {
  const std::string job = example_file("job_groups.json"), ped_text = example_file("pedigree_groups.txt"),
                    data_text = example_file("records.txt");
  PEDIGREE ped = read_pedigree(ped_text);
  const i8 g = 3, n = static_cast<i8>(ped.parents.size());
  ASSERT_EQ(n, g + 64);
  ASSERT_EQ(ped.code.at("GBB"), 1);
  ASSERT_EQ(ped.code.at("GNX"), 3);
  const Records rec = read_records(data_text, ped);
  const i8 N = static_cast<i8>(rec.y.size()), herds = static_cast<i8>(rec.herd_code.size());
  const GroupedInverse gi = grouped_inverse(ped, g);
  // Every animal's shares of the groups sum to one: the groups take the
  // place of the overall mean.
  for (i8 i = g + 1; i <= n; ++i) {
    wp sum = 0.0;
    for (i8 k = 1; k <= g; ++k) sum += gi.share(i, k);
    EXPECT_NEAR(sum, 1.0, 1e-15) << i;
  }

  TextJobRun run(job, {{"pedigree_groups.txt", ped_text}, {"records.txt", data_text}});
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  EXPECT_NE(run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged"), std::string::npos);
  const wp s2a = run.component("animal"), s2e = run.component("Residual");

  // The components are the optimum of the equivalent model with the group
  // shares as fixed covariables: y = X b + Z Q g + Z a + e, a ~ A s2a
  // (no slope of its restricted likelihood there, and the same value).
  const Mat Zanimal = indicator(rec.animal, n);
  RemlModel m;
  m.y = rec.y;
  Mat ZQ(N, g);
  for (i8 r = 1; r <= N; ++r)
    for (i8 k = 1; k <= g; ++k) ZQ(r, k) = gi.share(rec.animal[static_cast<std::size_t>(r - 1)], k);
  m.X = join(ZQ, indicator(rec.herd, herds, true));
  m.term_sizes = {g, herds - 1};
  m.Z = {mul(Zanimal, cholesky_lower(gi.A))};
  const std::vector<wp> theta{s2a, s2e};
  expect_no_slope(m, theta);

  // The job's log-likelihood is that of the equivalent model.
  expect_rel(run.real_scalar("SCALAR_LOGLIK"), reml_loglik(m, theta), 1e-10, "LogL");
  // Solutions and standard errors against the dense equations with the
  // group-augmented inverse at the last pass's components.  The groups
  // carry the mean, so mu and the first herd are constrained to zero.
  const auto [gamma, s2] = last_pass(run);
  expect_rel(gamma * s2, s2a, 1e-5, "last pass's additive variance");
  const Mme mme = solve_mme(indicator(rec.herd, herds, true), Zanimal, m.y, gi.ainv, gamma * s2, s2);
  ASSERT_EQ(mme.effect.size(), static_cast<std::size_t>(herds - 1 + n));
  const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
  const std::vector<wp> effect = run.reals("TABLE_SLN:EFFECT"), se = run.reals("TABLE_SLN:SE");
  EXPECT_EQ(labels.size(), static_cast<std::size_t>(1 + herds + n));
  const auto expect_row = [&](const std::string& label, std::size_t k) {
    expect_solution(labels, effect, se, mme, label, k);
  };
  EXPECT_EQ(effect[row_of(labels, "mu")], 0.0);
  EXPECT_EQ(effect[row_of(labels, "herd_North")], 0.0);
  for (const auto& [name, code] : rec.herd_code)
    if (code > 1) expect_row("herd_" + name, static_cast<std::size_t>(code - 2));
  for (const auto& [id, code] : ped.code) expect_row("animal_" + id, static_cast<std::size_t>(herds - 2 + code));
  // The group solutions are the levels of the base bulls, the base cows and
  // the unknown later parents, near the simulated mean.
  for (const char* group : {"animal_GBB", "animal_GBC", "animal_GNX"})
    EXPECT_NEAR(effect[row_of(labels, group)], 250.0, 10.0) << group;
}

// The records of a file of length-framed binary records (4-byte length
// before and after each), as 8-byte integers.
std::vector<std::int64_t> framed_integers(const std::string& bytes) {
  std::vector<std::int64_t> out;
  for (std::size_t at = 0; at + 4 <= bytes.size();) {
    std::int32_t n = 0;
    std::memcpy(&n, bytes.data() + at, 4);
    if (n < 0 || at + 8 + static_cast<std::size_t>(n) > bytes.size()) break;
    for (std::size_t k = 0; k + 8 <= static_cast<std::size_t>(n); k += 8) {
      std::int64_t v = 0;
      std::memcpy(&v, bytes.data() + at + 4 + k, 8);
      out.push_back(v);
    }
    at += 8 + static_cast<std::size_t>(n);
  }
  return out;
}

// The genetic groups are the first levels of the animal factor and are to
// be absorbed last (the qualifier the pedigree's groups imply).  With the
// herds a random term ahead of the animals, the exported equation order
// puts the groups' equations first after mu, the dense block (the herds'
// equations would stand there otherwise), and the fit keeps the
// log-likelihood of the equivalent dense model at its components.
TEST(HerdbookFits, GeneticGroupsAreAbsorbedLast) {
  std::string job = example_file("job_groups.json");
  const auto replace = [&](const std::string& from, const std::string& to) {
    ASSERT_NE(job.find(from), std::string::npos) << from;
    job.replace(job.find(from), from.size(), to);
  };
  replace(R"("extra": 8)", R"("extra": 8, "camat": true}, "api_options": {"output_to_file": true, "tmp_file_root": "trial")");
  replace(R"("fixed": "mu + herd")", R"("fixed": "mu")");
  replace(R"("random": "animal")", R"("random": "herd + animal")");
  const std::string ped_text = example_file("pedigree_groups.txt"), data_text = example_file("records.txt");
  PEDIGREE ped = read_pedigree(ped_text);
  const i8 g = 3, n = static_cast<i8>(ped.parents.size());
  const Records rec = read_records(data_text, ped);
  const i8 herds = static_cast<i8>(rec.herd_code.size());

  TextJobRun run(job, {{"pedigree_groups.txt", ped_text}, {"records.txt", data_text}});
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  EXPECT_NE(run.json("ERROR_INFORMATION").find("LAST animal 3 qualifier assumed"), std::string::npos);
  EXPECT_EQ(run.json("ERROR_INFORMATION").find("!LAST qualifier ignored"), std::string::npos);

  // Equations less 1 by position from 2: mu (1), then the groups, animal
  // levels 1 ... g (herds + 1 + j, after the herds' 2 ... herds + 1).
  const std::vector<std::int64_t> order = framed_integers(TextJobRun::file("trial_CaEqnOrder.bin"));
  ASSERT_EQ(order.size(), static_cast<std::size_t>(1 + herds + n));
  EXPECT_EQ(order[0], 1);
  for (i8 j = 1; j <= g; ++j) EXPECT_EQ(order[static_cast<std::size_t>(j)], herds + 1 + j) << j;

  const GroupedInverse gi = grouped_inverse(ped, g);
  const i8 N = static_cast<i8>(rec.y.size());
  RemlModel m;
  m.y = rec.y;
  Mat ZQ(N, g);
  for (i8 r = 1; r <= N; ++r)
    for (i8 k = 1; k <= g; ++k) ZQ(r, k) = gi.share(rec.animal[static_cast<std::size_t>(r - 1)], k);
  m.X = ZQ;
  m.term_sizes = {g};
  m.Z = {indicator(rec.herd, herds), mul(indicator(rec.animal, n), cholesky_lower(gi.A))};
  const std::vector<wp> theta{run.component("herd"), run.component("animal"), run.component("Residual")};
  expect_no_slope(m, theta);
  expect_rel(run.real_scalar("SCALAR_LOGLIK"), reml_loglik(m, theta), 1e-10, "LogL");
}

class AinvRun : public ExampleRun {
 public:
  explicit AinvRun(const std::string& pedigree) : ExampleRun("herdbook_ainv_") {
    std::int32_t st = -77;
    cmiv_initialise(&st, &h_, "AINV", 4);
    cmiv_input_info(&st, &h_, pedigree.c_str(), static_cast<std::int32_t>(pedigree.size()));
    cmiv_process(&status, &h_, "", 0);
  }
};

// Genetic groups listed first and a parent listed after its progeny: the
// object sorts the parent ahead and keeps the groups at codes 1 and 2, so
// the inverse, the codes and the log-determinant are those of the same
// pedigree given parents first (the object refused it before).
TEST(HerdbookFits, PedigreeInverseObjectKeepsGroupsFirstWhenParentsComeLate) {
  AinvRun late(R"({"id": ["G1", "G2", "c", "a", "b"], "male": ["0", "0", "a", "G1", "c"],
                   "female": ["0", "0", "G2", "G1", "G2"], "groups": 2})");
  AinvRun sorted(R"({"id": ["G1", "G2", "a", "c", "b"], "male": ["0", "0", "G1", "a", "c"],
                     "female": ["0", "0", "G1", "G2", "G2"], "groups": 2})");
  // The object goes on (a warning tells of the parents it moved).
  ASSERT_LE(late.status, 0) << late.json("ERROR_INFORMATION");
  ASSERT_LE(sorted.status, 0) << sorted.json("ERROR_INFORMATION");
  const std::vector<std::string> uid = late.texts("TABLE_AINV_UID:VALUES");
  ASSERT_EQ(uid, sorted.texts("TABLE_AINV_UID:VALUES"));
  ASSERT_GE(uid.size(), 2u);
  EXPECT_EQ(uid[0], "G1");
  EXPECT_EQ(uid[1], "G2");
  EXPECT_EQ(late.integers("TABLE_AINV_A:ROWID"), sorted.integers("TABLE_AINV_A:ROWID"));
  EXPECT_EQ(late.integers("TABLE_AINV_A:COLID"), sorted.integers("TABLE_AINV_A:COLID"));
  const std::vector<wp> a = late.reals("TABLE_AINV_A:VALUES"), b = sorted.reals("TABLE_AINV_A:VALUES");
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-14) << k;
  EXPECT_NEAR(late.real_scalar("SCALAR_LOGDET"), sorted.real_scalar("SCALAR_LOGDET"), 1e-12);
}

TEST(HerdbookFits, PedigreeInverseObjectGivesTheInverseAndTheInbreeding) {
  // The pedigree of pedigree.json, read here from pedigree.txt: the same
  // animals and parents (the two cows without a line of their own are
  // listed there as base animals).
  PEDIGREE ped = read_pedigree(example_file("pedigree.txt"));
  const i8 n = static_cast<i8>(ped.parents.size());
  const Mat A = tabular(ped);
  wp logdet = 0.0;
  const Dense Ainv = spd_inverse(dense_of(A), &logdet);
  ASSERT_EQ(Ainv.n, n);

  AinvRun run(example_file("pedigree.json"));
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  const std::vector<std::string> uid = run.texts("TABLE_AINV_UID:VALUES");
  ASSERT_EQ(uid.size(), static_cast<std::size_t>(n));
  std::vector<i8> mine(static_cast<std::size_t>(n) + 1);  // our number of each object code
  for (std::size_t k = 0; k < uid.size(); ++k) mine[k + 1] = ped.code.at(uid[k]);

  // Inbreeding: code 0 (an unknown parent) first, then every animal.
  const std::vector<wp> f = run.reals("TABLE_AINV_INBREEDING:VALUES");
  ASSERT_EQ(f.size(), static_cast<std::size_t>(n) + 1);
  EXPECT_EQ(f[0], -1.0);
  int inbred = 0;
  for (i8 c = 1; c <= n; ++c) {
    const i8 k = mine[static_cast<std::size_t>(c)];
    EXPECT_NEAR(f[static_cast<std::size_t>(c)], A(k, k) - 1.0, 1e-14) << uid[static_cast<std::size_t>(c - 1)];
    inbred += A(k, k) > 1.0 ? 1 : 0;
  }
  EXPECT_GE(inbred, 4);

  // Every stored element of the lower triangle, and none left out.
  const std::vector<wp> value = run.reals("TABLE_AINV_A:VALUES");
  const std::vector<std::int32_t> row = run.integers("TABLE_AINV_A:ROWID"), col = run.integers("TABLE_AINV_A:COLID");
  ASSERT_EQ(value.size(), row.size());
  Dense got(n);
  for (std::size_t e = 0; e < value.size(); ++e) {
    ASSERT_GE(row[e], col[e]);
    const i8 i = mine[static_cast<std::size_t>(row[e])], j = mine[static_cast<std::size_t>(col[e])];
    got(i, j) = got(j, i) = value[e];
  }
  EXPECT_LT(max_abs_diff(got, Ainv), 1e-12 * max_abs(Ainv));
  expect_rel(run.real_scalar("SCALAR_LOGDET"), logdet, 1e-12, "ln det A");
}

}  // namespace
}  // namespace miv::testref
