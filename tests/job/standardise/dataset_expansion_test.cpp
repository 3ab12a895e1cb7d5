/*
 * Checks two pieces of dataset preparation: folding grouped columns into one variable, and turning
 * factor levels into numbers or marking them for recoding. Small helpers parse a job, run one
 * function with a fresh error handler, and return the changed JSON as text with the messages.
 * Group expansion first numbers the columns, then replaces the members of a group by one variable,
 * and drops the "group" member when it succeeds. The level functions look a variable up across the
 * datasets and edit its description or the given value in place. On an error a document may stay
 * partly changed, and several tests fix exactly how far.
 */
#include "job/standardise/dataset_expansion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/standardise/factor_level_recoding.hpp"
#include "../job_test_support.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;
using job_test::model_settings;
using TEXTS = std::vector<std::string>;

// The dataset of four columns A, B, C, D with the given extra members.
std::string abcd(const std::string& extra, const std::string& c_member = "") {
  // The text in c_member lands inside the object of column C and extra inside the dataset, so both
  // have to begin with a comma when they are not empty.
  return R"({"dataset":{"name":"d","variables":[{"name":"A"},{"name":"B"},{"name":"C")" + c_member +
         R"(},{"name":"D"}])" + extra + "}}";
}

struct EXPANDED {
  std::string job;
  TEXTS messages;
  bool terminate = false;
};

// The document is local to the call, so the result carries text rather than handles into it.
EXPANDED expand(const std::string& job) {
  DOC d(job);
  ERROR_HANDLER eh;
  API_EXPAND_DATASETS(eh, d.json, d.top());
  EXPECT_EQ(eh.stack.size, 0);
  return {d.text(), messages(eh), eh.terminate};
}

TEST(DatasetGroups, ExpandedForms) {
  // The result shared by several spellings of one group. D keeps number 4 although it is now the
  // third variable, because the columns are numbered before B and C are merged.
  const std::string grouped =
      R"({"dataset":{"name":"d","variables":[{"name":"A","user_column_number":1},)"
      R"({"name":"G1","user_column_number":[2,3],"group":2},{"name":"D","user_column_number":4}]}})";
  struct CASE {
    std::string job;
    std::string expected;
  } cases[] = {
      {abcd(R"(,"group":{"G1":["B",3]})"), grouped},
      {abcd(R"(,"group":{"G1":["B","3"]})"), grouped},
      {abcd(R"(,"group":{"G1":[2,3]})"), grouped},
      // an empty group makes nothing; the groups around it are expanded
      {abcd(R"(,"group":{"E":[],"G1":[2,"C"],"F":[]})"), grouped},
      {abcd(R"(,"group":{})"),
       R"({"dataset":{"name":"d","variables":[{"name":"A","user_column_number":1},{"name":"B","user_column_number":2},)"
       R"({"name":"C","user_column_number":3},{"name":"D","user_column_number":4}]}})"},
      // a number given by the host is the one that counts
      {abcd(R"(,"group":{"G":["D","C"]})", R"(,"user_column_number":10)"),
       R"({"dataset":{"name":"d","variables":[{"name":"A","user_column_number":1},{"name":"B","user_column_number":2},)"
       R"({"name":"G","user_column_number":[4,10],"group":2}]}})"},
      // two groups; the group variable keeps the first member's other members
      {R"({"dataset":{"variables":[{"name":"a","field_type":"DEFAULT","number_of_levels":1},{"name":"b"},)"
       R"({"name":"c","factor_labels":["x","y"]},{"name":"d","number_of_levels":2}],"group":{"g":["a","b"],"h":[4,3]}}})",
       R"({"dataset":{"variables":[{"name":"g","field_type":"DEFAULT","number_of_levels":1,"user_column_number":[1,2],)"
       R"("group":2},{"name":"h","number_of_levels":2,"user_column_number":[4,3],"group":2}]}})"},
      // no "group": nothing at all changes
      {abcd(""), abcd("")},
  };
  // A member may be given by name, by number, or by a number written as text: "B" with 3 and "B"
  // with "3" both mean columns 2 and 3. The numbers follow the order in the group, so ["D","C"]
  // gives [4,10] when the host numbered C as 10. In group h, listed as [4,3], the first member is
  // d, so number_of_levels 2 survives and the labels of c do not. An empty "group" still causes
  // the columns to be numbered, while a missing one changes nothing.
  for (const auto& c : cases) {
    const EXPANDED e = expand(c.job);
    EXPECT_EQ(e.messages, TEXTS{}) << c.job;
    EXPECT_EQ(e.job, c.expected) << c.job;
  }
}

