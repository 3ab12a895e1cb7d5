// The real value of a header qualifier and what is left of the line.
#include "job/mi_dpoptn.hpp"

#include <gtest/gtest.h>

#include <string>

namespace miv {
namespace {

// The qualifier and its number are replaced by blanks of equal length, so later columns do not
// move. A zero, NA or missing number returns the default passed last; 0.0 comes back where the
// qualifier is absent.
TEST(MiDpoptn, ValueOfTheQualifierBlankedOut) {
  struct CASE {
    const char* line;
    wp value;
    const char* after;
  };
  const CASE cases[] = {
      {"a !LDET -12.5 b", -12.5, "a             b"},
      {"!LDET 0 x", -1e-37, "        x"},
      {"!LDET NA", -1e-37, "        "},
      {"!LDET!GROUP 2", -1e-37, "     !GROUP 2"},
      {"nothing here", 0.0, "nothing here"},
      {"!ldet 3", 3.0, "       "},
  };
  for (const CASE& c : cases) {
    ERROR_HANDLER eh;
    std::string line = c.line;
    EXPECT_EQ(MI_DPOPTN(eh, line, "!LDE!lde", 4, -1e-37), c.value) << c.line;
    EXPECT_EQ(line, c.after) << c.line;
  }
  // A lone sign is an error, and the line then stays untouched.
  ERROR_HANDLER eh;
  std::string line = "!LDET -";
  EXPECT_EQ(MI_DPOPTN(eh, line, "!LDE!lde", 4, -1e-37), -1e-37);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(line, "!LDET -");
}

}  // namespace
}  // namespace miv
