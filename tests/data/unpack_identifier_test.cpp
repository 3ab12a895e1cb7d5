/*
 * Checks how packed identifiers and plain numbers become blank-filled text of 256 places, with the
 * used length returned through len. One test reads character words through descriptors, the other
 * prints entries as numbers and covers positions outside the store.
 */
#include "data/unpack_identifier.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace miv {
namespace {

// Widening c1 first makes the whole sum 64-bit, so codes from 128 up cannot overflow int.
i8 word(int c1, int c2, int c3, int c4) { return ((static_cast<i8>(c1) * 256 + c2) * 256 + c3) * 256 + c4; }

TEST(UnpackIdentifier, TextWords) {
  // Mode 3, two identifiers: descriptors at 1 and 2, words from position 4.
  const std::vector<i8> store = {0 * 128 + 1, 1 * 128 + 2, 0, word(65, 66, 67, 32), word(33, 33, 33, 33),
                                 word(90, 0, 32, 10)};
  // A descriptor is offset * 128 + word count: 130 skips one word and takes two, hence length 8.
  i8 len = -1;
  std::string t = UNPACK_IDENTIFIER(store, 1, 3, 2, len);
  EXPECT_EQ(t.size(), 256u);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(t.substr(0, 4), "ABC ");
  EXPECT_EQ(t.find_first_not_of(' ', 4), std::string::npos);
  t = UNPACK_IDENTIFIER(store, 2, 3, 2, len);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(t.substr(0, 8), "!!!!Z   ");  // 33 stays "!"; codes up to 32 after the first place are blanks
  const std::vector<i8> empty = {0};
  EXPECT_EQ(UNPACK_IDENTIFIER(empty, 1, 3, 1, len), std::string(256, ' '));
  EXPECT_EQ(len, 0);
}

TEST(UnpackIdentifier, NumbersAndOutOfRangeEntries) {
  const std::vector<i8> store = {4711, -5, 1234567890123};
  struct CASE {
    i8 a;
    std::string text;
    i8 len;
  };
  // Numbers fill 12 places from the right; 13 digits do not fit and give asterisks.
  const CASE cases[] = {
      {1, "        4711", 12},
      {2, "          -5", 12},
      {3, "************", 12},
      {0, "0", 4},
      {-2, "0", 4},
      {6, "Extra_5", 10},  // a = R + 3 gives R + 2 in mode 1
  };
  for (const auto& c : cases) {
    i8 len = 0;
    const std::string t = UNPACK_IDENTIFIER(store, c.a, 1, 3, len);
    EXPECT_EQ(t.substr(0, c.text.size()), c.text) << c.a;
    EXPECT_EQ(t.find_first_not_of(' ', c.text.size()), std::string::npos) << c.a;
    EXPECT_EQ(len, c.len) << c.a;
  }
}

}  // namespace
}  // namespace miv
