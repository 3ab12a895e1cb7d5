// The output calls on objects whose output stores the tests fill directly.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/handle_record.hpp"
#include "api/object_type.hpp"
#include "json/json_core.hpp"
#include "mivern_api.h"
#include "output/tables/output_table_fill.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "output/tables/titles_footnotes.hpp"
#include "relmat/pedigree/pedigree_inverse_object.hpp"

namespace miv {
namespace {

constexpr i8 kBig = (i8{1} << 32) + 2;  // low 32 bits: 2

void monitor_stub(std::int32_t* code, const char*, std::int32_t) { *code = 0; }

// A JSON answer: status, length and text.
struct ANSWER {
  std::int32_t status;
  std::int32_t length;
  std::string text;
};

class OutputCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::int32_t status = -77;
    cmiv_initialise(&status, &handle_, "MIV", 3);
    ASSERT_EQ(status, 0);
    obj_ = VALIDATE_HANDLE(handle_).record->miv.get();
    ASSERT_NE(obj_, nullptr);
    fill(obj_->output_store);
    ASSERT_FALSE(eh_.terminate) << eh_.message(1).message;
  }
  void TearDown() override { cmiv_cleanup(&handle_); }

  OUTPUT_TABLE& add_table(OUTPUT_TABLE_STORE& store, std::string_view name) {
    const i8 it = OTST_REGISTER_TABLE(store, eh_);
    OUTPUT_TABLE& t = *store.table(it);
    OTT_INITIALISE(t, eh_, name);
    return t;
  }

  // TABLE_MIX: reals R1 R2, integer I1, text S1 over three rows, a title and
  // a footnote.  TABLE_REAL: reals A B.  TABLE_TEXT: texts A B.  TABLE_INT:
  // one integer column N.  TABLE_BIG: an integer beyond 32 bits.
  // TABLE_EMPTY: columns without rows.  TABLE_ODD: a column named TITLES.
  void fill(OUTPUT_TABLE_STORE& store) {
    OUTPUT_TABLE& mix = add_table(store, "TABLE_MIX");
    OTT_ADD_COLUMN(mix, eh_, ot_col_type_real, "R1");
    OTT_ADD_COLUMN(mix, eh_, ot_col_type_integer, "I1");
    OTT_ADD_COLUMN(mix, eh_, ot_col_type_real, "R2");
    OTT_ADD_COLUMN(mix, eh_, ot_col_type_string, "S1");
    const char* cells[] = {"a", "bc", nullptr};
    for (int r = 1; r <= 3; ++r) {
      OTT_NEXT_ROW(mix, eh_);
      OTT_SET_REAL_VALUES(mix, eh_, 10.0 + r, 20.0 + r);
      OTT_SET_INTEGER_VALUES(mix, eh_, 100 + r);
      if (cells[r - 1]) OTT_SET_STRING_VALUES(mix, eh_, cells[r - 1]);
    }
    OTT_ADD_TITLE(mix, eh_, "Mixed values");
    OTT_ADD_FOOTNOTE(mix, eh_, "A footnote");

    OUTPUT_TABLE& real = add_table(store, "TABLE_REAL");
    OTT_ADD_COLUMN(real, eh_, ot_col_type_real, "A");
    OTT_ADD_COLUMN(real, eh_, ot_col_type_real, "B");
    for (int r = 1; r <= 3; ++r) {
      OTT_NEXT_ROW(real, eh_);
      OTT_SET_REAL_VALUES(real, eh_, r + 0.1, r + 0.2);
    }

    OUTPUT_TABLE& text = add_table(store, "TABLE_TEXT");
    OTT_ADD_COLUMN(text, eh_, ot_col_type_string, "A");
    OTT_ADD_COLUMN(text, eh_, ot_col_type_string, "B");
    OTT_NEXT_ROW(text, eh_);
    OTT_SET_STRING_VALUES(text, eh_, "a1", "b1");
    OTT_NEXT_ROW(text, eh_);
    OTT_SET_STRING_VALUES(text, eh_, "a2", "b2");

    OUTPUT_TABLE& integer = add_table(store, "TABLE_INT");
    OTT_ADD_COLUMN(integer, eh_, ot_col_type_integer, "N");
    for (i8 v : {7, -1, 9}) {
      OTT_NEXT_ROW(integer, eh_);
      OTT_SET_INTEGER_VALUES(integer, eh_, v);
    }

    OUTPUT_TABLE& big = add_table(store, "TABLE_BIG");
    OTT_ADD_COLUMN(big, eh_, ot_col_type_integer, "N");
    OTT_NEXT_ROW(big, eh_);
    OTT_SET_INTEGER_VALUES(big, eh_, kBig);

    OUTPUT_TABLE& empty = add_table(store, "TABLE_EMPTY");
    OTT_ADD_COLUMN(empty, eh_, ot_col_type_real, "X");

    OUTPUT_TABLE& odd = add_table(store, "TABLE_ODD");
    OTT_ADD_COLUMN(odd, eh_, ot_col_type_integer, "TITLES");
    OTT_NEXT_ROW(odd, eh_);
    OTT_SET_INTEGER_VALUES(odd, eh_, 1);

    OTST_SAVE_SCALAR_INTEGER(store, eh_, "SCALAR_INT", 7);
    OTST_SAVE_SCALAR_INTEGER(store, eh_, "SCALAR_BIG", kBig);
    OTST_SAVE_SCALAR_REAL_WP(store, eh_, "SCALAR_REAL", 1.5);
    OTST_SAVE_SCALAR_STRING(store, eh_, "SCALAR_TEXT", "hello");
    OTST_SAVE_SCALAR_LOGICAL(store, eh_, "SCALAR_FLAG", true);
  }