// Positions must lie between 1 and the number of variables, so both 0 and 5 fail for four columns.
// Overlap is judged by the variable and not by its spelling: C in G1 and 3 in G2 are the same
// column, and the message quotes the value as the second group wrote it. A group name may repeat
// neither a variable name nor another group name.
TEST(DatasetGroups, Errors) {
  struct CASE {
    std::string job;
    TEXTS messages;
  } cases[] = {
      {abcd(R"(,"group":{"G1":["B",5]})"),
       {"invalid column number (5) supplied for group G1 was expecting a value in the range [1, 4]"}},
      {abcd(R"(,"group":{"G1":[0]})"),
       {"invalid column number (0) supplied for group G1 was expecting a value in the range [1, 4]"}},
      {abcd(R"(,"group":{"G1":["B","E"]})"),
       {"invalid column name (E) supplied for group G1, a variable with that name could not be found"}},
      {abcd(R"(,"group":{"G1":["B","C"],"G2":["C","D"]})"),
       {"the value (C) supplied for group G2, appears in at least one other group statement"}},
      {abcd(R"(,"group":{"G1":["B","C"],"G2":[4,3]})"),
       {"the value (3) supplied for group G2, appears in at least one other group statement"}},
      {abcd(R"(,"group":{"G1":["B","C"],"G2":["A","B"]})"),
       {"the value (B) supplied for group G2, appears in at least one other group statement"}},
      {abcd(R"(,"group":{"B":["C","D"]})"),
       {"the group identifier, B, is not unique, it also appears as a variable name"}},
      {abcd(R"(,"group":{"G1":["A"],"G1":["C"]})"), {"the group identifier, G1, is not unique"}},
      {abcd(R"(,"group":{"G1":["B","C"]})", R"(,"number_of_levels":4)"),
       {"all variables used to define group G1 should have the same number of levels"}},
      {abcd(R"(,"group":{"G1":["B","C"]})", R"(,"field_type":"vt_real")"),
       {"all variables used to define group G1 should be of the same type (i.e. all variates or all factors)"}},
      {abcd(R"(,"group":{"G1":"B"})"),
       {"was expecting an array for children of group", "issue occurred trying to process path: group.G1"}},
      {R"({"dataset":{"group":{"G":[1]}}})", {"missing key dataset.variables"}},
      {R"({"dataset":{"variables":[{"name":"a"},{"nme":"b"}],"group":{"G":[1]}}})", {"missing key name"}},
  };
  for (const auto& c : cases) {
    const EXPANDED e = expand(c.job);
    EXPECT_EQ(e.messages, c.messages) << c.job;
    // Each of these errors must end the run, since a job with a half-made group cannot be passed
    // on to a later stage.
    EXPECT_TRUE(e.terminate) << c.job;
  }
}

TEST(DatasetGroups, LevelCountsAndTypesThatAgree) {
  // 3 levels by count and by labels; "DEFAULT" written and absent; a count of
  // 1 and no level information at all.
  for (const char* job :
       {R"({"dataset":{"variables":[{"name":"a","number_of_levels":3},{"name":"b","factor_labels":["x","y","z"]}],"group":{"g":[1,2]}}})",
        R"({"dataset":{"variables":[{"name":"a","field_type":"DEFAULT"},{"name":"b"}],"group":{"g":[1,2]}}})",
        R"({"dataset":{"variables":[{"name":"a","number_of_levels":1},{"name":"b"}],"group":{"g":[1,2]}}})"}) {
    const EXPANDED e = expand(job);
    EXPECT_EQ(e.messages, TEXTS{}) << job;
    // The rows keep different members in the merged variable, so just the part they have in common
    // is searched for.
    EXPECT_NE(e.job.find(R"("user_column_number":[1,2],"group":2)"), std::string::npos) << e.job;
  }
}

TEST(DatasetGroups, ErrorLeavesLaterDatasetsAlone) {
  // Neither numbered nor grouped, this text must be found again unchanged after the first dataset
  // has failed.
  const std::string second = R"({"name":"e","variables":[{"name":"x"}],"group":{"g":["x"]}})";
  // The first dataset has a single variable, so position 2 is out of range there.
  const EXPANDED e = expand(R"({"dataset":{"variables":[{"name":"a"}],"group":{"g":[2]}},"dataset":)" + second + "}");
  EXPECT_TRUE(e.terminate);
  EXPECT_NE(e.job.find(second), std::string::npos) << e.job;
  // the first keeps what was done: numbers added, "group" still there
  EXPECT_NE(e.job.find(R"({"name":"a","user_column_number":1}],"group")"), std::string::npos) << e.job;
}

