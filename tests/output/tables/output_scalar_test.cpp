/*
 * Runs one scalar record through OST_SET and checks the translations between type codes and names
 * in both directions. The first test is a chain: the calls work on the same record, so an
 * expectation on an untouched field rests on the calls before it. The other two are plain lists of
 * input and expected result.
 */
#include "output/tables/output_scalar_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace miv {
namespace {

TEST(OutputScalar, SetStoresFirstValueAndKeepsOtherFields) {
  OUTPUT_SCALAR s;
  EXPECT_FALSE(s.name.has_value());
  EXPECT_EQ(s.type, ot_col_type_unknown);

  // The optionals are positional: real, integer, text, then type code.
  OST_SET(s, "SCALAR_N", std::nullopt, i8{42});
  EXPECT_EQ(s.type, ot_col_type_integer);
  EXPECT_EQ(s.ival, 42);

  // A real and an integer: only the real is stored, ival keeps 42.
  OST_SET(s, "SCALAR_X ", 2.5, i8{7});
  EXPECT_EQ(s.name.value_or(""), "SCALAR_X ");  // untrimmed
  EXPECT_EQ(s.type, ot_col_type_real);
  EXPECT_EQ(s.rval, 2.5);
  EXPECT_EQ(s.ival, 42);

  OST_SET(s, "SCALAR_T", std::nullopt, std::nullopt, std::string_view("abc  "));
  EXPECT_EQ(s.type, ot_col_type_string);
  EXPECT_EQ(s.sval.value_or(""), "abc  ");
  EXPECT_EQ(s.rval, 2.5);

  // A type code alone sets the code and leaves every value field.
  OST_SET(s, "SCALAR_T", std::nullopt, std::nullopt, std::nullopt, ot_col_type_json);
  EXPECT_EQ(s.type, ot_col_type_json);
  EXPECT_EQ(s.sval.value_or(""), "abc  ");
  EXPECT_EQ(s.ival, 42);
  EXPECT_EQ(s.rval, 2.5);

  // A JSON text is a text plus the JSON code.
  OST_SET(s, "J", std::nullopt, std::nullopt, std::string_view("{\"a\":1}"), ot_col_type_json);
  EXPECT_EQ(s.type, ot_col_type_json);
  EXPECT_EQ(s.sval.value_or(""), "{\"a\":1}");

  // No value and no code: type 0, values untouched.
  OST_SET(s, "E");
  EXPECT_EQ(s.type, ot_col_type_unknown);
  EXPECT_EQ(s.sval.value_or(""), "{\"a\":1}");
}

// With with_code unset, the full name gets the code and the plain name does not: 5 gives
// "ot_col_type_json (5)" but "JSON".
TEST(OutputScalar, TypeNamesInEveryForm) {
  struct Case {
    i8 code;
    std::optional<bool> with_code, plain;
    const char* expected;
  } const cases[] = {
      {2, std::nullopt, std::nullopt, "ot_col_type_real (2)"},
      {5, std::nullopt, std::nullopt, "ot_col_type_json (5)"},
      {5, false, std::nullopt, "ot_col_type_json"},
      {5, std::nullopt, true, "JSON"},
      {5, true, true, "JSON (5)"},
      {0, false, std::nullopt, "ot_col_type_unknown"},
      {4, std::nullopt, true, "logical"},
      {6, std::nullopt, std::nullopt, "<UNKNOWN> (6)"},
      {-3, std::nullopt, std::nullopt, "<UNKNOWN> (-3)"},
      {-3, false, std::nullopt, "<UNKNOWN>"},
      {9, std::nullopt, true, "<UNKNOWN>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(OST_TYPE_NAME(c.code, c.with_code, c.plain), c.expected);
  }
}

TEST(OutputScalar, TypeFromName) {
  EXPECT_EQ(OST_TYPE_FROM_NAME("ot_col_type_logical"), 4);
  EXPECT_EQ(OST_TYPE_FROM_NAME("ot_col_type_real   "), 2);
  EXPECT_EQ(OST_TYPE_FROM_NAME("ot_col_type_json"), 5);
  // Only trailing blanks are forgiven. Wrong case, a leading blank or the short name all give 0,
  // which is also the code of ot_col_type_unknown, so the result cannot tell an unknown name from
  // that one.
  EXPECT_EQ(OST_TYPE_FROM_NAME("OT_COL_TYPE_REAL"), 0);
  EXPECT_EQ(OST_TYPE_FROM_NAME("real"), 0);
  EXPECT_EQ(OST_TYPE_FROM_NAME(" ot_col_type_real"), 0);
  EXPECT_EQ(OST_TYPE_FROM_NAME("ot_col_type_unknown"), 0);
  EXPECT_EQ(OST_TYPE_FROM_NAME(""), 0);
}

}  // namespace
}  // namespace miv
