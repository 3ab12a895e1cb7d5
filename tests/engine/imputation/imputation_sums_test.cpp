// The sums of an imputation fit: what a pass adds, its ".aiv" and ".bui"
// lines, and the sums of a submodel's step.
#include "engine/imputation/imputation_sums.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;
using LINES = std::vector<std::string>;

// A file that cannot be opened gives an empty list, just as an empty file does.
LINES file_lines(const fs::path& p) {
  LINES out;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The driver's records of a fit with n parameters and neq equations, and
// the two pass files on units of their own.
struct PASSES {
  i8 n, neq;
  std::vector<wp> params, targets;
  std::vector<wp> sol, inc, pev;
  fmatrix<wp> acc, q;
  i8 summed = 0;
  wp s2 = 1.0;
  i8 burnin = 0, percentage = 0;
  fs::path dir;
  // The value -1 stands for a unit that is not open; close() restores it and pass() hands it on as
  // it is.
  i4 aiv = -1, bui = -1;

  // Members are initialized in their declaration order, so n takes the size of p before p is moved
  // from, and targets copies the params already filled. The targets therefore start equal to the
  // parameters, and a test that wants a move must set its own.
  PASSES(std::vector<wp> p, i8 equations)
      : n(static_cast<i8>(p.size())), neq(equations), params(std::move(p)), targets(params),
        sol(static_cast<std::size_t>(equations), 0.0), inc(sol), pev(sol),
        acc(std::vector<wp>(static_cast<std::size_t>(3 * n), 7.0), n, 3),  // stale values from an earlier fit
        q(std::vector<wp>(static_cast<std::size_t>(4 * equations), 0.0), equations, 4) {
    // The process id and test name keep concurrent tests apart. Two objects alive in one test
    // would share the folder, so the case loop below builds and destroys one per turn.
    dir = fs::temp_directory_path() /
          ("imputation_sums_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    // A fatal ASSERT cannot be used in a constructor, so a failed open is recorded and the test
    // runs on.
    EXPECT_EQ(UNIT_OPEN_NEW(aiv, {.file = (dir / "run.aiv").string(), .status = "replace"}), IOSTAT_OK);
    EXPECT_EQ(UNIT_OPEN_NEW(bui, {.file = (dir / "run.bui").string(), .status = "replace"}), IOSTAT_OK);
  }
  ~PASSES() {
    close();
    fs::remove_all(dir);
  }
  // Resetting both units to -1 makes a second call harmless, which matters because the line
  // readers close early and the destructor closes again.
  void close() {
    if (aiv != -1) UNIT_CLOSE(aiv);
    if (bui != -1) UNIT_CLOSE(bui);
    aiv = bui = -1;
  }
  void pass(i8 k, bool files = true) {
    RECORD_IMPUTATION_PASS({.output_to_file = files, .pass = k, .neq = neq, .solutions = sol, .increments = inc,
                            .sums = &q, .companions = pev, .bui_unit = bui, .aiv_unit = aiv, .burnin = burnin,
                            .percentage = percentage, .summed = &summed, .targets = targets, .parameters = params,
                            .components = &acc, .s2 = s2, .n = n});
  }
  // Closes both units before reading, so any pass made afterwards has no file to write to.
  LINES aiv_lines() {
    close();
    return file_lines(dir / "run.aiv");
  }
  LINES bui_lines() {
    close();
    return file_lines(dir / "run.bui");
  }
};

// A component is the parameter times s2, and its sums are checked over the rounds after the
// burn-in. With s2 = 2, 0.2 gives 0.4 and a square of 0.16. A first parameter of 0 gives s2
// itself, 2.5, but nothing when s2 is exactly 1.
TEST(RecordImputationPass, ComponentsSumsAndTheAivLines) {
  struct CASE {
    const char* what;
    std::vector<wp> params;
    wp s2;
    i8 burnin, percentage, passes;
    LINES aiv;                     // the whole ".aiv" file
    std::vector<wp> sums, squares; // ACC columns 1 and 2 afterwards
    i8 summed;
    std::vector<wp> params_after;
  };
  const std::vector<wp> twelve{1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 0.5, 0.5};
  // Each value fills a field of 14 characters, trailing blanks included, since whole lines are
  // compared.
  const std::string one = "   1.00000    ", two = "   2.00000    ", half = "  0.500000    ";
  const CASE cases[] = {
      {"12 components: lines of 5, 5 and 2 values after the count line", twelve, 1.0, 0, 0, 1,
       {"    12", "     1" + one + one + one + one + one, "      " + two + two + two + two + two, "      " + half + half},
       twelve, {1, 1, 1, 1, 1, 4, 4, 4, 4, 4, 0.25, 0.25}, 1, twelve},
      {"burn-in 3: passes 1 to 3 add nothing, pass 4 is round 1", {0.5}, 1.0, 3, 0, 4,
       {"     1", "    -2" + half, "    -1" + half, "     0" + half, "     1" + half}, {0.5}, {0.25}, 1, {0.5}},
      {"1e-21 gives no component, no sum and no move", {1e-21, 0.5}, 2.0, 0, 50, 1,
       {"     1", "     1" + one}, {0.0, 1.0}, {0.0, 1.0}, 1, {1e-21, 0.5 + (9.0 - 0.5) * 0.5}},
      {"first parameter 0 with sigma^2 2.5", {0.0, 0.2}, 2.5, 0, 0, 1,
       {"     2", "     1" + std::string("   2.50000    ") + half}, {2.5, 0.5}, {6.25, 0.25}, 1, {0.0, 0.2}},
      {"first parameter 0 with sigma^2 exactly 1", {0.0, 0.5}, 1.0, 0, 0, 1,
       {"     1", "     1" + half}, {0.0, 0.5}, {0.0, 0.25}, 1, {0.0, 0.5}},
      {"50% moves 0.2 to 0.3 after its component is taken", {0.2}, 2.0, 0, 50, 1,
       {"     1", "     1" + std::string("  0.400000    ")}, {0.4}, {0.16}, 1, {0.3}},
      {"burn-in 0: pass 1 is written and summed", {0.5, 2.0}, 1.0, 0, 0, 2,
       {"     2", "     1" + half + two, "     2" + half + two}, {1.0, 4.0}, {0.5, 8.0}, 2, {0.5, 2.0}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    PASSES p(c.params, 3);
    p.s2 = c.s2;
    p.burnin = c.burnin;
    p.percentage = c.percentage;
    // Targets of 9 make an unwanted move visible: 1e-21 must stay put while 0.5 goes halfway, to
    // 4.75.
    if (c.percentage > 0) p.targets.assign(c.params.size(), 9.0);
    // This case is picked by the start of its description, so rewording that text would leave its
    // target at 9 and its result at 4.6 instead of 0.3.
    if (std::string(c.what).starts_with("50%")) p.targets = {0.4};
    for (i8 k = 1; k <= c.passes; ++k) {
      p.pass(k);
      // The sums start at a stale 7, so zeros here show that pass 1 clears them even though the
      // burn-in adds nothing.
      if (k <= c.burnin) {
        EXPECT_EQ(p.summed, 0);
        for (i8 j = 1; j <= p.n; ++j) EXPECT_EQ(p.acc(j, 1), 0.0);
      }
    }
    EXPECT_EQ(p.summed, c.summed);
    for (i8 j = 1; j <= p.n; ++j) {
      EXPECT_DOUBLE_EQ(p.acc(j, 1), c.sums[static_cast<std::size_t>(j - 1)]) << j;
      EXPECT_DOUBLE_EQ(p.acc(j, 2), c.squares[static_cast<std::size_t>(j - 1)]) << j;
      EXPECT_DOUBLE_EQ(p.params[static_cast<std::size_t>(j - 1)], c.params_after[static_cast<std::size_t>(j - 1)]) << j;
    }
    EXPECT_EQ(p.aiv_lines(), c.aiv);
  }
}

TEST(RecordImputationPass, IncrementsToBuiAndSolutionSums) {
  PASSES p({0.5}, 4);
  p.s2 = 2.0;
  p.burnin = 1;
  // Equation 2 has a zero solution and a zero increment, so it should appear neither in the sums
  // nor in the file.
  p.sol = {9.0, 0.0, 3.0, -1.0};  // equation 1 (the response) is never summed
  p.inc = {5.0, 0.0, 0.25, -1.5};
  p.pev = {1.0, 1.0, 0.5, 0.25};
  p.pass(1);
  EXPECT_EQ(p.q(3, 2), 0.0);  // within the burn-in
  p.pass(2);
  // Increments are written during the burn-in too, hence the lines of pass 1. Equation 1 gets none
  // despite its increment of 5.
  EXPECT_EQ(p.bui_lines(), (LINES{"   1     3  0.250000    ", "   1     4  -1.50000    ",
                                  "   2     3  0.250000    ", "   2     4  -1.50000    "}));
  EXPECT_EQ(p.summed, 1);
  for (i8 c = 1; c <= 4; ++c) {
    EXPECT_EQ(p.q(1, c), 0.0);
    EXPECT_EQ(p.q(2, c), 0.0);  // a zero solution adds nothing
  }
  // Only pass 2 counts: the solution 3, its square 9, and the companion 0.5 times s2 = 2, which is
  // 1.
  EXPECT_EQ(p.q(3, 2), 3.0);
  EXPECT_EQ(p.q(3, 3), 9.0);
  EXPECT_EQ(p.q(3, 4), 1.0);
  EXPECT_EQ(p.q(4, 2), -1.0);
  EXPECT_EQ(p.q(4, 3), 1.0);
  EXPECT_EQ(p.q(4, 4), 0.5);
}

TEST(RecordImputationPass, NoFilesWithoutTheSettingOrAnOpenUnit) {
  PASSES p({0.5}, 3);
  p.inc = {0.0, 1.0, 1.0};
  p.pass(1, false);
  // This call also closes the ".bui" unit, so that file can be read directly next and pass 2 runs
  // with both units at -1.
  EXPECT_EQ(p.aiv_lines(), LINES{});
  EXPECT_EQ(file_lines(p.dir / "run.bui"), LINES{});
  // Units that are not open (-1): the sums are still made.
  p.pass(2);
  // A count of 2 shows that pass 1 was summed although its files were switched off; the component
  // sum is 0.5 + 0.5.
  EXPECT_EQ(p.summed, 2);
  EXPECT_DOUBLE_EQ(p.acc(1, 1), 1.0);
}

TEST(AddRoundSums, CurrentSolutionSumsAndTheClear) {
  fmatrix<wp> q(std::vector<wp>(20, 0.0), 5, 4);
  std::vector<wp> sol{1, 2, 3, 4, 5}, inc{0.5, 0.5, 0.5, 0.5, 0.5};
  const std::vector<wp> pev{1, 1, 2, 4, 8};
  // With the last argument false, only column 1 is filled, with solution plus increment (2 + 0.5),
  // and the solutions in the range 2 to 3 are set to zero.
  ADD_ROUND_SUMS(2, 3, q, sol, inc, pev, 3.0, false);
  EXPECT_EQ(sol, (std::vector<wp>{1, 0, 0, 4, 5}));
  EXPECT_EQ(q(2, 1), 2.5);
  EXPECT_EQ(q(3, 1), 3.5);
  EXPECT_EQ(q(2, 2), 0.0);
  sol = {1, 2, 3, 4, 5};
  // With true, columns 2 to 4 are added to as well. They take the solution without its increment:
  // 3, 9 and 2 * 3 = 6 for equation 3.
  ADD_ROUND_SUMS(3, 4, q, sol, inc, pev, 3.0, true);
  EXPECT_EQ(sol, (std::vector<wp>{1, 2, 0, 0, 5}));
  EXPECT_EQ(q(3, 2), 3.0);
  EXPECT_EQ(q(3, 3), 9.0);
  EXPECT_EQ(q(3, 4), 6.0);
  EXPECT_EQ(q(4, 1), 4.5);
  EXPECT_EQ(q(4, 4), 12.0);
  EXPECT_EQ(q(5, 1), 0.0);  // outside the range
  // Cleared solutions are not counted again by the pass that follows.
  PASSES p({0.5}, 5);
  // Equations 3 and 4 arrive with cleared solutions, so the pass leaves their sums alone, while 2
  // and 5 are counted for the first time.
  p.sol = sol;
  p.q = q;
  p.pass(1);
  EXPECT_EQ(p.q(3, 2), 3.0);
  EXPECT_EQ(p.q(2, 2), 2.0);  // equation 2 was not in the counted range
  EXPECT_EQ(p.q(5, 2), 5.0);
}

}  // namespace
}  // namespace miv
