/*
 * Checks the exact output of the two dump routines, one for a JSON node and one for JSON text,
 * down to blanks and line ends. Output to the standard unit is caught with captured(), and a
 * separate test sends both dumps to a file unit. Long texts are written in pieces of 1000
 * characters, so some expectations depend on where a line break falls relative to those pieces.
 */
#include "json/json_dumps.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../core/fileio/test_files.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

// Returns what the dump wrote to standard output while it ran. The capture is started and ended in
// here, so calls must not be nested.
std::string captured(const std::function<void()>& dump) {
  testing::internal::CaptureStdout();
  dump();
  return testing::internal::GetCapturedStdout();
}

TEST(JsonDumps, NodeFramedByItsName) {
  JSON_CORE json;
  JSON_OWNED root = json.parse(R"({"a": 1, "b": [true, "x"]})");
  ASSERT_TRUE(root);
  const std::string text = json.print_to_string(root.get());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(captured([&] { pp_dump_jptr(json, root.get(), "STANDARDISED JSON"); }),
            " STANDARDISED JSON ...\n" + text + "\n ... STANDARDISED JSON\n");
  // A blank name counts as no name: the opening and closing frame lines disappear, and the node's
  // text remains.
  EXPECT_EQ(captured([&] { pp_dump_jptr(json, root.get(), "   "); }), text + "\n");
  EXPECT_EQ(captured([&] { pp_dump_jptr(json, nullptr, "STANDARDISED JSON"); }),
            " STANDARDISED JSON ...\n JPTR is not associated with any node\n ... STANDARDISED JSON\n");
  EXPECT_EQ(captured([&] { pp_dump_jptr(json, nullptr); }), " JPTR is not associated with any node\n");
}

TEST(JsonDumps, TextWithoutTrailingWhiteSpace) {
  EXPECT_EQ(captured([] { pp_dump_jstr("", "J"); }), " J ...\n ... J\n");
  EXPECT_EQ(captured([] { pp_dump_jstr("  \n\t\r\n ", "J"); }), " J ...\n ... J\n");
  // With nothing left after trimming and no name to frame it, not even an empty line is written.
  EXPECT_EQ(captured([] { pp_dump_jstr("  ", std::nullopt); }), "");
  EXPECT_EQ(captured([] { pp_dump_jstr("{\"a\": 1}  \n\n", ""); }), "{\"a\": 1}\n");
}

TEST(JsonDumps, LongTextsInPieces) {
  // 2500 characters with their own line breaks come out unchanged.
  std::string lines;
  while (lines.size() < 2500) lines += "{\"key\": \"value\"},\n";
  lines.resize(2500);
  // Keeps the cut text from ending in white space, which the dump would drop and so spoil the
  // comparison.
  lines.back() = '}';
  EXPECT_EQ(captured([&] { pp_dump_jstr(lines); }), lines + "\n");

  // 12000 characters without a break: eleven pieces share the first line, the
  // twelfth stands alone, and an empty line follows.
  std::string flat;
  for (int k = 0; k < 12000; ++k) flat += static_cast<char>('a' + k % 26);
  EXPECT_EQ(captured([&] { pp_dump_jstr(flat, "F"); }),
            " F ...\n" + flat.substr(0, 11000) + "\n" + flat.substr(11000) + "\n\n ... F\n");

  // Past the limit a piece ends its line at its first carriage return, which is dropped.
  std::string cr = flat;
  // The first return lies in the eleventh piece (10000 to 10999) and ends the line there. The
  // remaining 499 characters of that piece and the first 200 of the twelfth form the next line,
  // hence 699. The return at 11200 ends that line, while the one at 11300 is the second in its
  // piece and stays in the text.
  cr[10500] = '\r';
  cr[11200] = '\r';
  cr[11300] = '\r';
  EXPECT_EQ(captured([&] { pp_dump_jstr(cr); }), flat.substr(0, 10500) + "\n" + flat.substr(10501, 699) + "\n" +
                                                   flat.substr(11201, 99) + '\r' + flat.substr(11301) + "\n");
}

TEST(JsonDumps, AnotherUnitReceivesEverything) {
  testing_files::TempDir dir;
  const std::string f = dir.file("dump.txt");
  i4 unit = 0;
  ASSERT_EQ(UNIT_OPEN_NEW(unit, {.file = f, .status = "replace"}), IOSTAT_OK);
  JSON_CORE json;
  JSON_OWNED root = json.parse("[1, 2]");
  const std::string out = captured([&] {
    pp_dump_jstr("[1,2]", "S", unit);
    pp_dump_jptr(json, root.get(), "P", unit);
  });
  // The unit is closed before the file is read back, so that output still held in a buffer has
  // reached it.
  ASSERT_EQ(UNIT_CLOSE(unit), IOSTAT_OK);
  EXPECT_EQ(out, "");
  EXPECT_EQ(testing_files::read_file(f),
            " S ...\n[1,2]\n ... S\n P ...\n" + json.print_to_string(root.get()) + "\n ... P\n");
}

}  // namespace
}  // namespace miv
