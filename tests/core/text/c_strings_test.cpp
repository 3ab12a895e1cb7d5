/*
 * Pins the conversions between C character buffers and std::string, and the helpers that choose
 * between an optional argument and its default, by exact results. Expected strings that contain a
 * NUL carry the s suffix, because a plain literal would be cut at the first one. Tests that pass
 * an ERROR_HANDLER finish by checking that no message or stack entry is left in it, even after
 * empty, null or negative input.
 */
#include "core/text/c_strings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/debug/optional_defaults.hpp"

namespace miv {
namespace {

using namespace std::string_literals;

TEST(CStrings, FromCChars) {
  ERROR_HANDLER eh;
  // The array has no NUL at its end, so the length alone bounds the read. The letters after the
  // inner NUL show whether reading went past it.
  const char src[] = {'a', 'b', 'c', '\0', 'd', 'e'};
  struct Case {
    const char* what;
    const char* s;
    i4 len;
    std::optional<bool> drop, whole;
    std::string expect;
  } cases[] = {
      {"stops at the NUL", src, 6, {}, {}, "abc"},
      {"keeps the NUL when asked", src, 6, false, {}, "abc\0"s},
      {"whole buffer", src, 6, {}, true, "abc\0de"s},
      {"NUL beyond the length is not seen", src, 2, {}, {}, "ab"},
      {"trailing blank kept", "abc ", 4, {}, {}, "abc "},
      {"length zero", src, 0, {}, {}, ""},
      {"negative length", src, -1, {}, {}, ""},
      {"NUL first", "\0x", 2, {}, {}, ""},
      {"null pointer", nullptr, 5, {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(STRING_FROM_C_CHARS(eh, c.s, c.len, c.drop, c.whole), c.expect);
  }
  const char whole_nul[] = {'x', 'y', '\0'};
  // Over the whole buffer only a NUL at the very end is dropped; the inner one in "abc\0de" above
  // stays.
  EXPECT_EQ(STRING_FROM_C_CHARS(eh, whole_nul, 3, std::nullopt, true), "xy");
  EXPECT_EQ(STRING_FROM_C_CHARS(eh, whole_nul, 3, false, true), "xy\0"s);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(CStrings, ToCCharsAndNullTerminate) {
  ERROR_HANDLER eh;
  // Trailing blanks are trimmed before the NUL is added, so an all-blank text becomes a lone NUL.
  // NULL_TERMINATE below keeps the blanks.
  EXPECT_EQ(STRING_TO_C_CHARS(eh, "ab  "), "ab\0"s);
  EXPECT_EQ(STRING_TO_C_CHARS(eh, "   "), "\0"s);
  EXPECT_EQ(STRING_TO_C_CHARS(eh, ""), "\0"s);
  EXPECT_EQ(STRING_TO_C_CHARS(eh, "ab ", false), "ab");
  EXPECT_EQ(NULL_TERMINATE(eh, "x "), "x \0"s);
  EXPECT_EQ(eh.stack.size, 0);
}

TEST(CStrings, CopyToBuffer) {
  struct Case {
    const char* what;
    std::string text;
    i4 size;
    std::optional<bool> nul;
    std::string expect;  // the whole buffer of 10 afterwards, '#' untouched
  } cases[] = {
      {"fits with room", "abc", 5, {}, "abc\0##########"s.substr(0, 10)},
      {"one byte too short", "abc", 3, {}, "ab\0#######"s},
      {"exactly fills without terminator", "abc", 3, false, "abc#######"},
      {"trailing blanks are copied", "abc  ", 10, {}, "abc  \0####"s},
      {"empty text", "", 4, {}, "\0#########"s},
      {"size zero writes nothing", "abc", 0, {}, "##########"},
      {"negative size writes nothing", "abc", -2, {}, "##########"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The '#' filling exposes a write beyond the given size. With size 3 and the terminator on,
    // "abc" leaves "ab", a NUL and seven '#'.
    std::string buf(10, '#');
    COPY_STRING_TO_C_BUFFER(c.text, buf.data(), c.size, c.nul);
    EXPECT_EQ(buf, c.expect);
  }
}

TEST(CStrings, SquashCharacterArray) {
  ERROR_HANDLER eh;
  // Each element is trimmed and followed by its own terminator, so the blank third element adds
  // just a NUL.
  EXPECT_EQ(SQUASH_CHARACTER_ARRAY(eh, {"ab", "c", "   "}), "ab\0c\0\0"s);
  EXPECT_EQ(SQUASH_CHARACTER_ARRAY(eh, {"ab", "c"}, 0), "");
  EXPECT_EQ(SQUASH_CHARACTER_ARRAY(eh, {"ab "}, std::nullopt, false), "ab \0"s);
  EXPECT_EQ(SQUASH_CHARACTER_ARRAY(eh, {"a", "b"}, std::nullopt, std::nullopt, ","), "a,b,");
  // A count above the number of elements takes those that exist, and a negative one acts like
  // zero.
  EXPECT_EQ(SQUASH_CHARACTER_ARRAY(eh, {"a", "b"}, 7, std::nullopt, ","), "a,b,");
  EXPECT_EQ(SQUASH_CHARACTER_ARRAY(eh, {"a", "b"}, -3), "");
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(OptionalDefaults, GivenValuesWinEvenWhenOpposite) {
  // False, 0, 0.0 and an empty text count as given values; only nullopt selects the default.
  EXPECT_FALSE(OPTIONAL_OR_DEFAULT_LOGICAL(true, false));
  EXPECT_TRUE(OPTIONAL_OR_DEFAULT_LOGICAL(true, std::nullopt));
  EXPECT_EQ(OPTIONAL_OR_DEFAULT_INTEGER(6, 0), 0);
  EXPECT_EQ(OPTIONAL_OR_DEFAULT_I8B(6, std::nullopt), 6);
  EXPECT_EQ(OPTIONAL_OR_DEFAULT_REAL_WP(1.5, 0.0), 0.0);
  std::string r = "old";
  OPTIONAL_OR_DEFAULT_STRING(r, "def", std::string_view(""));
  EXPECT_EQ(r, "");
  OPTIONAL_OR_DEFAULT_STRING(r, "  ", std::nullopt);
  EXPECT_EQ(r, "  ");
}

}  // namespace
}  // namespace miv