  // The item through the two-call protocol: first with no room, then with
  // exactly the room asked for.
  ANSWER json(std::string_view id) {
    ANSWER a{-77, 0, {}};
    cmiv_output_json(&a.status, &handle_, id.data(), static_cast<std::int32_t>(id.size()), nullptr, &a.length);
    if (a.status != 4 || a.length <= 0) return a;
    const std::int32_t needed = a.length;
    std::vector<char> buf(static_cast<std::size_t>(needed) + 8, '#');
    cmiv_output_json(&a.status, &handle_, id.data(), static_cast<std::int32_t>(id.size()), buf.data(), &a.length);
    EXPECT_EQ(a.length, needed);
    EXPECT_EQ(buf[static_cast<std::size_t>(needed) - 1], '\0');
    EXPECT_EQ(buf[static_cast<std::size_t>(needed)], '#');  // nothing beyond the text
    a.text.assign(buf.data());
    return a;
  }

  std::string error_information() { return json("ERROR_INFORMATION").text; }

  ERROR_HANDLER eh_;
  void* handle_ = nullptr;
  MIV_OBJECT* obj_ = nullptr;
};

// The member names of an object in a JSON text, in order.
std::vector<std::string> member_names(const std::string& text) {
  JSON_CORE json;
  JSON_OWNED root = json.parse(text);
  std::vector<std::string> names;
  for (i8 i = 1; i <= json.count(root.get()); ++i) names.push_back(json.name(json.child_at(root.get(), i)));
  EXPECT_FALSE(json.failed()) << json.error_message();
  return names;
}

TEST_F(OutputCalls, JsonSizeProtocolAndIdentifierForms) {
  // With no room: status 4 and the length; nothing recorded for the object.
  std::int32_t status = -77, length = 0;
  char byte = '#';
  cmiv_output_json(&status, &handle_, "SCALAR_REAL", 11, &byte, &length);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(byte, '#');
  const std::string expected = "{\n  \"SCALAR_REAL\": 1.5\n}";
  EXPECT_EQ(length, static_cast<std::int32_t>(expected.size()) + 1);
  EXPECT_EQ(obj_->error_handler.n_messages, 0);

  // Letter case, trailing blanks and a NUL inside the length change nothing.
  for (std::string_view id : {std::string_view("SCALAR_REAL"), std::string_view("scalar_Real"),
                              std::string_view("SCALAR_REAL   "), std::string_view("SCALAR_REAL\0XY", 14)}) {
    const ANSWER a = json(id);
    EXPECT_EQ(a.status, 0) << id;
    EXPECT_EQ(a.text, expected) << id;
  }
  EXPECT_EQ(json("SCALAR_TEXT").text, "{\n  \"SCALAR_TEXT\": \"hello\"\n}");
  EXPECT_EQ(json("OPTIONAL:SCALAR_INT").text, json("SCALAR_INT").text);
}

