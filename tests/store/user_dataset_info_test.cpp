/*
 * Checks how a JSON description of a dataset is read, refused, searched and printed.
 * UDIT_FROM_JSTR takes text and UDIT_FROM_JSON a document already parsed; both accept the
 * description itself or an object holding it under "dataset". A successful read sets is_defined
 * and keeps the description as text in jstr, whereas a refused one puts an error in the handler
 * and leaves is_defined false. UDIT_FIND_VAR then looks names up in what was read, until
 * UDIT_RESET clears it.
 */
#include "store/user_dataset_info_type.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace miv {
namespace {

using TEXTS = std::vector<std::string>;

// Gathers the message texts in order. Comparing the whole list also pins the number of messages,
// so one too many fails just like a wrong text.
TEXTS texts(const ERROR_HANDLER& eh) {
  TEXTS t;
  for (i8 i = 1; i <= eh.n_messages; ++i) t.push_back(eh.message(i).message);
  return t;
}

TEXTS names(const STRING_ARRAY& a) {
  TEXTS t;
  for (i8 i = 1; i <= a.SAT_SIZE(); ++i) t.emplace_back(a.text(i));
  return t;
}

TEST(UserDatasetInfo, DescriptionAsDatasetMemberOrWholeTextReadsTheSame) {
  const std::string body =
      R"({"name":"trial","number_of_observations":12,"storage_order":"so_row_major",)"
      R"("variables":[{"name":"yield","units":"t/ha"},{"name":"block"}],"tags":["a","b"]})";
  // The second form wraps the same description and adds a sibling member, "job", which must not
  // reach the stored text.
  for (const std::string& text : {body, R"({"job":1,"dataset":)" + body + "}"}) {
    SCOPED_TRACE(text);
    ERROR_HANDLER eh;
    USER_DATASET_INFO info;
    UDIT_FROM_JSTR(info, eh, text);
    EXPECT_EQ(eh.n_messages, 0) << (eh.n_messages ? eh.message(1).message : "");
    EXPECT_TRUE(info.is_defined);
    EXPECT_EQ(info.name, "trial");
    EXPECT_EQ(info.number_of_observations, 12);
    EXPECT_EQ(info.storage_order, so_row_major);
    EXPECT_EQ(info.number_of_variables, 2);
    EXPECT_EQ(names(info.variables), (TEXTS{"yield", "block"}));
    EXPECT_EQ(names(info.tags), (TEXTS{"a", "b"}));
    // The stored text is the description object alone, with the members not
    // read here kept.
    ASSERT_TRUE(info.jstr.has_value());
    EXPECT_EQ(info.jstr->find("\"job\""), std::string::npos);
    // The input has no blank after the colon but the stored text does, so jstr is written out
    // again from the parsed object rather than cut from the input.
    EXPECT_NE(info.jstr->find("\"units\": \"t/ha\""), std::string::npos) << *info.jstr;
    // Names of routines pushed on the handler's stack have to be taken off again by the time the
    // call returns; the refused cases check the same on the error paths.
    EXPECT_EQ(eh.stack.size, 0);
  }
}

TEST(UserDatasetInfo, DefaultsAndTheCountOfUnnamedVariables) {
  ERROR_HANDLER eh;
  USER_DATASET_INFO info;
  // A count can stand in for the list of variables, which then stays empty while
  // number_of_variables is 4. A single text given as tags becomes a list of one, and a missing
  // storage order means column-major.
  UDIT_FROM_JSTR(info, eh, R"({"number_of_observations":5,"number_of_variables":4,"tags":"single"})");
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_TRUE(info.is_defined);
  EXPECT_EQ(info.name, "");
  EXPECT_EQ(info.storage_order, so_column_major);
  EXPECT_EQ(info.number_of_variables, 4);
  EXPECT_EQ(info.variables.SAT_SIZE(), 0);
  EXPECT_EQ(names(info.tags), TEXTS{"single"});
}

// One description that has to be refused, with the only message it may produce and the code of
// that message.
struct REFUSED {
  const char* json;
  std::string message;
  i8 ecode;  // I8_NOT_DEFINED: an error without a code
};

TEST(UserDatasetInfo, RefusedDescriptionsAndTheirMessages) {
  // The common end of the storage order messages. The text given is repeated as it stands,
  // including a leading blank, and both upper case and a leading blank make it invalid.
  const std::string valid = " supplied for storage_order. Valid values = so_column_major (1) or so_row_major (2)";
  // Some rows depend on which rule wins. Names are compared without trailing blanks, so "a  "
  // repeats "a"; it is reported in its later spelling, and ahead of the repeated "b" that follows.
  // An empty variables list is refused even when number_of_variables says 3, so the list takes
  // precedence over the count.
  const REFUSED cases[] = {
      {R"({"dataset":{"number_of_observations":1,"number_of_variables":1},)"
       R"("dataset":{"number_of_observations":1,"number_of_variables":1}})",
       "supplied JSON describes more than one dataset", ehc_invalid_json},
      {R"({"number_of_observations":1, "variables":)", "supplied JSON does not describe a dataset", ehc_invalid_json},
      {R"({"number_of_observations":1})", "supplied JSON does not describe a dataset", ehc_invalid_json},
      {R"([1,2])", "supplied JSON does not describe a dataset", ehc_invalid_json},
      // The description found under "dataset" must itself look like one ...
      {R"({"dataset":{"name":"d","variables":[{"name":"x"}]}})", "supplied JSON does not describe a dataset",
       ehc_invalid_json},
      // ... unless it holds a "dataset" member in turn, which is then read.
      {R"({"dataset":{"dataset":{"name":"d","variables":[{"name":"x"}]}}})", "number of observations not specified",
       ehc_invalid_json},
      {R"({"number_of_observations":0,"number_of_variables":1})",
       "invalid number of observations (nobs = 0) specified, nobs >= 1", ehc_invalid_json},
      {R"({"number_of_observations":-7,"number_of_variables":1})",
       "invalid number of observations (nobs = -7) specified, nobs >= 1", ehc_invalid_json},
      {R"({"number_of_observations":3,"number_of_variables":1,"storage_order":"SO_ROW_MAJOR"})",
       "invalid value (SO_ROW_MAJOR)" + valid, ehc_invalid_json},
      {R"({"number_of_observations":3,"number_of_variables":1,"storage_order":" so_row_major"})",
       "invalid value ( so_row_major)" + valid, ehc_invalid_json},
      {R"({"name":"yield","number_of_observations":3,"variables":[{"units":"kg"},{"name":"x"}]})",
       "the 1st variable of dataset in the description of yield does not have a name", I8_NOT_DEFINED},
      {R"({"number_of_observations":3,"variables":[{"name":"a"},{"name":"  "}]})",
       "the 2nd variable of dataset in the dataset description does not have a name", I8_NOT_DEFINED},
      {R"({"number_of_observations":3,"variables":[{}]})",
       "the 1st variable of dataset in the dataset description does not have a name", I8_NOT_DEFINED},
      {R"({"name":"d","number_of_observations":3,"variables":[{"name":"a"},{"name":"b"},{"name":"a  "},{"name":"b"}]})",
       "multiple variables have the name a   in the description of d", I8_NOT_DEFINED},
      {R"({"name":"d","number_of_observations":3,"variables":[],"number_of_variables":3})",
       "no variables supplied in the description of d", ehc_invalid_json},
      {R"({"number_of_observations":3,"number_of_variables":0})", "no variables supplied in the dataset description",
       ehc_invalid_json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    ERROR_HANDLER eh;
    USER_DATASET_INFO info;
    UDIT_FROM_JSTR(info, eh, c.json);
    // ASSERT ends the test here on a mismatch, so message(1) is not read when no message was
    // issued.
    ASSERT_EQ(texts(eh), TEXTS{c.message});
    EXPECT_EQ(eh.message(1).ecode, c.ecode);
    EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
    EXPECT_TRUE(eh.terminate);
    EXPECT_FALSE(info.is_defined);
    EXPECT_EQ(eh.stack.size, 0);
  }
}

TEST(UserDatasetInfo, TrailingBlanksOfTheStorageOrderAreAccepted) {
  ERROR_HANDLER eh;
  USER_DATASET_INFO info;
  // Blanks after the value are ignored, whereas the same value with a blank in front is refused.
  UDIT_FROM_JSTR(info, eh, R"({"number_of_observations":3,"number_of_variables":1,"storage_order":"so_row_major   "})");
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(info.storage_order, so_row_major);
}

TEST(UserDatasetInfo, SingleNamelessVariableTakesTheDatasetName) {
  ERROR_HANDLER eh;
  USER_DATASET_INFO info;
  // A nameless variable is accepted here because it is the only one and the dataset has a name to
  // lend. With two variables, or without a dataset name, the same omission is an error.
  UDIT_FROM_JSTR(info, eh, R"({"name":"yield","number_of_observations":3,"variables":[{"units":"kg"}]})");
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(names(info.variables), TEXTS{"yield"});
  // The variable object keeps its own members in the stored text.
  EXPECT_NE(info.jstr->find("\"units\": \"kg\""), std::string::npos);
}

TEST(UserDatasetInfo, WrongJsonTypesAreReportedByTheGetters) {
  ERROR_HANDLER eh;
  USER_DATASET_INFO info;
  UDIT_FROM_JSTR(info, eh, R"({"number_of_observations":"many","number_of_variables":1})");
  // Further messages may follow the getter's own, so only the first is pinned down.
  ASSERT_GE(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "invalid value supplied, was expecting an integer scalar, supplied value = many");
  EXPECT_TRUE(eh.terminate);
  EXPECT_FALSE(info.is_defined);
  // A description that failed keeps its text.
  ASSERT_TRUE(info.jstr.has_value());
  EXPECT_NE(info.jstr->find("many"), std::string::npos);
}

TEST(UserDatasetInfo, ReadingTwiceWarnsAndStartsAfresh) {
  ERROR_HANDLER eh;
  USER_DATASET_INFO info;
  JSON_CORE json;
  JSON_OWNED a = json.parse(R"({"name":"a","number_of_observations":3,"variables":[{"name":"x"}],"tags":"t"})");
  // a and b own the parsed documents and live until the end of the test; the reader is handed
  // plain pointers to them.
  JSON_OWNED b = json.parse(R"({"dataset":{"number_of_observations":4,"number_of_variables":2}})");
  UDIT_FROM_JSON(info, eh, json, a.get());
  EXPECT_EQ(eh.n_messages, 0);
  // The second description gives neither a name, a variables list nor tags, so what is left of
  // "a", "x" or "t" from the first would show in the checks below. Reading again is only a
  // warning, and the new description is taken.
  UDIT_FROM_JSON(info, eh, json, b.get());
  EXPECT_EQ(texts(eh), TEXTS{"data information has been supplied multiple times, the previous information will be "
                             "overwritten"});
  EXPECT_EQ(eh.message(1).etype, ETYPE_WARNING);
  EXPECT_FALSE(eh.terminate);
  EXPECT_TRUE(info.is_defined);
  EXPECT_EQ(info.name, "");
  EXPECT_EQ(info.number_of_observations, 4);
  EXPECT_EQ(info.variables.SAT_SIZE(), 0);
  EXPECT_EQ(info.tags.SAT_SIZE(), 0);
}

TEST(UserDatasetInfo, FindVariableByNameAndByTheDatasetName) {
  ERROR_HANDLER eh;
  USER_DATASET_INFO info;
  UDIT_FROM_JSTR(info, eh, R"({"name":"trial","number_of_observations":3,"variables":[{"name":"x"},{"name":"y"}]})");
  ASSERT_EQ(eh.n_messages, 0);
  // Results are positions from 1, with 0 for no match. Case matters, trailing blanks do not, and a
  // blank name matches nothing. The dataset's own name stands for its first variable, which is why
  // "trial" gives 1.
  EXPECT_EQ(UDIT_FIND_VAR(info, "x"), 1);
  EXPECT_EQ(UDIT_FIND_VAR(info, "y"), 2);
  EXPECT_EQ(UDIT_FIND_VAR(info, "y   "), 2);
  EXPECT_EQ(UDIT_FIND_VAR(info, "X"), 0);
  EXPECT_EQ(UDIT_FIND_VAR(info, "trial"), 1);
  EXPECT_EQ(UDIT_FIND_VAR(info, "z"), 0);
  EXPECT_EQ(UDIT_FIND_VAR(info, "  "), 0);

  // A variable that bears the dataset's name is found at its own place.
  USER_DATASET_INFO same;
  UDIT_FROM_JSTR(same, eh, R"({"name":"y","number_of_observations":3,"variables":[{"name":"x"},{"name":"y"}]})");
  // Variable names are tried before the dataset name; the other order would give 1 here.
  EXPECT_EQ(UDIT_FIND_VAR(same, "y"), 2);

  UDIT_RESET(info);
  EXPECT_FALSE(info.is_defined);
  // A reset goes back to so_unknown, not to the column-major default that reading fills in.
  EXPECT_EQ(info.storage_order, so_unknown);
  EXPECT_FALSE(info.jstr.has_value());
  EXPECT_EQ(UDIT_FIND_VAR(info, "x"), 0);
}

TEST(UserDatasetInfo, StorageOrderTexts) {
  EXPECT_EQ(STORAGE_ORDER_TO_STRING(1), "so_column_major (1)");
  EXPECT_EQ(STORAGE_ORDER_TO_STRING(2, false), "so_row_major");
  // -99 is the value of so_unknown itself and has a name, while 7 belongs to no storage order and
  // gets the general text. The number in brackets is left out when the second argument is false.
  EXPECT_EQ(STORAGE_ORDER_TO_STRING(-99), "so_unknown (-99)");
  EXPECT_EQ(STORAGE_ORDER_TO_STRING(7), "UNKNOWN (7)");
  EXPECT_EQ(STORAGE_ORDER_FROM_STRING("so_column_major  "), so_column_major);
  EXPECT_EQ(STORAGE_ORDER_FROM_STRING("so_Row_major"), so_unknown);
  EXPECT_EQ(STORAGE_ORDER_FROM_STRING(""), so_unknown);
}

TEST(UserDatasetInfo, IsDatasetInfoNeedsObservationsAndVariables) {
  JSON_CORE json;
  // Only the presence of the members counts, not their types: a null count and a text for
  // variables still pass. Observations are needed together with either variables or
  // number_of_variables, and a document that is a bare text has no members at all.
  const std::pair<const char*, bool> cases[] = {
      {R"({"number_of_observations":null,"variables":"x"})", true},
      {R"({"number_of_observations":1,"number_of_variables":1})", true},
      {R"({"number_of_observations":1})", false},
      {R"({"variables":[]})", false},
      {R"("number_of_observations")", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    JSON_OWNED doc = json.parse(text);
    EXPECT_EQ(JPTR_IS_DATASET_INFO(json, doc.get()), expected);
  }
  EXPECT_FALSE(JPTR_IS_DATASET_INFO(json, nullptr));
  // Asking about a value that is not an object, or about a null pointer, must not leave the JSON
  // core in its failed state.
  EXPECT_FALSE(json.failed());
}

TEST(UserDatasetInfo, DumpShowsTheDescription) {
  ERROR_HANDLER eh;
  USER_DATASET_INFO info;
  testing::internal::CaptureStdout();
  UDIT_DUMP(info);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "none specified\n");

  UDIT_FROM_JSTR(info, eh, R"({"name":"t","number_of_observations":3,"variables":[{"name":"x"},{"name":"y"}]})");
  // Fetching the captured text ends the capture, so each dump needs its own pair of calls.
  testing::internal::CaptureStdout();
  UDIT_DUMP(info);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("storage order   : so_column_major (1)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   2 y\n"), std::string::npos) << out;
  // The stored JSON text is printed unchanged after the formatted fields.
  EXPECT_NE(out.find(*info.jstr), std::string::npos) << out;
}

}  // namespace
}  // namespace miv
