/*
 * Checks the getters that turn one JSON node into a real, integer, logical or string, given the
 * node itself or a key below a parent. A test parses a small text into the fixture's root, hands a
 * node to a getter and compares the result, the status and the messages in the error handler. In
 * the number tables the result starts at 99, so a variable left alone can be told from one set to
 * 0. A map-backed store answers where text names a dataset variable. After each test the fixture
 * requires an empty routine stack and no pending JSON error, so the refusing paths have to tidy up
 * too.
 */
#include "json/json_getters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace miv {
namespace {

// A stand-in for the user-dataset store: named variables with their
// observations, answering as the store does.
class FAKE_DATASETS : public USER_DATASET_LOOKUP {
 public:
  // Each variable needs at least one observation, because the scalar look-ups take front() without
  // checking.
  std::map<std::string, std::vector<wp>> vars;
  // Names in the order they were asked for, unknown ones included. It is mutable because the
  // look-ups of the interface are const.
  mutable std::vector<std::string> asked;

  // The scalar look-ups leave value untouched when the name is unknown, which lets a test see that
  // the caller's number survived.
  void UDST_GET_VALUE_REAL(ERROR_HANDLER& eh, std::string_view name, wp& value, bool* found,
                           std::optional<bool> report_unknown) const override {
    const std::vector<wp>* v = lookup(eh, name, found, report_unknown);
    if (v != nullptr) value = v->front();
  }
  void UDST_GET_VALUE_INTEGER(ERROR_HANDLER& eh, std::string_view name, i8& value, bool* found,
                              std::optional<bool> report_unknown) const override {
    const std::vector<wp>* v = lookup(eh, name, found, report_unknown);
    // std::round takes halves away from zero, so 3.5 gives 4. There is no range check here: 5e9
    // passes as an 8-byte integer, and a getter with a 4-byte result has to refuse it itself.
    if (v != nullptr) value = static_cast<i8>(std::round(v->front()));
  }
  void UDST_GET_VALUE_LOGICAL(ERROR_HANDLER& eh, std::string_view name, bool& value, bool* found,
                              std::optional<bool> report_unknown) const override {
    // A known variable gets the not-implemented error; an unknown one gets only what lookup
    // reports.
    if (lookup(eh, name, found, report_unknown) != nullptr) {
      value = false;
      EHT_ADD_MESSAGE(eh, {.message = "logical dataset values are not available", .ecode = ehc_not_implemented});
    }
  }
  void UDST_GET_VALUE_REAL_1D(ERROR_HANDLER& eh, std::string_view name, std::vector<wp>& values,
                              bool* found, std::optional<bool> report_unknown) const override {
    // The list is cleared before the look-up, so an unknown name gives an empty list and not the
    // caller's old values.
    values.clear();
    if (const auto* v = lookup(eh, name, found, report_unknown)) values = *v;
  }
  void UDST_GET_VALUE_INTEGER_1D(ERROR_HANDLER& eh, std::string_view name, std::vector<i8>& values,
                                 bool* found, std::optional<bool> report_unknown) const override {
    values.clear();
    if (const auto* v = lookup(eh, name, found, report_unknown))
      for (const wp x : *v) values.push_back(static_cast<i8>(std::round(x)));
  }
  void UDST_GET_VALUE_REAL_2D(ERROR_HANDLER& eh, std::string_view name, fmatrix<wp>& values, bool* found,
                              std::optional<bool> report_unknown) const override {
    // Released first for the same reason: after an unknown name no old matrix is left.
    values.release();
    // The map has no order of variables to follow, so the matrix is just the one variable, with a
    // row per observation and a single column.
    if (const auto* v = lookup(eh, name, found, report_unknown))
      values = fmatrix<wp>(*v, static_cast<i8>(v->size()), 1);
  }

