/*
 * Tests the column descriptions of a table: growing their list, resetting and copying single
 * entries, finding a column by tag, and the cutoff rules with their names. The size of the list
 * and ncol are separate: CIT_RESIZE makes room, then the caller raises ncol, resets the new entry
 * and fills it. Searches go by ncol, so an entry beyond it is ignored although it exists. Columns
 * count from 1, and 0 means not found.
 */
#include "output/tables/column_info_type.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/base/alloc_point.hpp"
#include "output/tables/output_scalar_type.hpp"

namespace miv {
namespace {

// Adds a described column the way the table's column adder does: grow by
// one keeping the old entries, reset the new one, fill it.
void add_column(COLUMN_INFO& ci, ERROR_HANDLER& eh, i8 type, const char* tag, const char* name) {
  const i8 old = ci.ncol;
  CIT_RESIZE(ci, eh, old + 1, old);
  // A failed ASSERT leaves just this helper, not the calling test, and it does so before ncol is
  // raised, so ncol does not count an entry that was never allocated.
  ASSERT_FALSE(eh.terminate);
  ci.ncol = old + 1;
  auto& c = ci.column(ci.ncol);
  ICIT_RESET(c);
  c.type = type;
  c.tag = tag;
  c.name = name;
  // pos counts columns of the same type, not places in the table: a string followed by two reals
  // gets 1, 1 and 2. Any type other than integer or real is counted as a string.
  i8& count = type == ot_col_type_integer ? ci.nc_integer
              : type == ot_col_type_real  ? ci.nc_real
                                          : ci.nc_string;
  c.pos = ++count;
}

TEST(ColumnInfo, FindColumnByTag) {
  ERROR_HANDLER eh;
  COLUMN_INFO ci;
  EXPECT_EQ(CIT_FIND_COLUMN(ci, "DF"), 0);  // no list
  add_column(ci, eh, ot_col_type_string, "STRATUM", "Stratum");
  add_column(ci, eh, ot_col_type_real, "DF", "Degrees-Freedom");
  add_column(ci, eh, ot_col_type_real, "DF", "second");
  EXPECT_EQ(CIT_FIND_COLUMN(ci, "DF"), 2);  // the first of two
  EXPECT_EQ(CIT_FIND_COLUMN(ci, "DF  "), 2);
  EXPECT_EQ(CIT_FIND_COLUMN(ci, "df"), 0);
  // Only tags are searched, so a column's name finds nothing. Trailing blanks in the wanted tag
  // are ignored, but a leading blank makes it a different tag.
  EXPECT_EQ(CIT_FIND_COLUMN(ci, "Degrees-Freedom"), 0);
  EXPECT_EQ(CIT_FIND_COLUMN(ci, " DF"), 0);
  // A column beyond ncol is not searched, nor one without a tag.
  ci.column(1).tag.reset();
  EXPECT_EQ(CIT_FIND_COLUMN(ci, "STRATUM"), 0);
  // Entries 2 and 3 still exist with the tag DF, but lowering ncol takes them out of the search.
  ci.ncol = 1;
  EXPECT_EQ(CIT_FIND_COLUMN(ci, "DF"), 0);
}

TEST(ColumnInfo, GrowthKeepsDescriptionsAndNewEntryStartsFresh) {
  ERROR_HANDLER eh;
  COLUMN_INFO ci;
  add_column(ci, eh, ot_col_type_integer, "A", "Alpha");
  add_column(ci, eh, ot_col_type_real, "B", "Beta");
  add_column(ci, eh, ot_col_type_string, "C", "Gamma");
  auto& b = ci.column(2);
  b.fmt = "f10.2";
  b.justify = 1;
  b.cutoff_type = cft_cut_less_than;
  b.cutoff_val = 0.001;
  b.cutoff_label = "<0.001";
  b.display_missing = false;
  ASSERT_EQ(ci.list_size(), 3);

  // The arguments are the wanted size and the number of entries to keep. Every field of B is
  // compared afterwards because growth moves the descriptions into a new list, where a forgotten
  // field would be lost.
  CIT_RESIZE(ci, eh, 4, 3);
  ASSERT_EQ(ci.list_size(), 4);
  const auto& b2 = ci.column(2);
  EXPECT_EQ(b2.tag.value_or(""), "B");
  EXPECT_EQ(b2.name.value_or(""), "Beta");
  EXPECT_EQ(b2.fmt.value_or(""), "f10.2");
  EXPECT_EQ(b2.type, ot_col_type_real);
  EXPECT_EQ(b2.pos, 1);
  EXPECT_EQ(b2.justify, 1);
  EXPECT_EQ(b2.cutoff_type, cft_cut_less_than);
  EXPECT_EQ(b2.cutoff_val, 0.001);
  EXPECT_EQ(b2.cutoff_label.value_or(""), "<0.001");
  EXPECT_FALSE(b2.display_missing);
  // C is the third column but the first string, so its pos is 1.
  EXPECT_EQ(ci.column(3).pos, 1);
  EXPECT_EQ(ci.column(3).type, ot_col_type_string);

  const auto& fresh = ci.column(4);
  EXPECT_FALSE(fresh.tag || fresh.name || fresh.fmt || fresh.cutoff_label);
  EXPECT_EQ(fresh.type, 0);
  // Growth alone leaves display_missing off and ICIT_RESET turns it on, so a new entry needs the
  // reset before it is filled.
  EXPECT_FALSE(fresh.display_missing);
  ICIT_RESET(ci.column(4));
  EXPECT_TRUE(ci.column(4).display_missing);

  // A wanted size not above the present size leaves the list untouched,
  // even with a keep count.
  CIT_RESIZE(ci, eh, 2, 0);
  EXPECT_EQ(ci.list_size(), 4);
  EXPECT_EQ(ci.column(2).tag.value_or(""), "B");
  // A keep count below the size drops the later descriptions.
  CIT_RESIZE(ci, eh, 5, 1);
  EXPECT_EQ(ci.column(1).tag.value_or(""), "A");
  EXPECT_FALSE(ci.column(2).tag.has_value());
  EXPECT_FALSE(eh.terminate);

  CIT_RESET(ci);
  EXPECT_FALSE(ci.columns.has_value());
  EXPECT_EQ(ci.ncol + ci.nc_integer + ci.nc_real + ci.nc_string, 0);
}

TEST(ColumnInfo, FailedGrowthKeepsOldList) {
  ERROR_HANDLER eh;
  COLUMN_INFO ci;
  add_column(ci, eh, ot_col_type_real, "A", "Alpha");
  inject_allocation_failure(1);
  // The only allocation here is the new list of 2 entries, the size quoted in the message. The old
  // list stays in place until the new one has been obtained.
  CIT_RESIZE(ci, eh, 2, 1);
  inject_allocation_failure(0);
  ASSERT_TRUE(eh.terminate);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "Memory allocation failure, failed to allocate memory of size 2");
  EXPECT_EQ(eh.message(1).routine, "CIT_RESIZE");
  EXPECT_EQ(ci.list_size(), 1);
  EXPECT_EQ(ci.column(1).tag.value_or(""), "A");
}

TEST(ColumnInfo, CopyLeavesUnsetSourceTextsAlone) {
  INDIVIDUAL_COLUMN_INFO src, dst;
  dst.tag = "old";
  dst.fmt = "i5";
  src.name = "Heading ";
  src.type = ot_col_type_integer;
  src.pos = 3;
  src.display_missing = true;
  // Texts are copied only where the source has them, while type, pos and display_missing are
  // overwritten. A reused entry therefore keeps its older tag and format when the source has none.
  ICIT_COPY(dst, src);
  EXPECT_EQ(dst.tag.value_or(""), "old");
  EXPECT_EQ(dst.fmt.value_or(""), "i5");
  EXPECT_EQ(dst.name.value_or(""), "Heading ");
  EXPECT_EQ(dst.type, ot_col_type_integer);
  EXPECT_EQ(dst.pos, 3);
  EXPECT_TRUE(dst.display_missing);
}

TEST(ColumnInfo, CutoffTest) {
  const wp nan = std::numeric_limits<wp>::quiet_NaN();
  struct Case {
    i8 kind;
    wp cut, value;
    bool meets;
  } const cases[] = {
      {cft_cut_less_than, 0.001, 0.0005, true},
      {cft_cut_less_than, 0.001, 0.001, false},
      {cft_cut_less_than_or_equal_to, 0.001, 0.001, true},
      {cft_cut_less_than_or_equal_to, 0.001, 0.0011, false},
      {cft_cut_greater_than, 10.0, 10.0, false},
      {cft_cut_greater_than, 10.0, 10.5, true},
      {cft_cut_greater_than_or_equal_to, 10.0, 10.0, true},
      {cft_cut_greater_than_or_equal_to, 10.0, 9.0, false},
      {cft_cut_none, 0.0, -1.0, false},
      {cft_cut_none, 0.0, 0.0, false},
      {cft_cut_not_recognised, 0.0, -1.0, false},
      {7, 0.0, 1.0, false},
  };
  // Values equal to the limit separate strict from inclusive kinds: 0.001 against a limit of 0.001
  // fails less-than but meets less-than-or-equal. The none, not-recognised and unknown kinds are
  // met by no value in the list.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << c.value);
    INDIVIDUAL_COLUMN_INFO col;
    col.cutoff_type = c.kind;
    col.cutoff_val = c.cut;
    EXPECT_EQ(ICIT_MEETS_CUTOFF(col, c.value), c.meets);
  }
  for (i8 kind = 0; kind <= 4; ++kind) {
    INDIVIDUAL_COLUMN_INFO col;
    col.cutoff_type = kind;
    // Comparisons with NaN are false, so no kind may be met. A test written the other way round,
    // as not greater than the limit, would wrongly accept it.
    EXPECT_FALSE(ICIT_MEETS_CUTOFF(col, nan)) << kind;
  }
}

