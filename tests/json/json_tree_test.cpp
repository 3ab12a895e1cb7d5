/*
 * Exercises JSON_CORE from text to tree and back, then node identity, editing, look-ups and typed
 * reads. A JSON_OWNED holds a root or a detached subtree, while a JPTR only points at a node
 * inside one; adding a node hands its ownership to the tree. A core keeps the first error raised,
 * and until clear_exceptions() is called its reads miss and its edits do nothing, so tests that
 * expect several failures clear between them. Most checks compare the compact text of a tree or
 * the addresses of its nodes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/json_core.hpp"

namespace miv {
namespace {

// Parses text that must be valid.
JSON_OWNED parse_ok(JSON_CORE& json, std::string_view text) {
  JSON_OWNED root = json.parse(text);
  // The message is streamed only when the check fails, so callers see why the text was refused.
  EXPECT_FALSE(json.failed()) << json.error_message();
  EXPECT_NE(root, nullptr);
  return root;
}

// Uses a core of its own, so the result depends neither on the layout setting of the core under
// test nor on an error pending there.
std::string compact(JPTR node) {
  JSON_CORE json({.compact = true});
  return json.print_to_string(node);
}

// The names of the children of a node, in order.
std::vector<std::string> child_names(JSON_CORE& json, JPTR node) {
  std::vector<std::string> names;
  bool found = false;
  // The form with found returns null for a node without children and raises no error, so an empty
  // node simply gives an empty list.
  for (JPTR c = json.child_at(node, 1, found); c != nullptr; c = json.next(c))
    names.push_back(json.name(c));
  return names;
}

TEST(JsonText, DuplicateMembersSurviveParseAndWriteInOrder) {
  JSON_CORE json;
  const std::string text =
      R"({"dataset":{"name":"a"},"options":{"x":1},"dataset":{"name":"b"},"options":{"y":2}})";
  JSON_OWNED root = parse_ok(json, text);
  EXPECT_EQ(child_names(json, root.get()),
            (std::vector<std::string>{"dataset", "options", "dataset", "options"}));
  // Look-up by name finds the first of its name.
  std::string name;
  json.get_string(root.get(), "dataset.name", name);
  EXPECT_EQ(name, "a");
  // The second "dataset" is third among the children and is reached by position, since its name
  // leads to the first one.
  json.get_string(json.child_at(root.get(), 3), "name", name);
  EXPECT_EQ(name, "b");
  EXPECT_EQ(compact(root.get()), text);
}

TEST(JsonText, IntegersAndRealsKeepTheirKindThroughARoundTrip) {
  struct CASE {
    const char* text;
    JSON_KIND kind;
    const char* written;
  };
  // The spelling decides the kind: a fraction or an exponent makes a real, so "7e0" is written as
  // 7.0. An integer has no negative zero, so "-0" becomes 0, while the real -0.0 keeps its sign.
  // 9223372036854775808 is one more than the largest 8-byte integer and becomes a real, written
  // with the shortest digits that identify it, then zeros and ".0".
  const CASE cases[] = {
      {"7", json_integer, "7"},
      {"7.0", json_real, "7.0"},
      {"-7", json_integer, "-7"},
      {"-0", json_integer, "0"},
      {"-0.0", json_real, "-0.0"},
      {"7e0", json_real, "7.0"},
      {"2.5e-3", json_real, "0.0025"},
      {"1e300", json_real, "1e300"},
      {"9223372036854775807", json_integer, "9223372036854775807"},
      {"-9223372036854775808", json_integer, "-9223372036854775808"},
      // Beyond the 8-byte range: a real, written so that it stays one.
      {"9223372036854775808", json_real, "9223372036854776000.0"},
      {"18446744073709551616", json_real, "18446744073709553000.0"},
      {"-9223372036854775809", json_real, "-9223372036854776000.0"},
      {"true", json_logical, "true"},
      {"null", json_null, "null"},
      {R"("7")", json_string, R"("7")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JSON_CORE json;
    JSON_OWNED a = parse_ok(json, std::string("[") + c.text + "]");
    JPTR v = json.child_at(a.get(), 1);
    EXPECT_EQ(json.kind(v), c.kind);
    const std::string written = compact(a.get());
    EXPECT_EQ(written, std::string("[") + c.written + "]");
    // Parsing the written text again shows that the kind is stable, not just right the first time.
    // The values are compared through their text, which works for all the kinds in the table.
    JSON_OWNED b = parse_ok(json, written);
    JPTR w = json.child_at(b.get(), 1);
    EXPECT_EQ(json.kind(w), c.kind);
    std::string before;
    std::string after;
    json.get_string(v, before);
    json.get_string(w, after);
    EXPECT_EQ(before, after);
  }
}

TEST(JsonText, RealsReadBackExactlyAndAlwaysLookLikeReals) {
  // The fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937_64 gen(20240611);
  // Edge values: 5e-324 is the smallest subnormal double, 2.2250738585072014e-308 the smallest
  // normal one and 1.7976931348623157e308 the largest finite one.
  std::vector<double> values = {0.1,   1.0 / 3.0, 1e21, 1e-7, 5e-324, 2.2250738585072014e-308,
                                1.7976931348623157e308, -0.0, 100.0, 123456789012345678.0};
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = gen();
    double d = 0.0;
    // Even turns take the 64 random bits as a double, which covers the whole exponent range but
    // also yields NaN and infinities; the isfinite test below drops those.
    if (i % 2 == 0) {
      std::memcpy(&d, &bits, sizeof d);
    } else {
      // Odd turns give values of more ordinary size. The shift leaves 53 bits, which a double
      // holds exactly, and the power of two runs from 0 - 110 = -110 to 139 - 110 = 29.
      d = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(gen() % 140) - 110);
    }
    if (std::isfinite(d)) values.push_back(d);
  }
  JSON_CORE json;
  JSON_OWNED arr = json.create_array();
  for (const double d : values) json.add_real(arr.get(), "", d);
  const std::string text = json.print_to_string(arr.get());
  JSON_OWNED back = parse_ok(json, text);
  // Must hold before the loop, which uses the position of an element as index into values.
  ASSERT_EQ(json.count(back.get()), static_cast<i8>(values.size()));
  std::size_t i = 0;
  for (JPTR e = json.child_at(back.get(), 1); e != nullptr; e = json.next(e), ++i) {
    ASSERT_EQ(json.kind(e), json_real) << JSON_CORE::real_to_text(values[i]);
    wp r = 0.0;
    json.get_real(e, r);
    // Compares bytes, because == would take -0.0 and 0.0 for equal.
    ASSERT_EQ(std::memcmp(&r, &values[i], sizeof r), 0) << JSON_CORE::real_to_text(values[i]);
    const std::string t = JSON_CORE::real_to_text(values[i]);
    // The point or exponent is what makes the parser choose a real: 100.0 written as "100" would
    // come back as an integer.
    ASSERT_NE(t.find_first_of(".e"), std::string::npos) << t;
  }
}

TEST(JsonText, NanAndInfinitiesAreWrittenAsNull) {
  JSON_CORE json({.compact = true});
  JSON_OWNED root = json.create_object("TOP_LEVEL");
  // JSON has no number text for these values. Writing null is not treated as an error, but the
  // kind is lost: the member reads back as json_null.
  json.add_real(root.get(), "nan", std::numeric_limits<wp>::quiet_NaN());
  json.add_real(root.get(), "inf", std::numeric_limits<wp>::infinity());
  json.add_real(root.get(), "minf", -std::numeric_limits<wp>::infinity());
  json.add_real(root.get(), "one", 1.0);
  const std::string text = json.print_to_string(root.get());
  EXPECT_EQ(text, R"({"nan":null,"inf":null,"minf":null,"one":1.0})");
  EXPECT_FALSE(json.failed());
  JSON_OWNED back = parse_ok(json, text);
  EXPECT_EQ(json.kind(json.get(back.get(), "inf")), json_null);
}

TEST(JsonText, PrettyLayoutIndentsTwoBlanksAndWritesNoRootOrElementNames) {
  JSON_CORE json;
  JSON_OWNED root = json.create_object("TOP_LEVEL");
  JPTR cols = json.add_array(root.get(), "columns");
  // Elements may carry a name in the tree, here "TEMP", as may the root. Neither name reaches the
  // text.
  JPTR col = json.add_object(cols, "TEMP");
  json.add_string(col, "tag", "x");
  json.add_integer(cols, "TEMP", 3);
  json.add_array(root.get(), "empty");
  json.add_object(root.get(), "none");
  json.add_logical(root.get(), "flag", false);
  // A core with default settings writes the indented layout. Empty arrays and objects stay on one
  // line.
  EXPECT_EQ(json.print_to_string(root.get()),
            "{\n"
            "  \"columns\": [\n"
            "    {\n"
            "      \"tag\": \"x\"\n"
            "    },\n"
            "    3\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"flag\": false\n"
            "}");
  EXPECT_EQ(compact(root.get()), R"({"columns":[{"tag":"x"},3],"empty":[],"none":{},"flag":false})");
}

TEST(JsonText, StringsWithEscapesAndNulRoundTrip) {
  JSON_CORE json;
  // The length 9 counts the bytes up to and including \x01. The NUL is appended as a string of its
  // own, because a string made from a plain literal would end there.
  const std::string tricky = std::string("a\"b\\c\n\td\x01", 9) + std::string(1, '\0') + "é";
  JSON_OWNED root = json.create_object();
  // The same text serves as name and value, so both ways of escaping are checked.
  json.add_string(root.get(), tricky, tricky);
  JSON_OWNED back = parse_ok(json, json.print_to_string(root.get()));
  std::string v;
  json.get_string(json.child_at(back.get(), 1), v);
  EXPECT_EQ(v, tricky);
  EXPECT_EQ(json.name(json.child_at(back.get(), 1)), tricky);
}

TEST(JsonText, ParseErrorsCarryMessageAndPlaceAndLeaveNoTree) {
  struct CASE {
    std::string text;
    std::string error;
  };
  const CASE cases[] = {
      {"{\"a\":1,\n \"b\" 2}", "Missing a colon after a name of object member. (offset 13, line 2, column 6)"},
      {"[1,2", "Missing a comma or ']' after an array element. (offset 4, line 1, column 5)"},
      {"", "The document is empty. (offset 0, line 1, column 1)"},
      {"{} {}", "The document root must not be followed by other values. (offset 3, line 1, column 4)"},
      {"[NaN]", "Invalid value. (offset 1, line 1, column 2)"},
      {std::string("[1]\0[2]", 7), "Unexpected NUL character. (offset 3, line 1, column 4)"},
      // Text that is not UTF-8, inside strings and names or outside them.
      {"[\"a\xFF\"]", "The text is not valid UTF-8. (offset 3, line 1, column 4)"},
      {"{\"\xC0\xAF\": 1}", "The text is not valid UTF-8. (offset 2, line 1, column 3)"},      // overlong
      {"[\"\xED\xA0\x80\"]", "The text is not valid UTF-8. (offset 2, line 1, column 3)"},  // surrogate
      {"[\"\xF4\x90\x80\x80\"]", "The text is not valid UTF-8. (offset 2, line 1, column 3)"},  // > U+10FFFF
      {"[\"\xE2\x82\"]", "The text is not valid UTF-8. (offset 2, line 1, column 3)"},  // cut short
      {"[1,\n\x80]", "The text is not valid UTF-8. (offset 4, line 2, column 1)"},       // stray byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new core for each case, so that an error kept from one case cannot stand in for the next.
    JSON_CORE json;
    JSON_OWNED root = json.parse(c.text);
    EXPECT_EQ(root, nullptr);
    EXPECT_TRUE(json.failed());
    EXPECT_EQ(json.error_message(), c.error);
  }
}

TEST(JsonText, ByteOrderMarkIsSkipped) {
  JSON_CORE json;
  JSON_OWNED root = parse_ok(json, "\xEF\xBB\xBF{\"a\":1}");
  EXPECT_EQ(compact(root.get()), R"({"a":1})");
}

TEST(JsonText, FilesRoundTripAndMissingFilesAreErrors) {
  JSON_CORE json;
  const std::string path = ::testing::TempDir() + "json_tree_test_file.json";
  // The repeated name "a" checks that files keep duplicate members as well.
  JSON_OWNED root = parse_ok(json, R"({"a":[1,2.5,"x"],"a":null})");
  json.print_to_file(root.get(), path);
  ASSERT_FALSE(json.failed()) << json.error_message();
  JSON_OWNED back = json.load_file(path);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(compact(back.get()), R"({"a":[1,2.5,"x"],"a":null})");
  // Deleting the file also sets up the next check, which loads the same path when nothing is
  // there.
  std::remove(path.c_str());

  JSON_OWNED none = json.load_file(path);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(json.error_message(), "Unable to open file: " + path);
}

TEST(JsonText, WellFormedUtf8IsAcceptedUnchanged) {
  // 2-, 3- and 4-byte forms, the last code point before the surrogates and
  // the largest one.
  const std::string text = "[\"\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E \xED\x9F\xBF \xF4\x8F\xBF\xBF\"]";
  JSON_CORE json({.compact = true});
  JSON_OWNED root = parse_ok(json, text);
  EXPECT_EQ(json.print_to_string(root.get()), text);
}

// Names and strings built in the tree with bytes that are not UTF-8 are
// written with U+FFFD (bytes EF BF BD) for each ill-formed part.
TEST(JsonText, WritingReplacesBytesThatAreNotUtf8) {
  JSON_CORE json({.compact = true});
  JSON_OWNED root = json.create_object();
  // C0 cannot begin any UTF-8 sequence, so C0 and AF are replaced one by one. E2 82 is the start
  // of a three-byte form cut short and gives a single replacement. The four bytes from F0 on are
  // well formed and stay.
  json.add_string(root.get(), "k\xFF", "a\xC0\xAF b\xE2\x82 c\xF0\x9F\x98\x80");
  const std::string rep = "\xEF\xBF\xBD";
  EXPECT_EQ(json.print_to_string(root.get()),
            "{\"k" + rep + "\":\"a" + rep + rep + " b" + rep + " c\xF0\x9F\x98\x80\"}");
  JSON_CORE back;
  // With the replacements the text is valid UTF-8, so the parser, which refuses ill-formed bytes,
  // takes it.
  EXPECT_NE(back.parse(json.print_to_string(root.get())), nullptr);
}

// Nesting up to the limit is accepted; one level more is refused whole,
// quickly, however deep the text goes on.
TEST(JsonText, NestingBeyondTheLimitIsRefused) {
  // nested(3) is "[[[]]]": the depth counts the outermost array too.
  const auto nested = [](i8 depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
  };
  JSON_CORE json;
  EXPECT_NE(json.parse(nested(JSON_MAX_DEPTH)), nullptr);
  // The elements of a braced list in a range-for must share one type, hence the i8 around the
  // literals.
  for (const i8 depth : {JSON_MAX_DEPTH + 1, i8{20000}, i8{2000000}}) {
    JSON_OWNED root = json.parse(nested(depth));
    EXPECT_EQ(root, nullptr);
    EXPECT_TRUE(json.failed());
    // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(json.error_message().rfind("The text nests arrays and objects deeper than 1000 levels", 0), 0u)
        << json.error_message();
    // The same core serves all depths; clearing makes the next failure that depth's own.
    json.clear_exceptions();
  }
}

// Trees built in code are not bound by the limit of parsed text.
TEST(JsonText, DeepTreesAreWrittenCopiedAndFreedWithoutRecursion) {
  constexpr int depth = 200000;
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  JSON_CORE json({.compact = true});
  // Freeing is tested too: root and copy are destroyed when the test ends, each 200000 levels
  // deep.
  JSON_OWNED root = json.create_array();
  JPTR inner = root.get();
  // Starts at 1 because the root is the first level.
  for (int i = 1; i < depth; ++i) inner = json.add_array(inner, "");
  JSON_OWNED copy = json.clone(root.get());
  EXPECT_EQ(json.print_to_string(copy.get()), text);
  JPTR deepest = root.get();
  for (int i = 1; i < depth; ++i) deepest = json.child_at(deepest, 1);
  EXPECT_EQ(json.count(deepest), 0);
  EXPECT_EQ(json.root(deepest), root.get());
}

// ---------------------------------------------------------------------------
// Node identity and editing

TEST(JsonTree, SiblingPointersSurviveInsertAfterRemoveRenameAndMove) {
  JSON_CORE json;
  JSON_OWNED root = parse_ok(json, R"({"a":1,"b":2,"c":3})");
  JPTR a = json.child_at(root.get(), 1);
  JPTR b = json.child_at(root.get(), 2);
  JPTR c = json.child_at(root.get(), 3);

  // The return value is the inserted node itself. Positions after it shift by one, so b goes from
  // 2 to 3, while pointers to the siblings stay valid.
  JPTR x = json.insert_after(a, json.create_string("x", "new"));
  EXPECT_EQ(json.next(a), x);
  EXPECT_EQ(json.next(x), b);
  EXPECT_EQ(json.child_at(root.get(), 3), b);

  json.remove(x);
  // Both directions are checked, since removal has to mend the link forward from a and the one
  // back from b.
  EXPECT_EQ(json.next(a), b);
  EXPECT_EQ(json.previous(b), a);
  EXPECT_EQ(json.child_at(root.get(), 2), b);

  json.rename(b, "bee");
  EXPECT_EQ(json.get(root.get(), "bee"), b);

  JPTR holder = json.add_object(root.get(), "holder");
  EXPECT_EQ(json.move_to(b, holder), b);  // same node, new place
  EXPECT_EQ(json.parent(b), holder);
  // With b gone to the holder, a and c are neighbours.
  EXPECT_EQ(json.next(a), c);
  i8 v = 0;
  json.get_integer(root.get(), "holder.bee", v);
  EXPECT_EQ(v, 2);

  // Takes b out of the holder and back beside a, so a move works between parents as well as within
  // one.
  EXPECT_EQ(json.move_after(b, a), b);
  EXPECT_EQ(child_names(json, root.get()), (std::vector<std::string>{"a", "bee", "c", "holder"}));
  EXPECT_EQ(json.count(holder), 0);

  // A moved node may go after its own later sibling too.
  EXPECT_EQ(json.move_after(a, c), a);
  EXPECT_EQ(child_names(json, root.get()), (std::vector<std::string>{"bee", "c", "a", "holder"}));
  EXPECT_FALSE(json.failed()) << json.error_message();
}

TEST(JsonTree, DetachKeepsTheSubtreeAndItsIdentity) {
  JSON_CORE json;
  JSON_OWNED root = parse_ok(json, R"({"m":{"k":[1,2]},"n":{}})");
  JPTR m = json.get(root.get(), "m");
  JPTR k = json.get(root.get(), "m.k");
  // Ownership passes to owned: m is now a root without a parent, and only "n" is left in the old
  // tree.
  JSON_OWNED owned = json.detach(m);
  ASSERT_EQ(owned.get(), m);
  EXPECT_EQ(json.parent(m), nullptr);
  EXPECT_EQ(json.count(root.get()), 1);
  JPTR n = json.get(root.get(), "n");
  // On success add() takes the subtree over and returns the node at its old address. The pointer
  // k, taken before the detach, still fits as well.
  EXPECT_EQ(json.add(n, std::move(owned)), m);
  EXPECT_EQ(json.get(root.get(), "n.m.k"), k);
  EXPECT_EQ(compact(root.get()), R"({"n":{"m":{"k":[1,2]}}})");
}

TEST(JsonTree, MovingANodeUnderItselfIsRefusedAndChangesNothing) {
  const std::string text = R"({"a":{"b":{"c":[1]}},"d":2})";
  JSON_CORE json;
  JSON_OWNED root = parse_ok(json, text);
  JPTR a = json.get(root.get(), "a");
  JPTR c = json.get(root.get(), "a.b.c");

  // c lies below a, so this move would make a cycle cut off from the root.
  EXPECT_EQ(json.move_to(a, c), nullptr);
  EXPECT_TRUE(json.failed());
  EXPECT_EQ(json.error_message(), R"(cannot move a node: the node "a" would be placed under itself)");
  // Without this the next move would return null because of the pending error, and its own check
  // would not be tested.
  json.clear_exceptions();
  EXPECT_EQ(json.move_to(a, a), nullptr);
  json.clear_exceptions();
  // A sibling of c would be a child of b and so still below a.
  EXPECT_EQ(json.move_after(a, c), nullptr);
  json.clear_exceptions();
  EXPECT_EQ(compact(root.get()), text);

  // A detached subtree cannot be added below one of its own nodes either,
  // and the caller keeps it.
  JSON_OWNED owned = json.detach(a);
  // std::move alone transfers nothing; add() takes the node only when it succeeds. After the
  // refusal owned still holds the subtree, as the checks below confirm.
  EXPECT_EQ(json.add(c, std::move(owned)), nullptr);
  json.clear_exceptions();
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(json.parent(c), json.get(owned.get(), "b"));
}

TEST(JsonTree, FailedEditsLeaveTheNodeWithTheCaller) {
  JSON_CORE json;
  JSON_OWNED root = parse_ok(json, R"({"s":"text"})");
  JSON_OWNED node = json.create_integer("n", 5);
  EXPECT_EQ(json.add(json.get(root.get(), "s"), std::move(node)), nullptr);
  EXPECT_EQ(json.error_message(), R"(cannot add a node: the string node "s" cannot hold children)");
  json.clear_exceptions();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(json.insert_after(root.get(), std::move(node)), nullptr);  // a root has no siblings
  json.clear_exceptions();
  ASSERT_NE(node, nullptr);
  // A root is already owned by its holder, so there is nothing to detach it from, and the call
  // raises an error.
  EXPECT_EQ(json.detach(root.get()), nullptr);
  EXPECT_TRUE(json.failed());
}

TEST(JsonTree, ReplacePutsTheNewNodeInTheOldPlace) {
  JSON_CORE json;
  JSON_OWNED root = parse_ok(json, R"({"a":1,"b":2,"c":3})");
  JPTR c = json.get(root.get(), "c");
  // The new node brings its own name, "b", and takes over the position. It is filled afterwards
  // through the returned pointer.
  JPTR b2 = json.replace(json.get(root.get(), "b"), json.create_array("b"));
  json.add_integer(b2, "", 2);
  EXPECT_EQ(json.next(b2), c);
  EXPECT_EQ(compact(root.get()), R"({"a":1,"b":[2],"c":3})");
}

TEST(JsonTree, CloneIsADeepIndependentCopy) {
  JSON_CORE json;
  JSON_OWNED root = parse_ok(json, R"({"a":[1,{"b":"x"}],"c":2.5})");
  // The copy keeps the name "a" but has no parent, so it is the root of its own tree, and the path
  // "[2].b" below starts there.
  JSON_OWNED copy = json.clone(json.get(root.get(), "a"));
  EXPECT_EQ(json.name(copy.get()), "a");
  EXPECT_EQ(json.parent(copy.get()), nullptr);
  json.set_string(json.get(copy.get(), "[2].b"), "changed");
  EXPECT_EQ(compact(root.get()), R"({"a":[1,{"b":"x"}],"c":2.5})");
  EXPECT_EQ(compact(copy.get()), R"([1,{"b":"changed"}])");
}

TEST(JsonTree, SettersAndUpdates) {
  JSON_CORE json({.compact = true});
  JSON_OWNED root = parse_ok(json, R"({"a":"x","o":{}})");
  bool found = false;
  json.update_string(root.get(), "a", "y", &found);
  EXPECT_TRUE(found);
  // update_* sets a member that exists and appends one that does not; found tells which of the two
  // happened.
  json.update_integer(root.get(), "n", 4, &found);
  EXPECT_FALSE(found);
  // A setter may change the kind: "a" held a string and now holds a real, at the same place.
  json.set_real(json.get(root.get(), "a"), 2.0);
  EXPECT_EQ(json.print_to_string(root.get()), R"({"a":2.0,"o":{},"n":4})");
  // The refusal goes by the kind of the node, as "o" has no children here.
  json.set_integer(json.get(root.get(), "o"), 1);  // would lose the children
  EXPECT_EQ(json.error_message(), R"(cannot set an integer on the object node "o")");
}

TEST(JsonTree, NameLookupStaysRightInLargeObjectsAfterEdits) {
  JSON_CORE json;
  JSON_OWNED root = json.create_object();
  std::vector<JPTR> members;
  for (int i = 0; i < 5000; ++i) members.push_back(json.add_integer(root.get(), "k" + std::to_string(i), i));
  // Look-ups before the edits, so that a result remembered from here would show up as stale in the
  // checks below.
  for (int i = 0; i < 5000; i += 499) EXPECT_EQ(json.get(root.get(), "k" + std::to_string(i)), members[i]);

  json.rename(members[10], "renamed");
  bool found = true;
  json.get(root.get(), "k10", found);
  EXPECT_FALSE(found);
  EXPECT_EQ(json.get(root.get(), "renamed"), members[10]);

  // A member of the same name inserted earlier becomes the first of its name.
  JPTR early = json.insert_after(members[0], json.create_integer("k4000", -1));
  EXPECT_EQ(json.get(root.get(), "k4000"), early);
  // With the earlier duplicate gone, the name has to lead back to the member that was there first.
  json.remove(early);
  EXPECT_EQ(json.get(root.get(), "k4000"), members[4000]);

  // An appended duplicate does not hide the first one.
  JPTR late = json.add_integer(root.get(), "k20", -2);
  EXPECT_EQ(json.get(root.get(), "k20"), members[20]);
  // Removing the first "k20" uncovers the appended one.
  json.remove(members[20]);
  EXPECT_EQ(json.get(root.get(), "k20"), late);

  JSON_OWNED moved = json.detach(members[30]);
  json.get(root.get(), "k30", found);
  EXPECT_FALSE(found);
  // 5000 members, plus the late "k20", less members[20] and the detached members[30], make 4999.
  // The early "k4000" came and went.
  EXPECT_EQ(json.count(root.get()), 4999);
  EXPECT_EQ(json.child_at(root.get(), 4999), late);
  // members[31] started at position 32; two members before it are gone, which leaves 30.
  EXPECT_EQ(json.child_at(root.get(), 30), members[31]);
  EXPECT_FALSE(json.failed());
}

// ---------------------------------------------------------------------------
// Look-ups and the pending error

TEST(JsonTree, PathsResolveNamesAndPositions) {
  JSON_CORE json;
  JSON_OWNED root = parse_ok(json, R"({"variables":[{"name":"y"},{"name":"x","levels":[[4,5]]}],"a.b":1})");
  struct CASE {
    const char* path;
    const char* expect;  // the node's compact text; nullptr when it does not resolve
  };
  // Positions count from 1, so [0] and [3] miss in an array of two. "[1][1].name" takes the root's
  // first child, then its first element. A dot separates names, so the member called "a.b" cannot
  // be reached by this path.
  const CASE cases[] = {
      {"variables[2].name", R"("x")"},
      {"variables[2].levels[1][2]", "5"},
      {"variables[3]", nullptr},
      {"variables[0]", nullptr},
      {"variables.name", nullptr},  // array elements are reached by position
      {"[1][1].name", R"("y")"},
      {"", nullptr},  // checked below: the node itself
      {"@", nullptr},
      {"variables.", nullptr},
      {"a.b", nullptr},
      {"missing", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    bool found = false;
    // The form with found reports a miss through the flag and raises nothing, even for a malformed
    // path such as "variables.".
    JPTR p = json.get(root.get(), c.path, found);
    EXPECT_FALSE(json.failed());
    if (std::string(c.path).empty() || std::string(c.path) == "@") {
      EXPECT_TRUE(found);
      EXPECT_EQ(p, root.get());
    } else if (c.expect == nullptr) {
      EXPECT_FALSE(found);
      EXPECT_EQ(p, nullptr);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(compact(p), c.expect);
    }
  }
  JPTR name = json.get(root.get(), "variables[1].name");
  // "$" goes back to the root of the tree, whatever node the search starts from.
  EXPECT_EQ(json.get(name, "$.variables[2].name"), json.get(root.get(), "variables[2].name"));
}

TEST(JsonTree, AfterAFailedPathReadLookupsMissUntilTheErrorIsCleared) {
  JSON_CORE json;
  JSON_OWNED root = parse_ok(json, R"({"a":{"b":7},"s":"t"})");
  // Without a found argument a miss raises the error that the rest of this test depends on.
  EXPECT_EQ(json.get(root.get(), "a.c"), nullptr);
  ASSERT_TRUE(json.failed());
  EXPECT_EQ(json.error_message(), "Unable to resolve path: a.c");

  bool found = true;
  // This path exists, but the pending error makes the look-up miss.
  EXPECT_EQ(json.get(root.get(), "a.b", found), nullptr);
  EXPECT_FALSE(found);
  i8 v = 99;
  json.get_integer(root.get(), "a.b", v);
  // The output is reset to 0 rather than left at 99, so a caller that checks late does not work
  // with an old value.
  EXPECT_EQ(v, 0);
  std::string s = "old";
  json.get_string(json.child_at(root.get(), 2, found), s);
  EXPECT_EQ(s, "");
  EXPECT_EQ(json.kind(root.get()), json_unknown);
  EXPECT_EQ(json.count(root.get()), 0);
  EXPECT_EQ(json.name(json.child_at(root.get(), 1)), "");
  EXPECT_EQ(json.print_to_string(root.get()), "");
  EXPECT_EQ(json.add_integer(root.get(), "n", 1), nullptr);  // edits do nothing
  // The first error is the one kept.
  json.get(root.get(), "zzz");
  EXPECT_EQ(json.error_message(), "Unable to resolve path: a.c");

  json.clear_exceptions();
  json.get_integer(root.get(), "a.b", v);
  EXPECT_EQ(v, 7);
  // Still two members, which proves that the add above was dropped and not merely delayed.
  EXPECT_EQ(json.count(root.get()), 2);
  EXPECT_FALSE(json.failed());
}

TEST(JsonTree, ChildByPositionAndByName) {
  JSON_CORE json;
  JSON_OWNED root = parse_ok(json, R"({"a":[],"b":[10,20]})");
  JPTR a = json.get(root.get(), "a");
  bool found = true;
  EXPECT_EQ(json.child_at(a, 1, found), nullptr);
  EXPECT_FALSE(found);
  EXPECT_FALSE(json.failed());
  // The same miss without found raises an error, which names the parent, its kind and its number
  // of children.
  EXPECT_EQ(json.child_at(a, 1), nullptr);
  EXPECT_EQ(json.error_message(), R"(child 1 of "a" does not exist: the array has 0 children)");
  json.clear_exceptions();
  JPTR b2 = json.child_at(json.get(root.get(), "b"), 2);
  i8 v = 0;
  json.get_integer(b2, v);
  EXPECT_EQ(v, 20);
  EXPECT_EQ(json.next(b2), nullptr);
  EXPECT_EQ(json.child_named(root.get(), "b"), json.parent(b2));
  EXPECT_EQ(json.child_named(root.get(), "zz"), nullptr);
  EXPECT_EQ(json.error_message(), R"(the object "" has no member "zz")");
  json.clear_exceptions();
  // Null nodes report unknown and no children without raising anything.
  JSON_KIND k = json_object;
  i8 n = 5;
  std::string name = "x";
  // The outputs start with other values, so the check shows that info() sets them for a null node
  // too.
  json.info(nullptr, &k, &n, &name);
  EXPECT_EQ(k, json_unknown);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(name, "");
  EXPECT_FALSE(json.failed());
}

TEST(JsonTree, TypedReadsConvertOrRaise) {
  JSON_CORE json;
  JSON_OWNED root = parse_ok(
      json, R"({"i":7,"r":2.5,"ri":3.0,"l":true,"s":"12","sr":" 1.5e2 ","st":"true","x":"abc","n":null,"o":{},"big":1e30})");
  struct CASE {
    const char* key;
    bool int_ok;
    i8 i;
    bool real_ok;
    wp r;
    bool log_ok;
    bool l;
    bool str_ok;
    const char* s;
  };
  // Each pair of columns tells whether the read works and what the output then holds; a failed
  // read leaves 0, 0.0, false or an empty text. A real reads as an integer only when it is whole
  // and fits: 3.0 gives 3, while 2.5 and 1e30 fail. Text is converted if it spells the wanted
  // kind: " 1.5e2 " gives the real 150 despite its blanks, but no integer. null reads as the text
  // "null", and an object has no text at all.
  const CASE cases[] = {
      {"i", true, 7, true, 7.0, true, true, true, "7"},
      {"r", false, 0, true, 2.5, true, true, true, "2.5"},
      {"ri", true, 3, true, 3.0, true, true, true, "3.0"},
      {"l", true, 1, true, 1.0, true, true, true, "true"},
      {"s", true, 12, true, 12.0, false, false, true, "12"},
      {"sr", false, 0, true, 150.0, false, false, true, " 1.5e2 "},
      {"st", false, 0, false, 0.0, true, true, true, "true"},
      {"x", false, 0, false, 0.0, false, false, true, "abc"},
      {"n", false, 0, false, 0.0, false, false, true, "null"},
      {"o", false, 0, false, 0.0, false, false, false, ""},
      {"big", false, 0, true, 1e30, true, true, true, "1e30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    JPTR p = json.get(root.get(), c.key);
    // The starting values here and below differ from what a failed read leaves, so the reset is
    // visible.
    i8 i = -1;
    json.get_integer(p, i);
    EXPECT_EQ(!json.failed(), c.int_ok) << json.error_message();
    EXPECT_EQ(i, c.i);
    // Needed after each read: an error left pending would make the following reads fail as well.
    json.clear_exceptions();
    wp r = -1;
    json.get_real(p, r);
    EXPECT_EQ(!json.failed(), c.real_ok) << json.error_message();
    EXPECT_EQ(r, c.r);
    json.clear_exceptions();
    bool l = true;
    json.get_logical(p, l);
    EXPECT_EQ(!json.failed(), c.log_ok) << json.error_message();
    EXPECT_EQ(l, c.l);
    json.clear_exceptions();
    std::string s = "old";
    json.get_string(p, s);
    EXPECT_EQ(!json.failed(), c.str_ok) << json.error_message();
    EXPECT_EQ(s, c.s);
    json.clear_exceptions();
  }
  i8 i = 0;
  json.get_integer(json.get(root.get(), "x"), i);
  EXPECT_EQ(json.error_message(), R"(cannot read the string node "x" as an integer: "abc")");
  json.clear_exceptions();
  bool found = true;
  // Passing found turns a missing member from an error into an answer. The same read without it,
  // below, raises one.
  json.get_integer(root.get(), "nothing", i, &found);
  EXPECT_FALSE(found);
  EXPECT_FALSE(json.failed());
  json.get_integer(root.get(), "nothing", i);
  EXPECT_EQ(json.error_message(), "Unable to resolve path: nothing");
}

TEST(JsonTree, NodesDoNotBelongToACore) {
  JSON_CORE maker;
  JSON_OWNED root = parse_ok(maker, R"({"a":1})");
  JSON_CORE other({.compact = true});
  // Any core may edit a tree, whichever core parsed it.
  other.add_string(root.get(), "b", "x");
  // The error stays with the core that raised it and not with the tree, so the other core can
  // still write the text.
  maker.get(root.get(), "zz");  // an error in one core
  EXPECT_TRUE(maker.failed());
  EXPECT_FALSE(other.failed());
  EXPECT_EQ(other.print_to_string(root.get()), R"({"a":1,"b":"x"})");
}

}  // namespace
}  // namespace miv
