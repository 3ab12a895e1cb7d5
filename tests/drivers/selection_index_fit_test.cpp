// A selection index through a whole run of the two-trait half-sib job with
// its listing files: the gindex statement names the sire term
// us(trait):sire, and the .sli file lists for every sire each index of its
// two BLUPs and the index's standard error.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../core/fileio/test_files.hpp"
#include "../job/job_test_support.hpp"
#include "../support/dense_reference.hpp"
#include "aidata_call.hpp"
#include "output/output_table_store_type.hpp"
#include "output/output_table_type.hpp"

namespace miv {
namespace {

using job_test::messages;
using testdriver::CALL;
using testref::Mat;

// "!GIN us(trait):sire 1 0.5 0 1": two indexes, u1 + 0.5 u2 and u2, of each
// sire's BLUPs u1, u2.  Expected: the mixed-model equations formed here at
// the fitted components (R0 the residual matrix of a record, G0 the sire
// matrix, both taken from TABLE_VARCOMP, whose values the exported-call
// tests hold against a dense REML fit),
//   C = [sum X'R0^-1 X, sum X'R0^-1 Z; ..., sum Z'R0^-1 Z + I (x) G0^-1],
// the BLUPs C^-1 r and, for index w of sire s, the value w'u_s and the
// standard error sqrt(w' C^-1_ss w), C^-1_ss the sire's 2 x 2 block.
TEST(SelectionIndexFit, IndexesOfTheTwoSireBlupsAgainstTheMixedModelEquations) {
  CALL c;
  c.ct.OUTPUT_TO_FILE = true;  // the report's listing, where indexes are formed
  c.position = "ASIS";         // a fresh .sli file, with its heading
  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/examples/halfsib/halfsib.txt");
  std::stringstream text;
  text << in.rdbuf();
  testing_files::write_file("halfsib.txt", text.str());
  testing::internal::CaptureStdout();
  c.run(R"j({"data_file": {"name": "halfsib.txt", "skip": 1},
    "dataset": {"variables": [
      {"name": "sire", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 30},
      {"name": "y1"}, {"name": "y2"}]},
    "gindex": "!GIN us(trait):sire 1 0.5 0 1",
    "model": {"response": ["y1", "y2"], "fixed": "trait", "random": "us(trait):sire",
              "residual": "units:us(trait)"}})j");
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(c.eh.terminate) << messages(c.eh).back();
  for (const std::string& m : messages(c.eh)) {
    EXPECT_EQ(m.find("gindex ignored"), std::string::npos) << m;
    EXPECT_EQ(m.find("selection Index calculation failed"), std::string::npos) << m;
  }

  // The components: residual 1_1, 2_1, 2_2, then sire 1_1, 2_1, 2_2.
  const OUTPUT_TABLE* varcomp = c.store.table(OTST_FIND_TABLE(c.store, "TABLE_VARCOMP"));
  ASSERT_NE(varcomp, nullptr);
  ASSERT_EQ(varcomp->nrows, 6);
  std::vector<wp> t;
  for (i8 r = 1; r <= 6; ++r) t.push_back(varcomp->real_col(1, r));
  const auto inverse_of = [](wp a, wp b, wp d) {  // of [a b; b d]
    Mat m(2, 2);
    const wp det = a * d - b * b;
    m(1, 1) = d / det;
    m(2, 2) = a / det;
    m(1, 2) = m(2, 1) = -b / det;
    return m;
  };
  const Mat R0 = inverse_of(t[0], t[1], t[2]), G0 = inverse_of(t[3], t[4], t[5]);

  // The records: sire, y1, y2.  Equations: the two trait means, then sire s,
  // trait j at 2 + 2 (s - 1) + j.
  const i8 sires = 30, order = 2 + 2 * sires;
  Mat C(order, order), rhs(order, 1);
  std::istringstream records(text.str());
  std::string line;
  std::getline(records, line);  // the heading
  for (i8 s = 0; records >> s;) {
    wp y[2] = {0.0, 0.0};
    records >> y[0] >> y[1];
    const i8 at[4] = {1, 2, 2 + 2 * (s - 1) + 1, 2 + 2 * (s - 1) + 2};
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) C(at[a], at[b]) += R0(a % 2 + 1, b % 2 + 1);
      for (int b = 0; b < 2; ++b) rhs(at[a], 1) += R0(a % 2 + 1, b + 1) * y[b];
    }
  }
  for (i8 s = 1; s <= sires; ++s)
    for (i8 a = 1; a <= 2; ++a)
      for (i8 b = 1; b <= 2; ++b) C(2 + 2 * (s - 1) + a, 2 + 2 * (s - 1) + b) += G0(a, b);
  const Mat Ci = testref::inverse(C);
  const Mat u = testref::mul(Ci, rhs);

  std::ifstream sli("run.sli");
  ASSERT_TRUE(sli.good()) << "no run.sli";
  std::getline(sli, line);
  EXPECT_EQ(line.substr(0, 4), "sire") << line;
  EXPECT_NE(line.find("   Index 1        SE   Index 2        SE"), std::string::npos) << line;
  const std::vector<std::vector<wp>> weights = {{1.0, 0.5}, {0.0, 1.0}};
  for (i8 s = 1; s <= sires; ++s) {
    SCOPED_TRACE("sire " + std::to_string(s));
    ASSERT_TRUE(static_cast<bool>(std::getline(sli, line)));
    ASSERT_EQ(line.size(), 32u + 40u) << line;
    std::istringstream numbers(line.substr(32));
    const i8 e = 2 + 2 * (s - 1);
    for (const std::vector<wp>& w : weights) {
      wp value = 0.0, se = 0.0;
      ASSERT_TRUE(static_cast<bool>(numbers >> value >> se)) << line;
      const wp pev = w[0] * w[0] * Ci(e + 1, e + 1) + 2.0 * w[0] * w[1] * Ci(e + 2, e + 1) +
                     w[1] * w[1] * Ci(e + 2, e + 2);
      // Four decimals in the file.
      EXPECT_NEAR(value, w[0] * u(e + 1, 1) + w[1] * u(e + 2, 1), 6e-5) << line;
      EXPECT_NEAR(se, std::sqrt(pev), 6e-5) << line;
    }
  }
  EXPECT_FALSE(static_cast<bool>(std::getline(sli, line)) && !line.empty()) << line;
}

}  // namespace
}  // namespace miv