TEST_F(OutputCalls, CatalogueAndTableDescriptions) {
  // Tables with rows and columns in registration order, then every scalar.
  const ANSWER all = json("available_output");
  ASSERT_EQ(all.status, 0);
  EXPECT_EQ(member_names(all.text),
            (std::vector<std::string>{"TABLE_MIX", "TABLE_REAL", "TABLE_TEXT", "TABLE_INT", "TABLE_BIG", "TABLE_ODD",
                                      "SCALAR_INT", "SCALAR_BIG", "SCALAR_REAL", "SCALAR_TEXT", "SCALAR_FLAG"}));
  EXPECT_EQ(all.text.find("\"value\""), std::string::npos);

  // A table alone and the catalogue entry of the table give the same text;
  // the full form adds titles and footnotes.
  const ANSWER table = json("TABLE_MIX");
  EXPECT_EQ(table.text, json("AVAILABLE_OUTPUT:TABLE_MIX").text);
  EXPECT_NE(table.text.find("\"lrv\": 6"), std::string::npos);
  EXPECT_NE(table.text.find("\"liv\": 3"), std::string::npos);
  EXPECT_NE(table.text.find("\"lcv\": 6"), std::string::npos);
  EXPECT_EQ(table.text.find("Mixed values"), std::string::npos);
  const ANSWER full = json("AVAILABLE_OUTPUT_FULL:TABLE_MIX");
  EXPECT_NE(full.text.find("Mixed values"), std::string::npos);
  EXPECT_NE(full.text.find("A footnote"), std::string::npos);

  EXPECT_NE(json("AVAILABLE_OUTPUT:TABLE_MIX:R2").text.find("\"nrows\": 3"), std::string::npos);
  EXPECT_EQ(json("AVAILABLE_OUTPUT:SCALAR_REAL").text, "{\"type\": \"ot_col_type_real\"}");
  EXPECT_EQ(json("AVAILABLE_OUTPUT_FULL:SCALAR_REAL").text, "{\"type\": \"ot_col_type_real\",\"value\": 1.5}");

  // A table without rows is named but has nothing to say.
  const ANSWER empty = json("TABLE_EMPTY");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.length, 1);
}

TEST_F(OutputCalls, TableSubItems) {
  EXPECT_EQ(member_names(json("TABLE_MIX:TITLES").text), std::vector<std::string>{"titles"});
  EXPECT_NE(json("TABLE_MIX:TITLES").text.find("Mixed values"), std::string::npos);
  EXPECT_NE(json("TABLE_MIX:FOOTNOTES").text.find("A footnote"), std::string::npos);

  JSON_CORE core;
  JSON_OWNED values = core.parse(json("table_mix:i1").text);
  JPTR column = core.child_named(values.get(), "I1");
  ASSERT_EQ(core.count(column), 3);
  i8 v = 0;
  core.get_integer(core.child_at(column, 3), v);
  EXPECT_EQ(v, 103);

  // The sub-item wins over a column of the same name.
  EXPECT_EQ(json("TABLE_ODD:TITLES").text, "{}");
}

TEST_F(OutputCalls, JsonFailuresAndOptionalItems) {
  const char* fails[] = {"ERROR_INFORMATION:X", "TABLE_MIX:I1:X", "SCALAR_INT:X", "NO_SUCH_ITEM",
                         "TABLE_MIX:NO_COLUMN", "INPUT_JSON_X"};
  for (const char* id : fails) {
    std::int32_t status = -77, length = 123;
    char buf[200];
    cmiv_output_json(&status, &handle_, id, static_cast<std::int32_t>(std::strlen(id)), buf, &length);
    EXPECT_EQ(status, 4) << id;
    EXPECT_EQ(length, 123) << id;
    EXPECT_NE(error_information().find("the output information with ID " + std::string(id) +
                                       " can not be output via JSON"),
              std::string::npos)
        << id;
  }

  // An unknown column of a table description has its own message.
  EXPECT_EQ(json("AVAILABLE_OUTPUT:TABLE_MIX:NO_COLUMN").status, 4);
  EXPECT_NE(error_information().find("unable to find NO_COLUMN in table TABLE_MIX"), std::string::npos);

  // Optional items that name nothing return the empty text, without a message.
  for (const char* id : {"OPTIONAL:NO_SUCH_ITEM", "OPTIONAL:AVAILABLE_OUTPUT:TABLE_MIX:NO_COLUMN",
                         "OPTIONAL:ERROR_INFORMATION:X", "OPTIONAL:VERSION_INFORMATION", "OPTIONAL"}) {
    const ANSWER a = json(id);
    EXPECT_EQ(a.status, 0) << id;
    EXPECT_EQ(a.length, 1) << id;
    EXPECT_EQ(a.text, "") << id;
  }
}