TEST(DatasetGroups, NonArrayGroupStopsTheRun) {
  // Mended: the message keeps its text and code but ends the processing,
  // so no later dataset and no later stage works on a half-expanded job.
  DOC d(R"({"dataset":{"variables":[{"name":"a"}],"group":{"g":{"x":1}}},"dataset":{"variables":[{"name":"b"}],"group":{"h":[1]}}})");
  ERROR_HANDLER eh;
  API_EXPAND_DATASETS(eh, d.json, d.top());
  // At least one is asked for because a message about the path being processed can follow the
  // first.
  ASSERT_GE(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, 1003);
  EXPECT_TRUE(eh.terminate);
  EXPECT_NE(d.text().find(R"("group":{"h":[1]})"), std::string::npos);
}

// The position returned is counted from 1, negative for a variable marked DELETE_THIS_ARG, and 0
// when nothing matches.
TEST(DatasetGroups, FindVariableColumn) {
  DOC d(R"({"v":[{"name":"a"},{"name":"b","DELETE_THIS_ARG":true},{"name":"b"},{"x":1}]})");
  ERROR_HANDLER eh;
  const JPTR v = d.at("v");
  // A start value that no result can equal, so the check also shows that the position was written.
  i8 pos = 99;
  JPTR node = nullptr;
  L_API_FIND_VAR_COLNO(eh, d.json, v, "a", &pos, &node);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(node, d.json.child_at(v, 1));
  L_API_FIND_VAR_COLNO(eh, d.json, v, "b", &pos, &node);
  // The first b is marked, and the search stops there with -2 and its node. The unmarked b at
  // position 3 is not reached.
  EXPECT_EQ(pos, -2);
  EXPECT_EQ(node, d.json.child_at(v, 2));
  // Both searches ended before the fourth entry, which has no name, so nothing has been raised
  // yet.
  EXPECT_FALSE(eh.terminate);
  // No entry matches z, so the search runs on to the nameless entry and fails there. Position and
  // node are reset and do not keep the values from the search for b.
  L_API_FIND_VAR_COLNO(eh, d.json, v, "z", &pos, &node);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(messages(eh), TEXTS{"missing key name"});
  EXPECT_TRUE(eh.terminate);
}

// ---------------------------------------------------------------------------
// Factor levels

constexpr const char* PREFIX = "in the function call at(site,4), ";
// Both factors stand in the second dataset, so a lookup has to go on after the first one has no
// match. One of them has labels and the other has only an integer type, which are the two ways a
// level is judged.
constexpr const char* SITE_JOB =
    R"({"dataset":{"name":"d1","variables":[{"name":"y"}]},)"
    R"("dataset":{"name":"d2","variables":[{"name":"id","field_type":"vt_integer_factor_1_to_n"},)"
    R"({"name":"site","factor_labels":["A","B","C"]}]}})";

struct CONVERTED {
  std::string value;
  std::string label;
  bool changed = false;
  TEXTS messages;
};

// The value is raw JSON, so a text level has to bring its own double quotes, while 3 and true are
// passed bare.
CONVERTED convert(const char* factor, const char* value_json) {
  const COMMUNICATION ct = model_settings();
  DOC d(SITE_JOB);
  // The value lives in an object of its own and not in the job. The holder owns it and must stay
  // alive until the converted value has been read back.
  JSON_OWNED holder = d.json.parse(std::string(R"({"v":)") + value_json + "}");
  const JPTR value = d.json.child_at(holder.get(), 1);
  ERROR_HANDLER eh;
  CONVERTED c;
  // The rows that expect an empty label show that the function clears what the caller had there.
  c.label = "stale";
  L_CONVERT_JPTR_VALUE_TO_LEVEL_ID(eh, ct, d.json, d.top(), value, factor, PREFIX, &c.label, &c.changed);
  EXPECT_EQ(eh.stack.size, 0);
  c.value = d.text(value);
  c.messages = messages(eh);
  // Here a message and termination go together: a refused value ends the run, and an accepted one
  // raises nothing.
  EXPECT_EQ(eh.terminate, !c.messages.empty());
  return c;
}

