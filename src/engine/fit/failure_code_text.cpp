// The fixed text of the failure code of a pass: FAILURE_CODE_TEXT

#include "engine/fit/failure_code_text.hpp"

#include <string_view>

#include "core/fileio/units.hpp"

namespace miv {
namespace {

// Turns a numeric failure code into a fixed-width message for the caller. The code is looked up in
// a constant table of ranges, and the text found is copied into the caller's string and brought to
// the set width. One code also sends an explanatory note to the listing unit.
struct CODE_RANGE {
  // Both bounds are inclusive; a single code has low equal to high.
  i8 low;
  i8 high;
  // Views a string literal, so it stays valid after the lookup returns.
  std::string_view text;
};

// Searched in order, so the single codes inside a wider range come first.
constexpr CODE_RANGE FAILURE_TEXTS[] = {
    {315, 315, "Mivern failed to form XFA factors (XXF)"},
    {333, 333, "Mivern failed to build MME (XXG)"},
    {999, 999, "IEEE_NAN numeric processing error: send job to Orvik"},
    {2130, 2130, "No or Negative residual variation"},
    {3015, 3015, "XFA structures can only be used cross I for now"},
    {3020, 3020, "Error on 3-way structure having a reduced rank XFA term"},
    {3123, 3123, "Failed forming G scores: GRM matrix size mismatch?"},
    {2, 2, "Pedigree factor has wrong size"},
    {3, 3, "Negative Sum of Squares"},
    {4, 4, "Failed to process MYOWNGDG files"},
    {5, 5, "Inconsistent correlated factors"},
    {6, 6, "Insufficient workspace."},
    {9, 9, "Increase workspace or restructure the model"},
    {44, 44, "Variance structure does not match data"},
    {7, 50, "Failed ordering equations. Increase workspace"},
    {95, 95, "Insufficient submodels for !RBGIBBS"},
    {51, 100, "Prediction error"},
    {101, 110, "PROGRAMMING error"},
    {111, 129, "PROGRAMMING error W7KVRW (aigetr)"},
    {280, 280, "Residual Variance is Zero"},
    {130, 299, "PROGRAMMING error AIXDWX"},
    {300, 399, "Mivern failed while processing the Pedigree"},
    {400, 499, "Mivern failed in AIABS: Increase memory?"},
    {500, 1000, "Mivern failed in ABSorption: Send job to Orvik"},
    {1001, 1005, "Correlation structure is not positive definite"},
    {1006, 1025, "Variance structure is not positive definite"},
    {1026, 2000, "Failed absorbing C matrix"},
    {2001, 2999, "PROGRAM failed in AIDGGI"},
    {3000, 3900, "Failed forming G scores: Increase memory?"},
    {3901, 100000, "Failed forming R scores: Increase memory?"},
    {100001, 200000, "Out of memory absorbing"},
    {200001, 300000, "Invalid binary data"},
};

// The first matching row wins: 44 gives the variance structure text although 7 to 50 also holds
// it, while 45 falls through to the ordering text. A new single code must therefore stand above
// its range.
std::string_view text_of(i8 code) {
  if (code <= 1) return "Convergence Failed";
  // The rows together cover 2 to 300000 without a gap, so only larger codes leave the loop
  // unmatched.
  for (const CODE_RANGE& r : FAILURE_TEXTS)
    if (code >= r.low && code <= r.high) return r.text;
  return "Invalid Poisson data";  // 300001 and above
}

}  // namespace

void FAILURE_CODE_TEXT(i8 code, std::string& text) {
  text.assign(text_of(code));
  // Pads shorter texts with blanks, but would also cut one longer than the width, so new table
  // texts must fit it.
  text.resize(FAILURE_TEXT_WIDTH, ' ');
  // The text is already complete here, so a closed listing loses only the note.
  if (code == 3020 && UNIT_IS_OPEN(UNIT_LISTING)) {
    UNIT_WRITE(UNIT_LISTING, " A 3-way structure involving a reduced rank XFA term");
    UNIT_WRITE(UNIT_LISTING, "         must have the XFA term first (or last); if an NRM/GRM term");
    UNIT_WRITE(UNIT_LISTING, "         \xC3\xADs also involved, it must be last (or first).");
  }
}

}  // namespace miv
