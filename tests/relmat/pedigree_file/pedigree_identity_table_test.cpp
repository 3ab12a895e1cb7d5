// The identities of a pedigree being sorted: the name order, lookups,
// additions, the fourth-field slots and a failed growth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "relmat/pedigree_file/pedigree_identity_table.hpp"

namespace miv {
namespace {

using enum PEDIGREE_IDENTITY_COLUMN;

i8 order(std::string_view a, std::string_view b) {
  return COMPARE_PEDIGREE_NAMES(a, static_cast<i8>(a.size()), b, static_cast<i8>(b.size()));
}

TEST(PedigreeNames, OrderedByLengthThenByCharacterCode) {
  EXPECT_LT(order("B", "AA"), 0);
  EXPECT_EQ(order("AA", "B"), 1);  // the difference of the lengths
  EXPECT_GT(order("10", "9"), 0);
  EXPECT_GT(order("AB", "A9"), 0);
  EXPECT_EQ(order("A9", "AB"), -1);
  EXPECT_EQ(order("XYZ", "XYZ"), 0);
  // Equal lengths: a shorter text is padded with blanks.
  EXPECT_EQ(COMPARE_PEDIGREE_NAMES("AB", 2, "AB  ", 2), 0);
}

// Adds a name that is not there yet; returns its row.
i8 add(ERROR_HANDLER& eh, PEDIGREE_IDENTITY_TABLE& t, std::string name, PEDIGREE_IDENTITY id = {}) {
  const PEDIGREE_NAME_SEARCH s = FIND_PEDIGREE_NAME(name, t);
  EXPECT_LT(s.result, 0) << name;
  EXPECT_EQ(s.row, t.rows() + 1);
  return ADD_PEDIGREE_IDENTITY(eh, name, id, t);
}

TEST(PedigreeIdentityTable, RowsInOrderOfFirstMeetingAndEveryNameFindsItsRow) {
  ERROR_HANDLER eh;
  PEDIGREE_IDENTITY_TABLE t;
  // Row 1 is the unknown parent, found and never added.
  ASSERT_EQ(t.rows(), 1);
  EXPECT_EQ(t.name(1), "0");
  EXPECT_EQ(t.cell(1, sire_row), 1);
  EXPECT_EQ(t.cell(1, dam_row), 1);
  EXPECT_EQ(FIND_PEDIGREE_NAME("0", t).row, 1);
  EXPECT_GT(FIND_PEDIGREE_NAME("0   ", t).result, 0);
  // Past 17, 34 and 51 rows (and well past the starting room), names of every
  // length and in no order keep their rows.
  std::vector<std::string> names;
  for (int i = 0; i < 1200; ++i) names.push_back(std::to_string((i * 7919) % 100003) + (i % 3 == 0 ? "x" : ""));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const i8 row = add(eh, t, names[i], {.sire = 1, .dam = static_cast<i8>(i % 5 + 1)});
    ASSERT_EQ(row, static_cast<i8>(i) + 2);
    // Room made at once midway rebuilds the index: every name still finds its row.
    if (i == 600) {
      ASSERT_TRUE(t.reserve(eh, 5000, 50000));
      for (std::size_t j = 0; j <= i; ++j) ASSERT_EQ(FIND_PEDIGREE_NAME(names[j], t).row, static_cast<i8>(j) + 2);
    }
    for (const std::size_t k : {std::size_t{16}, std::size_t{33}, std::size_t{50}}) {
      if (i != k) continue;
      for (std::size_t j = 0; j <= i; ++j) EXPECT_EQ(FIND_PEDIGREE_NAME(names[j], t).row, static_cast<i8>(j) + 2);
    }
  }
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(t.rows(), 1201);
  for (std::size_t j = 0; j < names.size(); ++j) {
    const i8 row = static_cast<i8>(j) + 2;
    EXPECT_EQ(FIND_PEDIGREE_NAME(names[j], t).row, row);
    EXPECT_EQ(t.name(row), names[j]);
    EXPECT_EQ(t.cell(row, name_length), static_cast<i8>(names[j].size()));
    EXPECT_EQ(t.cell(row, dam_row), static_cast<i8>(j % 5 + 1));
    EXPECT_EQ(t.cell(row, listed_flag) + t.cell(row, pending_list) + t.cell(row, trim_mark), 0);
  }
  EXPECT_LT(FIND_PEDIGREE_NAME("never", t).result, 0);
}

TEST(PedigreeIdentityTable, LongNamesUpperCaseAndFourthFields) {
  ERROR_HANDLER eh;
  PEDIGREE_IDENTITY_TABLE t;
  // Two 40-character names sharing their first 16 characters are two
  // identities, and each finds itself.
  const std::string a = "ABCDEFGHIJKLMNOP" + std::string(24, 'a'), b = "ABCDEFGHIJKLMNOP" + std::string(24, 'b');
  const i8 ra = add(eh, t, a), rb = add(eh, t, b);
  EXPECT_NE(ra, rb);
  EXPECT_EQ(FIND_PEDIGREE_NAME(a, t).row, ra);
  EXPECT_EQ(FIND_PEDIGREE_NAME(b, t).row, rb);
  EXPECT_EQ(t.cell(ra, name_length), 40);

  // With the upper-case flag "ab" and "AB" are one identity.
  std::string ab = "ab";
  const i8 r = ADD_PEDIGREE_IDENTITY(eh, ab, {.uppercase = true}, t);
  EXPECT_EQ(ab, "AB");
  EXPECT_EQ(FIND_PEDIGREE_NAME("AB", t).row, r);
  std::string again = "ab";
  EXPECT_EQ(ADD_PEDIGREE_IDENTITY(eh, again, {.uppercase = true}, t), r);
  EXPECT_EQ(t.rows(), r);

  // The fourth field: a slot of its own only with g > 0 and a non-blank text.
  struct CASE {
    const char* name;
    i8 g;
    const char* fourth;
    i8 slots;  // slots used
    i8 code;   // extra_code, -1 for "the slot after the name's"
  };
  for (const CASE& c : {CASE{"F1", 3, "born 2001", 2, -1}, CASE{"F2", 3, "   ", 1, 0}, CASE{"F3", -5, "text", 1, -5},
                        CASE{"F4", 0, "text", 1, 0}}) {
    const i8 before = t.next_free_slot();
    const i8 row = add(eh, t, c.name, {.code = c.g, .fourth = c.fourth});
    EXPECT_EQ(t.next_free_slot() - before, c.slots) << c.name;
    EXPECT_EQ(t.cell(row, name_slot), before) << c.name;
    if (c.code == -1) {
      EXPECT_EQ(t.cell(row, extra_code), before + 1) << c.name;
      EXPECT_EQ(t.slot_text(before + 1), c.fourth);
    } else {
      EXPECT_EQ(t.cell(row, extra_code), c.code) << c.name;
    }
  }
  EXPECT_FALSE(eh.terminate);
}

TEST(PedigreeIdentityTable, AFailedGrowthTerminatesWithTheSizeAskedFor) {
  ERROR_HANDLER eh;
  PEDIGREE_IDENTITY_TABLE t;
  for (int i = 0; i < 498; ++i) add(eh, t, "N" + std::to_string(i));
  ASSERT_EQ(t.rows(), 499);
  inject_allocation_failure(1);
  // The room of 500 rows is full at the 501st row; its growth fails.
  add(eh, t, "N498");
  const i8 row = add(eh, t, "N499");
  inject_allocation_failure(0);
  EXPECT_EQ(row, 0);
  ASSERT_TRUE(eh.terminate);
  ASSERT_GE(eh.n_messages, 1);
  EXPECT_EQ(eh.message(eh.n_messages).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(eh.n_messages).iv, 501);
  EXPECT_EQ(t.rows(), 500);
  EXPECT_EQ(FIND_PEDIGREE_NAME("N498", t).row, 500);
}

}  // namespace
}  // namespace miv