 private:
  // Shared by all look-ups. It returns a pointer into vars, or null for an unknown name. found may
  // be null, and a report_unknown without a value counts as true, so an unknown name is an error
  // unless the caller says otherwise.
  const std::vector<wp>* lookup(ERROR_HANDLER& eh, std::string_view name, bool* found,
                                std::optional<bool> report_unknown) const {
    // Noted before the search, so that an empty list proves the store was not consulted at all.
    asked.emplace_back(name);
    const auto it = vars.find(std::string(name));
    if (found != nullptr) *found = it != vars.end();
    if (it == vars.end()) {
      if (report_unknown.value_or(true))
        EHT_ADD_MESSAGE(eh, {.message = "the variable " + std::string(name) + " is unknown",
                             .ecode = ehc_invalid_input});
      return nullptr;
    }
    return &it->second;
  }
};

// Holds the parser, the handler and the current tree. The handler collects messages across calls,
// so a test that makes several refused calls resets it in between.
class Getters : public ::testing::Test {
 protected:
  JSON_CORE json;
  ERROR_HANDLER eh;
  JSON_OWNED root;

  // root keeps the parsed tree, and the returned pointer is its top node. A second call replaces
  // the tree, so nodes of the first must not be used after it.
  JPTR doc(std::string_view text) {
    root = json.parse(text);
    EXPECT_FALSE(json.failed()) << json.error_message();
    return root.get();
  }
  // The node under key "v" of {"v": value}.
  JPTR value_node(const std::string& value) { return json.get(doc("{\"v\":" + value + "}"), "v"); }
  // Messages are numbered from 1. Comparing the whole list also catches an extra or a missing
  // message.
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (i8 i = 1; i <= eh.n_messages; ++i) t.push_back(eh.message(i).message);
    return t;
  }
  void TearDown() override {
    EXPECT_EQ(eh.stack.size, 0) << "routine names left on the stack";
    EXPECT_FALSE(json.failed()) << "a JSON error was left pending";
  }
};

using TEXTS = std::vector<std::string>;

TEST_F(Getters, ReadNumericTextOneElementArraysAndTheNoValueWord) {
  // Three forms that are no plain number: numeric text, an array of one element and the no-value
  // word.
  JPTR top = doc(R"({"a":"2.5","b":[7.5],"c":"NoValueSupplied"})");
  wp a = 0;
  wp b = 0;
  wp c = 0;
  i4 status_a = 9;
  i4 status_c = 9;
  // A default does not displace a value that is given: a becomes 2.5 and not 3.0, with status 0.
  // Only the no-value word of c selects the default, and status -1 tells the caller so.
  GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY(eh, json, top, "a", a, {.default_value = 3.0, .status = &status_a});
  GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY(eh, json, top, "b", b);
  GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY(eh, json, top, "c", c, {.default_value = 3.0, .status = &status_c});
  EXPECT_EQ(a, 2.5);
  EXPECT_EQ(b, 7.5);
  EXPECT_EQ(c, 3.0);
  EXPECT_EQ(status_a, 0);
  EXPECT_EQ(status_c, -1);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(Getters, InvalidValueIsReportedWithItsPlaceInTheJob) {
  JPTR top = doc(R"({"opts":{"x":"abc  "}})");
  wp x = 4.0;
  i4 status = 9;
  // The key is a path: the dot leads from opts to its member x.
  GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY(eh, json, top, "opts.x", x, {.status = &status});
  ASSERT_EQ(eh.n_messages, 2);
  const ERROR_MESSAGE& m = eh.message(1);
  // The text was "abc" with two trailing blanks; the message shows it without them.
  EXPECT_EQ(m.message, "invalid value supplied, was expecting a real scalar, supplied value = abc");
  EXPECT_EQ(m.ecode, 1003);
  EXPECT_EQ(m.etype, ETYPE_ERROR);
  EXPECT_EQ(m.routine, "REPORT_JSON_ERROR");
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(2).message, "issue occurred trying to process path: opts.x");
  // The path is a continuation of the message before it, not a second error.
  EXPECT_EQ(eh.message(2).etype, ETYPE_CONTINUATION);
  EXPECT_EQ(x, 0.0);  // the failed conversion leaves 0
  // status tells only whether the default was taken. It is 0 after a refused value as well, so a
  // caller has to look at the handler to notice the failure.
  EXPECT_EQ(status, 0);
}