// With labels A, B, C a text must match exactly, so b is refused, and a number must lie between 1
// and 3. Quote characters inside the text are dropped before the comparison. The changed flag is
// not a comparison of old and new value: site with 3 keeps 3 but reports true with label C,
// whereas id with 1 reports false. The name mu is let through unconverted, but plot, which is
// equally absent from the datasets, is refused.
TEST(FactorLevels, Conversion) {
  struct CASE {
    const char* factor;
    const char* value;
    std::string converted;
    std::string label;
    bool changed;
    TEXTS messages;
  } cases[] = {
      {"site", R"("B")", "2", "B", true, {}},
      {"site", R"("'B'")", "2", "B", true, {}},
      {"site", "3", "3", "C", true, {}},
      {"site", "4", "4", "", false,
       {std::string(PREFIX) + "4 is not a valid level for variable site", "expecting a value between 1 and 3"}},
      {"site", "0", "0", "", false,
       {std::string(PREFIX) + "0 is not a valid level for variable site", "expecting a value between 1 and 3"}},
      {"site", R"("b")", R"("b")", "", false, {std::string(PREFIX) + "b is not a valid level for variable site"}},
      {"site", "1.5", "1.5", "", false,
       {std::string(PREFIX) + "invalid factor level supplied, expected either an integer or string"}},
      {"site", "true", "true", "", false,
       {std::string(PREFIX) + "invalid factor level supplied, expected either an integer or string"}},
      {"id", "5", "5", "5", true, {}},
      {"id", "1", "1", "1", false, {}},
      {"id", R"("A")", R"("A")", "", false, {std::string(PREFIX) + "A is not a valid level for variable id"}},
      {"mu", R"("A")", R"("A")", "", false, {}},
      {"plot", "2", "2", "", false, {std::string(PREFIX) + "variable plot is not in the supplied dataset"}},
  };
  for (const auto& c : cases) {
    const CONVERTED r = convert(c.factor, c.value);
    EXPECT_EQ(r.value, c.converted) << c.factor << " " << c.value;
    EXPECT_EQ(r.label, c.label) << c.factor << " " << c.value;
    EXPECT_EQ(r.changed, c.changed) << c.factor << " " << c.value;
    EXPECT_EQ(r.messages, c.messages) << c.factor << " " << c.value;
  }
}

TEST(FactorLevels, FindInSecondDataset) {
  const COMMUNICATION ct = model_settings();
  DOC d(SITE_JOB);
  ERROR_HANDLER eh;
  JPTR labels = nullptr;
  JPTR description = nullptr;
  L_FIND_VAR_LEVELS(eh, ct, d.json, d.top(), "site", PREFIX, &labels, &description);
  // Reached by position, because the two datasets share one key.
  const JPTR second = d.json.child_at(d.top(), 2);
  EXPECT_EQ(description, d.json.get(second, "variables[2]"));
  EXPECT_EQ(labels, d.json.get(second, "variables[2].factor_labels"));
  L_FIND_VAR_LEVELS(eh, ct, d.json, d.top(), "id", PREFIX, &labels, &description);
  EXPECT_EQ(description, d.json.get(second, "variables[1]"));
  // The pointer still held the labels of site from the call above, so this shows that it is set to
  // null for a variable without labels.
  EXPECT_EQ(labels, nullptr);
  EXPECT_EQ(eh.n_messages, 0);
  DOC bad(R"({"dataset":{"name":"d1"}})");
  L_FIND_VAR_LEVELS(eh, ct, bad.json, bad.top(), "site", PREFIX, &labels, &description);
  EXPECT_EQ(messages(eh), TEXTS{"missing key dataset.variables"});
  // A dataset without variables counts as an internal error and not as a mistake in the user's
  // model.
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
}

struct FLAGGED {
  std::string variable;
  TEXTS messages;
};

// Puts one variable next to two matrices: G with the fixed labels a, b, c and H with the labels of
// the row. The second call is made only when a reason for it is given, and it meets the variable
// as the first call left it.
FLAGGED flag(const std::string& variable, const char* reason = "vm(id,G)", const char* second_reason = nullptr,
             const char* second_labels = R"(["a","b","c"])") {
  DOC d(R"({"dataset":{"name":"d","variables":[)" + variable +
        R"(]},"dataset":{"name":"G","column_labels":["a","b","c"]},"dataset":{"name":"H","column_labels":)" +
        second_labels + "}}");
  ERROR_HANDLER eh;
  L_FLAG_FACTOR_FOR_RECODING(eh, d.json, d.top(), "id", "G", reason);
  if (second_reason != nullptr) L_FLAG_FACTOR_FOR_RECODING(eh, d.json, d.top(), "id", "H", second_reason);
  EXPECT_EQ(eh.stack.size, 0);
  return {d.text(d.at("dataset.variables[1]")), messages(eh)};
}