TEST_F(OutputCalls, ErrorInformationShowsTheLastCallWithMessages) {
  EXPECT_EQ(error_information(), "{}");
  EXPECT_EQ(json("NO_SUCH_ITEM").status, 4);
  const std::string after_failure = error_information();
  EXPECT_NE(after_failure.find("NO_SUCH_ITEM"), std::string::npos);
  EXPECT_NE(after_failure.find("CMIV_OUTPUT_JSON"), std::string::npos);
  // A call without messages leaves it; the next call with messages replaces it.
  EXPECT_EQ(json("SCALAR_INT").status, 0);
  EXPECT_EQ(error_information(), after_failure);
  std::int32_t status = -77, value = 0;
  cmiv_output_integer_scalar(&status, &handle_, "SCALAR_REAL", 11, &value);
  EXPECT_EQ(status, 4);
  const std::string replaced = error_information();
  EXPECT_EQ(replaced.find("NO_SUCH_ITEM"), std::string::npos);
  EXPECT_NE(replaced.find("CMIV_OUTPUT_INTEGER_SCALAR"), std::string::npos);
}

// True when the bytes decode as UTF-8 (checked by the C library's converter).
bool decodes_as_utf8(const std::string& text) {
  iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = text;
  std::vector<char> out(4 * text.size() + 4);
  char* src = in.data();
  char* dst = out.data();
  std::size_t left = in.size();
  std::size_t room = out.size();
  const bool ok = iconv(cd, &src, &left, &dst, &room) != static_cast<std::size_t>(-1) && left == 0;
  iconv_close(cd);
  return ok;
}

// Texts that reach the library without passing the JSON parser (a function
// name, texts put in tables and scalars by the engine) may hold bytes that
// are not UTF-8; every JSON item returned still decodes as UTF-8.
TEST_F(OutputCalls, EveryJsonItemDecodesAsUtf8) {
  OUTPUT_TABLE& t = add_table(obj_->output_store, "TABLE_LATIN");
  OTT_ADD_COLUMN(t, eh_, ot_col_type_string, "caf\xE9");
  OTT_NEXT_ROW(t, eh_);
  OTT_SET_STRING_VALUES(t, eh_, "\xE9t\xE9");
  OTT_ADD_TITLE(t, eh_, "r\xE9sum\xE9");
  OTST_SAVE_SCALAR_STRING(obj_->output_store, eh_, "SCALAR_LATIN", "\xFF");
  ASSERT_FALSE(eh_.terminate);
  std::int32_t status = -77;
  cmiv_register_function(&status, &handle_, monitor_stub, "MON\xFF", 4);
  EXPECT_EQ(status, 4);

  const std::string error_text = error_information();
  EXPECT_NE(error_text.find("MON\xEF\xBF\xBD is an unknown function type"), std::string::npos) << error_text;
  for (const char* id : {"ERROR_INFORMATION", "VERSION_INFORMATION", "CURRENT_OPTIONS", "AVAILABLE_OUTPUT",
                         "AVAILABLE_OUTPUT_FULL", "TABLE_LATIN", "AVAILABLE_OUTPUT_FULL:TABLE_LATIN",
                         "TABLE_LATIN:TITLES", "SCALAR_LATIN", "AVAILABLE_OUTPUT_FULL:SCALAR_LATIN"}) {
    SCOPED_TRACE(id);
    const ANSWER a = json(id);
    EXPECT_LE(a.status, 0);
    EXPECT_GT(a.length, 1);
    EXPECT_TRUE(decodes_as_utf8(a.text)) << a.text;
  }
  EXPECT_NE(json("SCALAR_LATIN").text.find("\"\xEF\xBF\xBD\""), std::string::npos);
}

// The three sizes of a table-data call.
struct SIZES {
  std::int32_t reals, integers, text;
  bool operator==(const SIZES&) const = default;
};

