#include "results/components/score_listing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../report_files.hpp"

namespace miv {
namespace {

const std::string kHeading = "       Gamma    TypeC   ConC    Score    VCcode";

// Six parameters, the third of type code 0; score position 3 is skipped.
// AI(a, b) = 10 a + b.
struct Scores {
  std::vector<wp> gammas = {0.5, 1234567.0, 0.02, 12.5, 3.0, 0.75};
  std::vector<i8> types = {1, 2, 0, 1, 1, 1}, constraints = {4, 3, 4, 4, 1, 4}, vc = {0, 2, 0, 7, -1, -2};
  std::vector<wp> present = std::vector<wp>(6, 0.0);
  std::vector<wp> scores = {1.25, -0.003, 99.0, 7.0, 0.0, 2.0};
  std::vector<wp> ai;
  std::string root;
  ERROR_HANDLER eh;

  Scores() {
    for (int a = 1; a <= 6; ++a)
      for (int b = 1; b <= a; ++b) ai.push_back(10.0 * a + b);
    root = testing::TempDir() + "prscore_" + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove(root + ".sco");
    std::filesystem::remove(root + ".aim");
  }
  void run(std::string_view position = "ASIS") {
    PRSCORE(eh, {.m = static_cast<i8>(gammas.size()), .gammas = gammas, .type_codes = types,
                 .constraint_codes = constraints, .vc_codes = vc, .present = present, .scores = scores, .ai = ai,
                 .skipped = 3, .file_root = root + "  ", .position = position});
  }
};

TEST(Prscore, GoldenFilesOfTheListingRule) {
  // Listed: 1 (VCcode 0), 2 (its own number), 6 (negative, score 2: count 1).
  // Not listed: 3 (type 0, no position), 4 (VCcode 7, position 4 after the
  // skipped 3), 5 (negative with a zero score).
  Scores s;
  s.run();
  ASSERT_FALSE(s.eh.terminate);
  EXPECT_EQ(test::read_lines(s.root + ".sco"), (std::vector<std::string>{
                                           kHeading,
                                           "   1  0.500000       1   4   1.2500000         0",
                                           "   2  0.123457E+07   2   3 -0.30000000E-02     2",
                                           "   6  0.750000       1   4   2.0000000         1",
                                       }));
  EXPECT_EQ(test::read_lines(s.root + ".aim"), (std::vector<std::string>{
                                           "   11.000000    ",
                                           "   21.000000       22.000000    ",
                                           "   61.000000       62.000000       66.000000    ",
                                       }));
  // APPEND adds to both.
  s.run("APPEND");
  EXPECT_EQ(test::read_lines(s.root + ".sco").size(), 8U);
  EXPECT_EQ(test::read_lines(s.root + ".aim").size(), 6U);
}

TEST(Prscore, NothingListedAndLongAiRows) {
  Scores s;
  s.types.assign(6, 0);
  s.run();
  EXPECT_EQ(test::read_lines(s.root + ".sco"), std::vector<std::string>{kHeading});
  EXPECT_TRUE(std::filesystem::exists(s.root + ".aim"));
  EXPECT_TRUE(test::read_lines(s.root + ".aim").empty());
  // Seven listed parameters: the seventh AI row takes two lines.
  Scores t;
  t.gammas.assign(7, 1.0);
  t.types.assign(7, 1);
  t.constraints.assign(7, 4);
  t.vc.assign(7, 0);
  t.present.assign(7, 0.0);
  t.scores.assign(8, 1.0);
  t.ai.clear();
  for (int a = 1; a <= 8; ++a)
    for (int b = 1; b <= a; ++b) t.ai.push_back(b);
  t.run();
  const auto aim = test::read_lines(t.root + ".aim");
  ASSERT_EQ(aim.size(), 9U);  // rows 1-5 one line each, 6 and 7 two each
  // Row 7 is position 8, the positions of the row 1, 2, 4, ..., 8 (3 is
  // skipped); AI(8, b) = b.
  EXPECT_EQ(aim[7], "   1.0000000       2.0000000       4.0000000       5.0000000       6.0000000    ");
  EXPECT_EQ(aim[8], "   7.0000000       8.0000000    ");
}

// Two parameters with positions 1 and 2 and position 2 skipped: the second
// parameter's position (3) lies past the scores and the AI matrix given;
// its score and AI values read as 0 instead of beyond the vectors.
TEST(Prscore, APositionPastTheLastReadsAsZero) {
  Scores s;
  s.gammas = {0.5, 2.0};
  s.types = {1, 1};
  s.constraints = {1, 1};
  s.vc = {0, 0};
  s.present = {0.0, 0.0};
  s.scores = {1.5, 7.0};
  s.ai = {11.0, 21.0, 22.0};
  PRSCORE(s.eh, {.m = 2, .gammas = s.gammas, .type_codes = s.types, .constraint_codes = s.constraints,
                 .vc_codes = s.vc, .present = s.present, .scores = s.scores, .ai = s.ai, .skipped = 2,
                 .file_root = s.root});
  ASSERT_FALSE(s.eh.terminate);
  EXPECT_EQ(test::read_lines(s.root + ".sco"), (std::vector<std::string>{
                                           kHeading,
                                           "   1  0.500000       1   1   1.5000000         0",
                                           "   2   2.00000       1   1   0.0000000         0",
                                       }));
  EXPECT_EQ(test::read_lines(s.root + ".aim"), (std::vector<std::string>{
                                           "   11.000000    ",
                                           "   0.0000000       0.0000000    ",
                                       }));
}

TEST(Prscore, UnopenableScoreFileStopsBeforeTheAimFile) {
  Scores s;
  s.root = testing::TempDir() + "no such folder/x/run";
  s.run();
  EXPECT_TRUE(s.eh.terminate);
  ASSERT_EQ(s.eh.n_messages, 1);
  EXPECT_EQ(s.eh.message(1).etype, ETYPE_ERROR);
  EXPECT_EQ(s.eh.message(1).message, "unable to open file " + s.root + ".sco");
}

}  // namespace
}  // namespace miv
