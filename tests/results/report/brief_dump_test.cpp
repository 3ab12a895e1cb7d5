// The brief listing of the model terms on unit 7 and the selection-index step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../model/term_fixture.hpp"
#include "core/fileio/units.hpp"
#include "results/report/main_report.hpp"

namespace miv {
namespace {

// Terms (term numbers): 1 Variety (dense, labelled: set 1), 2 Block (dense,
// numbered), 3 Animal (sparse), 4 Site:Animal (sparse, 2 outer x 3 inner).
struct Brief {
  testterm::Factors fx;
  std::vector<i8> term_index = {1, 2, 3, 4}, rlevel = {2, 3, 5, 6}, df = {2, 3, 5, 6};
  std::vector<i8> single = {1, 1, 1, 0};
  std::vector<i2> kinds = {1, 0, 0, 0};
  std::vector<std::string> labels;
  std::vector<wp> dense, solutions, se, gindex;
  i8 n = 6, blup = 0;
  bool listing = true;
  std::string root, position = "ASIS";
  ERROR_HANDLER eh;

  Brief() {
    fx.add("Variety", 2, 0, 0, 0, 0, 2);
    fx.add("Block", 3, 0, 0, 1, 0, 3);
    fx.add("Animal", 5, -1, 0, 2, 0, 5);
    fx.add("Site:Animal", 6, 5, 3, 2, 3, 6);
    fx.add("Site", 2, 0, 0, 3, 0, 2);
    for (const char* l : {"Alpha", "Beta"}) {
      std::string s(l);
      s.resize(12, ' ');
      labels.push_back(s);
    }
    // Equations: 1 response, 2-3 Variety, 4-6 Block, 7-11 Animal, 12-17 Site:Animal.
    solutions = {0.0, 2.5, 3.0, 1.0, 0.0, -1.0, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 6};
    se.assign(17, 1.0);
    set_dense(6);
    root = (std::filesystem::temp_directory_path() / ("mivern_brief_" + std::to_string(::getpid()))).string();
  }
  // A dense block of order m: diagonal 0.25, 1.0, then 4.0; (3, 2) = 0.125.
  void set_dense(i8 m) {
    n = m;
    dense.assign(static_cast<std::size_t>(m * (m + 1) / 2), 0.0);
    for (i8 k = 1; k <= m; ++k) dense[static_cast<std::size_t>(k * (k + 1) / 2 - 1)] = k == 2 ? 0.25 : k == 3 ? 1.0 : 4.0;
    if (m >= 3) dense[4] = 0.125;
  }
  std::vector<std::string> run() {
    const fvector<i8> TI(term_index), RL(rlevel), DF(df), SF(single);
    const fmatrix<i8> sets(std::vector<i8>{0, 2, -1, 0, 1}, 5, 1);
    return testterm::capture(UNIT_LISTING, [&] {
      L_AIDRPT_BRIEF_DUMP(eh, {.listing = listing, .nfact = static_cast<i8>(term_index.size()), .rlevel = RL,
                               .term_index = TI, .df = DF, .dense = dense, .n = n, .blup = blup,
                               .solutions = solutions, .se_factors = se, .scale = 1.0, .gindex = gindex,
                               .single_factor = SF, .inter = fx.INTER, .factor = fx.FACTOR, .level_code_kind = kinds,
                               .label_sets = sets, .label_index = {}, .labels = labels, .level_map = {},
                               .file_root = root, .open_position = position, .sigma2 = 1.0});
    });
  }
};

const std::string HEADING = std::string(21, ' ') + "Solution       Standard Error    T-value     T-prev";

TEST(BriefDump, DenseEffectsAndCountLines) {
  Brief b;
  b.solutions[9] = 0.0;  // Animal: one zero solution
  b.solutions[13] = 0.0;
  b.solutions[14] = 0.0;
  b.se[14] = 0.0;        // Site:Animal: two zero, one singular
  const std::vector<std::string> lines = b.run();
  EXPECT_EQ(b.eh.n_messages, 0);
  const std::vector<std::string> want = {
      "",
      HEADING,
      "   1 Variety                       ",
      // Alpha: se 0.5, t 5; Beta: se 1, t 3, T-prev 0.5 / sqrt(0.25 + 1 - 2 x 0.125).
      "         Alpha           2.50000       0.500000          5.00",
      "         Beta            3.00000        1.00000          3.00      0.50",
      "   2 Block                         ",
      // Levels 1..3 numbered; variances 4, no covariance: T-prev (b_k - b_k-1) / sqrt(8).
      "                    1    1.00000        2.00000          0.50",
      "                    2    0.00000        2.00000          0.00     -0.35",
      "                    3   -1.00000        2.00000         -0.50     -0.35",
      "   3 Animal                                5 effects fitted (       1 are zero)",
      "   4 Site:Animal                           6 effects fitted (+       1 singular)",
  };
  EXPECT_EQ(lines, want);
}

TEST(BriefDump, EffectWithoutVarianceHasNoLineAndItsSuccessorNoTPrev) {
  Brief b;
  b.dense[14] = 0.0;  // equation 5, Block level 2
  const std::vector<std::string> lines = b.run();
  ASSERT_EQ(lines.size(), 10U);
  EXPECT_EQ(lines[6], "                    1    1.00000        2.00000          0.50");
  EXPECT_EQ(lines[7], "                    3   -1.00000        2.00000         -0.50");
}

TEST(BriefDump, SwitchOffWritesNothing) {
  Brief b;
  b.listing = false;
  b.set_dense(14);
  b.rlevel = {13, 0, 5, 6};
  b.df = {13, 0, 5, 6};
  b.solutions.assign(30, 0.0);
  b.se.assign(30, 1.0);
  for (i8 k = 2; k <= 14; ++k) b.dense[static_cast<std::size_t>(k * (k + 1) / 2 - 1)] = 2000.0;
  EXPECT_TRUE(b.run().empty());
  EXPECT_EQ(b.eh.n_messages, 0);
}

TEST(BriefDump, SuspiciousEffectsWarnFromEleven) {
  const std::string warning =
      "standard errors of fixed effects appear too large, it is possible that a singularity was not detected, try "
      "adjusting the tolerance";
  // n = 13: a dense term of 12 effects, not listed ((0 + 1) (13 div 11) = 1);
  // `big` of them have a variance of 2000 and solution 0, the others 1000.
  for (const i8 big : {10, 11}) {
    Brief b;
    b.set_dense(13);
    b.term_index = {2};
    b.rlevel = {12};
    b.df = {12};
    b.solutions.assign(13, 0.0);
    b.se.assign(13, 1.0);
    for (i8 k = 2; k <= 13; ++k) b.dense[static_cast<std::size_t>(k * (k + 1) / 2 - 1)] = k - 1 <= big ? 2000.0 : 1000.0;
    const std::vector<std::string> lines = b.run();
    EXPECT_TRUE(lines.empty()) << big;  // no heading, no effect
    if (big == 11) {
      ASSERT_EQ(b.eh.n_messages, 1);
      EXPECT_EQ(b.eh.message(1).etype, ETYPE_WARNING);
      EXPECT_EQ(b.eh.message(1).message, warning);
    } else {
      EXPECT_EQ(b.eh.n_messages, 0);
    }
  }
}

TEST(BriefDump, TermWithoutEffectsIsPassedOver) {
  Brief b;
  b.df = {2, 0, 5, 6};  // Block: no line, but its equations still count
  const std::vector<std::string> lines = b.run();
  ASSERT_EQ(lines.size(), 7U);
  EXPECT_EQ(lines[5], "   3 Animal                                5 effects fitted");
}

TEST(BriefDump, SelectionIndexRequests) {
  struct Case {
    const char* name;
    std::vector<wp> gindex;
    bool notice;
  };
  // Term 4: R = min(2, 3) = 2.
  const Case cases[] = {
      {"3 weights: not a multiple of R", {3, 4, 1, 1, 1}, true},
      {"a single-factor term", {2, 3, 1, 1}, true},
  };
  for (const Case& c : cases) {
    Brief b;
    b.gindex = c.gindex;
    const std::vector<std::string> lines = b.run();
    ASSERT_EQ(b.eh.n_messages, 1) << c.name;
    EXPECT_EQ(b.eh.message(1).etype, ETYPE_NOTICE);
    EXPECT_EQ(b.eh.message(1).message, "selection Index calculation failed");
    EXPECT_EQ(lines.back(), "   4 Site:Animal                           6 effects fitted") << c.name;
  }
  {
    // R of 0: the notice (not a division by zero).
    Brief b;
    b.fx.INTER(3, 4) = 0;
    b.gindex = {4, 4, 1, 1, 1, 1};
    b.run();
    ASSERT_EQ(b.eh.n_messages, 1);
    EXPECT_EQ(b.eh.message(1).message, "selection Index calculation failed");
  }
  {
    // The .sli file cannot be opened: its error, the notice, and the count
    // line is still written.
    Brief b;
    b.root = "/nonexistent-directory/run";
    b.gindex = {4, 4, 1, 1, 1, 1};
    const std::vector<std::string> lines = b.run();
    ASSERT_EQ(b.eh.n_messages, 2);
    EXPECT_EQ(b.eh.message(1).message, "unable to open file /nonexistent-directory/run.sli");
    EXPECT_EQ(b.eh.message(2).message, "selection Index calculation failed");
    EXPECT_EQ(lines.back(), "   4 Site:Animal                           6 effects fitted");
  }
  {
    // 4 weights with R = 2: two indexes; the new .sli file gets its heading
    // before the selection-index writer is called.
    Brief b;
    b.gindex = {4, 4, 1, 1, 1, 1};
    b.run();
    std::ifstream sli(b.root + ".sli");
    std::string heading;
    std::getline(sli, heading);
    EXPECT_EQ(heading, "Animal" + std::string(26, ' ') + "   Index 1        SE   Index 2        SE");
    std::filesystem::remove(b.root + ".sli");
  }
}

}  // namespace
}  // namespace miv
