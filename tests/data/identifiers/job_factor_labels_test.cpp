/*
 * Checks how INITFLL lays out the factor labels of a job description in one array of 24-character
 * slots. The fixture gets its keys in one of two ways, derived by NEW_AIDTIN from the job's
 * variables or given by hand, and both end in fill. A text table with offset o and n listed labels
 * takes slots o + 1 to o + n, and the mark NA1NA1XX follows in the next one.
 */
#include "data/identifiers/job_factor_labels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "data/reading/data_variable_table.hpp"

namespace miv {
namespace {

std::string slot(std::string_view s) { return fixed_length(s, 24); }

struct LABELS {
  ERROR_HANDLER eh;
  JSON_CORE json;
  COMMUNICATION ct;
  DATA_VARIABLE_TABLE t;
  RANDOM_STATE rs;
  i8 nfact = 0;
  JSON_OWNED root;

  LABELS() { CT_INITIALISE(ct, false); }
  // The table from the job's variables, then the labels.
  void from_job(const std::string& variables) {
    root = json.parse(R"({"variables":[)" + variables + "]}");
    ASSERT_FALSE(json.failed());
    NEW_AIDTIN(eh, json, ct, root.get(), nfact, t, rs);
    ASSERT_EQ(eh.n_messages, 0);
    fill();
  }
  // Keys given by hand: one column per table, then the closing column.
  void with_keys(const std::string& description, std::vector<std::vector<i8>> columns) {
    root = json.parse(description);
    ASSERT_FALSE(json.failed());
    std::vector<i8> flat;
    for (const auto& c : columns) flat.insert(flat.end(), c.begin(), c.end());
    // The -5 here and the 77 in NFCTRLL are planted: where a test still finds them, the filling
    // did not get as far as setting them.
    flat.insert(flat.end(), {-5, -5, -5, -5, -5});
    t.NLABTAB = static_cast<i8>(columns.size());
    // NLABTAB leaves out the closing column, hence one column more.
    t.FLLKEY = fmatrix<i8>(flat, 5, t.NLABTAB + 1);
    t.NLEV = fvector<i8>(std::vector<i8>{1, 1, 1});
    t.NFCTRLL = 77;
    fill();
  }
  void fill() {
    // NLEV must have at least three entries, whichever way the keys were made.
    INITFLL(eh, json, root.get(), t.FCTRLL, t.NFCTRLL, t.NLABTAB, t.FLLKEY, t.NLEV.span().first(3));
  }
  std::vector<std::string> slots() const { return t.FCTRLL.vec(); }
};

TEST(FactorLabels, NoTextTableMeansNoSlotsAndNoLookup) {
  LABELS a;
  // The description has no variables, yet no message comes, because without a text table they are
  // not needed.
  a.with_keys("{}", {{-9999, 4, -1, 1, 2}});
  EXPECT_EQ(a.eh.n_messages, 0);
  EXPECT_TRUE(a.slots().empty());
  EXPECT_EQ(a.t.NFCTRLL, 0);
  EXPECT_EQ(a.t.FLLKEY(1, 2), 0);
  EXPECT_EQ(a.t.FLLKEY(5, 2), 0);
}

TEST(FactorLabels, ListedLabelsFillTheirSlotsAndTheEndMarkFollows) {
  LABELS a;
  const std::string long_label(30, 'w');
  a.with_keys(R"({"variables":[{"name":"s","factor_labels":["a","b",")" + long_label + R"("]}]})",
              {{10, 3, -1, 1, 1}});
  ASSERT_EQ(a.eh.n_messages, 0);
  // Offset 10, 3 labels and the mark make 14 slots. The ten slots before the table stay NA.
  std::vector<std::string> want(14, slot("NA"));
  want[10] = slot("a");
  want[11] = slot("b");
  // The label of 30 characters is cut to the slot length.
  want[12] = long_label.substr(0, 24);
  want[13] = slot("NA1NA1XX");
  EXPECT_EQ(a.slots(), want);
  EXPECT_EQ(a.t.NFCTRLL, 14);
  EXPECT_EQ(a.t.FLLKEY(1, 2), 14);
  EXPECT_EQ(a.t.FLLKEY(5, 2), 0);
}

TEST(FactorLabels, TablesWithoutListedLabelsKeepFreeSlots) {
  LABELS a;
  a.from_job(R"({"name":"s","field_type":"vt_string_factor"},
                {"name":"i","field_type":"vt_integer_factor"},
                {"name":"u","field_type":"vt_string_factor","number_of_levels":3})");
  // s: offset 0, count 0, so its end mark sits at slot 1; u: offset 6, count 0.
  std::vector<std::string> want(7, slot("NA"));
  want[0] = slot("NA1NA1XX");
  want[6] = slot("NA1NA1XX");
  EXPECT_EQ(a.slots(), want);
  // The last table ends at 6 + 0 + 1 = 7. The 3 levels stated for "u" are not listed labels and
  // leave its count at 0.
  EXPECT_EQ(a.t.NFCTRLL, 7);
}

TEST(FactorLabels, TheTableOfAFactorAfterAGroupTakesItsOwnLabels) {
  LABELS a;
  // The group takes fields 1 and 2, so looking for the labels of "s" by its field number 3 would
  // go past the two entries of the list.
  a.from_job(R"({"name":"g","field_type":"vt_integer_factor","group":2},
                {"name":"s","factor_labels":["x","y"]})");
  ASSERT_EQ(a.t.FLLKEY(4, 2), 3);  // the table's field is 3, its variable entry 2
  EXPECT_EQ(a.eh.n_messages, 0);
  EXPECT_EQ(a.slots(), (std::vector<std::string>{slot("x"), slot("y"), slot("NA1NA1XX")}));
}

TEST(FactorLabels, CountsThatDisagreeWithTheListStopTheFilling) {
  LABELS a;
  // The keys claim 3 labels for table 2, but "t" lists only 2.
  a.with_keys(R"({"variables":[{"name":"s","factor_labels":["a"]},{"name":"t","factor_labels":["b","c"]}]})",
              {{0, 1, -1, 1, 1}, {6, 3, -1, 2, 1}});
  ASSERT_EQ(a.eh.n_messages, 1);
  EXPECT_EQ(a.eh.message(1).message, "FLLKEY not consistent with labels listed in JSON");
  EXPECT_EQ(a.eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(a.slots()[0], slot("a"));  // the earlier table stays filled
  EXPECT_EQ(a.slots()[1], slot("NA1NA1XX"));
  // The slot count and the closing column are not set when the filling stops at a table.
  EXPECT_EQ(a.t.NFCTRLL, 77);
  EXPECT_EQ(a.t.FLLKEY(5, 3), -5);
}

TEST(FactorLabels, MissingVariablesIsReported) {
  LABELS a;
  a.with_keys("{}", {{0, 2, -1, 1, 1}});
  ASSERT_GE(a.eh.n_messages, 1);
  EXPECT_EQ(a.eh.message(1).message, "missing key variables");
  // The 2 + 1 slots already exist and hold NA when the variables turn out to be missing.
  EXPECT_EQ(a.slots(), std::vector<std::string>(3, slot("NA")));
  EXPECT_EQ(a.t.NFCTRLL, 77);
}

}  // namespace
}  // namespace miv
