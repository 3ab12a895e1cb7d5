// Output IDs that name items of the output store.
#include <gtest/gtest.h>

#include <string>

#include "output/forms/output_table_json.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "output/tables/spanning_labels.hpp"
#include "output/tables/titles_footnotes.hpp"
#include "../output_store_fixtures.hpp"

namespace miv {
namespace {

using test::make_table;

// TABLE_A (a text column L and a real column X, with a title, a footnote and
// a line insert), a table named like a keyword, and three scalars.
struct StoreWithItems : ::testing::Test {
  void SetUp() override {
    ERROR_HANDLER eh;
    // Registration returns the index of a new entry, and the whole table is then assigned into it.
    // Titles, footnotes and the insert must follow that assignment, which would otherwise
    // overwrite them.
    const i8 a = OTST_REGISTER_TABLE(store, eh);
    *store.table(a) = make_table(eh, "TABLE_A", {{"L", ot_col_type_string}, {"X", ot_col_type_real}}, 2);
    OTT_ADD_TITLE(*store.table(a), eh, "Title A", tft_info);
    OTT_ADD_FOOTNOTE(*store.table(a), eh, "Footnote A", tft_note);
    OTT_INSERT_TEXT(*store.table(a), eh, "inserted");
    const i8 b = OTST_REGISTER_TABLE(store, eh);
    *store.table(b) = make_table(eh, "AVAILABLE_OUTPUT", {{"X", ot_col_type_real}}, 1);
    OTST_SAVE_SCALAR_REAL_WP(store, eh, "SCALAR_LOGLIK", -7.5);
    // The newline has to be escaped in JSON; the parse check in IdsRouteToTheirForms covers that.
    OTST_SAVE_SCALAR_STRING(store, eh, "SCALAR_TEXT", "line\nnext");
    JSON_CORE json;
    JSON_OWNED job = json.parse(R"({"response": ["y", "z"]})");
    // Child 1 of the parsed object is its member "response", so the array ["y", "z"] is saved and
    // not the object around it. The parser and the parsed tree end with SetUp, while the tests
    // read the scalar afterwards.
    OTST_SAVE_JSON(store, eh, "INFO_RESPONSE", json, json.child_at(job.get(), 1));
    ASSERT_EQ(eh.n_messages, 0);
  }
  // Relies on SetUp registering TABLE_A first.
  const OUTPUT_TABLE& table_a() const { return *store.table(1); }
  // The name must be one that SetUp saved, because the index found is used without a check.
  const OUTPUT_SCALAR& scalar(const char* name) const { return *store.scalar(OTST_FIND_SCALAR(store, name)); }

