/*
 * Builds the table of data variables from small JSON descriptions and compares field counts, read
 * length, label tables, level recoding and user columns. build() wraps a list of variables into a
 * whole description and hands it to describe(), which parses it and runs NEW_AIDTIN; key(),
 * codes() and messages() then copy results out in a form that can be compared. A variable can span
 * several fields, so numbers by variable and by field part ways once a group is present. Some
 * tests preset members of t before the build, to see which values it raises or leaves alone.
 */
#include "data/reading/data_variable_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/identifiers/factor_labels.hpp"

namespace miv {
namespace {

// One build with all that it needs. root is a member so that the parsed description lives as long
// as the table, and nfact starts at -1 so that a count never set cannot pass for 0.
struct TABLE {
  ERROR_HANDLER eh;
  JSON_CORE json;
  COMMUNICATION ct;
  DATA_VARIABLE_TABLE t;
  RANDOM_STATE rs;
  i8 nfact = -1;
  JSON_OWNED root;

  TABLE() { CT_INITIALISE(ct, false); }
  // Builds the table from the description {"variables": [...]}.
  void build(const std::string& variables) { describe(R"({"variables":[)" + variables + "]}"); }
  // Returns void because ASSERT_FALSE needs that. A parse failure leaves this function only; the
  // calling test goes on with a table that was not built.
  void describe(const std::string& description) {
    root = json.parse(description);
    ASSERT_FALSE(json.failed()) << json.error_message();
    NEW_AIDTIN(eh, json, ct, root.get(), nfact, t, rs);
  }
  // Column k describes label table k. Its rows are the offset of its label slots (-9999 for an
  // integer table), the number of labels, 0 if sorting was asked for and otherwise -1, the first
  // field, and the kind, 1 for text and 2 for integer.
  std::vector<i8> key(i8 k) const {
    std::vector<i8> c;
    for (i8 r = 1; r <= 5; ++r) c.push_back(t.FLLKEY(r, k));
    return c;
  }
  std::vector<i8> codes() const {
    std::vector<i8> c;
    for (i8 f = 1; f <= t.FLLCODE.size(); ++f) c.push_back(t.FLLCODE(f));
    return c;
  }
  // Every message ends in a line break, so a comparison with the whole text must include the last
  // one.
  std::string messages() const {
    std::string s;
    for (i8 i = 1; i <= eh.n_messages; ++i) s += eh.message(i).message + "\n";
    return s;
  }
};

// Gives a JSON array to paste into a description; labels(2) is ["L1","L2"].
std::string labels(int n) {
  std::string s = "[";
  for (int i = 1; i <= n; ++i) s += (i > 1 ? ",\"L" : "\"L") + std::to_string(i) + "\"";
  return s + "]";
}

TEST(DataVariableTable, LabelTablesAndFieldCodes) {
  TABLE a;
  a.build(R"({"name":"s3","field_type":"vt_string_factor","factor_labels":["a","b","c"],"sort":true},
             {"name":"s12","factor_labels":)" + labels(12) + R"(},
             {"name":"i","field_type":"vt_integer_factor"},
             {"name":"n","field_type":"vt_integer_factor_1_to_n","number_of_levels":4},
             {"name":"v","field_type":"vt_variate"},
             {"name":"p","is_pedigree_factor":true},
             {"name":"A","field_type":"vt_string_factor"},
             {"name":"a","field_type":"vt_variate"})");
  // A and a pass as two variables: names that differ in case are not duplicates.
  ASSERT_EQ(a.eh.n_messages, 0) << a.messages();
  EXPECT_EQ(a.nfact, 8);
  EXPECT_EQ(a.t.NFLD, 8);
  EXPECT_EQ(a.t.LREAD, 8);
  EXPECT_EQ(a.t.NLABTAB, 4);
  // Offsets: 0, then 3 levels reserve max(3, 5) + 1 = 6 slots, 12 levels 13,
  // the integer table none, the unlabelled text table (2 levels) 6.
  EXPECT_EQ(a.key(1), (std::vector<i8>{0, 3, 0, 1, 1}));
  EXPECT_EQ(a.key(2), (std::vector<i8>{6, 12, -1, 2, 1}));
  EXPECT_EQ(a.key(3), (std::vector<i8>{-9999, 0, -1, 3, 2}));
  EXPECT_EQ(a.key(4), (std::vector<i8>{19, 0, -1, 7, 1}));
  // There are four tables; the column after the last one is all zero.
  EXPECT_EQ(a.key(5), (std::vector<i8>{0, 0, 0, 0, 0}));
  // 6 + 13 + 6 slots make 25, and table 4 starts at 6 + 13 = 19.
  EXPECT_EQ(a.t.LFCTRLL, 25);
  // One code per field: 0 without a label table, -1 for the pedigree variable. s12, which lists
  // labels but names no field_type, gets a negative code instead of its plain table number 2.
  EXPECT_EQ(a.codes(), (std::vector<i8>{1, -1002, 3, 0, 0, -1, 4, 0}));
  EXPECT_EQ(a.t.SORTLABELS, 1);
  EXPECT_TRUE(a.t.PEDFACTOR);
  // The level count of a pedigree factor is left at -1, while a variate counts as 1.
  EXPECT_EQ(a.t.FLEVEL(6), -1);
  EXPECT_EQ(a.t.FLEVEL(4), 4);
  EXPECT_EQ(a.t.FLEVEL(5), 1);
  EXPECT_EQ(a.t.VARCODE(8), 7500);
  // Names are padded with blanks to 48 characters, here 1 + 47.
  EXPECT_EQ(a.t.FACTOR(7), std::string("A") + std::string(47, ' '));
  EXPECT_EQ(a.t.transformations.NTRAN, 0);
  // The count of constants is 1 even without a transformation.
  EXPECT_EQ(a.t.transformations.constants_count, 1);
  EXPECT_FALSE(a.t.factor_adjustments.is_set);
}

// A label table holds the labels listed, whatever the level count of its
// variable: one label leaves a factor of (at least) two levels, and a level
// count below the labels still reserves a slot for every label.
TEST(DataVariableTable, LabelTablesHoldTheLabelsListed) {
  TABLE a;
  a.build(R"({"name":"one","field_type":"vt_string_factor","factor_labels":["a"]},
             {"name":"few","field_type":"vt_string_factor","number_of_levels":3,"factor_labels":)" + labels(7) + R"(},
             {"name":"int","field_type":"vt_integer_factor","factor_labels":[7]},
             {"name":"y"})");
  ASSERT_EQ(a.eh.n_messages, 0) << a.messages();
  EXPECT_EQ(a.t.FLEVEL(1), 2);
  EXPECT_EQ(a.t.FLEVEL(2), 3);
  EXPECT_EQ(a.t.FLEVEL(3), 2);
  EXPECT_EQ(a.key(1), (std::vector<i8>{0, 1, -1, 1, 1}));
  EXPECT_EQ(a.key(2), (std::vector<i8>{6, 7, -1, 2, 1}));
  EXPECT_EQ(a.key(3), (std::vector<i8>{-9999, 1, -1, 3, 2}));
  // One label takes max(1, 5) + 1 = 6 slots and seven labels take 7 + 1 = 8, so 14 in all.
  // Reserving by the level count of 3 would give the second table 6 slots, too few for its seven
  // labels.
  EXPECT_EQ(a.t.LFCTRLL, 14);
  // Only the labels of a text factor without a count of its own declare its
  // levels (the labels of an integer factor are not its level values).
  ASSERT_GE(a.t.declared_labels.size(), 3);
  EXPECT_EQ(a.t.declared_labels(1), 1);
  EXPECT_EQ(a.t.declared_labels(2), 0);
  EXPECT_EQ(a.t.declared_labels(3), 0);
}

TEST(DataVariableTable, GroupsLabelLengthAndLevelOffset) {
  TABLE a;
  // The build keeps the longest length it meets: s raises 3 to 20, and the 10 of u does not lower
  // it.
  a.t.MAXLABLEN = 3;
  a.build(R"({"name":"g","field_type":"vt_integer_factor","number_of_levels":4,"group":3,"label_length":30},
             {"name":"s","field_type":"vt_string_factor","label_length":20,"factor_labels_indexed_from":0},
             {"name":"u","field_type":"vt_string_factor","label_length":10})");
  ASSERT_EQ(a.eh.n_messages, 0) << a.messages();
  EXPECT_EQ(a.t.NFLD, 5);
  // A group multiplies the levels: 4 levels in each of 3 fields make 12, while NLEV holds the 3.
  EXPECT_EQ(a.t.FLEVEL(1), 12);
  EXPECT_EQ(a.t.NLEV(1), 3);
  // FLLKEY_FIELD counts rows from 1, the copied vector from 0.
  EXPECT_EQ(a.key(2)[FLLKEY_FIELD - 1], 4);  // the variable after the group starts at field 4
  EXPECT_EQ(a.codes(), (std::vector<i8>{1, 0, 0, 2, 3}));
  EXPECT_EQ(a.t.MAXLABLEN, 20);  // label_length of integer factors is not read
  ASSERT_TRUE(a.t.factor_adjustments.is_set);
  // The shift is 1 minus factor_labels_indexed_from, so 0 gives 1. Entry 2 belongs to variable s,
  // not to field 2, which lies inside the group g.
  EXPECT_EQ(a.t.factor_adjustments.entries(2).index_shift, 1.0);
  EXPECT_EQ(a.t.factor_adjustments.entries(1).index_shift, 0.0);
}

TEST(DataVariableTable, EmptyAndMissingVariables) {
  TABLE a;
  a.build("");
  EXPECT_EQ(a.eh.n_messages, 0);
  EXPECT_EQ(a.nfact, 0);
  EXPECT_EQ(a.t.NFLD, 0);
  EXPECT_EQ(a.t.LREAD, 0);
  // An empty list is valid and still allocates the codes, with size 0.
  EXPECT_TRUE(a.t.FLLCODE.allocated());
  EXPECT_EQ(a.t.FLLCODE.size(), 0);

  TABLE b;
  // A mark: it must survive, because a description without variables stops before the field count
  // is stored. The arrays are allocated all the same.
  b.t.NFLD = 9;
  b.describe(R"({"dataset":"d"})");
  ASSERT_GE(b.eh.n_messages, 1);
  EXPECT_EQ(b.eh.message(1).message, "missing key variables");
  EXPECT_EQ(b.eh.message(1).ecode, ehc_invalid_syntax);
  EXPECT_EQ(b.t.NFLD, 9);
  EXPECT_TRUE(b.t.FLLCODE.allocated());
  EXPECT_TRUE(b.t.transformations.target.allocated());
  EXPECT_TRUE(b.t.transformations.constants.allocated());
}

TEST(DataVariableTable, ErrorsStopTheTable) {
  struct CASE {
    const char* variables;
    const char* message;
    i8 nfact;
  };
  // nfact is the number of the variable at which the build stopped. The duplicate is found at the
  // third, hence 3; the unknown transformation stops at the first, hence 1 although z follows. The
  // index in variables[2] counts from 1 too.
  const CASE cases[] = {
      {R"({"name":"y"},{"name":"x"},{"name":"y"})",
       "duplicate variable name, y, has been supplied, variable names must be unique", 3},
      {R"({"name":"y"},{"name":"x","field_type":"vt_text"})", "vt_text is an invalid value for variables[2].field_type",
       2},
      {R"({"name":"y"},{"field_type":"vt_variate"},{"name":"z"})", "missing key variables[2].name", 2},
      {R"({"name":"y","transformations":["*2","bogus"]},{"name":"z"})",
       "an unknown transformation (bogus) was specified for variable y", 1},
      {R"({"name":"y"},{"name":"1y"})", "1y is invalid, variable names must begin with a character", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TABLE a;
    // NFLD and LREAD are set only by a build that gets through the list, so these marks must come
    // back unchanged.
    a.t.NFLD = 7;
    a.t.LREAD = 6;
    a.build(c.variables);
    EXPECT_NE(a.messages().find(c.message), std::string::npos) << a.messages();
    EXPECT_TRUE(a.eh.terminate);
    EXPECT_EQ(a.nfact, c.nfact);
    EXPECT_EQ(a.t.FACTOR(1), std::string("y") + std::string(47, ' '));  // entries before the stop stay
    EXPECT_EQ(a.t.NFLD, 7);
    EXPECT_EQ(a.t.LREAD, 6);
  }
}

TEST(DataVariableTable, ReadLength) {
  struct CASE {
    const char* variables;
    i8 nfld, lread;
  };
  // LREAD is how many leading fields must come from the record. Only assigned fields at the end
  // shorten it: z made by =1 leaves 2 of 3, whereas =V1 on y saves nothing because z after it is
  // read. In the third case x is a constant and V2 is made from it, so nothing is read. +1 needs
  // the value of y itself, so y counts. V2=5 on the second field of a group does not shorten the
  // record.
  const CASE cases[] = {
      {R"({"name":"x"},{"name":"y"},{"name":"z","transformations":["=1"]})", 3, 2},
      {R"({"name":"x"},{"name":"y","transformations":["=V1"]},{"name":"z"})", 3, 3},
      {R"({"name":"x","transformations":["=1","V2=V1"]},{"name":"y"})", 2, 0},
      {R"({"name":"x","group":2,"transformations":["V2=5"]})", 2, 2},
      {R"({"name":"x","group":2},{"name":"y","transformations":["V2=5"]})", 3, 3},
      {R"({"name":"x"},{"name":"y","transformations":["+1"]})", 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variables);
    TABLE a;
    a.build(c.variables);
    ASSERT_EQ(a.eh.n_messages, 0) << a.messages();
    EXPECT_EQ(a.t.NFLD, c.nfld);
    EXPECT_EQ(a.t.LREAD, c.lread);
  }
}

// A transformation's target lies in the record: one beyond it (which would
// size the record buffer by it) is refused with its field number; so are a
// group and a label length that no record or line can hold.
TEST(DataVariableTable, SizesBeyondWhatARecordHolds) {
  struct CASE {
    std::string variables, message;
  };
  // The transformation number is its place in the list of the variable, so V100000000 after *2 is
  // number 2. Of the two groups of 600000 the first passes and the second is refused, since the
  // sum counts. 4611686018427387904 levels times 4 is 2 to the power 64, more than a 64-bit
  // integer holds, so the group is refused.
  const CASE cases[] = {
      {R"({"name":"x"},{"name":"y","transformations":["V9=1","*2"]})",
       "transformation 1 (=    (6)) on field V9 lies outside the record of 2 fields"},
      {R"({"name":"y","transformations":["*2","V100000000+1"]})",
       "transformation 2 (+    (1)) on field V100000000 lies outside the record of 1 fields"},
      {R"({"name":"y","transformations":["V9223372036854775807=2"]})",
       "transformation 1 (=    (6)) on field V9223372036854775807 lies outside the record of 1 fields"},
      {R"({"name":"x","group":1000000000},{"name":"y"})", "invalid group size supplied for x, supplied value = 1000000000"},
      {R"({"name":"x","group":600000},{"name":"z","group":600000})",
       "invalid group size supplied for z, supplied value = 600000"},
      {R"({"name":"x","field_type":"vt_integer_factor","number_of_levels":4611686018427387904,"group":4})",
       "invalid group size supplied for x, supplied value = 4"},
      {R"({"name":"s","field_type":"vt_string_factor","label_length":100000000})",
       "invalid label length supplied for s, supplied value = 100000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variables);
    TABLE a;
    a.build(c.variables);
    EXPECT_TRUE(a.eh.terminate);
    ASSERT_GE(a.eh.n_messages, 1);
    EXPECT_EQ(a.eh.message(1).message, c.message);
  }
  // The largest record accepted here: 999999 + 1 = 1000000 fields.
  TABLE big;
  big.build(R"({"name":"x","group":999999},{"name":"y"})");
  EXPECT_EQ(big.eh.n_messages, 0) << big.messages();
  EXPECT_EQ(big.t.NFLD, 1000000);
}

std::vector<wp> map_of(const FACTOR_ADJUST& e) { return e.recode_map.vec(); }

TEST(DataVariableTable, LevelRecoding) {
  TABLE a;
  // The map gives, for each label in the "from" list, its place in factor_labels: b is second and
  // a is first, hence {2, 1}. A 0 instead of a list stands for the labels 1, 2, 3 and so on, and z
  // finds each of them at its own place.
  a.build(R"({"name":"x"},
             {"name":"y","factor_labels":["a","b","c"],"recode_factor_labels_from":["b","a"]},
             {"name":"z","factor_labels":["1","2","3"],"recode_factor_labels_from":0})");
  ASSERT_EQ(a.eh.n_messages, 0) << a.messages();
  ASSERT_TRUE(a.t.factor_adjustments.is_set);
  EXPECT_EQ(map_of(a.t.factor_adjustments.entries(2)), (std::vector<wp>{2, 1}));
  EXPECT_EQ(map_of(a.t.factor_adjustments.entries(3)), (std::vector<wp>{1, 2, 3}));
  EXPECT_FALSE(a.t.factor_adjustments.entries(1).recode_map.allocated());

  TABLE b;
  // With 0 the label 1 is looked for among A, B and C, and its absence stops the build. The text
  // given as recode_factor_labels_because opens the message.
  b.build(R"({"name":"y","factor_labels":["A","B","C"],"recode_factor_labels_from":0,
              "recode_factor_labels_because":"f"})");
  EXPECT_EQ(b.messages(),
            "in the function call f, when refactoring y, 1 not found in the factor levels associated with the "
            "supplied matrix\n");
  EXPECT_TRUE(b.eh.terminate);

  TABLE c;
  // Recoding needs factor_labels to look the levels up in.
  c.build(R"({"name":"y","recode_factor_labels_from":2})");
  EXPECT_NE(c.messages().find("missing key factor_labels"), std::string::npos) << c.messages();
}

TEST(DataVariableTable, UserColumns) {
  TABLE a;
  a.build(R"({"name":"x","group":2,"user_column_number":[4,5],"factor_labels_indexed_from":0,
              "factor_labels":["p","q"],"recode_factor_labels_from":["q"]},
             {"name":"y","user_column_number":1})");
  ASSERT_EQ(a.eh.n_messages, 0) << a.messages();
  const auto& e = a.t.factor_adjustments.entries;
  // User columns turn the entries from one per variable into one per field: two variables, three
  // entries, with the shift of x copied to both of its fields.
  ASSERT_EQ(e.size(), 3);
  EXPECT_EQ(e(1).variable_number, 4);
  EXPECT_EQ(e(2).variable_number, 5);
  EXPECT_EQ(e(3).variable_number, 1);
  EXPECT_EQ(e(1).index_shift, 1.0);
  EXPECT_EQ(e(2).index_shift, 1.0);
  EXPECT_EQ(map_of(e(1)), (std::vector<wp>{2}));  // the map stays with the first field
  EXPECT_FALSE(e(2).recode_map.allocated());

  struct CASE {
    const char* variables;
    const char* message;
  };
  // The numbers supplied must match the fields. The first case has one number for two fields, the
  // second has three numbers for two.
  const CASE cases[] = {
      {R"({"name":"x","user_column_number":3,"factor_labels_indexed_from":2},{"name":"y"})",
       "something went wrong processing user_column_number"},
      {R"({"name":"x","user_column_number":[3,4],"factor_labels_indexed_from":2},{"name":"y","user_column_number":2})",
       "more user column numbers than the 2 fields read from each record were supplied, at variable y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TABLE b;
    b.build(c.variables);
    EXPECT_NE(b.messages().find(c.message), std::string::npos) << b.messages();
    // The adjustments stay indexed by variable.
    ASSERT_TRUE(b.t.factor_adjustments.is_set);
    EXPECT_EQ(b.t.factor_adjustments.entries.size(), 2);
    // The shift is 1 - 2 = -1, and variable_number is still 1 rather than the supplied 3.
    EXPECT_EQ(b.t.factor_adjustments.entries(1).index_shift, -1.0);
    EXPECT_EQ(b.t.factor_adjustments.entries(1).variable_number, 1);
  }
}

}  // namespace
}  // namespace miv
