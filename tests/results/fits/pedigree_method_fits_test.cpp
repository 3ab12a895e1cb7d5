// Animal-model fits through the exported calls under every inverse method of
// the pedigree step and the pedigree options that change A: plain, selfed
// lines (an identity whose two parents are one), inbred lines, base lines of
// an fgen inbreeding and per-line fgen levels (an inbreeding fraction or
// whole generations of selfing).  Each fit must be the dense REML fit whose
// A is built here by the tabular method with the option's rule for the
// diagonal, or the run must refuse the option in its messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "../../support/tabular_pedigree.hpp"

namespace miv::testref {
namespace {

// Identity, sire, dam, fgen level: every identity has its line before it
// is named as a parent, so the engine codes the lines in file order, and
// every parent is used in one role only.  Base lines, crosses, identities
// with one parent known, full sibs and their offspring (inbred), a
// backcross.
struct LINE {
  const char* id;
  const char* sire;
  const char* dam;
  wp level;  // fractions for base and one-parent lines, whole generations of selfing for crosses
};
const std::vector<LINE> LINES = {
    {"P1", "0", "0", 0.2},   {"P2", "0", "0", 0.0},   {"P3", "0", "0", 0.5},   {"P4", "0", "0", 0.0},
    {"P5", "0", "0", 0.1},   {"P6", "0", "0", 0.0},   {"F1a", "P1", "P2", 0},  {"F1b", "P3", "P4", 2},
    {"F1c", "P5", "P2", 0},  {"H1", "P3", "0", 0.3},  {"H2", "0", "P6", 0.0},  {"G1", "F1a", "F1b", 0},
    {"G2", "F1a", "F1b", 1}, {"G3", "F1c", "H1", 3},  {"G4", "H2", "F1b", 0},  {"G5", "G1", "G4", 0},
    {"K1", "G1", "G2", 0},   {"K2", "G3", "G5", 2},   {"K3", "G3", "G2", 0},   {"K4", "K1", "K2", 0},
    {"K5", "F1a", "G2", 0},  {"K6", "K1", "K3", 1},   {"K7", "K1", "K4", 0},   {"K8", "H2", "K3", 0}};
// Selfed lines: the parent given as sire and dam (not allowed with inbred lines).
const std::vector<LINE> SELFED = {{"S1", "G3", "G3", 0}, {"S2", "S1", "S1", 0}, {"S3", "K3", "K3", 0}};

enum class RULE { plain, inbred_lines, base_fgen, levels };

struct OPTIONS_CASE {
  const char* name;
  bool selfed;       // the selfed lines are in the pedigree
  bool level_field;  // the lines carry the fgen field
  const char* keys;  // pedigree options beside name, skip and method
  RULE rule;
};

// The words of the pedigree file.
std::string pedigree_text(const OPTIONS_CASE& c) {
  std::ostringstream out;
  out << "id sire dam" << (c.level_field ? " fgen" : "") << "\n";
  std::vector<LINE> lines = LINES;
  if (c.selfed) lines.insert(lines.end(), SELFED.begin(), SELFED.end());
  for (const LINE& l : lines) {
    out << l.id << " " << l.sire << " " << l.dam;
    if (c.level_field) out << " " << l.level;
    out << "\n";
  }
  return out.str();
}

// 1 - (1 - f) / 2^n: n generations of selfing from inbreeding f.
wp selfed_from(wp f, int n) {
  for (int k = 0; k < n; ++k) f = (1.0 + f) / 2.0;
  return f;
}

// A by the tabular method, each identity's diagonal 1 + F by the rule:
//   plain          F = A(s, d)/2;
//   inbred lines   every line fully inbred, F = 1 (A = twice the coancestry);
//   base fgen      F = 0.3 for an identity without parents;
//   levels         a base or one-parent line's F is its fraction; a cross
//                  selfed n times has 1 - (1 - A(s, d)/2) / 2^n.
Mat relationship(const OPTIONS_CASE& c) {
  std::vector<LINE> lines = LINES;
  if (c.selfed) lines.insert(lines.end(), SELFED.begin(), SELFED.end());
  std::map<std::string, i8> code;
  for (const LINE& l : lines) code.emplace(l.id, static_cast<i8>(code.size()) + 1);
  const i8 n = static_cast<i8>(lines.size());
  Mat A(n, n);
  for (i8 i = 1; i <= n; ++i) {
    const LINE& l = lines[static_cast<std::size_t>(i - 1)];
    const i8 s = std::string(l.sire) == "0" ? 0 : code.at(l.sire), d = std::string(l.dam) == "0" ? 0 : code.at(l.dam);
    for (i8 j = 1; j < i; ++j) A(i, j) = A(j, i) = 0.5 * ((s > 0 ? A(j, s) : 0.0) + (d > 0 ? A(j, d) : 0.0));
    const wp cross = s > 0 && d > 0 ? 0.5 * A(s, d) : 0.0;
    wp F = cross;
    switch (c.rule) {
      case RULE::plain: break;
      case RULE::inbred_lines: F = 1.0; break;
      case RULE::base_fgen: F = s == 0 && d == 0 ? 0.3 : cross; break;
      case RULE::levels: F = s > 0 && d > 0 ? selfed_from(cross, static_cast<int>(l.level)) : l.level; break;
    }
    A(i, i) = 1.0 + F;
  }
  return A;
}

// Four records per identity in two blocks, drawn once from the plain A with
// additive variance 4 and residual variance 2 (a fixed generator).
struct RECORDS {
  std::vector<i8> animal, block;
  std::vector<wp> y;
  std::string text;
};

RECORDS make_records() {
  const OPTIONS_CASE plain{"", true, false, "", RULE::plain};
  const Mat L = cholesky_lower(relationship(plain));
  const i8 n = L.r;
  std::uint64_t state = 20241229;
  auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<wp>(state >> 11) + 0.5) / 9007199254740992.0;
  };
  auto normal = [&] { return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform()); };
  std::vector<wp> z(static_cast<std::size_t>(n)), u(static_cast<std::size_t>(n), 0.0);
  for (wp& v : z) v = normal();
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) u[static_cast<std::size_t>(i - 1)] += 2.0 * L(i, j) * z[static_cast<std::size_t>(j - 1)];
  std::vector<LINE> lines = LINES;
  lines.insert(lines.end(), SELFED.begin(), SELFED.end());
  RECORDS r;
  std::ostringstream out;
  out.precision(17);
  out << "animal block y\n";
  for (i8 i = 1; i <= n; ++i)
    for (int k = 0; k < 4; ++k) {
      const i8 b = (i + k) % 2 + 1;
      const wp y = 20.0 + (b == 2 ? 1.5 : 0.0) + u[static_cast<std::size_t>(i - 1)] + std::sqrt(2.0) * normal();
      r.animal.push_back(i);
      r.block.push_back(b);
      r.y.push_back(y);
      out << lines[static_cast<std::size_t>(i - 1)].id << " B" << b << " " << y << "\n";
    }
  r.text = out.str();
  return r;
}

