// The parameter template files, read back line by line against lines typed
// from the file format.
#include "model/parameters/template_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "../../support/fvector_of.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;

template <class T>
fvector<T> vec(std::vector<T> v) {
  return fvector_of(std::move(v));
}

// A file that cannot be opened gives an empty vector and no error, so missing output shows up as a
// failed comparison or count.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Ten lines, which the line counts in the tests below add as 10U.
const std::vector<std::string> TRAILER = {
    "#",
    "# Valid values for Pspace are F, P, U and maybe Z.",
    "#",
    "# RP_GN and RP_scale define simple parameter relationships;",
    "# RP_GN links related parameters by the first GN number;",
    "# RP_scale must be 1.0 for the first parameter in the set and",
    "# otherwise specifies the size relative to the first parameter.",
    "# Multivalue RP_scale parameters may not be altered here.",
    "#",
    "# Notice that this file is overwritten if not being read.",
};

// Nine lines, so the first parameter line has index 9 in the vector from lines_of. Only the
// extension and the digit vary: tsv goes with 2, msv with 3.
std::vector<std::string> header(const std::string& ext, char n) {
  return {"# This ." + ext + " file is a mechanism for resetting initial parameter values",
          std::string("# by changing the values here and rerunning the job with !CONTINUE ") + n + ".",
          "# You may not change values in the first 3 fields",
          "#         or RP fields where RP_GN is negative.",
          "#",
          "Response yield",
          "# Fields are:",
          "# GN, Term, Type, PSpace, Initial_value, RP_GN, RP_scale.",
          "#"};
}

// SetUp wires a_ to the member vectors once; tests then change gammas_ or codes_ in place and rely
// on the next write seeing the new values. The vectors count from 0 and parameters from 1, so
// gammas_[5] is parameter 6.
class Tsvio : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep the directories of test processes running at the same time
    // apart. The removal below clears what an earlier run with the same id may have left, since a
    // stale file would upset the checks that none exists.
    dir_ = fs::path(::testing::TempDir()) /
           ("tsvio_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    root_ = (dir_ / "run").string();
    // Term 3 (Variety) with parameter 3, one section (parameter 4), an
    // unlabelled structure (5), a labelled US structure (6 ... 8) and a
    // structure of two parameters in a multi-value set (9, 10).
    struc_.adopt(std::vector<i8>(16 * 3, 0), 16, 3, 1, 1);
    // Each row here becomes one STRUC column: the second number is the parameter count, the fourth
    // the first parameter. {3, 3, 9, 6} thus covers 6 ... 8 and {2, 2, 1, 9} covers 9 and 10.
    const i8 cols[3][4] = {{1, 1, 1, 5}, {3, 3, 9, 6}, {2, 2, 1, 9}};
    for (i8 k = 1; k <= 3; ++k)
      for (i8 r = 1; r <= 4; ++r) struc_(r, k) = cols[k - 1][r - 1];
    // These two rows lead to the name "Site;Variety" for structure 2. The other columns keep 0
    // there, and their lines are named by number, as in STRUCTURE_1_1.
    struc_(14, 2) = 3;
    struc_(16, 2) = 2;
    sections_.adopt({0, 4, 0}, 3, 1, 1, 1);
    types_ = vec<i8>({1, 1, 2, 1, 0, 2, 2, 2, 6, 6});
    a_.files = true;
    a_.iop = TSVIO_TSV;
    a_.NGAMMA = 10;
    a_.STRUC = &struc_;
    a_.NSTRUC = 3;
    a_.type_codes = &types_;
    a_.C = 1;
    a_.sections = &sections_;
    a_.NFACT = 3;
    a_.TERM_LABELS = terms_;
    a_.TYFACT = tyfact_;
    a_.RP_GN = rp_gn_;
    a_.RP_SCALE = rp_scale_;
    a_.RP_BASE = 10;
    a_.RP_MODE = 1;
    a_.GAMMAS = gammas_;
    a_.labels = labels_;
    a_.constraint_codes = codes_;
    a_.root = root_;
    a_.responses = responses_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string root_;
  fmatrix<i8> struc_, sections_;
  fvector<i8> types_;
  // A 0 in rp_gn_ prints as the parameter's own number with scale 1. Parameter 7 has 3 here and
  // 0.5 in rp_scale_, so its line ends in 3, 0.5000.
  std::vector<i8> terms_{0, 0, 2}, tyfact_{0, 0, 3}, rp_gn_{0, 0, 0, 0, 0, 0, 3, 0, -9, -9};
  // One entry per parameter, then at index RP_BASE the code word 2000 of the multi-value set, then
  // two values for each of its parameters: 1.0 and 0.25 for 9, 2.0 and 1000.0 for 10. Written as
  // 1000.0000 the last needs nine characters in a field of eight, hence the asterisks in the
  // golden lines.
  std::vector<wp> rp_scale_{0, 0, 0, 0, 0, 0, 0.5, 0, 0, 0, 2000, 1.0, 0.25, 2.0, 1000.0};
  std::vector<wp> gammas_{1, 1, 0.1, 1.0, 2.5, 0.2, 0.05, 0.3, 1.5, 12345.0};
  std::vector<std::string> labels_{"yield", "Variety   ", "Site"};
  std::vector<i8> codes_{1, 1, 1, 6, 7, 8, 5, 14, 1, 1}, responses_{1};
  TSVIO_ARGS a_;
};

