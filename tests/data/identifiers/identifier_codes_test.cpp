#include "data/identifiers/identifier_codes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "data/identifiers/unpack_identifier.hpp"

namespace miv {
namespace {

// One identifier table as a caller keeps it.
struct TABLE {
  ERROR_HANDLER eh;
  fvector<i8> keys;
  fvector<i8> order;
  i8 words_used = 0;
  i8 key_mode;
  i8 capacity;
  i8 count = 0;
  i8 failures = 0;
  bool is_new = false;

  explicit TABLE(i8 mode, i8 cap = 1000) : key_mode(mode), capacity(cap) {}

  i8 code(const std::string& id, i8 cap) {
    std::string text = id;
    i8 c = -1;
    AIPACK(eh, text, keys, words_used, key_mode, c, cap, order, count, is_new, failures);
    return c;
  }
  i8 code(const std::string& id) { return code(id, capacity); }
  void close() {
    std::string blank(8, ' ');
    i8 c = 0;
    i8 closing = -1;
    AIPACK(eh, blank, keys, words_used, key_mode, c, capacity, order, count, is_new, closing);
  }
};

TEST(Aipack, CodesFollowFirstAppearance) {
  for (const i8 mode : {3, 5}) {
    TABLE t(mode);
    EXPECT_EQ(t.code("A12"), 1);
    EXPECT_TRUE(t.is_new);
    EXPECT_EQ(t.code("B7 rest of line"), 2);
    EXPECT_TRUE(t.is_new);
    EXPECT_EQ(t.code("A12"), 1);
    EXPECT_FALSE(t.is_new);
    EXPECT_EQ(t.count, 2);
    EXPECT_EQ(t.failures, 0);
  }
}

TEST(Aipack, MissingFormsQuotesAndCommas) {
  TABLE t(3);
  for (const char* missing : {"0", "*", ".", "NA", "   ", "NA,x"}) {
    EXPECT_EQ(t.code(missing), 0) << missing;
  }
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(t.code("na"), 1);  // only the upper-case form is missing
  const i8 ab = t.code("a_b");
  EXPECT_EQ(t.code("  \"a b\" next"), ab);
  EXPECT_EQ(t.code("'a b'"), ab);
  // The caller's text changes: quotes blanked, inner blanks made underscores.
  std::string text = " 'p q r' 7";
  i8 c = 0;
  AIPACK(t.eh, text, t.keys, t.words_used, t.key_mode, c, t.capacity, t.order, t.count, t.is_new, t.failures);
  EXPECT_EQ(text, "  p_q_r  7");
  // A comma before the blank ends the identifier and is blanked.
  text = "K9,K10 x";
  AIPACK(t.eh, text, t.keys, t.words_used, t.key_mode, c, t.capacity, t.order, t.count, t.is_new, t.failures);
  EXPECT_EQ(text, "K9 K10 x");
  EXPECT_EQ(t.code("K9"), c);
}

TEST(Aipack, WholeNumberModes) {
  TABLE one(1);
  const i8 a = one.code("0012");
  EXPECT_EQ(one.code("12"), a);
  EXPECT_NE(one.code("13"), a);

  // Two-word keys: distinct numbers get distinct codes, leading zeros do not count.
  TABLE two(2);
  const std::string long_a = "123456789012345678901234567890";
  const std::string long_b = "123456789012345678901234567891";
  const i8 c12 = two.code("12");
  const i8 c13 = two.code("13");
  const i8 ca = two.code(long_a);
  const i8 cb = two.code(long_b);
  EXPECT_EQ((std::vector<i8>{c12, c13, ca, cb}), (std::vector<i8>{1, 2, 3, 4}));
  EXPECT_EQ(two.code("00012"), c12);
  EXPECT_EQ(two.code(long_b), cb);
  i8 len = 0;
  EXPECT_EQ(trim(UNPACK_IDENTIFIER(two.keys.span(), ca, 2, two.count, len).text()), long_a);
  EXPECT_EQ(trim(UNPACK_IDENTIFIER(two.keys.span(), c13, 2, two.count, len).text()), std::string(14, ' ') + "13");
  EXPECT_EQ(len, 16);
}

TEST(Aipack, NonDigitsInWholeNumberModes) {
  // Among the first four identifiers of mode 1 a non-digit asks for text keys, silently.
  for (const i8 known : {0, 3}) {
    TABLE t(1);
    for (i8 i = 1; i <= known; ++i) t.code(std::to_string(i));
    EXPECT_EQ(t.code("X1"), 0);
    EXPECT_EQ(t.key_mode, -5);
    EXPECT_EQ(t.eh.n_messages, 0);
    EXPECT_EQ(t.failures, 0);
  }
  struct CASE {
    i8 mode;
    i8 known;
  };
  for (const CASE c : {CASE{1, 4}, CASE{2, 0}}) {
    TABLE t(c.mode);
    for (i8 i = 1; i <= c.known; ++i) t.code(std::to_string(i));
    EXPECT_EQ(t.code("7X1 more"), 0);
    EXPECT_EQ(t.key_mode, c.mode);
    EXPECT_EQ(t.failures, 1);
    ASSERT_EQ(t.eh.n_messages, 1);
    EXPECT_EQ(t.eh.message(1).message, "invalid INTEGER Identifier: 7X1");
    EXPECT_EQ(t.eh.message(1).etype, 6);
    EXPECT_FALSE(t.eh.terminate);
  }
}

// Identifiers in scrambled order: every earlier one is found after every
// addition (merges at 17, 34, ...), and the sorted part of order is sorted.
TEST(Aipack, MergesKeepEveryIdentifierFindable) {
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) ids.push_back("ID" + std::to_string((i * 37) % 101) + (i % 3 == 0 ? "abcdefgh" : ""));
  std::vector<std::string> numbers;
  for (int i = 0; i < 60; ++i) numbers.push_back(std::to_string((i * 7919) % 1009 + 1));
  struct CASE {
    i8 mode;
    const std::vector<std::string>* list;
  };
  for (const CASE c : {CASE{4, &ids}, CASE{1, &numbers}}) {
    SCOPED_TRACE(c.mode);
    TABLE t(c.mode, 100);
    const auto& list = *c.list;
    for (std::size_t i = 0; i < list.size(); ++i) {
      ASSERT_EQ(t.code(list[i]), static_cast<i8>(i + 1));
      ASSERT_TRUE(t.is_new);
      for (std::size_t j = 0; j <= i; ++j) ASSERT_EQ(t.code(list[j]), static_cast<i8>(j + 1)) << i << " " << j;
      const i8 sorted = t.count - t.count % 17;
      for (i8 p = 2; p <= t.count; ++p) {
        if (p == sorted + 1) continue;  // the tail is sorted on its own
        const std::string& a = list[static_cast<std::size_t>(t.order(p - 1) - 1)];
        const std::string& b = list[static_cast<std::size_t>(t.order(p) - 1)];
        ASSERT_TRUE(c.mode == 1 ? std::stoll(a) < std::stoll(b) : a < b) << a << " " << b;
      }
    }
  }
}

// After the closing call every identifier is found in the closed table, the
// whole of order is sorted, unknown identifiers give 0 and count as failures,
// and the texts come back from the store.
TEST(Aipack, ClosedTableIsSearchedAndUnpacked) {
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) ids.push_back("animal_" + std::to_string((i * 13) % 41) + (i % 4 ? "" : "XYZ!"));
  ids.push_back("A");
  ids.push_back("AB");  // a prefix of nothing else, shorter than a word
  TABLE t(3, 500);
  for (const auto& id : ids) t.code(id);
  t.close();
  ASSERT_FALSE(t.eh.terminate);
  const i8 n = t.count;
  EXPECT_EQ(t.key_mode, n);  // the words now follow the last entry
  for (i8 p = 2; p <= n; ++p) {
    EXPECT_LT(ids[static_cast<std::size_t>(t.order(p - 1) - 1)], ids[static_cast<std::size_t>(t.order(p) - 1)]);
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(t.code(ids[i], n), static_cast<i8>(i + 1)) << ids[i];
    i8 len = 0;
    const std::string text(UNPACK_IDENTIFIER(t.keys.span(), static_cast<i8>(i + 1), t.key_mode, n, len).text());
    EXPECT_EQ(len % 4, 0);
    EXPECT_EQ(trim(text.substr(0, static_cast<std::size_t>(len))), ids[i]);
  }
  EXPECT_EQ(t.code("animal_999", n), 0);
  EXPECT_EQ(t.code("0A", n), 0);
  EXPECT_EQ(t.failures, 2);
  EXPECT_EQ(t.count, n);