TEST(ColumnInfo, CutoffNamesAndCodes) {
  EXPECT_EQ(CUTOFF_NAME_FROM_CODE(2), "cft_cut_less_than (2)");
  EXPECT_EQ(CUTOFF_NAME_FROM_CODE(3, false), "cft_cut_less_than_or_equal_to");
  EXPECT_EQ(CUTOFF_NAME_FROM_CODE(0, false), "cft_cut_none");
  // An unknown code keeps its number in the long form but loses it in the short one. So 7 becomes
  // <UNKNOWN>, which reads back as -99 and not as 7.
  EXPECT_EQ(CUTOFF_NAME_FROM_CODE(7), "<UNKNOWN> (7)");
  EXPECT_EQ(CUTOFF_NAME_FROM_CODE(-99), "<UNKNOWN> (-99)");
  EXPECT_EQ(CUTOFF_NAME_FROM_CODE(7, false), "<UNKNOWN>");
  EXPECT_EQ(CUTOFF_CODE_FROM_NAME("cft_cut_less_than"), 2);
  EXPECT_EQ(CUTOFF_CODE_FROM_NAME("cft_cut_less_than   "), 2);
  EXPECT_EQ(CUTOFF_CODE_FROM_NAME("cft_cut_greater_than_or_equal_to"), 4);
  EXPECT_EQ(CUTOFF_CODE_FROM_NAME("cft_cut_none"), 0);
  EXPECT_EQ(CUTOFF_CODE_FROM_NAME("<UNKNOWN>"), -99);
  EXPECT_EQ(CUTOFF_CODE_FROM_NAME("CFT_CUT_NONE"), -99);
  // Every name reads back as its own code.
  for (i8 k = 0; k <= 4; ++k) EXPECT_EQ(CUTOFF_CODE_FROM_NAME(CUTOFF_NAME_FROM_CODE(k, false)), k);
}

}  // namespace
}  // namespace miv
