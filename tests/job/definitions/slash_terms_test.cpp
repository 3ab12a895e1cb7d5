#include "job/definitions/slash_terms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "../factor_tables_fixture.hpp"

namespace miv {
namespace {

using job_test::FACTOR_FIXTURE;

// The reader's term record over plain lists.
struct TERM_LISTS {
  fvector<i8> codes;
  i8 n = 0;
  bool interaction = true;
  bool nesting = true;
  i8 dots = 0;
  fvector<i8> attributes;
  fvector<wp> values;
  DTSLSH_TERM term{codes, n, interaction, nesting, dots, attributes, values};

  // codes(1 ... n) as given, then four more slots, the last the nested level.
  TERM_LISTS(std::vector<i8> given, i8 dot_count, i8 level = 0) : n(static_cast<i8>(given.size())), dots(dot_count) {
    given.insert(given.end(), {0, 0, 0, level});
    codes = fvector<i8>(given);
    std::vector<i8> attr(given.size());
    for (std::size_t i = 0; i < attr.size(); ++i) attr[i] = 100 + static_cast<i8>(i);
    attributes = fvector<i8>(attr);
    values = fvector<wp>(std::vector<wp>(given.size(), 0.5));
  }
  TERM_LISTS(const TERM_LISTS&) = delete;
  TERM_LISTS& operator=(const TERM_LISTS&) = delete;
  std::vector<i8> used_codes() const { return {codes.begin(), codes.begin() + n}; }
};

// Variables 1 ... 7: a (3 levels), b (4), c (2), z (0), site (12), col (5),
// one (1).
std::vector<job_test::VARIABLE> variables() {
  return {{"a", 3}, {"b", 4}, {"c", 2}, {"z", 0}, {"site", 12}, {"col", 5}, {"one", 1}};
}

void call(FACTOR_FIXTURE& fx, TERM_LISTS& l, const std::string& line, i8 position, ERROR_HANDLER& eh) {
  DTSLSH(eh, line, l.term, position, fx.NFACT, fx.t.NLEV, fx.t.INTER, fx.t.FLEVEL, fx.t.FACTOR_FLAG, fx.t.FACTOR);
}

void expect_flags_reset(const TERM_LISTS& l) {
  EXPECT_FALSE(l.interaction);
  EXPECT_FALSE(l.nesting);
  EXPECT_EQ(l.dots, 0);
}

TEST(Dtslsh, OneCodeMakesNothing) {
  FACTOR_FIXTURE fx(variables());
  TERM_LISTS l({1}, 1);
  ERROR_HANDLER eh;
  call(fx, l, "y ~ a ", 5, eh);
  EXPECT_EQ(fx.NFACT, 7);
  EXPECT_EQ(l.n, 1);
  EXPECT_EQ(l.used_codes(), (std::vector<i8>{1}));
  expect_flags_reset(l);
}

TEST(Dtslsh, Interactions) {
  struct ENTRY {
    std::string name;
    std::vector<i8> inter;
    i8 levels;
  };
  struct Case {
    std::string line;
    i8 position;
    std::vector<i8> codes;
    i8 dots;
    std::vector<ENTRY> made;        // entries 8, 9, ...
    std::vector<i8> codes_after;
  };
  const std::vector<Case> cases = {
      {"y ~ a.b x", 7, {1, 2}, 1, {{"a.b", {1, 2, 3, 4}, 12}}, {8}},
      // Codes before the term stay.
      {"y ~ c a.b x", 9, {3, 1, 2}, 1, {{"a.b", {1, 2, 3, 4}, 12}}, {3, 8}},
      // A first factor of no levels.
      {"y ~ z.b x", 7, {4, 2}, 1, {{"z.b", {4, 2, 1, 4}, 0}}, {8}},
      // The sign of the first code goes to the new one; after a blank it is
      // passed over, after "(" it is part of the name.
      {"y ~ -a.b x", 8, {-1, 2}, 1, {{"a.b", {1, 2, 3, 4}, 12}}, {-8}},
      {"y ~ f(-a.b,2)", 11, {-1, 2}, 1, {{"-a.b", {1, 2, 3, 4}, 12}}, {-8}},
      // The position on the comma after the term.
      {"y ~ a.b, x", 8, {1, 2}, 1, {{"a.b", {1, 2, 3, 4}, 12}}, {8}},
      // From the right: b.c, then a.(b.c).
      {"y ~ a.b.c x", 9, {1, 2, 3}, 2, {{"b.c", {2, 3, 4, 2}, 8}, {"a.b.c", {1, 8, 3, 8}, 24}}, {9}},
      {"y ~ -a.b.c x", 10, {-1, 2, 3}, 2, {{"b.c", {2, 3, 4, 2}, 8}, {"a.b.c", {1, 8, 3, 8}, 24}}, {-9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FACTOR_FIXTURE fx(variables());
    TERM_LISTS l(c.codes, c.dots);
    ERROR_HANDLER eh;
    call(fx, l, c.line, c.position, eh);
    EXPECT_EQ(eh.n_messages, 0);
    ASSERT_EQ(fx.NFACT, 7 + static_cast<i8>(c.made.size()));
    for (std::size_t i = 0; i < c.made.size(); ++i) {
      const i8 F = 8 + static_cast<i8>(i);
      EXPECT_EQ(fx.name(F), c.made[i].name);
      EXPECT_EQ(fx.inter(F), c.made[i].inter);
      EXPECT_EQ(fx.t.FLEVEL(F), c.made[i].levels);
      EXPECT_EQ(fx.t.NLEV(F), 0);
      EXPECT_EQ(fx.t.FACTOR_FLAG(F), 1);
    }
    EXPECT_EQ(l.used_codes(), c.codes_after);
    // The slot of the first code replaced keeps its value and attribute.
    EXPECT_EQ(l.attributes(l.n), 100 + l.n - 1);
    EXPECT_EQ(l.values(l.n), 0.5);
    expect_flags_reset(l);
  }
}

TEST(Dtslsh, NestedLevels) {
  struct Case {
    std::vector<i8> codes;  // the first factor, then the second
    i8 level;               // chosen at codes(n + 4); 0 all
    std::vector<std::string> names;
    std::vector<i8> inter3;
  };
  const std::vector<Case> cases = {
      {{5, 6},
       0,
       {"si_1.col", "si_2.col", "si_3.col", "si_4.col", "si_5.col", "si_6.col", "si_7.col", "si_8.col", "si_9.col",
        "si10.col", "si11.col", "si12.col"},
       {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12}},
      {{7, 6}, 0, {"on_1.col"}, {-1}},
      {{1, 6}, 5, {"a _5.col"}, {-5}},
      {{5, 6}, 11, {"si11.col"}, {-11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.front());
    FACTOR_FIXTURE fx(variables());
    TERM_LISTS l(c.codes, 0, c.level);
    ERROR_HANDLER eh;
    call(fx, l, "y ~ x ", 5, eh);
    EXPECT_EQ(eh.n_messages, 0);
    const i8 made = static_cast<i8>(c.names.size());
    ASSERT_EQ(fx.NFACT, 7 + made);
    ASSERT_EQ(l.n, made);
    for (i8 v = 1; v <= made; ++v) {
      const i8 F = 7 + v;
      EXPECT_EQ(fx.name(F), c.names[static_cast<std::size_t>(v - 1)]);
      EXPECT_EQ(fx.inter(F), (std::vector<i8>{c.codes[0], 6, c.inter3[static_cast<std::size_t>(v - 1)], 5}));
      EXPECT_EQ(fx.t.FLEVEL(F), 5);
      EXPECT_EQ(fx.t.FACTOR_FLAG(F), 1);
      EXPECT_EQ(l.codes(v), F);
      // Every entry takes the attribute of the first code's slot.
      EXPECT_EQ(l.attributes(v), 100);
    }
    EXPECT_GE(l.values.size(), made);
    expect_flags_reset(l);
  }
}

TEST(Dtslsh, NestedNamesOfLevelsFromOneHundredHoldAllDigits) {
  FACTOR_FIXTURE fx({{"site", 120}, {"col", 5}});
  TERM_LISTS l({-1, 2}, 0);
  ERROR_HANDLER eh;
  call(fx, l, "y ~ x ", 5, eh);
  ASSERT_EQ(fx.NFACT, 122);
  EXPECT_EQ(fx.name(2 + 99), "si99.col");
  EXPECT_EQ(fx.name(2 + 100), "si100.col");
  EXPECT_EQ(fx.name(2 + 120), "si120.col");
  EXPECT_EQ(fx.t.INTER(3, 122), -120);
  EXPECT_EQ(l.n, 120);
  EXPECT_EQ(l.codes(120), -122);
}

TEST(Dtslsh, GrowthFailureStopsWithCompleteEntriesOnly) {
  FACTOR_FIXTURE fx(variables());
  TERM_LISTS l({1, 2}, 1);
  ERROR_HANDLER eh;
  TERM_LISTS warm({1}, 1);
  call(fx, warm, "y ~ a ", 5, eh);  // sets the handler up
  inject_allocation_failure(1);
  call(fx, l, "y ~ a.b x", 7, eh);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  ASSERT_GE(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(fx.NFACT, 7);
  EXPECT_GE(fx.t.FLEVEL.size(), fx.NFACT);
  expect_flags_reset(l);
}

}  // namespace
}  // namespace miv
