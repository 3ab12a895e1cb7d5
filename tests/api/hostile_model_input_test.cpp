// Mistaken model formulas, predict statements and data values handed to the
// exported calls: each is refused with a message that names what is wrong,
// before anything is sized from it, where the library once crashed (a
// negative second argument of a spline-type or distance function, a
// classify that is no text, a level code no equation count can hold) or
// sized ten million equations from one mistyped code.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/example_data.hpp"
#include "../support/example_run.hpp"

namespace miv::testref {
namespace {

std::string split_plot_job(const std::string& fixed, const std::string& random, const std::string& data,
                           const std::string& predict = "") {
  return R"({"data_file": {"name": ")" + data + R"(", "skip": 1}, )" + split_plot_dataset() + R"(,
    "model": {"response": "yield", "fixed": ")" +
         fixed + R"(", "random": ")" + random + R"("})" + (predict.empty() ? "" : ", \"predict\": " + predict) +
         "}";
}

// The split-plot data with the block code of its fourth record replaced.
std::string with_block(const std::string& code) {
  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/examples/split_plot/split_plot.txt");
  std::ostringstream out;
  std::string line;
  for (int i = 0; std::getline(in, line); ++i) {
    if (i == 4) line = code + line.substr(line.find(' '));
    out << line << "\n";
  }
  return out.str();
}

TEST(HostileModelInput, RefusedWithAMessage) {
  const std::string sp = "examples/split_plot/split_plot.txt";
  struct Case {
    const char* what;
    std::string job;
    std::string data;  // written as d.txt when given
    const char* message;
  };
  const std::string negative = "the second argument must name a variable, -1 was supplied";
  const std::string no_text = "was expecting either a string or a vector of strings for classify";
  const std::string no_term = "the predict classify names no term";
  const std::vector<Case> cases = {
      {"iexp, negative y", split_plot_job("mu", "iexp(block,-1)", sp), "", negative.c_str()},
      {"sph, negative y", split_plot_job("mu", "sph(block,-1)", sp), "", negative.c_str()},
      {"aexp, negative y", split_plot_job("mu", "aexp(block,-1)", sp), "", negative.c_str()},
      {"ieuc, negative y", split_plot_job("mu", "ieuc(block,-1)", sp), "", negative.c_str()},
      {"fac, negative y", split_plot_job("mu + fac(block,-1)", "plot", sp), "", negative.c_str()},
      // A number in place of a structure's variable is its dimension: one
      // below 1 or beyond a level code sized the equations from it.
      {"ar3h, dimension -1", split_plot_job("mu + ar3h(-1)", "block", sp), "",
       "-1 was supplied as the number of levels, we were expecting a whole number from 1 to 2147483647"},
      {"ma1, dimension -7", split_plot_job("mu + variety", "ma1(-7,-7)", sp), "",
       "-7 was supplied as the number of levels, we were expecting a whole number from 1 to 2147483647"},
      {"corv, dimension 0", split_plot_job("mu + corv(0)", "block", sp), "",
       "0 was supplied as the number of levels"},
      {"own, largest dimension", split_plot_job("mu + own(9223372036854775807)", "block", sp), "",
       "9223372036854775807 was supplied as the number of levels"},
      {"gauv, largest dimension", split_plot_job("mu + variety", "gauv(9223372036854775807)", sp), "",
       "9223372036854775807 was supplied as the number of levels"},
      // zero(k) counts its equations the same way
      {"zero, largest count", split_plot_job("mu + variety", "zero(9223372036854775807) + block", sp), "",
       "9223372036854775807 was supplied as the number of levels, we were expecting a whole number from 1 to 2147483647"},
      {"zero, count 0", split_plot_job("mu + zero(0)", "block", sp), "", "0 was supplied as the number of levels"},
      {"classify 5", split_plot_job("mu + variety", "block", sp, R"([{"classify": 5}])"), "", no_text.c_str()},
      {"classify true", split_plot_job("mu + variety", "block", sp, R"([{"classify": true}])"), "", no_text.c_str()},
      {"classify 1e308", split_plot_job("mu + variety", "block", sp, R"([{"classify": 1e308}])"), "",
       no_text.c_str()},
      {"classify {}", split_plot_job("mu + variety", "block", sp, R"([{"classify": {}}])"), "", no_term.c_str()},
      {"classify []", split_plot_job("mu + variety", "block", sp, R"([{"classify": []}])"), "", no_term.c_str()},
      {"classify \"\"", split_plot_job("mu + variety", "block", sp, R"([{"classify": ""}])"), "", no_term.c_str()},
      {"block code 1e300", split_plot_job("mu + variety", "block", "d.txt"), with_block("1e300"),
       "factor block has a level code (1e+300) too large for a factor coded 1 to n"},
      {"block code 10000000", split_plot_job("mu + variety", "block", "d.txt"), with_block("10000000"),
       "factor block has more levels (10000000) in the data than declared (4) and than records read (48)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextJobRun run(c.job, c.data.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                         : std::vector<std::pair<std::string, std::string>>{{"d.txt", c.data}});
    EXPECT_GT(run.status, 0) << "the job must stop: " << run.json("ERROR_INFORMATION");
    EXPECT_NE(run.json("ERROR_INFORMATION").find(c.message), std::string::npos) << run.json("ERROR_INFORMATION");
    EXPECT_FALSE(run.has("TABLE_VARCOMP"));
  }
}

// A pedigree whose lines without parents after the declared groups are
// taken for further groups, down to an identity "0": more groups than
// identities.  The inverse is refused with a message (it wrote past its
// storage before).
TEST(HostileModelInput, MoreGeneticGroupsThanIdentities) {
  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/examples/herdbook/records.txt");
  std::stringstream records;
  records << in.rdbuf();
  const std::string job = R"({"data_file": {"name": "records.txt", "skip": 1},
    "dataset": {"variables": [{"name": "animal", "field_type": "vt_string_factor", "is_pedigree_factor": true},
      {"name": "herd", "field_type": "vt_string_factor"}, {"name": "weight"}]},
    "pedigree_file": {"name": "groups.txt", "skip": 1, "group": 3},
    "model": {"response": "weight", "fixed": "mu + herd", "random": "animal"}})";
  TextJobRun run(job, {{"records.txt", records.str()},
                       {"groups.txt", "id sire dam\nGBB 0 0\nGBC 0 0\nGNX 0 0\nC01 0 0\nC03 0 0\nC05 0 0\n0 0 0\n"}});
  EXPECT_GT(run.status, 0) << run.json("ERROR_INFORMATION");
  EXPECT_NE(run.json("ERROR_INFORMATION").find("the pedigree holds 6 identities but 7 genetic groups"),
            std::string::npos)
      << run.json("ERROR_INFORMATION");
}

