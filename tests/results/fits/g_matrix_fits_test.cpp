// A random term whose covariance is a known relationship matrix G, given to
// a job as a G file (sparse or dense text), as the G-inverse files the
// engine writes (text and double-precision binary) and as a user dataset
// holding G's packed triangle, fitted through the exported calls.  Every
// form gives the same fit, and that fit is the dense REML optimum of the
// model y = 1 mu + Z u + e, u ~ N(0, s2g G), found in the test with Z L for
// Z (G = L L'), so that Z L L' Z' = Z G Z'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../support/dense_mme.hpp"
#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

constexpr i8 ANIMALS = 12;
constexpr i8 RECORDS = 150;

// G(i, j) = 0.6^|i-j| plus 0.2 on the diagonal: positive definite, no zeros.
wp g_value(i8 i, i8 j) { return std::pow(0.6, static_cast<wp>(std::abs(i - j))) + (i == j ? 0.2 : 0.0); }

struct Records {
  std::vector<i8> animal;
  std::vector<wp> y;
};

// Every animal in order first (its level is its number however levels are
// coded), then animals at random; y = 10 + a genetic value + noise.
Records make_records() {
  std::mt19937 gen(20261218);
  std::normal_distribution<wp> z(0.0, 1.0);
  std::uniform_int_distribution<i8> pick(1, ANIMALS);
  std::vector<wp> u(ANIMALS);
  for (wp& x : u) x = 1.5 * z(gen);
  Records r;
  for (i8 k = 1; k <= RECORDS; ++k) {
    const i8 a = k <= ANIMALS ? k : pick(gen);
    r.animal.push_back(a);
    r.y.push_back(10.0 + u[static_cast<std::size_t>(a - 1)] + z(gen));
  }
  return r;
}

std::string data_text(const Records& r) {
  std::ostringstream s;
  s.precision(17);
  s << "animal y\n";
  for (std::size_t k = 0; k < r.y.size(); ++k) s << r.animal[k] << ' ' << r.y[k] << '\n';
  return s.str();
}

// G as row, column, value lines of its lower triangle.
std::string sparse_g_text() {
  std::ostringstream s;
  s.precision(17);
  for (i8 i = 1; i <= ANIMALS; ++i)
    for (i8 j = 1; j <= i; ++j) s << i << ' ' << j << ' ' << g_value(i, j) << '\n';
  return s.str();
}

// G of the first `order` animals only, as row, column, value lines.
std::string leading_g_text(i8 order) {
  std::ostringstream s;
  s.precision(17);
  for (i8 i = 1; i <= order; ++i)
    for (i8 j = 1; j <= i; ++j) s << i << ' ' << j << ' ' << g_value(i, j) << '\n';
  return s.str();
}

// G as its lower triangle, one row to a line.
std::string dense_g_text() {
  std::ostringstream s;
  s.precision(17);
  for (i8 i = 1; i <= ANIMALS; ++i) {
    for (i8 j = 1; j <= i; ++j) s << g_value(i, j) << ' ';
    s << '\n';
  }
  return s.str();
}

std::vector<wp> packed_g() {
  std::vector<wp> p;
  for (i8 i = 1; i <= ANIMALS; ++i)
    for (i8 j = 1; j <= i; ++j) p.push_back(g_value(i, j));
  return p;
}

// The dense REML fit of mu + animal with the animal term's covariance
// s2g B B': Z B for the animal term's Z.
RemlFit dense_fit_on(const Records& r, const Mat& B) {
  RemlModel m;
  m.y = r.y;
  m.X = ones(static_cast<i8>(r.y.size()));
  m.term_sizes = {1};
  m.Z = {mul(indicator(r.animal, B.r), B)};
  return dense_reml(m, {1.0, 1.0});
}

// The dense REML fit with Z L for the animal term (G = L L').
RemlFit dense_fit(const Records& r) {
  Mat G(ANIMALS, ANIMALS);
  for (i8 i = 1; i <= ANIMALS; ++i)
    for (i8 j = 1; j <= ANIMALS; ++j) G(i, j) = g_value(i, j);
  return dense_fit_on(r, cholesky_lower(G));
}

void quiet(std::int32_t* code, const char*, std::int32_t) { *code = 0; }