TEST_F(Tsvio, GoldenTemplateFile) {
  ERROR_HANDLER eh;
  TSVIO_WRITE(eh, a_);
  ASSERT_FALSE(eh.terminate);
  std::vector<std::string> want = header("tsv", '2');
  for (const char* l : {
           R"(   3, "Variety", G, P,   0.10000000    ,    3,    1)",
           R"(   4, "Variance 1", V, B,    1.0000000    ,    4,    1)",
           R"(   5, "STRUCTURE_1_1", V, H,    2.5000000    ,    5,    1)",
           R"(   6, "Site;Variety_1", G,  ,   0.20000000    ,    6,    1)",
           R"(   7, "Site;Variety_2", G, C,   0.50000000E-01,    3,   0.5000)",
           R"(   8, "Site;Variety_3", G, F,   0.30000000    ,    8,    1)",
           R"(   9, "STRUCTURE_3_1", L, P,    1.5000000    ,   -9,   1.0000  0.2500)",
           R"(  10, "STRUCTURE_3_2", L, P,    12345.000    ,   -9,   2.0000********)",
       })
    want.emplace_back(l);
  want.insert(want.end(), TRAILER.begin(), TRAILER.end());
  EXPECT_EQ(lines_of(root_ + ".tsv"), want);
  EXPECT_EQ(types_(5), 1);  // type 0 written as V and stored back as 1
}

TEST_F(Tsvio, FixedIdentityOfStructureTwoHasNoLines) {
  ERROR_HANDLER eh;
  gammas_[5] = 1.0;
  gammas_[6] = 0.0;
  gammas_[7] = 1.0;
  codes_[5] = codes_[6] = codes_[7] = 4;
  TSVIO_WRITE(eh, a_);
  EXPECT_EQ(lines_of(root_ + ".tsv").size(), 9U + 5U + 10U);
  // One off-diagonal value of 0.5 brings back all three lines, although the codes are still 4.
  gammas_[6] = 0.5;
  TSVIO_WRITE(eh, a_);
  EXPECT_EQ(lines_of(root_ + ".tsv").size(), 9U + 8U + 10U);
}

