/*
 * Runs PRTERRTXT on hand-built PRTERRTXT_STATE values and compares its report with literal text.
 * The fixture connects UNIT_LISTING to a file before each test; a test captures standard output
 * around the call, then closes the unit. Only the first test also compares the file, since the two
 * outputs open with different lines. That test fills in nearly the whole state, the second leaves
 * most of it at its defaults, and the third looks at the wrapping of long rows. The state refers
 * to its tables by pointer, so they are locals that outlive the call.
 */
#include "core/status/error_state_listing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "core/fileio/units.hpp"

namespace miv {
namespace {

// Copies the stream buffer whole, so blanks and line ends come back unchanged. A file that cannot
// be opened gives an empty string, which then shows up as a mismatch in the comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ListingFixture : testing::Test {
  // One file per test: ctest runs the tests of a fixture in parallel processes.
  std::string path = testing::TempDir() + "/error_state_listing_" +
                     testing::UnitTest::GetInstance()->current_test_info()->name() + ".miv";
  void SetUp() override {
    // The unit is shared by the whole process and may still be connected from an earlier test, so
    // it is released before the open. A failed open is a fatal failure in SetUp, and the test body
    // is then not run.
    UNIT_CLOSE(UNIT_LISTING);
    ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = path, .status = "replace"}), 0);
  }
  // The unit has to be closed before the file is read, so that output still held in a buffer
  // reaches it.
  std::string close_listing() {
    UNIT_CLOSE(UNIT_LISTING);
    return read_file(path);
  }
};

const std::string N31(31 - 5, ' ');  // pads "alpha" to the 31 characters of a factor name

TEST_F(ListingFixture, SnapshotOnBothUnits) {
  ERROR_HANDLER eh;
  // This message is still pending when PRTERRTXT starts. The call prints it as " Warning: x" on
  // both outputs and removes it, which is why n_messages is 0 afterwards.
  EHT_ADD_MESSAGE(eh, {.message = "x", .etype = 3});
  // Term 1 belongs to factor 1 and is listed as alpha with 4 levels and gamma 0.500. Term 2 has
  // factor 0 and gets no line. Term 3 belongs to factor 2 and is listed as beta with 6 levels and
  // the NaN gamma.
  fvector<std::int64_t> term_levels({4, 5, 6}), term_factor({1, 0, 2}), term_types({1, 2, 3});
  // There are three columns but only two level counts, two code columns and two names. The row of
  // factor 3 therefore shows its column number and blanks in the other places.
  fvector<std::int64_t> cols({1, 2, 3}), levels({4, 5});
  fvector<double> gammas({0.5, 0.0, std::nan(""), 2.0});
  fmatrix<std::int64_t> codes(std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8}, 4, 2);
  fmatrix<std::int64_t> sections(std::vector<std::int64_t>{1, 2, 3}, 3, 1);
  // Seven rows by three columns, stored column by column: index 7 is the top of column 2 and index
  // 20 the bottom of column 3. The listing shows columns 1 and 3 and omits column 2, although
  // column 1 is all zero too.
  std::vector<std::int64_t> s(21, 0);
  s[7] = 0;   // column 2, row 1: skipped
  s[14] = 5;  // column 3, row 1
  s[20] = 9;
  fmatrix<std::int64_t> struc(std::move(s), 7, 3);
  std::vector<std::string> names{"alpha", "beta"};
  // Code 1002 with np = 4 lists parameters 2 to 4. Only the first 4 characters of file_root are
  // used, giving "run1". The stage text loses its trailing blanks but keeps the leading one.
  PRTERRTXT_STATE st{.fault_code = 0,
                     .stage_text = " Warning: LogL not converged  ",
                     .nt = 3,
                     .term_levels = &term_levels,
                     .term_factor = &term_factor,
                     .nsect = 1,
                     .section_table = &sections,
                     .term_types = &term_types,
                     .type_count = 1,
                     .nstruc = 3,
                     .struc = &struc,
                     .n_special = 0,
                     .np = 4,
                     .parameter_code = 1002,
                     .factor_table_switch = -1,
                     .nf = 3,
                     .factor_cols = &cols,
                     .factor_codes = &codes,
                     .factor_levels = &levels,
                     .gammas = &gammas,
                     .factor_names = &names,
                     .cycle = "",
                     .file_root = "run1xxx",
                     .file_root_length = 4};
  testing::internal::CaptureStdout();
  PRTERRTXT(eh, true, st);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string listing = close_listing();
  EXPECT_EQ(eh.n_messages, 0);

  const std::string snapshot =
      "  Currently defined structures, COLS and LEVELS\n"
      "   1 alpha" + N31 + "    1     4     1     2     3     4\n"
      "   2 beta " + N31 + "    2     5     5     6     7     8\n"
      "   3" + std::string(32, ' ') + "    3" + std::string(30, ' ') + "\n"
      " run1 " + std::string(38, ' ') + "\n"
      "  Model specif" "ication:  TERM LEVELS GAMMAS\n"
      "  alpha" + N31 + "        4     0.500 [  1]\n"
      "  beta " + N31 + "        6       NaN [  3]\n"
      "SECTIONS        1        2        3\n"
      "    TYPE        1        2        3\n"
      "  STRUCT        0        0        0        0        0        0        0\n"
      "                5        0        0        0        0        0        9\n"
      "    3 factors defined [max7500].\n"
      "    4 variance parameters.   0 special structures\n"
      " Final parameter values [  2:   4]              0.0000             NaN  2.0000    \n"
      "\n";
  // With fault code 0 standard output starts with the stage text and has no fault line, whereas
  // the listing gives the message first and then the fault line.
  EXPECT_EQ(out, "  Warning: LogL not converged\n\n Warning: x\n" + snapshot);
  EXPECT_EQ(listing, "\n Warning: x\n Fault: [0]  Warning: LogL not converged\n" + snapshot);
}

