/*
 * Tests two uses of numeric factor levels: loading the labels listed in a description into the
 * integer table of their variable, and applying a shift and a map to the values of a record.
 * adjustments() sets up shift and map by hand, so the applying tests need no description. The call
 * rewrites the record in place and adds to the messages, so each case takes a copy of its input
 * and a new error handler.
 */
#include "data/identifiers/supplied_numeric_levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace miv {
namespace {

// Pair k, counted from 0, goes to entry k + 1: the shift to add, then the map that the shifted
// value indexes. An empty list leaves recode_map unset, which gives a shift without a map.
FACTOR_ADJUSTMENTS adjustments(std::vector<std::pair<wp, std::vector<wp>>> fields) {
  ERROR_HANDLER eh;
  FACTOR_ADJUSTMENTS fa;
  FAMT_INITIALISE(fa, eh, static_cast<i8>(fields.size()));
  for (std::size_t k = 0; k < fields.size(); ++k) {
    auto& e = fa.entries(static_cast<i8>(k + 1));
    e.index_shift = fields[k].first;
    if (!fields[k].second.empty()) e.recode_map = fvector<wp>(fields[k].second);
  }
  return fa;
}

TEST(AppliedNumericLevels, OffsetsMapsAndMissingValues) {
  const wp nan = std::numeric_limits<wp>::quiet_NaN();
  struct CASE {
    std::vector<wp> in, out;
  };
  // Field 1 adds 1 and looks up, field 2 looks up unshifted, field 3 adds 2. In the first case 0 +
  // 1 = 1 gives 10, 1.49 rounds to 1 and gives 5, and 3 + 2 = 5.
  const auto fa = adjustments({{1.0, {10, 20, 30}}, {0.0, {5, 6}}, {2.0, {}}});
  const CASE cases[] = {
      {{0, 1.49, 3}, {10, 5, 5}},
      {{2, 0.5, -1}, {30, 5, 1}},  // 0.5 rounds away from zero to 1
      {{nan, MISSING_VALUE, MISSING_VALUE}, {MISSING_VALUE, MISSING_VALUE, MISSING_VALUE}},
      // The infinities are no numbers either.
      {{HUGE_VAL, -HUGE_VAL, 1}, {MISSING_VALUE, MISSING_VALUE, 3}},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    std::vector<wp> r = c.in;
    L_APPLY_SUPPLIED_NUMERIC_LEVELS(eh, r, 3, fa);
    EXPECT_EQ(r, c.out);
    EXPECT_EQ(eh.n_messages, 0);
  }
  // Without adjustments only NaN changes.
  FACTOR_ADJUSTMENTS none;
  ERROR_HANDLER eh;
  // 2.5 stays unrounded, because without a map it is no index.
  std::vector<wp> r = {nan, 2.5, -HUGE_VAL};
  L_APPLY_SUPPLIED_NUMERIC_LEVELS(eh, r, 3, none);
  EXPECT_EQ(r, (std::vector<wp>{MISSING_VALUE, 2.5, MISSING_VALUE}));
}

TEST(AppliedNumericLevels, IndexOutsideTheMapStops) {
  struct CASE {
    std::vector<wp> in;
    std::string message;
  };
  // Message and range are in supplied terms, before the shift: with shift 1 and three map entries,
  // 0 to 2 are accepted and 3 would be index 4.
  const auto fa = adjustments({{1.0, {10, 20, 30}}, {0.0, {5, 6}}});
  const CASE cases[] = {
      {{3, 1}, "factor value of 3 was supplied, was expecting a value between 0 and 2"},
      {{0, 2.5}, "factor value of 3 was supplied, was expecting a value between 1 and 2"},
      // A value beyond the 32-bit range is written in its compact real form.
      {{0, 1e300}, "factor value of 0.100000000000000+301 was supplied, was expecting a value between 1 and 2"},
      {{-1e10, 1}, "factor value of -0.1E11 was supplied, was expecting a value between 0 and 2"},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    std::vector<wp> r = c.in;
    L_APPLY_SUPPLIED_NUMERIC_LEVELS(eh, r, 2, fa);
    EXPECT_TRUE(eh.terminate);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, c.message);
  }
}

TEST(SuppliedNumericLevels, LoadedIntoTheTableOfTheVariablesField) {
  ERROR_HANDLER eh;
  JSON_CORE json;
  JSON_OWNED doc = json.parse(R"({"variables":[{"name":"g","group":2},{"name":"a","factor_labels":[7,3,9]},)"
                         R"({"name":"b","factor_labels":[1,2]},{"name":"c"}]})");
  JPTR root = doc.get();
  ASSERT_NE(root, nullptr);
  // Fields: g g a b c; a has integer table 1, b text table 2, c integer table 3.
  const fvector<i2> codes(std::vector<i2>{0, 0, 1, 2, 3});
  fmatrix<i8> key(std::vector<i8>(20, 0), 5, 4);
  key(5, 1) = 2;
  key(5, 2) = 1;
  key(5, 3) = 2;
  std::vector<RAGGED_COLUMN> levels(3);
  i8 p = 0;
  // Table 3 starts with a value, so finding it unallocated later shows that the load emptied it.
  RCT_SET_VALUE(levels[2], eh, 99, p, true);
  // Fields per variable: g takes two, so a is variable 2 but field 3, and codes(3) leads to table
  // 1.
  const std::vector<i8> spans = {2, 1, 1, 1};
  L_GET_SUPPLIED_NUMERIC_LEVELS(eh, json, root, 5, codes, key, levels, spans);
  ASSERT_FALSE(eh.terminate);
  ASSERT_TRUE(levels[0].values.allocated());
  EXPECT_EQ(std::vector<i8>(levels[0].values.begin(), levels[0].values.begin() + 3), (std::vector<i8>{7, 3, 9}));
  EXPECT_FALSE(levels[1].values.allocated());  // a text table is left alone
  EXPECT_FALSE(levels[2].values.allocated());  // no factor_labels: emptied
  EXPECT_EQ(key(2, 1), 0);                     // the count is not changed

  // A description without variables is an error, not an empty list.
  JSON_OWNED other_doc = json.parse(R"({"x":1})");
  JPTR other = other_doc.get();
  L_GET_SUPPLIED_NUMERIC_LEVELS(eh, json, other, 5, codes, key, levels, spans);
  EXPECT_TRUE(eh.terminate);
}

}  // namespace
}  // namespace miv
