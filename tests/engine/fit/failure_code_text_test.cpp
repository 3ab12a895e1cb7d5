/*
 * Checks the text given for each failure code and the extra note that one code writes to the
 * listing. The first test runs a table of codes through the routine and compares the whole
 * blank-padded field. The second watches standard output and the listing file, first with the
 * listing closed and then with it open.
 */
#include "engine/fit/failure_code_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"

namespace miv {
namespace {

// The codes sit mostly at the edges of ranges, such as 110 and 111 or 1005 and 1006, so a limit
// moved by one shows up. Others are single codes with a text of their own inside a wider range:
// 280 differs from both 130 and 299, and 2130 from 2001 and 2999. A new special code needs its own
// row, with its surroundings still covered.
TEST(FailureCodeText, EveryRangeIsSixtyCharacters) {
  const struct {
    i8 code;
    const char* text;
  } cases[] = {
      {-5, "Convergence Failed"},
      {0, "Convergence Failed"},
      {1, "Convergence Failed"},
      {2, "Pedigree factor has wrong size"},
      {3, "Negative Sum of Squares"},
      {4, "Failed to process MYOWNGDG files"},
      {5, "Inconsistent correlated factors"},
      {6, "Insufficient workspace."},
      {7, "Failed ordering equations. Increase workspace"},
      {9, "Increase workspace or restructure the model"},
      {10, "Failed ordering equations. Increase workspace"},
      {43, "Failed ordering equations. Increase workspace"},
      {44, "Variance structure does not match data"},
      {45, "Failed ordering equations. Increase workspace"},
      {50, "Failed ordering equations. Increase workspace"},
      {51, "Prediction error"},
      {95, "Insufficient submodels for !RBGIBBS"},
      {100, "Prediction error"},
      {101, "PROGRAMMING error"},
      {110, "PROGRAMMING error"},
      {111, "PROGRAMMING error W7KVRW (aigetr)"},
      {129, "PROGRAMMING error W7KVRW (aigetr)"},
      {130, "PROGRAMMING error AIXDWX"},
      {280, "Residual Variance is Zero"},
      {299, "PROGRAMMING error AIXDWX"},
      {300, "Mivern failed while processing the Pedigree"},
      {315, "Mivern failed to form XFA factors (XXF)"},
      {333, "Mivern failed to build MME (XXG)"},
      {399, "Mivern failed while processing the Pedigree"},
      {400, "Mivern failed in AIABS: Increase memory?"},
      {499, "Mivern failed in AIABS: Increase memory?"},
      {500, "Mivern failed in ABSorption: Send job to Orvik"},
      {998, "Mivern failed in ABSorption: Send job to Orvik"},
      {999, "IEEE_NAN numeric processing error: send job to Orvik"},
      {1000, "Mivern failed in ABSorption: Send job to Orvik"},
      {1001, "Correlation structure is not positive definite"},
      {1005, "Correlation structure is not positive definite"},
      {1006, "Variance structure is not positive definite"},
      {1025, "Variance structure is not positive definite"},
      {1026, "Failed absorbing C matrix"},
      {2000, "Failed absorbing C matrix"},
      {2001, "PROGRAM failed in AIDGGI"},
      {2130, "No or Negative residual variation"},
      {2999, "PROGRAM failed in AIDGGI"},
      {3000, "Failed forming G scores: Increase memory?"},
      {3015, "XFA structures can only be used cross I for now"},
      {3020, "Error on 3-way structure having a reduced rank XFA term"},
      {3123, "Failed forming G scores: GRM matrix size mismatch?"},
      {3900, "Failed forming G scores: Increase memory?"},
      {3901, "Failed forming R scores: Increase memory?"},
      {100000, "Failed forming R scores: Increase memory?"},
      {100001, "Out of memory absorbing"},
      {200000, "Out of memory absorbing"},
      {200001, "Invalid binary data"},
      {300000, "Invalid binary data"},
      {300001, "Invalid Poisson data"},
  };
  for (const auto& c : cases) {
    // Starts longer than 60 characters, so the call must replace the text and not just write over
    // its front.
    std::string text = "an earlier text, longer than the sixty characters of the field by some way";
    FAILURE_CODE_TEXT(c.code, text);
    std::string expected = c.text;
    // Every text in the table is shorter than 60, so this only adds blanks: "Residual Variance is
    // Zero" has 25 characters and gets 35. A longer text added to the table would be cut here
    // without notice.
    expected.resize(60, ' ');
    EXPECT_EQ(text, expected) << c.code;
  }
}

// Code 3020 adds its note to the main listing, and only while it is open.
TEST(FailureCodeText, Note3020GoesToTheOpenListing) {
  const std::string path = ::testing::TempDir() + "failure_code_text_test.miv";
  // A listing left open by an earlier test would receive the note, so the unit is closed before
  // the first call.
  UNIT_CLOSE(UNIT_LISTING);
  std::string text;
  // Covers the case where a write to the closed unit would end up on the terminal instead.
  testing::internal::CaptureStdout();
  FAILURE_CODE_TEXT(3020, text);  // no listing: nothing written anywhere
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = path, .status = "replace"}), IOSTAT_OK);
  // Code 3015 also concerns XFA structures but must add nothing: the listing may hold only the
  // three lines of 3020.
  FAILURE_CODE_TEXT(3015, text);
  FAILURE_CODE_TEXT(3020, text);
  // Closing puts the lines on disk before they are read back.
  UNIT_CLOSE(UNIT_LISTING);
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The note is compared byte for byte, including the two bytes given as hex escapes. The second
  // escape ends before the s, which is no hex digit. A letter from a to f in its place would be
  // read as part of the number.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       " A 3-way structure involving a reduced rank XFA term",
                       "         must have the XFA term first (or last); if an NRM/GRM term",
                       "         \xC3\xADs also involved, it must be last (or first).",
                   }));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace miv