// One job through the exported calls, with its files written beside it and,
// when given, G's packed triangle handed in as the dataset "gcol".
class GMatrixRun : public ExampleRun {
 public:
  GMatrixRun(const std::string& grm_file, const std::vector<std::pair<std::string, std::string>>& files,
             const Records& records, const std::vector<wp>& column = {},
             const std::string& animal_type = R"("field_type": "vt_integer_factor")")
      : ExampleRun("g_matrix_fit_"), column_(column) {
    for (const auto& [name, content] : files) std::ofstream(name) << content;
    std::int32_t st = -77;
    cmiv_initialise(&st, &h_, "MIV", 3);
    cmiv_register_function(&st, &h_, quiet, "MONITOR_FUNCTION", 16);
    // With datasets the data come from the first one: the records, then G.
    std::string data_keys = R"("data_file": {"name": "data.txt", "skip": 1},
      "dataset": {"variables": [{"name": "animal", )" + animal_type + R"(}, {"name": "y"}]},)";
    if (!column_.empty()) {
      std::string labels;
      for (i8 a = 1; a <= ANIMALS; ++a) labels += (a > 1 ? ", \"" : "\"") + std::to_string(a) + "\"";
      const std::string t = R"({"name": "trial", "number_of_observations": )" + std::to_string(records.y.size()) +
                            R"(, "variables": [{"name": "animal", "factor_labels": [)" + labels +
                            R"(]}, {"name": "y"}]})";
      for (const i8 a : records.animal) trial_.push_back(static_cast<wp>(a));
      trial_.insert(trial_.end(), records.y.begin(), records.y.end());
      cmiv_input_real_2d(&st, &h_, t.c_str(), static_cast<std::int32_t>(t.size()), trial_.data(),
                         static_cast<std::int32_t>(records.y.size()), 2);
      EXPECT_EQ(st, 0);
      const std::string d = R"({"name": "gcol", "number_of_observations": )" + std::to_string(column_.size()) +
                            R"(, "variables": [{"name": "gcol"}]})";
      cmiv_input_real_2d(&st, &h_, d.c_str(), static_cast<std::int32_t>(d.size()), column_.data(),
                         static_cast<std::int32_t>(column_.size()), 1);
      EXPECT_EQ(st, 0);
      data_keys.clear();
    }
    const std::string job = "{" + data_keys + R"(
      "grm_file": )" + grm_file + R"(, "options": {"extra": 8},
      "model": {"response": "y", "fixed": "mu",
                "random": {"terms": [{"name": "giv", "arguments": ["animal", 1], "already_processed": true}]}}})";
    cmiv_input_info(&st, &h_, job.c_str(), static_cast<std::int32_t>(job.size()));
    cmiv_process(&status, &h_, "", 0);
  }
  ~GMatrixRun() override { close(); }

  static bool exists(const std::string& path) { return std::filesystem::exists(path); }
  std::string bytes(const std::string& path) { return read(path); }

 private:
  std::vector<wp> column_, trial_;
};

struct Outcome {
  wp loglik, genetic, residual;
};

