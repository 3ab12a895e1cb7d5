// The real value of a header qualifier and what is left of the line.
#include "job/statements/header_real_qualifier.hpp"

#include <gtest/gtest.h>

#include <string>

namespace miv {
namespace {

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
      {"!LDET -123.45 x", -123.45, "              x"},
      {"!ldet 5.5", 5.5, "         "},
      // Both forms: the earlier counts, the other is left for the caller.
      {"!ldet 2 !LDET 7", 2.0, "        !LDET 7"},
      {"!LDET 7 !ldet 2", 7.0, "        !ldet 2"},
  };
  for (const CASE& c : cases) {
    ERROR_HANDLER eh;
    std::string line = c.line;
    EXPECT_EQ(MI_DPOPTN(eh, line, "!LDE!lde", 4, -1e-37), c.value) << c.line;
    EXPECT_EQ(line, c.after) << c.line;
  }
  // Letters up to the end of the line: no value, blanked to the end.
  {
    ERROR_HANDLER e;
    std::string letters = "x !LDETABC";
    EXPECT_EQ(MI_DPOPTN(e, letters, "!LDE!lde", 4, -1e-37), -1e-37);
    EXPECT_FALSE(e.terminate);
    EXPECT_EQ(letters, "x" + std::string(9, ' '));
  }
  // A field that is not a number: the parser's error, the default, the line unchanged.
  for (const char* text : {"!LDET abc", "x !ldet  #5"}) {
    ERROR_HANDLER e;
    std::string bad = text;
    EXPECT_EQ(MI_DPOPTN(e, bad, "!LDE!lde", 4, -1e-37), -1e-37) << text;
    EXPECT_TRUE(e.terminate) << text;
    EXPECT_EQ(bad, text);
    EXPECT_EQ(e.message(1).message.rfind("Unable to parse value at ", 0), 0U);
  }
  ERROR_HANDLER eh;
  std::string line = "!LDET -";
  EXPECT_EQ(MI_DPOPTN(eh, line, "!LDE!lde", 4, -1e-37), -1e-37);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(line, "!LDET -");
}

}  // namespace
}  // namespace miv
