// A selection index through the exported calls: the two-trait half-sib job
// with its gindex statement on the sire term us(trait):sire and the listing
// files on (API option output_to_file).  Each index of a sire's two BLUPs
// and its standard error in the .sli file against the mixed-model equations
// formed here at the fitted components.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../../support/example_run.hpp"
#include "../../support/sire_index_reference.hpp"

namespace miv::testref {
namespace {

// "!GIN us(trait):sire 1 0.5 0 1": two indexes of each sire's two BLUPs.
TEST(SelectionIndexExports, IndexesOfTheTwoSireBlupsFromTheirPredictionErrors) {
  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/examples/halfsib/halfsib.txt");
  std::stringstream text;
  text << in.rdbuf();
  TextJobRun run(R"j({"data_file": {"name": "halfsib.txt", "skip": 1},
    "dataset": {"variables": [
      {"name": "sire", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 30},
      {"name": "y1"}, {"name": "y2"}]},
    "api_options": {"output_to_file": true, "tmp_file_root": "run"},
    "gindex": "!GIN us(trait):sire 1 0.5 0 1",
    "model": {"response": ["y1", "y2"], "fixed": "trait", "random": "us(trait):sire",
              "residual": "units:us(trait)"}})j",
                 {{"halfsib.txt", text.str()}});
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  const std::string info = run.json("ERROR_INFORMATION");
  EXPECT_EQ(info.find("gindex ignored"), std::string::npos) << info;
  EXPECT_EQ(info.find("selection Index calculation failed"), std::string::npos) << info;

  // The components: residual 1_1, 2_1, 2_2, then sire 1_1, 2_1, 2_2.
  expect_sire_indexes(text.str(), run.reals("TABLE_VARCOMP:SIGMA"), TextJobRun::file("run.sli"));
}

}  // namespace
}  // namespace miv::testref