struct REAL_CASE {
  const char* json;
  wp value;       // the result (start value 99)
  // An empty list means that the value is accepted; it also decides whether terminate is expected.
  TEXTS messages;
};

TEST_F(Getters, RealGetterTable) {
  const std::string bad = "invalid value supplied, was expecting a real scalar";
  // Three outcomes can be told apart. An accepted node gives its number. Text that cannot be
  // converted gives 0 and is quoted in the message. A node of an unusable kind, such as null or an
  // object, leaves the 99. The exponent letter d is accepted, so "1.5d3" is 1500, and a leading
  // blank keeps the no-value word from being recognised. An empty array fails in the JSON library,
  // whose own message then takes the place of the path.
  const REAL_CASE cases[] = {
      {"2.5", 2.5, {}},
      {"7", 7.0, {}},
      {"true", 1.0, {}},
      {"false", 0.0, {}},
      {R"("2.5")", 2.5, {}},
      {R"("5")", 5.0, {}},
      {R"("1.5d3")", 1500.0, {}},
      // Numeric text follows the engine's own reading, which takes an exponent
      // form without a point as list input does.
      {R"("1e5")", 100000.0, {}},
      {R"("1e5x")", 0.0, {bad + ", supplied value = 1e5x", "issue occurred trying to process path: v"}},
      {"[7.5]", 7.5, {}},
      {R"(["1.5"])", 1.5, {}},
      {R"("abc")", 0.0, {bad + ", supplied value = abc", "issue occurred trying to process path: v"}},
      {R"(" NoValueSupplied")", 0.0,
       {bad + ", supplied value =  NoValueSupplied", "issue occurred trying to process path: v"}},
      // The first element is itself an array; it has no name, so the path
      // is its parent's.
      {"[[7.5]]", 99.0, {bad, "issue occurred trying to process path: v"}},
      {"null", 99.0, {bad, "issue occurred trying to process path: v"}},
      {"{}", 99.0, {bad, "issue occurred trying to process path: v"}},
      {"[]", 99.0,
       {bad, "the following error was thrown by the JSON library",
        R"(child 1 of "v" does not exist: the array has 0 children)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Messages would otherwise add up from case to case, and terminate would stay set.
    eh = ERROR_HANDLER{};
    wp v = 99.0;
    GET_VALUE_FROM_JPTR_REAL_WP(eh, json, value_node(c.json), v, {.id = 7});
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(texts(), c.messages);
    EXPECT_EQ(eh.terminate, !c.messages.empty());
    if (!c.messages.empty()) {
      // The id given by the caller comes back on the first message.
      EXPECT_EQ(eh.message(1).id, 7);
    }
  }
}

TEST_F(Getters, NoValueSuppliedSelectsTheDefaultOrIsReported) {
  // Both spellings count as the word, since trailing blanks are ignored.
  for (const char* word : {R"("NoValueSupplied")", R"("NoValueSupplied   ")"}) {
    SCOPED_TRACE(word);
    eh = ERROR_HANDLER{};
    wp v = 1.0;
    i4 status = 0;
    GET_VALUE_FROM_JPTR_REAL_WP(eh, json, value_node(word), v, {.default_value = 3.0, .status = &status});
    EXPECT_EQ(v, 3.0);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(eh.n_messages, 0);

    i8 n = 5;
    // Without a default the same word is an error: n keeps its 5, and status goes from the -1 of
    // the call before back to 0.
    GET_VALUE_FROM_JPTR_INTEGER(eh, json, value_node(word), n, {.status = &status, .id = 4});
    EXPECT_EQ(n, 5);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(texts(), TEXTS{"a value was not specified for v"});
    EXPECT_EQ(eh.message(1).ecode, 6);
    EXPECT_EQ(eh.message(1).id, 4);
    EXPECT_TRUE(eh.terminate);
  }
}

TEST_F(Getters, IntegerGetterRoundsHalfAwayFromZeroAndRefusesWhatDoesNotFit) {
  const std::string bad = "invalid value supplied, was expecting an integer scalar";
  const std::string path = "issue occurred trying to process path: v";
  struct CASE {
    const char* json;
    i8 value;
    TEXTS messages;
  };
  // Rounding comes before the range check. -2.5 gives -3, as halves go away from zero. The largest
  // 8-byte integer has to be read as an integer, because a double would turn it into 2 to the
  // power 63, one too large. Its negative counterpart is a real that is exactly the smallest
  // 8-byte integer, so it fits. Text is not rounded: "7.0" is refused and leaves 0, while a number
  // out of range leaves the 99.
  const CASE cases[] = {
      {"7", 7, {}},
      {R"("7")", 7, {}},
      {"7.5", 8, {}},
      {"-7.5", -8, {}},
      {"3.5", 4, {}},
      {"-2.5", -3, {}},
      {"2.4999", 2, {}},
      {"true", 1, {}},
      {"9223372036854775807", 9223372036854775807, {}},
      {"-9.223372036854775808e18", std::numeric_limits<i8>::min(), {}},
      // Rounded values outside the 8-byte range are not converted.
      {"9.3e18", 99, {bad, path}},
      {"-1e300", 99, {bad, path}},
      {R"("7.0")", 0, {bad + ", supplied value = 7.0", path}},
      {R"("x1")", 0, {bad + ", supplied value = x1", path}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    eh = ERROR_HANDLER{};
    i8 v = 99;
    GET_VALUE_FROM_JPTR_INTEGER(eh, json, value_node(c.json), v);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(texts(), c.messages);
  }

  // A NaN placed in a tree by code is not an integer either.
  eh = ERROR_HANDLER{};
  JSON_OWNED top = json.create_object();
  // JSON text has no spelling for a NaN, so the node is added directly. A NaN fails no plain "too
  // large" or "too small" comparison, so a range check has to be written to catch it.
  JPTR nan = json.add_real(top.get(), "n", std::numeric_limits<wp>::quiet_NaN());
  i8 v = 99;
  GET_VALUE_FROM_JPTR_INTEGER(eh, json, nan, v);
  EXPECT_EQ(v, 99);
  EXPECT_EQ(texts(), (TEXTS{bad, "issue occurred trying to process path: n"}));
}

TEST_F(Getters, FourByteIntegerGetterRefusesValuesOutsideItsRange) {
  const std::string bad = "invalid value supplied, was expecting an integer scalar";
  struct CASE {
    const char* json;
    i4 value;
    // True when the value is accepted; a refusal is expected to give two messages, the error and
    // its path.
    bool ok;
  };
  // The range applies to the rounded number: 2147483647.4 rounds down and fits, while 2147483647.5
  // becomes 2147483648 and is refused. Text too large for the type counts as a failed conversion,
  // so it leaves 0, where a number leaves the 99. In "[-3.5]" the element is taken out first and
  // then rounded to -4.
  const CASE cases[] = {
      {"2147483647", 2147483647, true}, {"-2147483648", -2147483647 - 1, true},
      {"2147483648", 99, false},        {"2147483647.4", 2147483647, true},
      {"2147483647.5", 99, false},      {R"("-12")", -12, true},
      {R"("3000000000")", 0, false},    {"[-3.5]", -4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    eh = ERROR_HANDLER{};
    i4 v = 99;
    GET_VALUE_FROM_JPTR_INTEGER_I4B(eh, json, value_node(c.json), v);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(eh.n_messages, c.ok ? 0 : 2);
    if (!c.ok) {
      // Only the start is compared, because the text case also quotes the supplied value.
      EXPECT_EQ(eh.message(1).message.substr(0, bad.size()), bad);
    }
  }
}

TEST_F(Getters, StrictAcceptsOnlyTheMatchingKind) {
  wp r = 99;
  // Under strict an integer node is no real, even though its value could be converted exactly; the
  // next calls show that 3.25 passes.
  GET_VALUE_FROM_JPTR_REAL_WP(eh, json, value_node("3"), r, {.strict = true});
  EXPECT_EQ(r, 99);
  EXPECT_EQ(texts(), (TEXTS{"invalid value supplied, was expecting a real scalar",
                            "issue occurred trying to process path: v"}));
  eh = ERROR_HANDLER{};
  GET_VALUE_FROM_JPTR_REAL_WP(eh, json, value_node("[3.5]"), r, {.strict = true});  // an array is not a real
  EXPECT_EQ(eh.n_messages, 2);
  eh = ERROR_HANDLER{};
  GET_VALUE_FROM_JPTR_REAL_WP(eh, json, value_node("3.25"), r, {.strict = true});
  EXPECT_EQ(r, 3.25);
  EXPECT_EQ(eh.n_messages, 0);

  i8 n = 99;
  // The spelling decides, not the value: 3.0 is a real node, so strict refuses it as an integer.
  GET_VALUE_FROM_JPTR_INTEGER(eh, json, value_node("3.0"), n, {.strict = true});
  EXPECT_EQ(n, 99);
  EXPECT_EQ(texts(), (TEXTS{"invalid value supplied, was expecting an integer scalar",
                            "issue occurred trying to process path: v"}));
  eh = ERROR_HANDLER{};
  bool l = false;
  GET_VALUE_FROM_JPTR_LOGICAL(eh, json, value_node("1"), l, {.strict = true});
  EXPECT_EQ(texts(), (TEXTS{"invalid value supplied, was expecting a logical scalar",
                            "issue occurred trying to process path: v"}));
}

TEST_F(Getters, LogicalGetterTable) {
  const TEXTS bad = {"invalid value supplied, was expecting a logical scalar",
                     "issue occurred trying to process path: v"};
  struct CASE {
    const char* json;
    bool start;
    bool value;
    bool ok;
  };
  // A number is rounded first and is true when the result is not 0: 0.49 gives 0 and false, 0.5
  // gives 1 and true, and -0.5 gives -1 and true. The text "true" is refused although the array
  // [true] is accepted. In the accepted cases start is the opposite of value, so the getter must
  // really have set it.
  const CASE cases[] = {
      {"true", false, true, true},    {"false", true, false, true},  {"2", false, true, true},
      {"0", true, false, true},       {"0.49", true, false, true},   {"0.5", false, true, true},
      {"-0.5", false, true, true},    {"[true]", false, true, true}, {R"("true")", false, false, false},
      {"null", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    eh = ERROR_HANDLER{};
    bool v = c.start;
    GET_VALUE_FROM_JPTR_LOGICAL(eh, json, value_node(c.json), v);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(texts(), c.ok ? TEXTS{} : bad);
    if (!c.ok) {
      // An id that the caller does not give is 0 in the message.
      EXPECT_EQ(eh.message(1).id, 0);
    }
  }
}

TEST_F(Getters, StringGetterTable) {
  const TEXTS bad = {"invalid value supplied, was expecting a string scalar",
                     "issue occurred trying to process path: v"};
  struct CASE {
    const char* json;
    // No value here means that the getter is called without a default.
    std::optional<std::string> def;
    std::string value;
    i4 status;
    bool ok;
  };
  // Blanks in text are kept, and numbers and logicals come back as their text. Without a default
  // the no-value word is an ordinary string, where the number getters report an error. A default
  // does not stand in for a value of the wrong kind: null is still refused and the result keeps
  // "start".
  const CASE cases[] = {
      {R"("text  ")", std::nullopt, "text  ", 0, true},
      {"1", std::nullopt, "1", 0, true},
      {"2.5", std::nullopt, "2.5", 0, true},
      {"true", std::nullopt, "true", 0, true},
      {R"(["x"])", std::nullopt, "x", 0, true},
      {R"("NoValueSupplied")", std::nullopt, "NoValueSupplied", 0, true},
      {R"("NoValueSupplied")", "dflt", "dflt", -1, true},
      {R"("abc")", "dflt", "abc", 0, true},
      {"null", "dflt", "start", 0, false},
      {"{}", std::nullopt, "start", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    eh = ERROR_HANDLER{};
    std::string v = "start";
    i4 status = 9;
    GET_VALUE_FROM_JPTR_STRING(eh, json, value_node(c.json), v, {.default_value = c.def, .status = &status});
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(texts(), c.ok ? TEXTS{} : bad);
  }
}

TEST_F(Getters, DatasetVariablesAreLookedUpWhenTheStoreIsGiven) {
  FAKE_DATASETS store;
  store.vars["yield"] = {3.5, 4.0};
  // Fits an 8-byte integer but not a 4-byte one.
  store.vars["big"] = {5e9};

  wp r = 99;
  // strict does not bar the text, which is a name here; the first of the two observations is
  // taken.
  GET_VALUE_FROM_JPTR_REAL_WP(eh, json, value_node(R"("yield")"), r, {.udst = &store, .strict = true});
  EXPECT_EQ(r, 3.5);
  i8 n = 99;
  GET_VALUE_FROM_JPTR_INTEGER(eh, json, value_node(R"("yield")"), n, {.udst = &store});
  EXPECT_EQ(n, 4);
  EXPECT_EQ(eh.n_messages, 0);

  // Any other text, numbers and the no-value word included, is the store's
  // unknown variable.
  for (const char* text : {R"("2.5")", R"("NoValueSupplied")", R"("other")"}) {
    SCOPED_TRACE(text);
    eh = ERROR_HANDLER{};
    r = 99;
    GET_VALUE_FROM_JPTR_REAL_WP(eh, json, value_node(text), r, {.default_value = 1.0, .udst = &store});
    EXPECT_EQ(r, 99);
    // Cuts off the quotes: the 5 characters of "2.5" with its quotes become the 3 between them.
    const std::string inner = std::string(text).substr(1, std::string(text).size() - 2);
    EXPECT_EQ(texts(), TEXTS{"the variable " + inner + " is unknown"});
    EXPECT_TRUE(eh.terminate);
  }

  // Numbers are never looked up.
  eh = ERROR_HANDLER{};
  // Forgets the names asked for above, so that the list shows this call alone.
  store.asked.clear();
  GET_VALUE_FROM_JPTR_REAL_WP(eh, json, value_node("6.5"), r, {.udst = &store});
  EXPECT_EQ(r, 6.5);
  EXPECT_TRUE(store.asked.empty());

  // A logical cannot come from a dataset.
  eh = ERROR_HANDLER{};
  bool l = true;
  GET_VALUE_FROM_JPTR_LOGICAL(eh, json, value_node(R"("yield")"), l, {.udst = &store});
  // The store's message stands alone; the getter does not add an invalid-value error to it.
  EXPECT_EQ(texts(), TEXTS{"logical dataset values are not available"});
  EXPECT_TRUE(eh.terminate);

  // A value that does not fit the 4-byte result is invalid.
  eh = ERROR_HANDLER{};
  i4 small = 99;
  // The store delivers 5000000000 without complaint, so the refusal comes from the getter, with
  // the getter's wording and the path.
  GET_VALUE_FROM_JPTR_INTEGER_I4B(eh, json, value_node(R"("big")"), small, {.udst = &store});
  EXPECT_EQ(small, 99);
  EXPECT_EQ(texts(), (TEXTS{"invalid value supplied, was expecting an integer scalar",
                            "issue occurred trying to process path: v"}));

  // By key, the store is handed through.
  eh = ERROR_HANDLER{};
  JPTR top = doc(R"({"k":"yield"})");
  r = 0;
  GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY(eh, json, top, "k", r, {.udst = &store});
  EXPECT_EQ(r, 3.5);
}

TEST_F(Getters, MissingKeysAreNoErrorAndLeaveIfMissingOrTheCallersValue) {
  JPTR top = doc(R"({"present":5})");
  wp r = 42;
  bool found = true;
  // Starts as a real node, so the null expected below must have been written by the getter.
  JPTR found_jptr = top;
  // if_missing is for an absent key, default_value for a key that holds the no-value word.
  GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY(eh, json, top, "absent", r,
                                     {.if_missing = -1.0, .found = &found, .found_jptr = &found_jptr});
  EXPECT_EQ(r, -1.0);
  EXPECT_FALSE(found);
  EXPECT_EQ(found_jptr, nullptr);
  i8 n = 42;
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, top, "absent", n);
  EXPECT_EQ(n, 42);
  std::string s = "keep";
  GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, top, "absent", s, {.found = &found});
  EXPECT_EQ(s, "keep");
  bool l = true;
  // A null parent counts as a missing key and not as an error, so optional sections can be passed
  // on without a check.
  GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, nullptr, "present", l, {.if_missing = false, .found = &found});
  EXPECT_FALSE(l);
  EXPECT_FALSE(found);
  EXPECT_EQ(eh.n_messages, 0);

  // Given and explicit "NoValueSupplied" differ from absent.
  JPTR opts = doc(R"({"a":"NoValueSupplied"})");
  s = "";
  i4 status = 0;
  // Both fallbacks are given so that the choice shows: the key is there, so default_value wins,
  // found is true and status is -1.
  GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, opts, "a", s,
                                    {.default_value = "given default", .if_missing = "when absent",
                                     .found = &found, .status = &status, .found_jptr = &found_jptr});
  EXPECT_EQ(s, "given default");
  EXPECT_TRUE(found);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(found_jptr, json.get(opts, "a"));
}

TEST_F(Getters, ArraysOfObjectsAreSearchedAtIdx) {
  JPTR top = doc(R"({"list":[{"k":1},{"k":2}],"empty":[]})");
  JPTR list = json.get(top, "list");
  i8 v = 0;
  bool found = false;
  // Without idx the first object of the array is searched.
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, list, "k", v, {.found = &found});
  EXPECT_EQ(v, 1);
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, list, "k", v, {.found = &found, .idx = 2});
  EXPECT_EQ(v, 2);
  EXPECT_EQ(eh.n_messages, 0);

  v = 0;
  // An idx past the end is an internal error, as the calling code chose it and not the user. The
  // scalar getter still goes on to store if_missing.
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, list, "k", v, {.if_missing = -5, .found = &found, .idx = 3});
  EXPECT_EQ(texts(), TEXTS{"invalid value for IDX = 3, 1 <= IDX <= 2"});
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_TRUE(eh.terminate);
  EXPECT_FALSE(found);
  EXPECT_EQ(v, -5);

  eh = ERROR_HANDLER{};
  found = true;
  // An empty array has no element 1, yet with the default idx it counts as a missing key and gives
  // no message.
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, json.get(top, "empty"), "k", v, {.found = &found});
  EXPECT_FALSE(found);
  EXPECT_EQ(eh.n_messages, 0);

  // Starts as top, so that the null from the next call can be seen.
  JPTR search = top;
  ALLOW_FOR_SEARCHING_ARRAY_NODE(eh, json, nullptr, search);
  EXPECT_EQ(search, nullptr);
  ALLOW_FOR_SEARCHING_ARRAY_NODE(eh, json, top, search, 5);  // not an array: idx plays no part
  EXPECT_EQ(search, top);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(Getters, ALibraryErrorLeftPendingByTheCallerIsReported) {
  JPTR top = doc(R"({"k":1})");
  json.get(top, "nothing");  // the caller's own failed look-up
  i8 v = 7;
  // The key exists, but the pending error comes first: it is reported, and v stays 7. The getter
  // also clears the error, as TearDown requires.
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, top, "k", v);
  EXPECT_EQ(v, 7);  // nothing could be read while the error was pending
  EXPECT_EQ(texts(), (TEXTS{"the following error was thrown by the JSON library",
                            "Unable to resolve path: nothing"}));
}

}  // namespace
}  // namespace miv