  // A table of one entry keeps its words apart from the descriptors too.
  TABLE small(3, 1);
  small.code("Q");
  small.close();
  EXPECT_EQ(small.code("Q", 1), 1);
  i8 len = 0;
  EXPECT_EQ(UNPACK_IDENTIFIER(small.keys.span(), 1, small.key_mode, 1, len).text().substr(0, 4), "Q   ");
}

// Bytes from 128 on (UTF-8 text) are characters of their own: "A" then byte
// 200 is not "BH" (which base 128 would make of it), and the texts come back
// unchanged.
TEST(Aipack, EveryByteKeepsItsOwnMeaning) {
  const std::vector<std::string> ids = {"A\xC8", "BH", "Ch\xC3\xA2teau", "Chateau", "\xFF\xFF\xFF\xFF"};
  TABLE t(3, 20);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(t.code(ids[i]), static_cast<i8>(i + 1)) << i;
    EXPECT_TRUE(t.is_new) << i;
  }
  t.close();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(t.code(ids[i], t.count), static_cast<i8>(i + 1)) << i;
    i8 len = 0;
    const std::string text(UNPACK_IDENTIFIER(t.keys.span(), static_cast<i8>(i + 1), t.key_mode, t.count, len).text());
    EXPECT_EQ(trim(text.substr(0, static_cast<std::size_t>(len))), ids[i]) << i;
  }
}

