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
#include "../support/sire_index_reference.hpp"
#include "data_driver_call.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {
namespace {

using job_test::messages;
using testdriver::CALL;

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
  std::ifstream sli("run.sli");
  ASSERT_TRUE(sli.good()) << "no run.sli";
  std::stringstream sli_text;
  sli_text << sli.rdbuf();
  testref::expect_sire_indexes(text.str(), t, sli_text.str());
}

}  // namespace
}  // namespace miv
