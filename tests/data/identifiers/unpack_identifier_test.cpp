#include "data/identifiers/unpack_identifier.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/identifiers/identifier_codes.hpp"

namespace miv {
namespace {

i8 word(int c1, int c2, int c3, int c4) { return ((static_cast<i8>(c1) * 256 + c2) * 256 + c3) * 256 + c4; }

TEST(UnpackIdentifier, TextWords) {
  // Mode 3, two identifiers: descriptors at 1 and 2, words from position 4.
  const std::vector<i8> store = {0 * 128 + 1, 1 * 128 + 2, 0, word(65, 66, 67, 32), word(33, 33, 33, 33),
                                 word(90, 0, 32, 10)};
  i8 len = -1;
  auto t = UNPACK_IDENTIFIER(store, 1, 3, 2, len);
  EXPECT_EQ(t.text().size(), 256u);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(t.length, 4);
  EXPECT_EQ(t.text().substr(0, 4), "ABC ");
  EXPECT_EQ(t.significant(), "ABC ");
  EXPECT_EQ(t.text().find_first_not_of(' ', 4), std::string::npos);
  t = UNPACK_IDENTIFIER(store, 2, 3, 2, len);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(t.significant(), "!!!!Z   ");  // 33 stays "!"; codes up to 32 after the first place are blanks
  const std::vector<i8> empty = {0};
  EXPECT_EQ(UNPACK_IDENTIFIER(empty, 1, 3, 1, len).text(), std::string(256, ' '));
  EXPECT_EQ(len, 0);
}

TEST(UnpackIdentifier, NumbersAndOutOfRangeEntries) {
  const std::vector<i8> store = {4711, -5, 1234567890123};
  struct CASE {
    i8 a;
    std::string text;
    i8 len;
  };
  const CASE cases[] = {
      {1, "        4711", 12},
      {2, "          -5", 12},
      {3, "************", 12},
      {0, "0", 4},
      {-2, "0", 4},
      {6, "Extra_5", 10},            // a = R + 3 gives R + 2 in mode 1
      {3 + 123456, "Extra_1234", 10},  // cut at its length
  };
  for (const auto& c : cases) {
    i8 len = 0;
    const auto t = UNPACK_IDENTIFIER(store, c.a, 1, 3, len);
    EXPECT_EQ(t.text().substr(0, c.text.size()), c.text) << c.a;
    EXPECT_EQ(t.text().find_first_not_of(' ', c.text.size()), std::string::npos) << c.a;
    EXPECT_EQ(len, c.len) << c.a;
  }
}

// An identifier table as a pedigree keeps it: coded, then closed.
struct CODED {
  ERROR_HANDLER eh;
  fvector<i8> keys, order;
  i8 words = 0, mode, count = 0, failures = 0;
  explicit CODED(i8 m) : mode(m) {}
  i8 code(std::string text) {
    i8 c = 0;
    bool is_new = false;
    AIPACK(eh, text, keys, words, mode, c, 1000, order, count, is_new, failures);
    return c;
  }
  void close() {
    std::string blank(4, ' ');
    i8 c = 0, closing = -1;
    bool is_new = false;
    AIPACK(eh, blank, keys, words, mode, c, 1000, order, count, is_new, closing);
  }
};

TEST(UnpackIdentifier, LongNumbersReadBackAsWritten) {
  CODED t(2);
  const std::string twelve = "123456789012", twenty = "12345678901234567890";
  const i8 a = t.code(twelve), b = t.code(twenty);
  ASSERT_FALSE(t.eh.terminate);
  i8 len = 0;
  EXPECT_EQ(UNPACK_IDENTIFIER(t.keys.span(), a, 2, t.count, len).significant(), "    " + twelve);
  EXPECT_EQ(len, 16);
  // More digits than 16 characters hold come back whole.
  EXPECT_EQ(UNPACK_IDENTIFIER(t.keys.span(), b, 2, t.count, len).significant(), twenty);
  EXPECT_EQ(len, 20);
}

TEST(UnpackIdentifier, NamesRoundTripThroughTheCodes) {
  // Names of 1 to 255 characters, with characters below the double quote
  // among them (not the blank, which ends a name), which the store keeps as "!".
  const char specials[] = {1, 2, 27, 31, 33};
  CODED t(5);
  std::vector<std::string> names;
  for (std::size_t n = 1; n <= 255; ++n) {
    std::string s;
    for (std::size_t k = 0; k < n; ++k) s += k % 7 == 3 ? specials[(k / 7) % 5] : static_cast<char>('A' + (n + k) % 26);
    names.push_back(s);
    ASSERT_EQ(t.code(s), static_cast<i8>(n)) << n;
  }
  t.close();
  ASSERT_FALSE(t.eh.terminate);
  for (std::size_t n = 1; n <= 255; ++n) {
    std::string expected = names[n - 1];
    for (char& c : expected)
      if (static_cast<unsigned char>(c) < 34) c = '!';
    i8 len = 0;
    const auto u = UNPACK_IDENTIFIER(t.keys.span(), static_cast<i8>(n), t.mode, t.count, len);
    EXPECT_EQ(len, static_cast<i8>(4 * ((n + 3) / 4))) << n;
    EXPECT_EQ(u.significant().substr(0, n), expected) << n;
    EXPECT_EQ(u.text().find_first_not_of(' ', n), std::string::npos) << n;
  }
}

}  // namespace
}  // namespace miv