// The old labels move to recode_factor_labels_from and those of the matrix take their place, so a
// count of 2 becomes 3. A count above the 3 matrix columns is refused, though by then the old
// labels have already been moved. Without labels the former count is stored instead, or 0 if there
// was none, and field_type goes.
TEST(FactorLevels, FlagForRecoding) {
  struct CASE {
    std::string variable;
    const char* second_reason;
    const char* second_labels;
    std::string after;
    TEXTS messages;
  } cases[] = {
      {R"({"name":"id","factor_labels":["a","b"],"number_of_levels":2})", nullptr, "[]",
       R"({"name":"id","recode_factor_labels_from":["a","b"],"number_of_levels":3,"factor_labels":["a","b","c"],)"
       R"J("recode_factor_labels_because":"vm(id,G)"})J",
       {}},
      {R"({"name":"id","factor_labels":["a","b"],"number_of_levels":4})", nullptr, "[]",
       R"({"name":"id","recode_factor_labels_from":["a","b"],"number_of_levels":4})",
       {"4 levels were explicitly specified for id but this is greater than the number column labels supplied "
        "for the associated matrix (3)"}},
      {R"({"name":"id","field_type":"vt_integer_factor_1_to_n"})", nullptr, "[]",
       R"({"name":"id","factor_labels":["a","b","c"],"recode_factor_labels_from":0,)"
       R"J("recode_factor_labels_because":"vm(id,G)"})J",
       {}},
      {R"({"name":"id","field_type":"vt_integer_factor_1_to_n","number_of_levels":3})", nullptr, "[]",
       R"({"name":"id","number_of_levels":3,"factor_labels":["a","b","c"],"recode_factor_labels_from":3,)"
       R"J("recode_factor_labels_because":"vm(id,G)"})J",
       {}},
      // a second call with the same labels passes; with others it is refused
      {R"({"name":"id","factor_labels":["a"]})", "vm(id,H)", R"(["a","b","c"])",
       R"({"name":"id","recode_factor_labels_from":["a"],"factor_labels":["a","b","c"],)"
       R"J("recode_factor_labels_because":"vm(id,G)"})J",
       {}},
      {R"({"name":"id","factor_labels":["a"]})", "vm(id,H)", R"(["c","b","a"])",
       R"({"name":"id","recode_factor_labels_from":["a"],"factor_labels":["a","b","c"],)"
       R"J("recode_factor_labels_because":"vm(id,G)"})J",
       {"id is already flagged as needing recoding, and the levels are not the same",
        "this is likely to be due to multiple inconsistent calls to the vm() function"}},
      {R"({"name":"id","factor_labels":["a"]})", "vm(id,G)", R"(["c","b","a"])",
       R"({"name":"id","recode_factor_labels_from":["a"],"factor_labels":["a","b","c"],)"
       R"J("recode_factor_labels_because":"vm(id,G)"})J",
       {}},
      {R"({"name":"id","code_levels_as":"x"})", nullptr, "[]", R"({"name":"id","code_levels_as":"x"})",
       {"was not expecting to have to recode the factor levels for a variablethat was coded the same as "
        "something else"}},
      {R"({"name":"id"})", nullptr, "[]", R"({"name":"id"})",
       {"was expecting levels to be specified for id due to recoding needed in vm(id,G)"}},
      {R"({"name":"other"})", nullptr, "[]", R"({"name":"other"})", {}},
  };
  // On a second call the reason text is compared as well as the labels. The same reason passes
  // even though H lists c, b, a, while another reason with that order is refused; another reason
  // with equal labels passes too. A dataset that does not hold id at all raises nothing.
  for (const auto& c : cases) {
    const FLAGGED f = flag(c.variable, "vm(id,G)", c.second_reason, c.second_labels);
    EXPECT_EQ(f.variable, c.after) << c.variable;
    EXPECT_EQ(f.messages, c.messages) << c.variable;
  }
}

}  // namespace
}  // namespace miv