// covers: the matrix has a row for every animal.
Outcome check(GMatrixRun& run, const RemlFit& ref, const std::string& what, bool covers = true) {
  SCOPED_TRACE(what);
  EXPECT_LE(run.status, 0) << run.run_messages();
  EXPECT_NE(run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged"), std::string::npos)
      << run.json("SCALAR_FINAL_MESSAGE");
  // A matrix that covers every animal gets no note that it is extended.
  const std::string messages = run.run_messages();
  EXPECT_NE(messages.find("GETGIV"), std::string::npos) << messages;
  if (covers) {
    EXPECT_EQ(messages.find("is smaller ("), std::string::npos) << messages;
    EXPECT_EQ(messages.find("extended with an Identity"), std::string::npos) << messages;
  }
  const Outcome o{run.real_scalar("SCALAR_LOGLIK"), run.component("giv(animal,1)"), run.component("Residual")};
  expect_rel(o.genetic, ref.theta[0], 1e-6, "genetic variance");
  expect_rel(o.residual, ref.theta[1], 1e-6, "residual variance");
  expect_rel(o.loglik, ref.loglik, 1e-6, "LogL");
  return o;
}

TEST(GMatrixFits, EveryFormOfTheMatrixGivesTheDenseRemlFit) {
  const Records r = make_records();
  const RemlFit ref = dense_fit(r);
  ASSERT_TRUE(ref.converged);
  const std::string data = data_text(r);

  // G as sparse text, its inverse saved beside it in text and in binary.
  std::string giv_text, dgiv_bytes;
  Outcome first{};
  {
    GMatrixRun run(R"({"name": "g.grm", "savegiv": 1})", {{"data.txt", data}, {"g.grm", sparse_g_text()}}, r);
    first = check(run, ref, "g.grm");
    ASSERT_TRUE(GMatrixRun::exists("g.giv"));
    giv_text = run.bytes("g.giv");
  }
  {
    GMatrixRun run(R"({"name": "g.grm", "savegiv": 4})", {{"data.txt", data}, {"g.grm", sparse_g_text()}}, r);
    check(run, ref, "g.grm saved as g.dgiv");
    ASSERT_TRUE(GMatrixRun::exists("g.dgiv"));
    dgiv_bytes = run.bytes("g.dgiv");
  }
  struct FORM {
    std::string entry;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<wp> column;
  };
  const std::vector<FORM> forms = {
      {R"({"name": "gd.grm", "dense": -1})", {{"data.txt", data}, {"gd.grm", dense_g_text()}}, {}},
      {R"({"name": "g.giv"})", {{"data.txt", data}, {"g.giv", giv_text}}, {}},
      {R"({"name": "g.dgiv"})", {{"data.txt", data}, {"g.dgiv", dgiv_bytes}}, {}},
      {R"({"name": "gcol", "type": "ft_data", "invert": true, "dense": 1})", {}, packed_g()},
  };
  for (const FORM& f : forms) {
    GMatrixRun run(f.entry, f.files, r, f.column);
    const Outcome o = check(run, ref, f.entry);
    EXPECT_NEAR(o.loglik, first.loglik, 1e-8 * std::abs(first.loglik)) << f.entry;
    expect_rel(o.genetic, first.genetic, 1e-7, f.entry + " against g.grm");
    expect_rel(o.residual, first.residual, 1e-7, f.entry + " against g.grm");
  }
}

// The records in another order: reversed, or shuffled.
Records reordered(const Records& r, bool reverse) {
  std::vector<std::size_t> order(r.y.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  if (reverse) {
    std::reverse(order.begin(), order.end());
  } else {
    std::mt19937 gen(7);
    std::shuffle(order.begin(), order.end(), gen);
  }
  Records out;
  for (const std::size_t k : order) {
    out.animal.push_back(r.animal[k]);
    out.y.push_back(r.y[k]);
  }
  return out;
}

// Row i of G belongs to animal i whatever the order in which the records
// name the animals and however the factor numbers its levels (in order of
// first appearance, or by value), for a G file (held as a dense inverse) and
// for a sparse G-inverse file; a dense lower triangle (one row to a line, no
// "dense" key) is read as dense.  Every case is the dense REML fit.
TEST(GMatrixFits, RowsBelongToTheirAnimalsWhateverTheRecordOrder) {
  const Records base = make_records();
  const RemlFit ref = dense_fit(base);
  ASSERT_TRUE(ref.converged);
  struct CASE {
    bool reverse;
    std::string type, file, content;
  };
  const std::string integer = R"("field_type": "vt_integer_factor")";
  const std::string one_to_n = R"("field_type": "vt_integer_factor_1_to_n", "number_of_levels": 12)";
  const std::string text = R"("field_type": "vt_string_factor")";
  // The inverse as a sparse G-inverse file, saved by a first run.
  std::string giv_text;
  {
    GMatrixRun run(R"({"name": "g.grm", "savegiv": 1})", {{"data.txt", data_text(base)}, {"g.grm", sparse_g_text()}},
                   base);
    ASSERT_TRUE(GMatrixRun::exists("g.giv"));
    giv_text = run.bytes("g.giv");
  }
  const std::vector<CASE> cases = {
      {true, integer, "g.giv", giv_text},
      {true, integer, "g.grm", sparse_g_text()},  {false, integer, "g.grm", sparse_g_text()},
      {true, one_to_n, "g.grm", sparse_g_text()}, {true, text, "g.grm", sparse_g_text()},
      {false, text, "gd.grm", dense_g_text()},    {true, integer, "gd.grm", dense_g_text()},
  };
  for (const CASE& c : cases) {
    const Records r = reordered(base, c.reverse);
    GMatrixRun run(R"({"name": ")" + c.file + R"("})", {{"data.txt", data_text(r)}, {c.file, c.content}}, r, {},
                   c.type);
    const std::string what = c.file + (c.reverse ? " reversed " : " shuffled ") + c.type;
    check(run, ref, what);
    EXPECT_EQ(run.run_messages().find("diagonal matrix of"), std::string::npos) << what;
  }

  // A sparse inverse: that of the correlation matrix 0.6^|i-j|, tridiagonal,
  // kept sparse by the engine.
  const wp rho = 0.6, f = 1.0 / (1.0 - rho * rho);
  std::ostringstream giv;
  giv.precision(17);
  for (i8 i = 1; i <= ANIMALS; ++i) {
    if (i > 1) giv << i << ' ' << i - 1 << ' ' << -rho * f << '\n';
    giv << i << ' ' << i << ' ' << (i == 1 || i == ANIMALS ? f : (1.0 + rho * rho) * f) << '\n';
  }
  Mat A(ANIMALS, ANIMALS);
  for (i8 i = 1; i <= ANIMALS; ++i)
    for (i8 j = 1; j <= ANIMALS; ++j) A(i, j) = std::pow(rho, static_cast<wp>(std::abs(i - j)));
  const RemlFit ar = dense_fit_on(base, cholesky_lower(A));
  ASSERT_TRUE(ar.converged);
  const Records r = reordered(base, true);
  GMatrixRun run(R"({"name": "ar.giv"})", {{"data.txt", data_text(r)}, {"ar.giv", giv.str()}}, r);
  const std::string messages = run.run_messages();
  EXPECT_NE(messages.find("inverse G structure of 12 rows having 23 non zero cells read from ar.giv"),
            std::string::npos)
      << messages;
  check(run, ar, "sparse ar.giv reversed");
}

// Text labels that are not numbers cannot name the numbered rows of a G
// file unless the job lists them (their order is then the job's): the job
// stops with a message naming a label.
TEST(GMatrixFits, TextLabelsThatAreNotRowNumbersStopTheJob) {
  const Records r = make_records();
  std::string data = "animal y\n";
  for (std::size_t k = 0; k < r.y.size(); ++k)
    data += "A" + std::to_string(r.animal[k]) + " " + std::to_string(r.y[k]) + "\n";
  GMatrixRun run(R"({"name": "g.grm"})", {{"data.txt", data}, {"g.grm", sparse_g_text()}}, r, {},
                 R"("field_type": "vt_string_factor")");
  EXPECT_GT(run.status, 0);
  const std::string messages = run.run_messages();
  EXPECT_NE(messages.find("the rows of the GRM matrix g.grm specified in giv(animal,1) are numbered but animal "
                          "has the label A1 that is not a whole number"),
            std::string::npos)
      << messages;
  EXPECT_EQ(messages.find("LogL Converged"), std::string::npos) << messages;
}

// A G file that covers only the first ten of the twelve animals: the
// listing notes that the matrix (order 10) is smaller than the factor (12
// levels); without "extend" the job stops, naming the levels that have no
// row; with it the matrix is extended with an identity and the fit is that
// of the extended matrix.
TEST(GMatrixFits, MatrixSmallerThanTheFactorStopsUnlessExtended) {
  const Records r = make_records();
  {
    GMatrixRun run(R"({"name": "g.grm"})", {{"data.txt", data_text(r)}, {"g.grm", leading_g_text(10)}}, r);
    EXPECT_GT(run.status, 0);
    const std::string messages = run.run_messages();
    EXPECT_NE(messages.find("2 levels of animal (the first 11) have no row in the GRM matrix specified in "
                            "giv(animal,1)"),
              std::string::npos)
        << messages;
    // The messages come as JSON: the quotes of the key escaped.
    EXPECT_NE(messages.find(R"(add \"extend\": true to the grm_file entry of g.grm)"), std::string::npos) << messages;
  }
  GMatrixRun run(R"({"name": "g.grm", "extend": true})", {{"data.txt", data_text(r)}, {"g.grm", leading_g_text(10)}},
                 r);
  const std::string messages = run.run_messages();
  const std::string note = "the GRM matrix specified in giv(animal,1) is smaller (10) than animal (12)";
  const std::size_t at = messages.find(note);
  ASSERT_NE(at, std::string::npos) << messages;
  EXPECT_NE(messages.find("and is extended with an Identity to cover the extra levels", at), std::string::npos)
      << messages;
  EXPECT_EQ(messages.find("is smaller (0)"), std::string::npos) << messages;
  // The fit is that of G extended by a unit block for animals 11 and 12.
  Mat G(ANIMALS, ANIMALS);
  for (i8 i = 1; i <= ANIMALS; ++i)
    for (i8 j = 1; j <= ANIMALS; ++j) G(i, j) = i <= 10 && j <= 10 ? g_value(i, j) : (i == j ? 1.0 : 0.0);
  const RemlFit ref = dense_fit_on(r, cholesky_lower(G));
  ASSERT_TRUE(ref.converged);
  check(run, ref, "G of ten animals", false);
  // Reversed records: the animals without a row come first, and still take
  // the identity rows.
  const Records back = reordered(r, true);
  GMatrixRun reversed(R"({"name": "g.grm", "extend": true})",
                      {{"data.txt", data_text(back)}, {"g.grm", leading_g_text(10)}}, back);
  check(reversed, ref, "G of ten animals, reversed records", false);
}

// G = B B' as row, column, value lines of its lower triangle, written with
// `digits` digits (after the point when fixed).
std::string product_text(const Mat& B, std::streamsize digits, bool fixed) {
  std::ostringstream s;
  if (fixed) s.setf(std::ios::fixed);
  s.precision(digits);
  for (i8 i = 1; i <= B.r; ++i)
    for (i8 k = 1; k <= i; ++k) {
      wp v = 0.0;
      for (i8 j = 1; j <= B.c; ++j) v += B(i, j) * B(k, j);
      s << i << ' ' << k << ' ' << v << '\n';
    }
  return s.str();
}

// A GRM of 24 animals from 12 markers (rank 12), written to 12 decimals, so
// that its null roots come out as tiny values of either sign.  Without an
// option the inverse is not accepted and the job stops with that message;
// with psd it either stops on the fault it declares or fits as the dense
// REML on the markers themselves (Z M / sqrt(12) for Z, G = M M' / 12): no
// fit runs on a broken inverse.
TEST(GMatrixFits, RankDeficientGrmStopsOrFitsAsTheDenseReml) {
  constexpr i8 n = 24, m = 12;
  std::mt19937 gen(31);
  std::uniform_int_distribution<int> code(0, 2);
  std::normal_distribution<wp> z(0.0, 1.0);
  Mat M(n, m);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= m; ++j) M(i, j) = (code(gen) - 1.0) / std::sqrt(static_cast<wp>(m));
  const std::string grm = product_text(M, 12, true);
  Records r;
  std::vector<wp> u(static_cast<std::size_t>(m));
  for (wp& x : u) x = z(gen);
  for (i8 k = 0; k < 3 * n; ++k) {
    const i8 a = k % n + 1;
    wp g = 0.0;
    for (i8 j = 1; j <= m; ++j) g += M(a, j) * u[static_cast<std::size_t>(j - 1)];
    r.animal.push_back(a);
    r.y.push_back(10.0 + g + z(gen));
  }
  const RemlFit ref = dense_fit_on(r, M);
  ASSERT_TRUE(ref.converged);
  for (const std::string& option : {std::string(), std::string(R"(, "psd": true)")}) {
    SCOPED_TRACE(option);
    GMatrixRun run(R"({"name": "g.grm")" + option + "}", {{"data.txt", data_text(r)}, {"g.grm", grm}}, r);
    const std::string messages = run.run_messages();
    const bool fault = messages.find("fault declared because matrix has negative roots but !PSD is declared") !=
                       std::string::npos;
    const bool refused = messages.find("there were functional singularities in the Inverse") != std::string::npos ||
                         messages.find("the GRM matrix was not positive (semi) definite") != std::string::npos;
    if (option.empty()) {
      EXPECT_TRUE(refused) << messages;
    }
    if (fault || refused) {
      EXPECT_GT(run.status, 0) << messages;
      EXPECT_EQ(messages.find("LogL Converged"), std::string::npos) << messages;
      continue;
    }
    ASSERT_LE(run.status, 0) << messages;
    expect_rel(run.component("giv(animal,1)"), ref.theta[0], 1e-5, "genetic variance");
    expect_rel(run.component("Residual"), ref.theta[1], 1e-5, "residual variance");
  }
}

// The factor B of a G = B B' whose last animal duplicates the one before
// (the last row of B a copy of the row before), so that G is singular.
Mat duplicated_last_animal() {
  constexpr i8 n = ANIMALS;
  Mat B(n, n - 1);
  Mat P(n - 1, n - 1);
  for (i8 i = 1; i <= n - 1; ++i)
    for (i8 j = 1; j <= n - 1; ++j) P(i, j) = g_value(i, j);
  const Mat L = cholesky_lower(P);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n - 1; ++j) B(i, j) = L(std::min<i8>(i, n - 1), j);
  return B;
}