// The dense fit of the records of the pedigree's identities with that A.
RemlFit dense_fit(const RECORDS& all, const Mat& A) {
  RemlModel m;
  std::vector<i8> animal, block;
  for (std::size_t k = 0; k < all.y.size(); ++k) {
    if (all.animal[k] > A.r) continue;
    animal.push_back(all.animal[k]);
    block.push_back(all.block[k]);
    m.y.push_back(all.y[k]);
  }
  const i8 N = static_cast<i8>(m.y.size());
  m.X = join(ones(N), indicator(block, 2, true));
  m.term_sizes = {1, 1};
  m.Z = {mul(indicator(animal, A.r), cholesky_lower(A))};
  return dense_reml(m, {1.0, 1.0});
}

// The records of the identities of the pedigree at hand.
std::string records_for(const RECORDS& all, i8 identities) {
  std::istringstream in(all.text);
  std::string line, out;
  std::getline(in, line);
  out = line + "\n";
  for (std::size_t k = 0; std::getline(in, line); ++k)
    if (all.animal[k] <= identities) out += line + "\n";
  return out;
}

std::string job(i8 method, const std::string& keys) {
  return R"({"data_file": {"name": "records.txt", "skip": 1},
    "dataset": {"variables": [{"name": "animal", "field_type": "vt_string_factor", "is_pedigree_factor": true},
                              {"name": "block", "field_type": "vt_string_factor"}, {"name": "y"}]},
    "pedigree_file": {"name": "ped.txt", "skip": 1, "method": )" +
         std::to_string(method) + keys + R"(},
    "options": {"extra": 8, "testmode": 1},
    "model": {"response": "y", "fixed": "mu + block", "random": "animal"}})";
}

TEST(PedigreeMethodFits, EveryMethodFitsTheRelationshipTheOptionsDescribe) {
  const std::vector<OPTIONS_CASE> cases = {
      {"plain", false, false, "", RULE::plain},
      {"selfed lines", true, false, "", RULE::plain},
      {"inbred lines", false, false, R"(, "inbred": true)", RULE::inbred_lines},
      {"fgen without the field", false, false, R"(, "fgen": 0.3)", RULE::base_fgen},
      {"fgen levels", true, true, R"(, "fgen": 0)", RULE::levels},
  };
  const RECORDS all = make_records();
  for (const OPTIONS_CASE& c : cases) {
    const Mat A = relationship(c);
    const RemlFit ref = dense_fit(all, A);
    ASSERT_TRUE(ref.converged) << c.name;
    const bool changes_a = c.rule != RULE::plain;
    for (const i8 method : {1, 3, 4, 5}) {
      const std::string what = std::string(c.name) + ", method " + std::to_string(method);
      SCOPED_TRACE(what);
      TextJobRun run(job(method, c.keys), {{"ped.txt", pedigree_text(c)}, {"records.txt", records_for(all, A.r)}});
      const std::string messages = run.run_messages();
      if (method == 5 && c.rule == RULE::inbred_lines) {
        // No inbred lines in the dominance method: refused, not fitted.
        EXPECT_GT(run.status, 0);
        EXPECT_NE(messages.find("the dominance method does not work with the inbred option"), std::string::npos)
            << messages;
        EXPECT_FALSE(run.has("TABLE_VARCOMP"));
        continue;
      }
      ASSERT_LE(run.status, 0) << messages;
      // The direct and Sargolzaei methods leave options that change A to
      // the Meuwissen and Luo method, and say so; so does the Sargolzaei
      // method for parents used as sire and dam (the selfed lines).
      const bool moved = (changes_a && (method == 1 || method == 4)) || (c.selfed && method == 4);
      EXPECT_EQ(messages.find("changing to Meuwissen method") != std::string::npos, moved) << messages;
      EXPECT_NE(run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged"), std::string::npos)
          << run.json("SCALAR_FINAL_MESSAGE");
      expect_rel(run.component("animal"), ref.theta[0], 1e-6, "additive variance");
      expect_rel(run.component("Residual"), ref.theta[1], 1e-6, "residual variance");
      expect_rel(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-8, "LogL");
    }
  }
}

}  // namespace
}  // namespace miv::testref