// A full interaction of sixteen two-level factors names 65,535 terms and
// every partial interaction of each: its terms are looked up by name, not
// by a walk of all terms named before, so the job reaches its end (here the
// design matrix it cannot form from 200 records) instead of minutes of
// comparisons of names.
TEST(HostileModelInput, AFullInteractionOfSixteenFactorsIsReadAtOnce) {
  constexpr int factors = 16;
  std::string variables, formula = "mu + ", data;
  for (int k = 0; k < factors; ++k) {
    const std::string name = (k < 10 ? "f0" : "f") + std::to_string(k);
    variables += R"({"name": ")" + name + R"(", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 2}, )";
    formula += (k > 0 ? "*" : "") + name;
    data += name + " ";
  }
  data += "y\n";
  std::uint32_t state = 12345;  // a linear congruential stream of levels and responses
  const auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < 200; ++i) {
    for (int k = 0; k < factors; ++k) data += std::to_string(1 + next() % 2) + " ";
    data += std::to_string(10.0 + static_cast<double>(next() % 1000) / 100.0) + "\n";
  }
  const std::string job = R"({"data_file": {"name": "d.txt", "skip": 1}, "dataset": {"variables": [)" + variables +
                          R"({"name": "y"}]}, "model": {"response": "y", "fixed": ")" + formula + R"("}})";
  TextJobRun run(job, {{"d.txt", data}});
  EXPECT_GT(run.status, 0) << run.json("ERROR_INFORMATION");
  EXPECT_NE(run.json("ERROR_INFORMATION").find("issue forming the design matrix"), std::string::npos) << run.json("ERROR_INFORMATION");
}

// The same statements written soundly still fit: a count beyond the
// declared levels but within the records read keeps the warning it had.
TEST(HostileModelInput, SoundNeighboursStillFit) {
  const std::string sp = "examples/split_plot/split_plot.txt";
  TextJobRun predict(split_plot_job("mu + variety", "block", sp, R"([{"classify": "variety"}])"), {});
  EXPECT_LE(predict.status, 0) << predict.json("ERROR_INFORMATION");
  EXPECT_TRUE(predict.has("TABLE_PREDICT_1")) << predict.json("AVAILABLE_OUTPUT");

  TextJobRun five(split_plot_job("mu + variety", "block", "d.txt"), {{"d.txt", with_block("5")}});
  EXPECT_EQ(five.status, -3) << five.json("ERROR_INFORMATION");
  EXPECT_NE(five.json("ERROR_INFORMATION").find("more levels found in block than specified"), std::string::npos)
      << five.json("ERROR_INFORMATION");
  EXPECT_TRUE(five.has("TABLE_VARCOMP"));
}

}  // namespace
}  // namespace miv::testref
