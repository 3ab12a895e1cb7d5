/*
 * Checks how SPLIT_STRING cuts a text into the fields of a STRING_ARRAY and how
 * SPLIT_FUNCTION_CALL takes a call apart into its name and arguments. Both are driven by tables of
 * cases, each a text with its options and the result expected, and the lists are read back through
 * fields_of(). Further tests let output overlap input: the list being filled may hold the very
 * text being split, and the name may be the text being parsed.
 */
#include "core/containers/split_string.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace miv {
namespace {

using Fields = std::vector<std::string>;

Fields fields_of(const STRING_ARRAY& s) {
  Fields f;
  // Fields count from 1. A list without fields gives an empty result, so a caller that needs to
  // know whether the list is allocated has to check that separately.
  for (i8 i = 1; i <= s.SAT_SIZE(); ++i) {
    EXPECT_TRUE(s.is_set(i));
    f.emplace_back(s.text(i));
  }
  return f;
}

TEST(SplitString, Table) {
  // These name only what differs from the defaults. Cleaning is on unless switched off, which is
  // why "a, b" split at the comma gives b without its blank.
  const SPLIT_STRING_ARGS comma{.delimiters = ","};
  const SPLIT_STRING_ARGS blank{.delimiters = " "};
  const SPLIT_STRING_ARGS brackets{.delimiters = " ,", .opening = "(", .closing = ")"};
  // Delimiters that are not kept leave no empty field between them, so "a,,b" gives two fields.
  // The limit max_fields applies between whole steps: with kept delimiters and a limit of 1,
  // "a,b,c" still gives both a and the comma after it.
  struct Case {
    const char* what;
    std::string text;
    SPLIT_STRING_ARGS args;
    Fields expect;
  } cases[] = {
      {"empty stretches give no field", "a,,b", comma, {"a", "b"}},
      {"leading and trailing delimiters", ",a,", comma, {"a"}},
      {"blank text", "    ", comma, {}},
      {"runs of blanks", "  a  b ", blank, {"a", "b"}},
      {"cleaning removes blanks", "a, b", comma, {"a", "b"}},
      {"without cleaning", "a, b", {.delimiters = ",", .clean = false}, {"a", " b"}},
      {"cleaning squeezes white space", "x \t y ,z", comma, {"x y", "z"}},
      {"kept delimiters", "a+b", {.delimiters = "+", .keep_delimiters = true}, {"a", "+", "b"}},
      {"always-kept delimiters", "a + b", {.delimiters = " ", .kept_delimiters = "+"}, {"a", "+", "b"}},
      {"always-kept ignored without delimiters", "a + b", {.kept_delimiters = "+"}, {"a + b"}},
      {"kept blank delimiters survive cleaning", "a b", {.delimiters = " ", .keep_delimiters = true},
       {"a", " ", "b"}},
      {"brackets protect", "x (a,b) y", brackets, {"x", "(a,b)", "y"}},
      {"brackets split", "x (a,b) y",
       {.delimiters = " ,", .opening = "(", .closing = ")", .split_protected = true}, {"x", "a,b", "y"}},
      {"brackets split with kept delimiters", "f(a)",
       {.delimiters = ",", .opening = "(", .closing = ")", .split_protected = true, .keep_delimiters = true},
       {"f", "(", "a", ")"}},
      {"quotes protect", "x \"a b\" y", {.delimiters = " ", .opening = "\""}, {"x", "\"a b\"", "y"}},
      {"quotes split", "x \"a, b\",y", {.delimiters = " ,", .opening = "\"", .split_protected = true},
       {"x", "a, b", "y"}},
      {"nested brackets", "f(a,(b,c)),d", {.delimiters = ",", .opening = "(", .closing = ")"},
       {"f(a,(b,c))", "d"}},
      {"missing closing characters close themselves", "'a,b',c", {.delimiters = ",", .opening = "('"},
       {"'a,b'", "c"}},
      {"unclosed bracket runs to the end", "a,(b,c", {.delimiters = ",", .opening = "(", .closing = ")"},
       {"a", "(b,c"}},
      {"unclosed quote ends at a last delimiter", "a[\",", {.delimiters = ",;", .opening = "\""}, {"a[\""}},
      {"unclosed opening keeps a last kept delimiter", "[ +;",
       {.delimiters = ",;", .opening = "[(", .keep_delimiters = true}, {"[ +", ";"}},
      {"unclosed bracket in split mode keeps the last character", "a,(b,c",
       {.delimiters = ",", .opening = "(", .closing = ")", .split_protected = true}, {"a", "b,c"}},
      {"unclosed quote in split mode", "a \"bc", {.delimiters = " ", .opening = "\"", .split_protected = true},
       {"a", "bc"}},
      {"max fields", "a,b,c", {.delimiters = ",", .max_fields = 2}, {"a", "b"}},
      {"max fields counts a whole step", "a,b,c", {.delimiters = ",", .keep_delimiters = true, .max_fields = 1},
       {"a", ","}},
      {"delimiter text", "a::b", {.delimiter_text = "::"}, {"a", "b"}},
      {"delimiter text replaces the set", "a::b,c", {.delimiters = ",", .delimiter_text = "::"}, {"a", "b,c"}},
      {"kept delimiter text", "a::b", {.delimiter_text = "::", .keep_delimiters = true}, {"a", "::", "b"}},
      {"no delimiters: one field", "  a b  ", {}, {"a b"}},
      {"trailing blanks never split", "a ", blank, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    STRING_ARRAY out;
    SPLIT_STRING(out, c.text, c.args);
    // Even a blank text must leave an allocated list, one with no fields, which the comparison of
    // fields alone would not show.
    EXPECT_TRUE(out.SAT_IS_ALLOCATED());
    EXPECT_EQ(fields_of(out), c.expect);
  }
}

TEST(SplitString, ReplacesWhatTheListHeld) {
  ERROR_HANDLER eh;
  STRING_ARRAY out;
  out.SAT_ADD_STRING(eh, "old");
  SPLIT_STRING(out, "a;b", {.delimiters = ";"});
  EXPECT_EQ(fields_of(out), (Fields{"a", "b"}));
}

// A field of the list split again into the same list, and a call nested in
// an argument parsed into the same name and list.
TEST(SplitString, TextHeldByTheListItself) {
  ERROR_HANDLER eh;
  STRING_ARRAY out;
  SPLIT_STRING(out, "first;second part, with a long enough text;third", {.delimiters = ";"});
  // The text is a field of the list being refilled, so its characters must stay readable until the
  // new fields are formed. This one is long, and the field split again below is a single
  // character.
  SPLIT_STRING(out, out.text(2), {.delimiters = ","});
  EXPECT_EQ(fields_of(out), (Fields{"second part", "with a long enough text"}));
  SPLIT_STRING(out, "x y", {.delimiters = " "});
  SPLIT_STRING(out, out.text(1), {.delimiters = " "});
  EXPECT_EQ(fields_of(out), (Fields{"x"}));

  std::string name;
  STRING_ARRAY args;
  // The comma inside the inner brackets does not separate, so the nested call arrives whole as
  // argument 1 and can be parsed in its turn.
  SPLIT_FUNCTION_CALL("outer(inner_function(alpha, beta), 2)", name, args);
  ASSERT_EQ(fields_of(args), (Fields{"inner_function(alpha, beta)", "2"}));
  SPLIT_FUNCTION_CALL(args.text(1), name, args);
  EXPECT_EQ(name, "inner_function");
  EXPECT_EQ(fields_of(args), (Fields{"alpha", "beta"}));
  name = "g(u, v)";
  // Here name is both the text read and the output written: u and v must still come from the old
  // text although g replaces it.
  SPLIT_FUNCTION_CALL(name, name, args);
  EXPECT_EQ(name, "g");
  EXPECT_EQ(fields_of(args), (Fields{"u", "v"}));
}

TEST(SplitFunctionCall, Table) {
  // The name is empty when there is no opening bracket or nothing stands before it. For "f()" the
  // arguments end up unallocated, whereas the blank in "f( )" is enough to give an allocated list
  // with no fields.
  struct Case {
    const char* what;
    std::string text;
    SPLIT_FUNCTION_CALL_ARGS args;
    std::string name;
    std::optional<Fields> arguments;  // nullopt: unallocated
  } cases[] = {
      {"nested call", "f(a, g(x, y))", {}, "f", Fields{"a", "g(x, y)"}},
      {"quoted separator", "lab(\"a,b\", c)", {}, "lab", Fields{"\"a,b\"", "c"}},
      {"no arguments", "f()", {}, "f", std::nullopt},
      {"blank arguments", "f( )", {}, "f", Fields{}},
      {"no brackets", "abc", {}, "", std::nullopt},
      {"bracket first", "(x)", {}, "", std::nullopt},
      {"leading blanks", "   at(site, 2)  ", {}, "at", Fields{"site", "2"}},
      {"other brackets", "m[a;b]", {.open_bracket = "[", .close_bracket = "]", .separator = ";"}, "m",
       Fields{"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both outputs start with old content, so a path that leaves either of them untouched fails
    // its case, also where the text holds no call at all.
    std::string name = "stale";
    STRING_ARRAY args;
    ERROR_HANDLER eh;
    args.SAT_ADD_STRING(eh, "stale");
    SPLIT_FUNCTION_CALL(c.text, name, args, c.args);
    EXPECT_EQ(name, c.name);
    if (!c.arguments) {
      EXPECT_FALSE(args.SAT_IS_ALLOCATED());
    } else {
      EXPECT_EQ(fields_of(args), *c.arguments);
    }
  }
}

}  // namespace
}  // namespace miv
