// JSON forms of output scalars.
#include <gtest/gtest.h>

#include <string>

#include "json/json_core.hpp"
#include "output/forms/json_one_line.hpp"
#include "output/tables/output_scalar_type.hpp"

namespace miv {
namespace {

OUTPUT_SCALAR scalar(i8 type, const char* name = "S") {
  OUTPUT_SCALAR s;
  s.name = name;
  s.type = type;
  s.ival = 42;
  s.rval = 1.5;
  s.sval = "text";
  return s;
}

// The standard layout with every line break and the blanks after it taken
// out: the one-line form that scalar texts have always had.
std::string without_line_breaks(const std::string& pretty) {
  std::string r;
  for (std::size_t i = 0; i < pretty.size(); ++i) {
    if (pretty[i] == '\n') {
      while (i + 1 < pretty.size() && pretty[i + 1] == ' ') ++i;
      continue;
    }
    r += pretty[i];
  }
  return r;
}

TEST(OutputScalarJson, OneLineTextForEachType) {
  struct Case {
    i8 type;
    bool value;
    const char* expected;
  } const cases[] = {
      {ot_col_type_integer, true, R"({"type": "ot_col_type_integer","value": 42})"},
      {ot_col_type_real, true, R"({"type": "ot_col_type_real","value": 1.5})"},
      {ot_col_type_string, true, R"({"type": "ot_col_type_string","value": "text"})"},
      // A JSON scalar's text that holds no JSON stays a string.
      {ot_col_type_json, true, R"({"type": "ot_col_type_json","value": "text"})"},
      {ot_col_type_unknown, true, R"({"type": "ot_col_type_unknown"})"},
      {ot_col_type_logical, true, R"({"type": "ot_col_type_logical"})"},
      {ot_col_type_real, false, R"({"type": "ot_col_type_real"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ERROR_HANDLER eh;
    EXPECT_EQ(OST_TO_JSTR(scalar(c.type), eh, c.value), c.expected);
    EXPECT_EQ(eh.n_messages, 0);
  }
}

TEST(OutputScalarJson, OneLineTextIsStandardLayoutWithoutLineBreaks) {
  // For texts without line breaks or backslashes the one-line form is the
  // standard layout with its line breaks taken out.
  for (i8 type : {ot_col_type_integer, ot_col_type_real, ot_col_type_string, ot_col_type_json}) {
    OUTPUT_SCALAR s = scalar(type);
    s.rval = -1.25e-37;
    s.sval = R"({"a": [1, 2], "b": "x y"})";
    ERROR_HANDLER eh;
    JSON_CORE json;
    JSON_OWNED root;
    OST_ADD_TO_JPTR(s, eh, json, root, true);
    EXPECT_EQ(OST_TO_JSTR(s, eh, true), without_line_breaks(json.print_to_string(root.get()))) << type;
  }
  // Nested objects and arrays too.
  JSON_CORE json;
  JSON_OWNED root = json.parse(R"({"a": {"b": [1, 2.5, "c"], "e": {}}, "f": [], "g": null, "h": true})");
  ASSERT_TRUE(root);
  EXPECT_EQ(JSON_ONE_LINE_TEXT(json, root.get()), without_line_breaks(json.print_to_string(root.get())));
}

TEST(OutputScalarJson, TextsWithLineBreaksAndBackslashesSurvive) {
  const std::string texts[] = {"first line\nsecond line", R"(C:\new\table.csv)", "a\\nb", "tab\there \"q\""};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    for (i8 type : {ot_col_type_string, ot_col_type_json}) {
      OUTPUT_SCALAR s = scalar(type);
      s.sval = text;
      ERROR_HANDLER eh;
      const std::string out = OST_TO_JSTR(s, eh, true);
      EXPECT_EQ(out.find('\n'), std::string::npos);  // one line
      JSON_CORE json;
      JSON_OWNED back = json.parse(out);
      ASSERT_TRUE(back) << json.error_message() << " in " << out;
      std::string value;
      json.get_string(back.get(), "value", value);
      EXPECT_EQ(value, text);
      EXPECT_FALSE(json.failed());
    }
  }
}

TEST(OutputScalarJson, ValueText) {
  ERROR_HANDLER eh;
  EXPECT_EQ(OST_VALUE_TO_JSTR(scalar(ot_col_type_integer, "SCALAR_N"), eh), "{\n  \"SCALAR_N\": 42\n}");
  // A JSON scalar goes in as the JSON its text holds, not as a string.
  OUTPUT_SCALAR j = scalar(ot_col_type_json, "INFO_RESPONSE");
  j.sval = R"({"response": ["y1", "y2"]})";
  EXPECT_EQ(OST_VALUE_TO_JSTR(j, eh), "{\n  \"INFO_RESPONSE\": {\n    \"response\": [\n      \"y1\",\n      \"y2\"\n    ]\n  }\n}");
  EXPECT_EQ(OST_TO_JSTR(j, eh, true), R"({"type": "ot_col_type_json","value": {"response": ["y1","y2"]}})");
  EXPECT_EQ(eh.n_messages, 0);

  // A type without a value: nothing added, an internal message.
  ERROR_HANDLER eh2;
  EXPECT_EQ(OST_VALUE_TO_JSTR(scalar(ot_col_type_logical), eh2), "{}");
  ASSERT_EQ(eh2.n_messages, 1);
  EXPECT_EQ(eh2.message(1).message, "unexpected scalar type: ot_col_type_logical (4)");
  EXPECT_EQ(eh2.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(eh2.message(1).routine, "OST_ADD_VALUE_TO_JPTR");
  EXPECT_TRUE(eh2.terminate);
}

TEST(OutputScalarJson, ObjectInsideParentAndValueUnderOtherName) {
  ERROR_HANDLER eh;
  JSON_CORE json;
  JSON_OWNED root = json.create_object("TOP_LEVEL");
  OST_ADD_TO_JPTR(scalar(ot_col_type_real, "SCALAR_LOGLIK"), eh, json, root.get(), true);
  OST_ADD_TO_JPTR(scalar(ot_col_type_integer, "SCALAR_N"), eh, json, root.get());
  OST_ADD_VALUE_TO_JPTR(scalar(ot_col_type_string), eh, json, root.get(), std::string_view("renamed"));
  EXPECT_EQ(JSON_ONE_LINE_TEXT(json, root.get()),
            R"({"SCALAR_LOGLIK": {"type": "ot_col_type_real","value": 1.5},)"
            R"("SCALAR_N": {"type": "ot_col_type_integer"},"renamed": "text"})");
  EXPECT_EQ(eh.n_messages, 0);
}

}  // namespace
}  // namespace miv