TEST_F(OutputCalls, TableDataSizeProtocolAndLayout) {
  std::int32_t status = -77;
  std::vector<double> reals(8, -1.0);
  std::vector<std::int32_t> integers(8, -1);
  std::vector<char> text(16, '#');
  auto call = [&](const char* id, SIZES s) {
    cmiv_output_table_data(&status, &handle_, id, static_cast<std::int32_t>(std::strlen(id)), reals.data(),
                           &s.reals, integers.data(), &s.integers, text.data(), &s.text);
    return s;
  };

  // Asking with nothing gives the needs; one element short in any array
  // fails the same way; nothing is written.
  for (SIZES given : {SIZES{0, 0, 0}, SIZES{5, 3, 6}, SIZES{6, 2, 6}, SIZES{6, 3, 5}, SIZES{-1, 3, 6}}) {
    EXPECT_EQ(call("TABLE_MIX", given), (SIZES{6, 3, 6}));
    EXPECT_EQ(status, 4);
    EXPECT_EQ(reals[0], -1.0);
    EXPECT_EQ(integers[0], -1);
    EXPECT_EQ(text[0], '#');
  }
  EXPECT_NE(error_information().find("size of at least one supplied array is too small"), std::string::npos);

  // Exactly the needs: row order, the text cells each followed by a NUL.
  EXPECT_EQ(call("table_mix", SIZES{6, 3, 6}), (SIZES{6, 3, 6}));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reals, (std::vector<double>{11, 21, 12, 22, 13, 23, -1, -1}));
  EXPECT_EQ(integers, (std::vector<std::int32_t>{101, 102, 103, -1, -1, -1, -1, -1}));
  EXPECT_EQ(std::string(text.data(), 6), std::string("a\0bc\0\0", 6));
  EXPECT_EQ(text[6], '#');

  // Two text columns go row by row; a larger buffer gets one more NUL.
  std::fill(text.begin(), text.end(), '#');
  EXPECT_EQ(call("TABLE_TEXT", SIZES{0, 0, 16}), (SIZES{0, 0, 16}));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::string(text.data(), 14), std::string("a1\0b1\0a2\0b2\0\0#", 14));

  // One column alone; a third part names nothing.
  std::fill(reals.begin(), reals.end(), -1.0);
  EXPECT_EQ(call("TABLE_MIX:R2", SIZES{3, 0, 0}), (SIZES{3, 0, 0}));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reals[2], 23.0);
  EXPECT_EQ(call("TABLE_MIX:R2:X", SIZES{3, 0, 0}), (SIZES{3, 0, 0}));
  EXPECT_EQ(status, 4);
  EXPECT_NE(error_information().find("the output information with ID TABLE_MIX:R2:X does not exist"),
            std::string::npos);

  // A table without rows has no cells to give.
  EXPECT_EQ(call("TABLE_EMPTY", SIZES{9, 9, 9}), (SIZES{9, 9, 9}));
  EXPECT_EQ(status, 4);
  EXPECT_NE(error_information().find("can not be output via this call due to its type"), std::string::npos);
}

TEST_F(OutputCalls, IntegerAndRealArraysRefuseOtherTypes) {
  std::int32_t status = -77;
  std::vector<std::int32_t> integers(4, -1);
  std::vector<double> reals(8, -1.0);
  auto integer_call = [&](const char* id, std::int32_t n) {
    cmiv_output_integer(&status, &handle_, id, static_cast<std::int32_t>(std::strlen(id)), integers.data(), &n);
    return n;
  };
  auto real_call = [&](const char* id, std::int32_t n) {
    cmiv_output_real(&status, &handle_, id, static_cast<std::int32_t>(std::strlen(id)), reals.data(), &n);
    return n;
  };

  EXPECT_EQ(integer_call("TABLE_MIX:I1", 4), 4);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(integers, (std::vector<std::int32_t>{101, 102, 103, -1}));
  EXPECT_EQ(integer_call("TABLE_INT", 2), 3);  // too small: the need of its own kind
  EXPECT_EQ(status, 4);
  EXPECT_EQ(integer_call("TABLE_INT", 3), 3);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(integers[1], -1);

  // Values of another type: the type error, the size as it was, nothing written.
  struct {
    const char* id;
    bool integer;
  } refused[] = {{"TABLE_MIX:R1", true}, {"TABLE_MIX", true}, {"TABLE_MIX:S1", true}, {"TABLE_REAL", true},
                 {"TABLE_MIX:I1", false}, {"TABLE_MIX", false}, {"TABLE_INT", false}, {"TABLE_TEXT", false}};
  for (const auto& c : refused) {
    std::fill(integers.begin(), integers.end(), -1);
    std::fill(reals.begin(), reals.end(), -1.0);
    EXPECT_EQ(c.integer ? integer_call(c.id, 4) : real_call(c.id, 8), c.integer ? 4 : 8) << c.id;
    EXPECT_EQ(status, 4) << c.id;
    EXPECT_EQ(integers[0], -1) << c.id;
    EXPECT_EQ(reals[0], -1.0) << c.id;
    EXPECT_NE(error_information().find("the output information with ID " + std::string(c.id) +
                                       " can not be output via this call due to its type"),
              std::string::npos)
        << c.id;
  }

  EXPECT_EQ(real_call("TABLE_REAL", 8), 8);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(reals, (std::vector<double>{1.1, 1.2, 2.1, 2.2, 3.1, 3.2, -1, -1}));
  EXPECT_EQ(real_call("TABLE_MIX:R1", 2), 3);
  EXPECT_EQ(status, 4);

  // An integer beyond 32 bits is never handed back cut down.
  std::fill(integers.begin(), integers.end(), -1);
  EXPECT_EQ(integer_call("TABLE_BIG", 4), 4);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(integers[0], -1);
}