// A table built with a look-up index gives the codes, look-ups and final
// order of one built without, in every key mode.  The whole numbers run to
// about 2^52 (sorted packed with their entry numbers, over five digits) or
// to about 2^62 (too wide to pack), and two-word keys share their leading
// words, so that the final order depends on every bit of both words.
TEST(Aipack, IndexedBuildingGivesTheSameTable) {
  std::mt19937 rng(19);
  std::vector<std::uint64_t> pool(2000);
  struct CASE {
    i8 mode;
    int high_shift;  // of the random word that makes the high bits of a value
  };
  for (const CASE& k : {CASE{1, 20}, CASE{1, 30}, CASE{2, 20}, CASE{5, 20}}) {
    const i8 mode = k.mode;
    for (std::uint64_t& x : pool) x = (static_cast<std::uint64_t>(rng()) << k.high_shift) ^ rng();
    SCOPED_TRACE(mode);
    SCOPED_TRACE(k.high_shift);
    std::vector<std::string> ids;
    for (int i = 0; i < 3000; ++i) {
      const unsigned v = rng() % 2000;  // repeats among them
      std::string low = std::to_string(pool[v] % 1000000000000000000ULL);
      low.insert(0, 18 - low.size(), '0');
      ids.push_back(mode == 1 ? std::to_string(pool[v])
                              : mode == 2 ? std::to_string(1 + v % 40) + low
                                          : "id" + std::string(v % 9, 'q') + std::to_string(v));
    }
    TABLE plain(mode, 5000), indexed(mode, 5000);
    AIPACK_INDEX index;
    for (const auto& id : ids) {
      std::string text = id;
      i8 c = -1;
      AIPACK(indexed.eh, text, indexed.keys, indexed.words_used, indexed.key_mode, c, indexed.capacity, indexed.order,
             indexed.count, indexed.is_new, indexed.failures, &index);
      ASSERT_EQ(c, plain.code(id)) << id;
      ASSERT_EQ(indexed.is_new, plain.is_new) << id;
    }
    ASSERT_FALSE(index.slots.empty());
    plain.close();
    std::string blank(8, ' ');
    i8 c = 0, closing = -1;
    AIPACK(indexed.eh, blank, indexed.keys, indexed.words_used, indexed.key_mode, c, indexed.capacity, indexed.order,
           indexed.count, indexed.is_new, closing, &index);
    EXPECT_TRUE(index.slots.empty());
    EXPECT_EQ(indexed.key_mode, plain.key_mode);
    EXPECT_EQ(std::vector<i8>(indexed.order.begin(), indexed.order.begin() + indexed.count),
              std::vector<i8>(plain.order.begin(), plain.order.begin() + plain.count));
    for (const auto& id : ids) EXPECT_EQ(indexed.code(id, indexed.count), plain.code(id, plain.count)) << id;
  }
}

TEST(Aipack, FailedGrowthIsRecorded) {
  // The first entry asks for the descriptors and the word area: 1001 words.
  TABLE t(3, 1000);
  limit_allocation_size(6000);
  EXPECT_EQ(t.code("A"), 0);
  limit_allocation_size(0);
  EXPECT_TRUE(t.eh.terminate);
  EXPECT_EQ(t.count, 0);
  ASSERT_GE(t.eh.n_messages, 1);
  EXPECT_EQ(t.eh.message(1).ecode, ehc_alloc_fail);
}

TEST(ToUpperCase, FirstWordOrWholeText) {
  struct CASE {
    std::string text;
    bool first_word;
    std::string expected;
  };
  const CASE cases[] = {
      {"abc def ", true, "ABC def "},
      {"abc def ", false, "ABC DEF "},
      {"aB{z}", true, "AB[Z]"},  // characters after z move down by 32 too
      {" ab", true, " ab"},      // a leading blank ends the first word at once
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    TO_UPPER_CASE(t, c.first_word);
    EXPECT_EQ(t, c.expected) << c.text;
  }
  std::string d = "xy z";
  TO_UPPER_CASE(d);
  EXPECT_EQ(d, "XY z");
}

}  // namespace
}  // namespace miv
