#include "json/json_node_search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_errors.hpp"

namespace miv {
namespace {

using TEXTS = std::vector<std::string>;

class NodeSearch : public ::testing::Test {
 protected:
  JSON_CORE json{JSON_CORE_SETTINGS{.compact = true}};
  ERROR_HANDLER eh;
  JSON_OWNED root;

  JPTR doc(std::string_view text) {
    root = json.parse(text);
    EXPECT_FALSE(json.failed()) << json.error_message();
    return root.get();
  }
  JPTR at(std::string_view path) { return json.get(root.get(), path); }
  std::string text() { return json.print_to_string(root.get()); }
  TEXTS names(JPTR node) {
    TEXTS t;
    for (JPTR c = json.count(node) > 0 ? json.child_at(node, 1) : nullptr; c != nullptr; c = json.next(c))
      t.push_back(json.name(c));
    return t;
  }
  TEXTS texts() const {
    TEXTS t;
    for (i8 i = 1; i <= eh.n_messages; ++i) t.push_back(eh.message(i).message);
    return t;
  }
  void TearDown() override {
    EXPECT_EQ(eh.stack.size, 0) << "routine names left on the stack";
    EXPECT_FALSE(json.failed()) << "a JSON error was left pending";
  }
};

TEST_F(NodeSearch, MoveToTheEndOfAnotherNodeWithANewName) {
  doc(R"({"one":{"a":1,"x":2},"two":{"y":3}})");
  JPTR a = at("one.a");
  JPTR target = at("two");
  MOVE_JSON_NODE(eh, json, a, target, {.new_name = "b"});
  EXPECT_EQ(text(), R"({"one":{"x":2},"two":{"y":3,"b":1}})");
  EXPECT_EQ(target, at("two"));
  EXPECT_EQ(at("two.b"), a);  // the same node, moved
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(NodeSearch, MoveReplacingTakesTheTargetsPlace) {
  doc(R"({"one":{"a":[1,2]},"two":{"y":3,"z":4}})");
  JPTR a = at("one.a");
  JPTR target = at("two.y");
  MOVE_JSON_NODE(eh, json, a, target, {.replace = true});
  EXPECT_EQ(text(), R"({"one":{},"two":{"a":[1,2],"z":4}})");
  EXPECT_EQ(target, a);  // the caller's target now refers to the moved node

  // An object replaced by one of its own members.
  target = at("two");
  JPTR z = at("two.z");
  MOVE_JSON_NODE(eh, json, z, target, {.new_name = "two", .replace = true});
  EXPECT_EQ(text(), R"({"one":{},"two":4})");
  EXPECT_EQ(target, z);

  // A node replacing itself is only renamed.
  MOVE_JSON_NODE(eh, json, z, target, {.new_name = "w", .replace = true});
  EXPECT_EQ(text(), R"({"one":{},"w":4})");
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(NodeSearch, MoveThatCannotBeMadeIsReportedAndLosesNothing) {
  doc(R"({"one":{"a":1},"two":{"b":2}})");
  JPTR nothing = nullptr;
  JPTR target = at("two");
  MOVE_JSON_NODE(eh, json, nothing, target);
  EXPECT_EQ(texts(), TEXTS{"move is not associated"});
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(eh.message(1).routine, "MOVE_JSON_NODE");
  EXPECT_TRUE(eh.terminate);

  // No target, a target that holds no children, a target inside the moved
  // node: a library error, and the node stays where it was under its name.
  struct CASE {
    const char* move;
    const char* target;  // nullptr: no target
    bool replace;
  };
  const CASE cases[] = {{"one.a", nullptr, false}, {"one.a", "two.b", false}, {"one", "one.a", true},
                        {"one", "one", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.move) + " -> " + (c.target ? c.target : "null"));
    eh = ERROR_HANDLER{};
    JPTR t = c.target ? at(c.target) : nullptr;
    const JPTR t0 = t;
    MOVE_JSON_NODE(eh, json, at(c.move), t, {.new_name = "renamed", .replace = c.replace});
    EXPECT_EQ(eh.n_messages, 2);
    EXPECT_EQ(eh.message(1).message, "the following error was thrown by the JSON library");
    EXPECT_TRUE(eh.terminate);
    EXPECT_EQ(t, t0);
    EXPECT_EQ(text(), R"({"one":{"a":1},"two":{"b":2}})");
  }
}

TEST_F(NodeSearch, ScalarToArrayKeepsPlaceAndNameAndTheElementKeepsItsName) {
  doc(R"({"x":true,"v":5,"s":"t","r":2.5,"a":[1],"o":{},"n":null})");
  JPTR v = at("v");
  const JPTR old = v;
  JSON_SCALAR_TO_ARRAY(eh, json, v);
  EXPECT_EQ(v, at("v"));
  EXPECT_EQ(json.kind(v), json_array);
  ASSERT_EQ(json.count(v), 1);
  EXPECT_EQ(json.child_at(v, 1), old);  // the old node, name and all
  EXPECT_EQ(json.name(old), "v");
  for (const char* name : {"s", "r"}) {
    JPTR p = at(name);
    JSON_SCALAR_TO_ARRAY(eh, json, p);
    EXPECT_EQ(json.kind(p), json_array);
  }
  EXPECT_EQ(names(root.get()), (TEXTS{"x", "v", "s", "r", "a", "o", "n"}));

  for (const char* name : {"x", "a", "o", "n"}) {
    JPTR p = at(name);
    const JPTR before = p;
    JSON_SCALAR_TO_ARRAY(eh, json, p);
    EXPECT_EQ(p, before);
  }
  EXPECT_EQ(text(), R"({"x":true,"v":[5],"s":["t"],"r":[2.5],"a":[1],"o":{},"n":null})");
  EXPECT_EQ(eh.n_messages, 0);

  // A root has no place to keep: the library refuses, the pointer stays.
  JSON_OWNED lone = json.create_integer("lone", 1);
  JPTR p = lone.get();
  JSON_SCALAR_TO_ARRAY(eh, json, p);
  EXPECT_EQ(p, lone.get());
  EXPECT_TRUE(eh.terminate);
}

TEST_F(NodeSearch, FindNodeByTheValueOfAMember) {
  JPTR top = doc(R"({"t":{"name":"x"},"u":{"name":"y"},"t":{"other":1},"t":{"name":"y "},"u":{"name":"z"}})");
  struct CASE {
    std::optional<std::string> name;
    const char* value;
    i8 position;
    const char* match;  // the path of the expected child among all, by position
  };
  const CASE cases[] = {
      {std::nullopt, "y", 2, "[2]"},
      {"t", "y", 3, "[4]"},  // trailing blanks do not count; position among the t children
      {"u", "z", 2, "[5]"},
      {std::nullopt, "", 3, "[3]"},  // a child without the member has the empty value
      {std::nullopt, "Y", 0, nullptr},
      {"v", "x", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    JPTR match = top;
    i8 position = -1;
    FIND_NODE_IN_JPTR(eh, json, top, "name", c.value, {.match = &match, .name = c.name, .position = &position});
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(match, c.match ? at(c.match) : nullptr);
  }
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(NodeSearch, PredicatesOnSingleNodes) {
  JPTR top = doc(R"({"a":"NoValueSupplied","b":"novaluesupplied","c":3,"d":"NoValueSupplied  ",
                     "e":" NoValueSupplied","t":true,"f":false,"s":"true","o":{"t":true}})");
  struct CASE {
    const char* path;
    bool no_value;
    bool logical_true;
  };
  const CASE cases[] = {{"a", true, false},  {"b", false, false}, {"c", false, false}, {"d", true, false},
                        {"e", false, false}, {"t", false, true},  {"f", false, false}, {"s", false, false},
                        {"o.t", false, true}, {"missing", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IS_NO_VALUE_SUPPLIED(json, top, c.path), c.no_value);
    EXPECT_EQ(IS_JSON_LOGICAL_TRUE(json, top, c.path), c.logical_true);
    bool found = false;
    JPTR node = json.get(top, c.path, found);
    EXPECT_EQ(IS_NO_VALUE_SUPPLIED(json, node), c.no_value);
    EXPECT_EQ(IS_JSON_LOGICAL_TRUE(json, node), c.logical_true);
  }
}

TEST_F(NodeSearch, CountingComparingAndLocatingTexts) {
  JPTR top = doc(R"({"a":1,"b":2,"a":3,"l1":["x","y",1],"l2":["x","y","1"],"l3":["y","x","1"],"l4":["x","y"],
                     "e1":[],"e2":[],"objs":[{"p":1}],"objs2":[{"p":1}]})");
  EXPECT_EQ(COUNT_JSON_CHILDREN_NAMED(json, top, "a"), 2);
  EXPECT_EQ(COUNT_JSON_CHILDREN_NAMED(json, top, "z"), 0);
  EXPECT_EQ(COUNT_JSON_CHILDREN_NAMED(json, at("e1"), "a"), 0);

  EXPECT_TRUE(JSON_STRING_ARRAYS_EQUAL(json, at("l1"), at("l2")));   // 1 and "1" read alike
  EXPECT_FALSE(JSON_STRING_ARRAYS_EQUAL(json, at("l2"), at("l3")));  // same texts, other order
  EXPECT_FALSE(JSON_STRING_ARRAYS_EQUAL(json, at("l2"), at("l4")));  // other length
  EXPECT_TRUE(JSON_STRING_ARRAYS_EQUAL(json, at("e1"), at("e2")));

  // Elements that are not text are not equal, and the failure is left for
  // the caller's check.
  EXPECT_FALSE(JSON_STRING_ARRAYS_EQUAL(json, at("objs"), at("objs2")));
  EXPECT_TRUE(json.failed());
  PARSE_ANY_JSON_ERRORS(eh, json);
  EXPECT_EQ(eh.n_messages, 2);

  EXPECT_EQ(FIND_STRING_IN_JSON_ARRAY(json, at("l1"), "y"), 2);
  EXPECT_EQ(FIND_STRING_IN_JSON_ARRAY(json, at("l1"), "1"), 3);
  EXPECT_EQ(FIND_STRING_IN_JSON_ARRAY(json, at("l1"), "z"), 0);
  EXPECT_EQ(FIND_STRING_IN_JSON_ARRAY(json, at("e1"), "x"), 0);
  EXPECT_EQ(FIND_STRING_IN_JSON_ARRAY(json, top, "1"), 0);  // not an array
}

// The walk the markers exist for: children visited by position while some
// are dropped and others moved elsewhere.
TEST_F(NodeSearch, MarkerWalkLeavesTheNodeWithoutItsMovedChildren) {
  doc(R"({"terms":{"a":1,"drop":{"k":1},"m1":2,"m2":[3],"e":4},"moved":{}})");
  JPTR terms = at("terms");
  JPTR elsewhere = at("moved");
  const i8 n = json.count(terms);
  for (i8 i = 1; i <= n; ++i) {
    JPTR child = json.child_at(terms, i);
    ASSERT_NE(child, nullptr);
    if (IS_JSON_NODE_MARKED_FOR_DELETION(json, child)) continue;
    const std::string name = json.name(child);
    if (name == "drop") MARK_JSON_NODE_FOR_DELETION(json, child);
    if (name == "m1" || name == "m2") {
      ADD_JSON_PLACEHOLDER_FOR_DELETION(json, child);
      MOVE_JSON_NODE(eh, json, child, elsewhere);
      ASSERT_FALSE(eh.terminate);
    }
    // The count taken at the start still holds: positions did not shift.
    EXPECT_EQ(json.count(terms), n);
  }
  EXPECT_EQ(names(terms), (TEXTS{"a", "drop", "TEMP", "TEMP", "e"}));
  DELETE_MARKED_JSON_NODES(json, terms);
  EXPECT_EQ(text(), R"({"terms":{"a":1,"e":4},"moved":{"m1":2,"m2":[3]}})");
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(NodeSearch, DeletingMarkedChildren) {
  doc(R"({"p":{"a":1,"b":{"DELETE_THIS_ARG":true},"c":{"x":0,"DELETE_THIS_ARG":true},
              "d":{"DELETE_THIS_ARG":false},"e":{"DELETE_THIS_ARG":"true"},
              "f":{"g":{"DELETE_THIS_ARG":true}}}})");
  JPTR p = at("p");
  EXPECT_TRUE(IS_JSON_NODE_MARKED_FOR_DELETION(json, at("p.b")));
  EXPECT_FALSE(IS_JSON_NODE_MARKED_FOR_DELETION(json, at("p.d")));
  EXPECT_FALSE(IS_JSON_NODE_MARKED_FOR_DELETION(json, at("p.a")));
  DELETE_MARKED_JSON_NODES(json, p);  // b and c follow one another: both go
  EXPECT_EQ(names(p), (TEXTS{"a", "d", "e", "f"}));
  EXPECT_EQ(names(at("p.f")), TEXTS{"g"});  // deeper marked nodes stay

  // A placeholder after the last child becomes the last child.
  ADD_JSON_PLACEHOLDER_FOR_DELETION(json, at("p.f"));
  EXPECT_EQ(names(p), (TEXTS{"a", "d", "e", "f", "TEMP"}));
  DELETE_MARKED_JSON_NODES(json, p);
  EXPECT_EQ(names(p), (TEXTS{"a", "d", "e", "f"}));

  // A marker once true stays, even when a member of that name said false.
  MARK_JSON_NODE_FOR_DELETION(json, at("p.d"));
  DELETE_MARKED_JSON_NODES(json, p);
  EXPECT_EQ(names(p), (TEXTS{"a", "e", "f"}));
}

TEST_F(NodeSearch, ArraysCarryTheMarkerScalarsCannot) {
  doc(R"({"p":{"l":[1,2],"k":[3],"s":5}})");
  MARK_JSON_NODE_FOR_DELETION(json, at("p.l"));
  EXPECT_TRUE(IS_JSON_NODE_MARKED_FOR_DELETION(json, at("p.l")));
  EXPECT_FALSE(IS_JSON_NODE_MARKED_FOR_DELETION(json, at("p.k")));
  DELETE_MARKED_JSON_NODES(json, at("p"));
  EXPECT_EQ(text(), R"({"p":{"k":[3],"s":5}})");

  MARK_JSON_NODE_FOR_DELETION(json, at("p.s"));
  EXPECT_TRUE(json.failed());
  PARSE_ANY_JSON_ERRORS(eh, json);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(text(), R"({"p":{"k":[3],"s":5}})");
}

}  // namespace
}  // namespace miv