// A singular G whose duplicated animals both have records.  With nsd or psd
// the inverse takes a Lagrangian row and the fit is the dense REML on B
// (Z B for Z).
TEST(GMatrixFits, SingularGWithADuplicatedAnimalFitsAsTheDenseReml) {
  const Mat B = duplicated_last_animal();
  const std::string grm = product_text(B, 17, false);
  const Records r = make_records();
  const RemlFit ref = dense_fit_on(r, B);
  ASSERT_TRUE(ref.converged);
  for (const std::string& option : {std::string(R"(, "nsd": true)"), std::string(R"(, "psd": true)")}) {
    SCOPED_TRACE(option);
    GMatrixRun run(R"({"name": "g.grm")" + option + "}", {{"data.txt", data_text(r)}, {"g.grm", grm}}, r);
    const std::string messages = run.run_messages();
    ASSERT_LE(run.status, 0) << messages;
    expect_rel(run.component("giv(animal,1)"), ref.theta[0], 1e-6, "genetic variance");
    expect_rel(run.component("Residual"), ref.theta[1], 1e-6, "residual variance");
  }
}

// The same singular G with and without records on the two duplicated
// animals: the job fits as the dense GBLUP on B, whose genetic values are
// B v with v ~ N(0, s2g I), down to the breeding values of every animal and
// their standard errors (those of animals without records come from their
// relatives alone).  The Lagrangian row the inverse takes on is no effect:
// it follows the animals in the solutions with no standard error.
TEST(GMatrixFits, SingularGFitsAsTheDenseGblupWithOrWithoutRecordsOnTheDuplicates) {
  constexpr i8 n = ANIMALS;
  const Mat B = duplicated_last_animal();
  const std::string grm = product_text(B, 17, false);
  const Records all = make_records();
  for (const bool unrecorded : {true, false}) {
    // Without records on animals 11 and 12 the first ten records still
    // hold animals 1 to 10 in order: level l is animal l.
    Records r;
    for (std::size_t k = 0; k < all.y.size(); ++k) {
      if (unrecorded && all.animal[k] > n - 2) continue;
      r.animal.push_back(all.animal[k]);
      r.y.push_back(all.y[k]);
    }
    const RemlFit ref = dense_fit_on(r, B);
    ASSERT_TRUE(ref.converged);
    Dense penalty(n - 1);
    for (i8 i = 1; i <= n - 1; ++i) penalty(i, i) = 1.0 / ref.theta[0];
    const MmeSystem blup = dense_mme_system(r.y, ones(static_cast<i8>(r.y.size())), {mul(indicator(r.animal, n), B)},
                                            {penalty}, ref.theta[1]);
    ASSERT_FALSE(blup.solution.empty());
    for (const std::string& option : {std::string(R"(, "nsd": true)"), std::string(R"(, "psd": true)")}) {
      SCOPED_TRACE(option + (unrecorded ? " without records on the duplicates" : " with records on them"));
      GMatrixRun run(R"({"name": "g.grm")" + option + "}", {{"data.txt", data_text(r)}, {"g.grm", grm}}, r);
      const std::string messages = run.run_messages();
      ASSERT_LE(run.status, 0) << messages;
      EXPECT_NE(run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged"), std::string::npos) << messages;
      expect_rel(run.component("giv(animal,1)"), ref.theta[0], 1e-6, "genetic variance");
      expect_rel(run.component("Residual"), ref.theta[1], 1e-6, "residual variance");
      expect_rel(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-8, "LogL");
      const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
      const std::vector<wp> effect = run.reals("TABLE_SLN:EFFECT"), se = run.reals("TABLE_SLN:SE");
      // mu, the twelve animals, the Lagrangian row.
      ASSERT_EQ(labels.size(), static_cast<std::size_t>(n + 2)) << run.json("TABLE_SLN");
      for (i8 a = 1; a <= n; ++a) {
        SCOPED_TRACE("animal " + std::to_string(a));
        const auto k = static_cast<std::size_t>(a);
        if (a <= n - 2) EXPECT_EQ(labels[k], "giv(animal,1)_" + std::to_string(a));
        std::vector<wp> row(1, 0.0);
        for (i8 j = 1; j <= n - 1; ++j) row.push_back(B(a, j));
        const auto [value, error] = blup.predict(row);
        EXPECT_NEAR(effect[k], value, 1e-6) << labels[k];
        expect_rel(se[k], error, 1e-6, "standard error");
      }
      EXPECT_EQ(se.back(), 0.0) << labels.back();
    }
  }
}

}  // namespace
}  // namespace miv::testref