TEST_F(ListingFixture, SparseStateAndFaultLine) {
  ERROR_HANDLER eh;
  // The pointer to gammas is set but the vector holds nothing, so both places that would show
  // values say so instead. A file_root_length of 99 is longer than the text and yields just "r".
  fvector<double> gammas;  // not allocated
  PRTERRTXT_STATE st{.fault_code = 7, .stage_text = "Stage", .np = 2, .parameter_code = 5, .nf = 1,
                     .gammas = &gammas, .file_root = "r", .file_root_length = 99};
  testing::internal::CaptureStdout();
  PRTERRTXT(eh, true, st);
  const std::string out = testing::internal::GetCapturedStdout();
  close_listing();
  EXPECT_EQ(out,
            " Stage\n"
            " r " + std::string(38, ' ') + "\n"
            " Model specif" "ication: GAMMAS is not allocated\n"
            "    1 factors defined [max7500].\n"
            "    2 variance parameters.   0 special structures\n"
            " Final parameter values: GAMMAS is not allocated\n"
            " Fault: [7] Stage\n");

  // With false as the second argument, nothing may reach standard output.
  testing::internal::CaptureStdout();
  PRTERRTXT(eh, false, st);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ListingFixture, LongBlocksWrapAndParameterZeroIsNotListed) {
  ERROR_HANDLER eh;
  fvector<std::int64_t> types({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  std::vector<double> g(12);
  // Parameter k has the value 1.5 * k, so a printed number tells its index: the list that begins
  // at parameter 3 must begin with 4.5.
  for (int i = 0; i < 12; ++i) g[static_cast<std::size_t>(i)] = 1.5 * (i + 1);
  fvector<double> gammas(std::move(g));
  PRTERRTXT_STATE st{.nt = 10, .term_types = &types, .type_count = 1, .np = 12, .parameter_code = 1003,
                     .gammas = &gammas};
  testing::internal::CaptureStdout();
  PRTERRTXT(eh, true, st);
  const std::string out = testing::internal::GetCapturedStdout();
  close_listing();
  // Ten terms exceed the eight that fit on a row, so 9 and 10 go to a second one. The parameter
  // list puts three values beside its heading and seven on each further row.
  EXPECT_NE(out.find("    TYPE        1        2        3        4        5        6        7        8\n"
                     "                9       10\n"),
            std::string::npos);
  EXPECT_NE(out.find(" Final parameter values [  3:  12]              4.5000      6.0000      7.5000    \n"
                     "    9.0000      10.500      12.000      13.500      15.000      16.500      18.000    \n"),
            std::string::npos);

  // The heading still says 0, but the values start with parameter 1: 1.5 and 3.0.
  st.parameter_code = 1000;  // names parameter 0, which does not exist
  st.np = 2;
  testing::internal::CaptureStdout();
  PRTERRTXT(eh, true, st);
  const std::string out0 = testing::internal::GetCapturedStdout();
  close_listing();
  EXPECT_NE(out0.find(" Final parameter values [  0:   2]              1.5000      3.0000    \n"), std::string::npos);
}

}  // namespace
}  // namespace miv
