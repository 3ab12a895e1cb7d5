/*
 * Exercises STRING_ARRAY, a one-based list of texts in which an element can be unset, from sizing
 * and adding through to searching, sorting, joining and printing. Typically make builds a list,
 * one operation runs on it, and contents reads the whole list back for comparison, so an unset
 * element and an empty text stay distinct. Operations that can fail take an ERROR_HANDLER, and
 * tests check its messages along with the state of the list. Allocation failures are provoked
 * through settings held outside the list, which AllocGuard puts back to 0 when a test ends.
 */
#include "core/containers/string_array_type.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"

namespace miv {
namespace {

using namespace std::string_literals;
using Texts = std::vector<std::optional<std::string>>;

// A list holding the given texts; nullopt leaves an element unset.
STRING_ARRAY make(const Texts& texts) {
  ERROR_HANDLER eh;
  STRING_ARRAY s;
  // Sizing first creates the elements unset, so a nullopt needs no further call, and the texts
  // added below replace elements in place instead of growing the list.
  s.SAT_RESIZE(eh, static_cast<i8>(texts.size()));
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i]) s.SAT_ADD_STRING(eh, *texts[i], nullptr, static_cast<i8>(i + 1));
  // ASSERT_EQ would not compile here: it returns without a value, and this function returns a
  // list.
  EXPECT_EQ(eh.n_messages, 0);
  return s;
}

// An unallocated list has size 0 and so reads back as no texts, just like an allocated empty one.
// Tests that care about the difference also check SAT_IS_ALLOCATED.
Texts contents(const STRING_ARRAY& s) {
  Texts t;
  for (i8 i = 1; i <= s.SAT_SIZE(); ++i) t.push_back(s.element(i).TEXT);
  return t;
}

// The destructor also runs when an ASSERT leaves the test early. Without it, a pending failure or
// size limit would carry over into the tests that follow in the same process.
struct AllocGuard {
  ~AllocGuard() {
    inject_allocation_failure(0);
    limit_allocation_size(0);
  }
};

TEST(StringArray, States) {
  STRING_ARRAY s;
  EXPECT_FALSE(s.SAT_IS_ALLOCATED());
  EXPECT_TRUE(s.SAT_IS_EMPTY());
  EXPECT_EQ(s.SAT_SIZE(), 0);
  ERROR_HANDLER eh;
  s.SAT_RESIZE(eh, -3);
  EXPECT_TRUE(s.SAT_IS_ALLOCATED()) << "a negative size gives an allocated empty list";
  EXPECT_EQ(s.SAT_SIZE(), 0);
  STRING_ARRAY unallocated;
  // Allocation is part of equality: the allocated empty list s differs from an unallocated one,
  // although both have size 0.
  EXPECT_FALSE(s.SAT_EQUALS(unallocated));
  EXPECT_TRUE(STRING_ARRAY().SAT_EQUALS(unallocated));
  s.SAT_RESET();
  EXPECT_FALSE(s.SAT_IS_ALLOCATED());
}