  OUTPUT_TABLE_STORE store;
};

// The expected texts come from calling the form writers directly, so this test pins which writer
// an ID reaches and not the layout of the JSON. Columns are given by number there: X is 2 and L is
// 1, in the order SetUp passes them. The same item can have several forms: TABLE_A:X gives the
// column alone, whereas AVAILABLE_OUTPUT:TABLE_A:X goes through the table's form with a tag.
TEST_F(StoreWithItems, IdsRouteToTheirForms) {
  ERROR_HANDLER x;  // for the texts to compare with
  const OUTPUT_TABLE& a = table_a();
  struct Case {
    const char* id;
    std::string expected;
  } const cases[] = {
      {"AVAILABLE_OUTPUT", OTST_TO_JSTR(store, x)},
      {"AVAILABLE_OUTPUT_FULL", OTST_TO_JSTR(store, x, true)},
      {"AVAILABLE_OUTPUT:TABLE_A", OTT_TO_JSTR(a, x)},
      {"TABLE_A", OTT_TO_JSTR(a, x)},
      {"OPTIONAL:TABLE_A", OTT_TO_JSTR(a, x)},
      {"AVAILABLE_OUTPUT_FULL:TABLE_A", OTT_TO_JSTR(a, x, {.full = true})},
      {"AVAILABLE_OUTPUT:TABLE_A:L", OTT_TO_JSTR(a, x, {.tag = "L"})},
      {"AVAILABLE_OUTPUT_FULL:TABLE_A:X", OTT_TO_JSTR(a, x, {.full = true, .tag = "X"})},
      {"AVAILABLE_OUTPUT:SCALAR_LOGLIK", OST_TO_JSTR(scalar("SCALAR_LOGLIK"), x)},
      {"AVAILABLE_OUTPUT_FULL:SCALAR_LOGLIK", OST_TO_JSTR(scalar("SCALAR_LOGLIK"), x, true)},
      {"TABLE_A:TITLES", OTT_TITLES_TO_JSTR(a, x)},
      {"TABLE_A:FOOTNOTES", OTT_FOOTNOTES_TO_JSTR(a, x)},
      {"TABLE_A:X", OTT_TABLE_COLUMN_TO_JSTR(a, x, 2)},
      {"TABLE_A:L", OTT_TABLE_COLUMN_TO_JSTR(a, x, 1)},
      {"SCALAR_TEXT", OST_VALUE_TO_JSTR(scalar("SCALAR_TEXT"), x)},
      {"INFO_RESPONSE", OST_VALUE_TO_JSTR(scalar("INFO_RESPONSE"), x)},
      {"AVAILABLE_OUTPUT_FULL:INFO_RESPONSE", OST_TO_JSTR(scalar("INFO_RESPONSE"), x, true)},
  };
  // A writer that failed above would leave a wrong text to compare with, so the test stops here.
  ASSERT_EQ(x.n_messages, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A new handler for each ID keeps a message from one case out of the next.
    ERROR_HANDLER eh;
    const std::string text = OTST_OUTPUT_JSON(store, eh, c.id);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(text, c.expected);
    ASSERT_FALSE(text.empty());
    JSON_CORE json;
    EXPECT_TRUE(json.parse(text)) << text << "\n" << json.error_message();
  }
  // The texts hold what their IDs name.
  ERROR_HANDLER eh;
  // These searches do not depend on the expected texts above, so they also catch a writer that
  // leaves out its content in both places.
  EXPECT_NE(OTST_OUTPUT_JSON(store, eh, "AVAILABLE_OUTPUT_FULL:TABLE_A").find("\"line_inserts\""),
            std::string::npos);
  EXPECT_EQ(OTST_OUTPUT_JSON(store, eh, "AVAILABLE_OUTPUT:TABLE_A").find("\"titles\""), std::string::npos);
  EXPECT_NE(OTST_OUTPUT_JSON(store, eh, "TABLE_A:TITLES").find("Title A"), std::string::npos);
  // A table called like a keyword is never reached by its name.
  EXPECT_EQ(OTST_OUTPUT_JSON(store, eh, "AVAILABLE_OUTPUT"), OTST_TO_JSTR(store, eh));
  EXPECT_EQ(eh.n_messages, 0);
}

// IDs are matched with case, so table_a is unknown. An unknown column gives two different errors:
// TABLE_A:NOPE fails as an ID with ehc_invalid_input, but behind AVAILABLE_OUTPUT the table is
// already found and its form reports the missing tag with ehc_invalid_syntax. A leading OPTIONAL
// silences both kinds, and an empty ID records nothing either.
TEST_F(StoreWithItems, IdsThatNameNothing) {
  const std::string not_json = " can not be output via JSON";
  struct Case {
    const char* id;
    std::string message;  // "" when nothing is recorded
    i8 ecode;
  } const cases[] = {
      {"NOPE", "the output information with ID NOPE" + not_json, ehc_invalid_input},
      {"TABLE_A:NOPE", "the output information with ID TABLE_A:NOPE" + not_json, ehc_invalid_input},
      {"TABLE_A:X:Y", "the output information with ID TABLE_A:X:Y" + not_json, ehc_invalid_input},
      {"SCALAR_TEXT:X", "the output information with ID SCALAR_TEXT:X" + not_json, ehc_invalid_input},
      {"AVAILABLE_OUTPUT:NOPE", "the output information with ID AVAILABLE_OUTPUT:NOPE" + not_json,
       ehc_invalid_input},
      {"AVAILABLE_OUTPUT:TABLE_A:X:Y", "the output information with ID AVAILABLE_OUTPUT:TABLE_A:X:Y" + not_json,
       ehc_invalid_input},
      {"AVAILABLE_OUTPUT:SCALAR_TEXT:X",
       "the output information with ID AVAILABLE_OUTPUT:SCALAR_TEXT:X" + not_json, ehc_invalid_input},
      {"table_a", "the output information with ID table_a" + not_json, ehc_invalid_input},
      {"AVAILABLE_OUTPUT:TABLE_A:NOPE", "unable to find NOPE in table TABLE_A", ehc_invalid_syntax},
      {"OPTIONAL:AVAILABLE_OUTPUT:TABLE_A:NOPE", "", 0},
      {"OPTIONAL:NOPE", "", 0},
      {"OPTIONAL:TABLE_A:X:Y", "", 0},
      {"OPTIONAL", "", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ERROR_HANDLER eh;
    EXPECT_EQ(OTST_OUTPUT_JSON(store, eh, c.id), "");
    if (c.message.empty()) {
      EXPECT_EQ(eh.n_messages, 0);
    } else {
      ASSERT_EQ(eh.n_messages, 1);
      EXPECT_EQ(eh.message(1).message, c.message);
      EXPECT_EQ(eh.message(1).ecode, c.ecode);
      // Without OPTIONAL, a failed ID also puts the handler in its terminating state.
      EXPECT_TRUE(eh.terminate);
    }
  }
}

TEST_F(StoreWithItems, AnsweringFromAKeywordPosition) {
  // A caller that took off parts of its own hands the rest on.
  STRING_ARRAY parts;
  ERROR_HANDLER eh;
  parts.SAT_ADD_STRING(eh, "OBJECT");
  parts.SAT_ADD_STRING(eh, "TABLE_A");
  parts.SAT_ADD_STRING(eh, "X");
  // A value left from before shows that the call replaces the text, also when it finds no answer.
  std::string text = "stale";
  // The position counts from 1, so 2 starts at TABLE_A and the remaining parts act like the ID
  // TABLE_A:X.
  EXPECT_EQ(OTST_ANSWER_JSON_ID(store, eh, parts, 2, false, text), 2);
  EXPECT_EQ(text, OTT_TABLE_COLUMN_TO_JSTR(table_a(), eh, 2));
  // From position 1 the first part is OBJECT, which names nothing: the result is 0, the text is
  // cleared and no message is recorded.
  EXPECT_EQ(OTST_ANSWER_JSON_ID(store, eh, parts, 1, false, text), 0);
  EXPECT_EQ(text, "");
  // Position 4 lies past the three parts and counts as no answer, not as an error.
  EXPECT_EQ(OTST_ANSWER_JSON_ID(store, eh, parts, 4, false, text), 0);
  EXPECT_EQ(eh.n_messages, 0);
}

}  // namespace
}  // namespace miv
