/*
 * Checks the file name and the separator that belong to each output form, and the way OPENTXTCSV
 * opens such a file. The table cases compare the bare name first, and all but one then open a real
 * file in the test folder. The two blocks after them cover a wrong choice of unit arguments and a
 * folder that does not exist.
 */
#include "run/text_output_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fileio/units.hpp"

namespace miv {
namespace {

TEST(OPENTXTCSV, NamesSeparatorsAndFailures) {
  struct Case {
    const char* root;
    i8 form;
    const char* name;
    std::string delimiter;  // as a 4-character text receives it
  };
  // An unlisted form such as 7 acts like 2. An ending equal to the extension is taken off before
  // the new one goes on, unless nothing would be left, as with .pvs.
  const std::vector<Case> cases = {
      {"run1", 0, "run1.pvs", "    "},         {"run1", 1, "run1_pvs.txt", "\t   "},
      {"run1", 2, "run1_pvs.csv", ",   "},      {"run1", 3, "run1_pvs.tex", "& \\\\"},
      {"run1", 7, "run1_pvs.csv", ",   "},      {"run1.pvs", 0, "run1.pvs", "    "},
      {"run1.pvs", 1, "run1_pvs.txt", "\t   "}, {".pvs", 0, ".pvs.pvs", "    "},
      {"run1   ", 0, "run1.pvs", "    "},
  };
  const std::string dir = testing::TempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + std::string(" form ") + std::to_string(c.form));
    EXPECT_EQ(TEXT_OUTPUT_FILE_NAME(c.root, "pvs", c.form), c.name);
    if (c.root[0] == '.') continue;  // a folder in front would make it longer
    ERROR_HANDLER eh;
    // Filled with question marks, so that a place the call does not pad with a blank would show.
    std::string delimiter(4, '?');
    i4 unit = -1;
    OPENTXTCSV(eh, dir + "opentxtcsv_" + c.root, "pvs", c.form, delimiter, "ASIS    ", std::nullopt, &unit);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(delimiter, c.delimiter);
    EXPECT_EQ(UNIT_FILE_NAME(unit).value_or(""), dir + "opentxtcsv_" + c.name);
    // Several cases lead to the same file name, so each removes its file on closing.
    UNIT_CLOSE(unit, "delete");
  }
  {
    ERROR_HANDLER eh;
    std::string delimiter(4, ' ');
    i4 unit = -1;
    OPENTXTCSV(eh, "x", "wvr", 0, delimiter, "ASIS", 41, &unit);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, "expected exactly one of unitno and newunitno");
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(unit, -1);
  }
  {
    ERROR_HANDLER eh;
    std::string delimiter(4, ' ');
    i4 unit = -1;
    const std::string root = dir + "no_such_folder/run1";
    OPENTXTCSV(eh, root, "wvr", 2, delimiter, "ASIS", std::nullopt, &unit);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, "unable to open file " + root + "_wvr.csv");
    EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
    EXPECT_EQ(delimiter, ",   ") << "set before the open";
  }
}

}  // namespace
}  // namespace miv