TEST_F(OutputCalls, Scalars) {
  std::int32_t status = -77;
  std::int32_t ivalue = -1;
  double rvalue = -1.0;
  auto integer_call = [&](const char* id) {
    cmiv_output_integer_scalar(&status, &handle_, id, static_cast<std::int32_t>(std::strlen(id)), &ivalue);
  };
  auto real_call = [&](const char* id) {
    cmiv_output_real_scalar(&status, &handle_, id, static_cast<std::int32_t>(std::strlen(id)), &rvalue);
  };

  integer_call("scalar_int");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ivalue, 7);
  integer_call("SCALAR_FLAG");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ivalue, 1);
  real_call("Scalar_Real");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rvalue, 1.5);

  ivalue = -1;
  rvalue = -1.0;
  struct {
    const char* id;
    bool integer;
    const char* message;
  } refused[] = {
      {"SCALAR_BIG", true, "the integer 4294967298 in the output information with ID SCALAR_BIG does not fit"},
      {"SCALAR_REAL", true, "the output information with ID SCALAR_REAL can not be output via this call due to its type"},
      {"SCALAR_TEXT", true, "the output information with ID SCALAR_TEXT can not be output via this call due to its type"},
      {"SCALAR_INT", false, "the output information with ID SCALAR_INT can not be output via this call due to its type"},
      {"NO_SCALAR", false, "the output information with ID NO_SCALAR does not exist"},
  };
  for (const auto& c : refused) {
    c.integer ? integer_call(c.id) : real_call(c.id);
    EXPECT_EQ(status, 4) << c.id;
    EXPECT_EQ(ivalue, -1) << c.id;
    EXPECT_EQ(rvalue, -1.0) << c.id;
    EXPECT_NE(error_information().find(c.message), std::string::npos) << c.id;
  }

  // No variable to receive the value: both forms refuse it alike.
  const std::string none = "no variable was supplied to receive the output information with ID ";
  cmiv_output_integer_scalar(&status, &handle_, "scalar_int", 10, nullptr);
  EXPECT_EQ(status, 4);
  EXPECT_NE(error_information().find(none + "SCALAR_INT"), std::string::npos);
  cmiv_output_real_scalar(&status, &handle_, "Scalar_Real", 11, nullptr);
  EXPECT_EQ(status, 4);
  EXPECT_NE(error_information().find(none + "SCALAR_REAL"), std::string::npos);
}

TEST(OutputCallsPedigreeInverse, ItsOwnStoreAnswers) {
  void* h = nullptr;
  std::int32_t status = -77;
  cmiv_initialise(&status, &h, "AINV", 4);
  ASSERT_EQ(status, 0);
  AINV_OBJECT& obj = *VALIDATE_HANDLE(h).record->ainv;
  ERROR_HANDLER eh;
  OTST_SAVE_SCALAR_REAL_WP(obj.output_store, eh, "SCALAR_LOGDET", -2.25);
  OTST_SAVE_SCALAR_INTEGER(obj.output_store, eh, "SCALAR_N", 12);

  double r = 0.0;
  cmiv_output_real_scalar(&status, &h, "scalar_logdet", 13, &r);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(r, -2.25);
  char buf[256];
  std::int32_t length = sizeof buf;
  cmiv_output_json(&status, &h, "AVAILABLE_OUTPUT", 16, buf, &length);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(member_names(buf), (std::vector<std::string>{"SCALAR_LOGDET", "SCALAR_N"}));
  cmiv_cleanup(&h);
}

}  // namespace
}  // namespace miv