TEST(StringArray, ResizeKeepsOrUnsets) {
  ERROR_HANDLER eh;
  auto s = make({"a", "b", "c"});
  s.SAT_RESIZE(eh, 3, 0);
  EXPECT_EQ(contents(s), (Texts{"a", "b", "c"})) << "same size: nothing happens whatever keep says";
  // The last argument says how many leading elements survive a change of size. With 1, b and c are
  // lost even though the list grows from 3 to 5.
  s.SAT_RESIZE(eh, 5, 1);
  EXPECT_EQ(contents(s), (Texts{"a", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  s = make({"a", "b", "c"});
  // Without a keep count, the elements that fit the new size survive.
  s.SAT_RESIZE(eh, 2);
  EXPECT_EQ(contents(s), (Texts{"a", "b"}));
  s.SAT_RESIZE(eh, 4, 0);
  EXPECT_EQ(contents(s), (Texts{std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(StringArray, AddString) {
  ERROR_HANDLER eh;
  auto s = make({"a", "b"});
  // Position 5 in a list of 2 makes it grow to 5; the skipped positions 3 and 4 are left unset.
  s.SAT_ADD_STRING(eh, "e", nullptr, 5);
  EXPECT_EQ(contents(s), (Texts{"a", "b", std::nullopt, std::nullopt, "e"}));
  s.SAT_ADD_STRING(eh, "B  ", nullptr, 2);
  EXPECT_EQ(*s.element(2).TEXT, "B  ") << "replaced, trailing blanks kept";
  // With neither a counter nor a position the text goes after the last element, here from size 5
  // to position 6.
  s.SAT_ADD_STRING(eh, "f");
  EXPECT_EQ(s.SAT_SIZE(), 6);
  EXPECT_EQ(s.text(6), "f");

  STRING_ARRAY presized;
  presized.SAT_RESIZE(eh, 4);
  // The counter holds how many elements are in use. A text goes to counter + 1 and the counter
  // then rises by one: x lands in 1, y in 2, and the size stays 4.
  i8 used = 0;
  presized.SAT_ADD_STRING(eh, "x", &used, 1);  // the counter wins over the position
  presized.SAT_ADD_STRING(eh, "y", &used);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(contents(presized), (Texts{"x", "y", std::nullopt, std::nullopt}));
  EXPECT_EQ(eh.n_messages, 0);

  presized.SAT_ADD_STRING(eh, "z", nullptr, 0);
  ASSERT_EQ(eh.n_messages, 1) << "a target below 1 is refused";
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(eh.message(1).routine, "SAT_ADD_STRING");
  EXPECT_EQ(contents(presized), (Texts{"x", "y", std::nullopt, std::nullopt}));
}

// An element of the list added to the list itself, when the addition makes
// the list grow: short and long texts both arrive whole.
TEST(StringArray, AddStringOfItsOwnElement) {
  ERROR_HANDLER eh;
  STRING_ARRAY s;
  s.SAT_ADD_STRING(eh, "ab");
  // Forty characters exceed the in-object buffer of the common std::string implementations while
  // "ab" fits in it, so the two texts cover both ways a string keeps its characters.
  s.SAT_ADD_STRING(eh, std::string(40, 'L'));
  for (int round = 0; round < 6; ++round) {
    s.SAT_ADD_STRING(eh, s.text(1));
    // The position is worked out after the first addition of the round. From size 2, "ab" goes to
    // 3 and the long text to 3 + 3 = 6, so a round adds four elements and six rounds give 2 + 6 *
    // 4 = 26.
    s.SAT_ADD_STRING(eh, s.text(2), nullptr, s.SAT_SIZE() + 3);
  }
  ASSERT_EQ(s.SAT_SIZE(), 26);
  for (int round = 0; round < 6; ++round) {
    const i8 base = 2 + 4 * round;  // the size before the round
    EXPECT_EQ(s.text(base + 1), "ab");
    EXPECT_EQ(s.text(base + 4), std::string(40, 'L'));
  }
  s.SAT_ADD_STRING(eh, s.text(2), nullptr, 2);  // an element replaced by itself
  EXPECT_EQ(s.text(2), std::string(40, 'L'));
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(StringArray, AppendOneAtATimeKeepsExactSizes) {
  ERROR_HANDLER eh;
  STRING_ARRAY s;
  for (int i = 1; i <= 1000; ++i) {
    s.SAT_ADD_STRING(eh, std::to_string(i));
    ASSERT_EQ(s.SAT_SIZE(), i);
  }
  EXPECT_EQ(s.text(1), "1");
  EXPECT_EQ(s.text(1000), "1000");
  // The numbers 1 to 9 have one digit, 10 to 99 two, 100 to 999 three and 1000 four, which makes
  // 2893 characters.
  EXPECT_EQ(s.SAT_TOTAL_LENGTH(), 9 + 90 * 2 + 900 * 3 + 4);
  // An argument limits the total to that many leading elements: nine single digits plus the two of
  // "10". A negative count totals nothing.
  EXPECT_EQ(s.SAT_TOTAL_LENGTH(10), 11);
  EXPECT_EQ(s.SAT_TOTAL_LENGTH(-1), 0);
}

TEST(StringArray, RemoveRanges) {
  // The range runs from first to last, or to first + count - 1 when last is not given, and is cut
  // to the positions that exist. First 0 with count 2 covers 0 and 1, so just element 1 goes. The
  // two numeric limits check the end of the range at the extremes: 2 + max - 1 does not fit in i8.
  struct Case {
    const char* what;
    i8 first;
    std::optional<i8> count, last;
    Texts expect;
  } cases[] = {
      {"first 0 count 2 removes element 1 only", 0, 2, {}, {"b", "c", "d"}},
      {"last wins over count", 2, 1, 3, {"a", "d"}},
      {"no count or last: to the end", 3, {}, {}, {"a", "b"}},
      {"count 0 removes nothing", 2, 0, {}, {"a", "b", "c", "d"}},
      {"range beyond the end", 5, {}, {}, {"a", "b", "c", "d"}},
      {"last clipped to the size", 3, {}, 99, {"a", "b"}},
      {"largest count: to the end", 2, std::numeric_limits<i8>::max(), {}, {"a"}},
      {"lowest first with a count", std::numeric_limits<i8>::min(), 3, {}, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    auto s = make({"a", "b", "c", "d"});
    s.SAT_REMOVE(eh, c.first, c.count, c.last);
    EXPECT_EQ(contents(s), c.expect);
  }
  ERROR_HANDLER eh;
  auto s = make({"a", std::nullopt});
  // With neither count nor last the removal runs to the end, which empties the list but leaves it
  // allocated.
  s.SAT_REMOVE(eh, 1);
  EXPECT_TRUE(s.SAT_IS_ALLOCATED());
  EXPECT_EQ(s.SAT_SIZE(), 0);
}

TEST(StringArray, AppendLists) {
  ERROR_HANDLER eh;
  auto s = make({"a"});
  const auto src = make({"x", std::nullopt, "z"});
  s.SAT_APPEND(eh, src, 2);
  EXPECT_EQ(contents(s), (Texts{"a", ""s, "z"})) << "an unset element arrives as an empty text";
  s.SAT_APPEND(eh, STRING_ARRAY());
  EXPECT_EQ(s.SAT_SIZE(), 3);
  // The arguments are a first and a last position, not a count: 3 to 1 is an empty range, whereas
  // one element from position 3 would have added "z".
  s.SAT_APPEND(eh, src, 3, 1);
  EXPECT_EQ(s.SAT_SIZE(), 3);

  STRING_ARRAY empty;
  // The range -5 to 1 is cut to element 1, and an unallocated destination is accepted.
  empty.SAT_APPEND(eh, src, -5, 1);
  EXPECT_EQ(contents(empty), (Texts{"x"}));

  auto self = make({"p", "q"});
  // Source and destination are the same object, so the number of elements to copy has to be the
  // size before growth: 2 doubled six times gives 128.
  for (int round = 0; round < 6; ++round) self.SAT_APPEND(eh, self);
  ASSERT_EQ(self.SAT_SIZE(), 128) << "appending a list to itself doubles it";
  for (i8 i = 1; i <= 128; ++i) ASSERT_EQ(self.text(i), i % 2 ? "p" : "q");
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(StringArray, FindLinearAndSorted) {
  const auto s = make({"abc  ", std::nullopt, "x"});
  EXPECT_EQ(s.SAT_FIND("abc"), 1) << "trailing blanks never matter";
  EXPECT_EQ(s.SAT_FIND(""), 0) << "an unset element is never found by the linear search";
  // The second argument limits the search to the first two elements, so "x" at position 3 is not
  // reached.
  EXPECT_EQ(s.SAT_FIND("x", 2), 0);
  EXPECT_EQ(s.SAT_FIND(" abc"), 0) << "leading blanks count";

  // These lists go through the search for sorted lists. Among equal texts it must give the lowest
  // position, so the run of five b's yields 2 wherever the search first lands. Unset elements at
  // the end must not hide the match before them.
  struct Case {
    Texts list;
    const char* text;
    i8 expect;
  } cases[] = {
      {{"a", "b", "b", "c"}, "b", 2},
      {{"a", "b", "b", "c"}, "c", 4},
      {{"a", "b", "b", "c"}, "a", 1},
      {{"a", "b", "b", "c"}, "bb", 0},
      {{"a", "b", "c", "d", "e", "f", "g"}, "f", 6},
      {{"a", "b", "b", "b", "b", "b", "c"}, "b", 2},
      {{"a", "b", std::nullopt, std::nullopt}, "b", 2},
      {{std::nullopt}, "a", 0},
      {{}, "a", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(make(c.list).SAT_FIND(c.text, {}, true), c.expect);
  }
}

TEST(StringArray, SortWithCompanion) {
  auto s = make({"b", "a", "c"});
  std::vector<i8> idx{1, 2, 3};
  // The companion is rearranged exactly like the texts. "a" came from position 2, so 2 is now
  // first, and idx tells where each text stood before the sort.
  s.SAT_SORT(idx);
  EXPECT_EQ(contents(s), (Texts{"a", "b", "c"}));
  EXPECT_EQ(idx, (std::vector<i8>{2, 1, 3}));

  auto one = make({"z"});
  std::vector<i8> c1{7};
  one.SAT_SORT(c1);
  EXPECT_EQ(contents(one), (Texts{"z"}));
  EXPECT_EQ(c1[0], 7);

  // A larger list: the companion follows its texts, unset elements sort first
  // as empty texts and come back set, and trailing blanks do not order.
  Texts texts;
  // Since 17 and 23 share no factor, 23 consecutive values of i give different remainders. Forty
  // texts therefore contain repeats, and "t3  " at index 9 ties with the "t3" at indices 11 and
  // 34.
  for (int i = 0; i < 40; ++i) texts.push_back("t" + std::to_string((i * 17) % 23));
  texts[5] = std::nullopt;
  texts[9] = "t3  ";
  auto big = make(texts);
  std::vector<i8> order(40);
  for (i8 i = 0; i < 40; ++i) order[static_cast<std::size_t>(i)] = i + 1;
  big.SAT_SORT(order);
  EXPECT_EQ(*big.element(1).TEXT, "");
  for (i8 i = 2; i <= 40; ++i) EXPECT_LE(text_compare(big.text(i - 1), big.text(i)), 0);
  for (i8 i = 1; i <= 40; ++i) {
    // order holds one-based original positions, hence the - 1 for the vector. Following it back
    // works for ties in either order, so the test does not demand that equal texts keep their
    // sequence.
    const auto& original = texts[static_cast<std::size_t>(order[static_cast<std::size_t>(i - 1)] - 1)];
    EXPECT_TRUE(text_eq(big.text(i), original.value_or("")));
  }

  // Only the first n are sorted.
  auto part = make({"c", "b", "a"});
  part.SAT_SORT({}, 2);
  EXPECT_EQ(contents(part), (Texts{"b", "c", "a"}));
}

TEST(StringArray, Join) {
  // With these sets the pieces "f", "(", "a", ",", "b", ")" join as "f (a, b)": no separator goes
  // before the comma or the closing parenthesis, nor after the opening one.
  const SAT_JOIN_ARGS call{.separator = " ", .no_separator_before = ",)", .no_separator_after = "("};
  struct Case {
    const char* what;
    Texts list;
    SAT_JOIN_ARGS args;
    std::string expect;
  } cases[] = {
      {"a function call", {"f", "(", "a", ",", "b", ")"}, call, "f (a, b)"},
      {"nested call", {"f", "(", "a", ",", "g", "(", "x", ")", ")"}, call, "f (a, g (x))"},
      {"blank element skipped", {"a", "  ", "b"}, {}, "a b"},
      {"empty separator keeps blank elements", {"a", "  ", "b"}, {.separator = ""}, "a  b"},
      {"all blank gives the last element", {"", " ", "   "}, {}, "   "},
      {"leading blanks skipped, unset too", {std::nullopt, " ", "a", "b"}, {}, "a b"},
      {"trim", {"a  ", "b "}, {.separator = "+", .trim = true}, "a+b"},
      {"untrimmed keeps blanks", {"a  ", "b "}, {.separator = "+"}, "a  +b "},
      {"separator kept whole", {"a", "b"}, {.separator = ", "}, "a, b"},
      {"range", {"a", "b", "c", "d"}, {.first = 2, .last = 3}, "b c"},
      {"empty range", {"a", "b"}, {.first = 3}, ""},
      {"first element not tested against the after-set", {"(", "a"}, call, "( a"},
      {"two-character element is not punctuation", {"a", "),"}, call, "a ),"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(make(c.list).SAT_JOIN(c.args), c.expect);
  }
  EXPECT_EQ(STRING_ARRAY().SAT_JOIN(), "");
}

TEST(StringArray, Squash) {
  ERROR_HANDLER eh;
  const auto s = make({"ab", std::nullopt, "c  "});
  // Each element is followed by a terminator, and an unset one contributes just that: 3 + 1 + 4 =
  // 8 characters. The s suffix is needed because a plain literal would end at the first zero
  // character.
  EXPECT_EQ(*s.SAT_SQUASH(eh), "ab\0\0c  \0"s);
  EXPECT_EQ(*s.SAT_SQUASH(eh, {}, true), "ab\0\0c\0"s);
  EXPECT_EQ(*s.SAT_SQUASH(eh, 1, {}, "|"), "ab|");
  EXPECT_EQ(*s.SAT_SQUASH(eh, 99, true, ";"), "ab;;c;") << "a count above the size is clamped";
  // A negative count gives an empty text, which is still a value; a missing value is what reports
  // failure below.
  EXPECT_EQ(*s.SAT_SQUASH(eh, -1), "");
  EXPECT_EQ(eh.n_messages, 0);

  AllocGuard guard;
  EHT_INITIALISE(eh);
  // Three is below the 8 characters the result needs, and iv in the message carries the size asked
  // for.
  limit_allocation_size(3);
  EXPECT_FALSE(s.SAT_SQUASH(eh).has_value());
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(1).iv, 8);
  EXPECT_EQ(eh.message(1).routine, "SAT_SQUASH");
}

TEST(StringArray, AllocationFailureLeavesTheList) {
  AllocGuard guard;
  {
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);
    STRING_ARRAY s;
    inject_allocation_failure(1);
    s.SAT_RESIZE(eh, 3);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).iv, 3);
    EXPECT_EQ(eh.message(1).id, 1);
    EXPECT_FALSE(s.SAT_IS_ALLOCATED());
  }
  {
    ERROR_HANDLER eh;
    // The list must be built before the failure is armed, otherwise make itself would use it up.
    auto s = make({"a", "b"});
    EHT_INITIALISE(eh);
    inject_allocation_failure(1);
    i8 counter = 2;
    // With the counter at the size of the list, "c" needs position 3, so the list has to grow.
    // That is why the message names SAT_RESIZE and not the routine called here.
    s.SAT_ADD_STRING(eh, "c", &counter);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).id, 2);
    EXPECT_EQ(eh.message(1).routine, "SAT_RESIZE");
    EXPECT_EQ(contents(s), (Texts{"a", "b"}));
    EXPECT_EQ(counter, 2) << "nothing stored, nothing counted";
  }
}

TEST(StringArray, AllIntegers) {
  EXPECT_FALSE(STRING_ARRAY().SAT_ALL_INTEGERS());
  ERROR_HANDLER eh;
  STRING_ARRAY empty;
  // An allocated empty list passes because no element contradicts the claim, whereas an
  // unallocated one fails.
  empty.SAT_RESIZE(eh, 0);
  EXPECT_TRUE(empty.SAT_ALL_INTEGERS());
  EXPECT_TRUE(make({"1", "-20", "300"}).SAT_ALL_INTEGERS());
  EXPECT_FALSE(make({"1", "2.5"}).SAT_ALL_INTEGERS());
  EXPECT_FALSE(make({"1", std::nullopt}).SAT_ALL_INTEGERS());
  EXPECT_FALSE(make({"1", "x"}).SAT_ALL_INTEGERS());
}

TEST(StringArray, Move) {
  auto s = make({"a", "b"});
  auto d = make({"x"});
  // The old contents of the destination are dropped. Moving from an unallocated list therefore
  // leaves the destination unallocated too.
  s.SAT_MOVE(d);
  EXPECT_FALSE(s.SAT_IS_ALLOCATED());
  EXPECT_EQ(contents(d), (Texts{"a", "b"}));
  STRING_ARRAY unallocated;
  unallocated.SAT_MOVE(d);
  EXPECT_FALSE(d.SAT_IS_ALLOCATED());
}

TEST(StringArray, PrintLines) {
  using Lines = std::vector<std::string>;
  const auto abc = make({"a", "b  ", "c"});
  // A separator stands between elements of the same line and is left off at a line end, and
  // trailing blanks of an element are not printed. Numbers are right-aligned to the widest one, so
  // " 9 i" is followed by ",10 j". A per_line of 0 means no line breaks.
  struct Case {
    const char* what;
    STRING_ARRAY list;
    SAT_PRINT_ARGS args;
    Lines expect;
  } cases[] = {
      {"one per line", abc, {}, {" a", " b", " c"}},
      {"two per line", abc, {.per_line = 2}, {" a, b", " c"}},
      {"all on one line", abc, {.per_line = 0, .separator = " |"}, {" a | b | c"}},
      {"label", abc, {.label = "names", .n = 1}, {" names...", " a", " ...names"}},
      {"unset element", make({std::nullopt}), {}, {" <not allocated>"}},
      {"empty", STRING_ARRAY(), {.label = "L"}, {" L...", " None", " ...L"}},
      {"numbered", make({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}), {.n = 10, .per_line = 4, .numbered = true},
       {" 1 a, 2 b, 3 c, 4 d", " 5 e, 6 f, 7 g, 8 h", " 9 i,10 j"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.list.SAT_PRINT_LINES(c.args), c.expect);
  }
}

}  // namespace
}  // namespace miv