// The number field is four wide, so the five digits of 10000 turn into asterisks. With no values
// in the set, the line stops after the comma and blank that follow -9.
TEST_F(Tsvio, ParameterLinesOfLargeNumbersAndEmptySets) {
  // GN 10000 and a multi-value set of q = 0 values.
  std::vector<i8> gn(10000, 0), codes(10000, 1);
  std::vector<wp> g(10000, 0.5), scale(10003, 0.0);
  gn[9999] = -9;
  scale[10000] = 500;  // code word of the set: q = 0
  fvector<i8> types = vec<i8>(std::vector<i8>(10000, 1));
  TSVIO_ARGS a = a_;
  a.RP_GN = gn;
  a.RP_SCALE = scale;
  a.RP_BASE = 10000;
  a.GAMMAS = g;
  a.constraint_codes = codes;
  a.type_codes = &types;
  const std::string path = (dir_ / "lines.txt").string();
  // WRITE_PARAMETER_LINE writes to a unit that is already open, so the test opens it and closes it
  // again before reading the file.
  ASSERT_EQ(UNIT_OPEN(UNIT_FIRST_FREE + 77, {.file = path, .status = "replace"}), IOSTAT_OK);
  WRITE_PARAMETER_LINE(UNIT_FIRST_FREE + 77, "x", 10000, a);
  UNIT_CLOSE(UNIT_FIRST_FREE + 77);
  EXPECT_EQ(lines_of(path), std::vector<std::string>{R"(****, "x", V, P,   0.50000000    ,   -9, )"});
}

TEST_F(Tsvio, MsvHoldsTheLastPassOnlyAndEachRunItsOwnFile) {
  ERROR_HANDLER eh;
  a_.iop = TSVIO_MSV;
  TSVIO_WRITE(eh, a_);
  TSVIO_WRITE(eh, a_);
  // Parameters 3, 4 and 5 remain: 22 lines after a pass of 27, so leftovers of the longer pass
  // would show in the count.
  a_.NSTRUC = 1;  // the third pass lists fewer lines
  gammas_[2] = 0.75;
  TSVIO_WRITE(eh, a_);
  ASSERT_FALSE(eh.terminate);
  auto l = lines_of(root_ + ".msv");
  ASSERT_EQ(l.size(), 9U + 3U + 10U);
  EXPECT_EQ(l[1], "# by changing the values here and rerunning the job with !CONTINUE 3.");
  EXPECT_EQ(l[9], R"(   3, "Variety", G, P,   0.75000000    ,    3,    1)");
  EXPECT_EQ(l.back(), TRAILER.back());

  // A second job of the process with another root gets its own file; the
  // first run's file keeps its content.
  const std::string other = (dir_ / "other").string();
  a_.root = other;
  gammas_[2] = 0.5;
  TSVIO_WRITE(eh, a_);
  EXPECT_EQ(lines_of(other + ".msv")[9], R"(   3, "Variety", G, P,   0.50000000    ,    3,    1)");
  EXPECT_EQ(lines_of(root_ + ".msv"), l);
}

// The call with files = false adds no message either, as the total of 1 after the second call
// shows; that one message carries the rejected value in iv.
TEST_F(Tsvio, NothingWithoutFilesAndAnUnexpectedIop) {
  ERROR_HANDLER eh;
  a_.files = false;
  TSVIO_WRITE(eh, a_);
  EXPECT_FALSE(fs::exists(root_ + ".tsv"));
  a_.files = true;
  a_.iop = 2;
  TSVIO_WRITE(eh, a_);
  EXPECT_TRUE(eh.terminate);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "unexpected value for IOP");
  EXPECT_EQ(eh.message(1).iv, 2);
  EXPECT_FALSE(fs::exists(root_ + ".msv"));
}

// On Linux /dev/full can be opened but refuses data for lack of space, so the error comes after a
// successful open. TearDown removes the link and not the device, because remove_all does not
// follow links.
TEST_F(Tsvio, FailedWriteIsAWarning) {
  // A file that takes no data: the write fails, the fit goes on.
  fs::create_symlink("/dev/full", root_ + ".tsv");
  ERROR_HANDLER eh;
  TSVIO_WRITE(eh, a_);
  EXPECT_FALSE(eh.terminate);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "failed writing file " + root_ + ".tsv");
  EXPECT_EQ(eh.message(1).etype, ETYPE_WARNING);
}

TEST(TemplateParameterName, CutTo96AndTrimmed) {
  EXPECT_EQ(TEMPLATE_PARAMETER_NAME(std::string(100, 'a')), std::string(96, 'a'));
  EXPECT_EQ(TEMPLATE_PARAMETER_NAME("Site   "), "Site");
}

}  // namespace
}  // namespace miv
