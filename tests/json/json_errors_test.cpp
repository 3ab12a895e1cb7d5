/*
 * Checks the routines that turn JSON trouble into messages of the error handler.
 * PARSE_ANY_JSON_ERRORS moves an error pending in the JSON core into the handler, while
 * REPORT_JSON_ERROR builds a message from a kind, given texts and, if supplied, a node of the
 * tree. JSON_DISPLAY_PATH supplies the "object[index].key" form seen in the messages, and the
 * duplicate check reports in the same wording. Many cases also look at the state of the core
 * afterwards, since an error left pending blocks later reads.
 */
#include "json/json_errors.hpp"

#include <gtest/gtest.h>

#include <string>

namespace miv {
namespace {

// A failed parse is recorded without ending the test. The caller owns the returned tree and must
// keep it as long as it uses node pointers taken from it.
JSON_OWNED parse_ok(JSON_CORE& json, std::string_view text) {
  JSON_OWNED root = json.parse(text);
  EXPECT_FALSE(json.failed()) << json.error_message();
  return root;
}

TEST(ParseAnyJsonErrors, TurnsThePendingErrorIntoAnErrorWithItsTextOnceAndClearsIt) {
  ERROR_HANDLER eh;
  JSON_CORE json;
  // With nothing pending the call must leave the handler untouched.
  PARSE_ANY_JSON_ERRORS(eh, json);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_FALSE(eh.terminate);

  JSON_OWNED root = json.parse("{\"a\":}");
  ASSERT_TRUE(json.failed());
  // Copied now because the next call clears the error in the core, and its text with it.
  const std::string library_text = json.error_message();
  PARSE_ANY_JSON_ERRORS(eh, json);
  // The second call finds nothing pending. If the first had not cleared the error, the count below
  // would be 4 and not 2.
  PARSE_ANY_JSON_ERRORS(eh, json);
  ASSERT_EQ(eh.n_messages, 2);
  EXPECT_EQ(eh.message(1).message, "the following error was thrown by the JSON library");
  EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
  EXPECT_EQ(eh.message(1).ecode, ehc_invalid_json);
  EXPECT_EQ(eh.message(1).routine, "PARSE_ANY_JSON_ERRORS");
  EXPECT_EQ(eh.message(2).message, library_text);
  // The library's own text follows as a continuation, so the two messages read as one error.
  EXPECT_EQ(eh.message(2).etype, ETYPE_CONTINUATION);
  EXPECT_EQ(eh.message(2).routine, "PARSE_ANY_JSON_ERRORS");
  EXPECT_TRUE(eh.terminate);
  EXPECT_FALSE(json.failed());
  EXPECT_EQ(eh.stack.size, 0);
}

TEST(JsonDisplayPath, LeavesOutBlankParts) {
  EXPECT_EQ(JSON_DISPLAY_PATH("variables", 3, "name"), "variables[3].name");
  // An index needs an object name to attach to; with a blank one it is dropped together with the
  // brackets.
  EXPECT_EQ(JSON_DISPLAY_PATH("", 3, "name"), "name");
  EXPECT_EQ(JSON_DISPLAY_PATH("obj  ", std::nullopt, "  "), "obj");
  EXPECT_EQ(JSON_DISPLAY_PATH("", std::nullopt, ""), "");
}

// One row for the message text built from a kind. ecode is the code stored in the message, which
// often differs from the kind that was passed in.
struct KIND_CASE {
  const char* what;
  REPORT_JSON_ERROR_ARGS args;
  const char* text;
  i8 ecode;
  bool terminates;
};

TEST(ReportJsonError, KindsChooseTextAndCode) {
  // The kinds 1001, 1002 and 1004 to 1008 choose the wording but are stored with code 6, whereas 4
  // and 1003 are stored as they are. Codes 6 and 4 terminate by default and 1003 does not. An
  // explicit terminate = false or a warning type turns termination off without changing text or
  // code. Several kinds have a second wording for a call without any path; "missing key " just
  // keeps its trailing blank.
  const KIND_CASE cases[] = {
      {"missing key, nothing else", {.kind = 1001}, "missing key ", 6, true},
      {"missing key with object and position",
       {.key = "name", .object_name = "variables", .idx = 3, .kind = 1001},
       "missing key variables[3].name", 6, true},
      {"invalid value", {.value = "w", .key = "xyz", .object_name = "abc", .kind = 1002},
       "w is an invalid value for abc.xyz", 6, true},
      {"invalid value without value or path", {.kind = 1007}, "invalid value", 6, true},
      {"not implemented with value", {.value = "w  ", .key = "xyz", .object_name = "abc", .kind = 4},
       "the abc.xyz key (value:w) is not implemented and will be ignored", 4, true},
      {"not implemented without path", {.value = "w", .kind = 4},
       "a key has not been implemented and will be ignored", 4, true},
      {"unknown key", {.key = "k", .kind = 1004}, "k is an unknown key", 6, true},
      {"unknown key without path", {.kind = 1004}, "unknown key", 6, true},
      {"value ignored", {.key = "k", .kind = 1005},
       "value supplied for k has been ignored, probably due to duplicate or conflicting values being supplied",
       6, true},
      {"value ignored without path", {.kind = 1005},
       "a value has been ignored, probably due to duplicate or conflicting values being supplied", 6, true},
      {"no value", {.key = "k", .object_name = "o", .kind = 1006}, "a value was not specified for o.k", 6, true},
      {"multiple values", {.key = "k", .kind = 1008},
       "multiple values have been supplied for k when only one was expected", 6, true},
      {"multiple values without path", {.kind = 1008},
       "multiple values have been supplied when only one was expected", 6, true},
      {"general kind 1003 keeps its code and goes on", {.key = "k", .kind = 1003},
       "something went wrong processing k", 1003, false},
      {"the default kind", {.key = "k"}, "something went wrong processing k", 6, true},
      {"explicit terminate decides", {.key = "k", .kind = 1001, .terminate = false}, "missing key k", 6, false},
      {"explicit message type", {.key = "k", .kind = 1004, .etype = ETYPE_WARNING},
       "k is an unknown key", 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    REPORT_JSON_ERROR(eh, c.args);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, c.text);
    EXPECT_EQ(eh.message(1).ecode, c.ecode);
    EXPECT_EQ(eh.terminate, c.terminates);
    // The reporting routine's own name is used because these calls give none.
    EXPECT_EQ(eh.message(1).routine, "REPORT_JSON_ERROR");
  }
}

TEST(ReportJsonError, OwnMessageKeepsTheKindAsCodeAndAddsThePathLine) {
  ERROR_HANDLER eh;
  // With a message of its own the kind is stored unchanged: 1007 stays 1007, where the built-in
  // text for that kind would carry 6. That code does not terminate by default, although the
  // message type is still an error. The path, which the given text lacks, follows in a
  // continuation line with the same code and routine.
  REPORT_JSON_ERROR(eh, {.msg = "bad thing", .key = "name", .object_name = "variables", .idx = 2,
                         .routine = "CALLER", .kind = 1007, .id = 12, .location = 3});
  ASSERT_EQ(eh.n_messages, 2);
  EXPECT_EQ(eh.message(1).message, "bad thing");
  EXPECT_EQ(eh.message(1).ecode, 1007);
  EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
  EXPECT_EQ(eh.message(1).routine, "CALLER");
  EXPECT_EQ(eh.message(1).id, 12);
  EXPECT_EQ(eh.message(1).location, 3);
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(eh.message(2).message, "issue occurred trying to process path: variables[2].name");
  EXPECT_EQ(eh.message(2).etype, ETYPE_CONTINUATION);
  EXPECT_EQ(eh.message(2).ecode, 1007);
  EXPECT_EQ(eh.message(2).routine, "CALLER");

  ERROR_HANDLER quiet;
  REPORT_JSON_ERROR(quiet, {.msg = "no place", .idx = 4});  // an index alone is no path
  EXPECT_EQ(quiet.n_messages, 1);
  // No kind was given, so the default code 6 applies and, unlike 1007 above, it terminates.
  EXPECT_EQ(quiet.message(1).ecode, 6);
  EXPECT_TRUE(quiet.terminate);
}

// The flag jptr_is_value decides what the node stands for. When set, the node supplies the value
// and its name the key, and its parent's name is the object: "abc.xyz" gives w, xyz and abc. When
// not set, the node itself is the object and the key comes from the caller, as in "missing key
// abc.variables". Texts given by the caller take precedence. Array elements and the root have no
// name, so their part of the path is left out.
TEST(ReportJsonError, TakesKeyValueAndObjectFromTheNode) {
  JSON_CORE json;
  JSON_OWNED root =
      parse_ok(json, R"({"abc":{"xyz":"w","num":2.5,"arr":[1],"obj":{}},"variables":[{"name":3}]})");
  struct CASE {
    const char* what;
    const char* path;
    REPORT_JSON_ERROR_ARGS args;
    const char* text;
  };
  const CASE cases[] = {
      {"a string value", "abc.xyz", {.kind = 4, .jptr_is_value = true},
       "the abc.xyz key (value:w) is not implemented and will be ignored"},
      {"a real value", "abc.num", {.kind = 1002, .jptr_is_value = true}, "2.5 is an invalid value for abc.num"},
      {"an array value gives no value text", "abc.arr", {.kind = 1002, .jptr_is_value = true},
       "invalid value for abc.arr"},
      {"an object value gives no value text", "abc.obj", {.kind = 1002, .jptr_is_value = true},
       "invalid value for abc.obj"},
      {"given texts win", "abc.xyz",
       {.value = "v", .key = "k", .object_name = "o", .kind = 1002, .jptr_is_value = true},
       "v is an invalid value for o.k"},
      {"the node as the object", "abc", {.key = "variables", .kind = 1001}, "missing key abc.variables"},
      {"an unnamed array element", "variables[1]", {.key = "name", .kind = 1001}, "missing key name"},
      {"a member of an array element", "variables[1].name", {.kind = 1002, .jptr_is_value = true},
       "3 is an invalid value for name"},
      {"the root", "", {.key = "k", .kind = 1001}, "missing key k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    // The table rows are constant, so a copy receives the core and the node looked up for this
    // path. An empty path finds the root itself.
    REPORT_JSON_ERROR_ARGS args = c.args;
    args.json = &json;
    args.jptr = json.get(root.get(), c.path);
    REPORT_JSON_ERROR(eh, args);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, c.text);
    // Arrays and objects have no value text, and trying to describe them must not leave an error
    // in the core.
    EXPECT_FALSE(json.failed());
  }

  // Without the core the node is not consulted.
  ERROR_HANDLER eh;
  REPORT_JSON_ERROR(eh, {.kind = 1002, .jptr = json.get(root.get(), "abc.xyz"), .jptr_is_value = true});
  EXPECT_EQ(eh.message(1).message, "invalid value");
}

TEST(ReportJsonError, LeavesAPendingLibraryErrorForTheNextCheck) {
  JSON_CORE json;
  JSON_OWNED root = parse_ok(json, R"({"abc":{"xyz":"w"}})");
  JPTR xyz = json.get(root.get(), "abc.xyz");
  // This failed lookup is made on purpose, to leave an error pending. xyz has to be fetched before
  // it, while the core still answers.
  json.get(root.get(), "nowhere");
  ASSERT_TRUE(json.failed());
  ERROR_HANDLER eh;
  REPORT_JSON_ERROR(eh, {.kind = 1002, .json = &json, .jptr = xyz, .jptr_is_value = true});
  EXPECT_EQ(eh.message(1).message, "invalid value");  // nothing can be read while it is pending
  EXPECT_TRUE(json.failed());
  // The earlier error must survive with its text, so that the next PARSE_ANY_JSON_ERRORS can still
  // report it.
  EXPECT_EQ(json.error_message(), "Unable to resolve path: nowhere");
}

TEST(ReportJsonError, AnErrorRaisedWhileReadingTheValueIsClearedAndTheValueLeftOut) {
  // A value node that cannot be read as text (a string cannot hold it, so
  // build one that the reader refuses: a node of unknown kind).
  JSON_CORE json;
  JSON_OWNED root = json.create_object("abc");
  // The tree takes over the new node, so odd stays valid for as long as root lives.
  JPTR odd = json.add(root.get(), std::make_unique<JSON_VALUE>(json_unknown));
  // The name is needed for the path: without it the message could not say abc.xyz.
  json.rename(odd, "xyz");
  ERROR_HANDLER eh;
  REPORT_JSON_ERROR(eh, {.kind = 1002, .json = &json, .jptr = odd, .jptr_is_value = true});
  EXPECT_EQ(eh.message(1).message, "invalid value for abc.xyz");
  // Here the error arose inside the report itself, so it is cleared. This is the counterpart of
  // the test above, where an error from before the call is kept.
  EXPECT_FALSE(json.failed());
}

TEST(ReportIfJsonKeyDuplicated, ReportsTheSecondOccurrenceOnce) {
  JSON_CORE json;
  // The key a occurs three times in opts, yet one message is expected, not one for each
  // repetition.
  JSON_OWNED root = parse_ok(json, R"({"opts":{"a":1,"b":2,"a":3,"a":4},"c":1})");
  JPTR opts = json.get(root.get(), "opts");
  struct CASE {
    // Points into the tree held by root, which outlives the table.
    JPTR node;
    const char* key;
    i4 messages;
    const char* text;
  };
  // Trailing blanks in the key are ignored both for the search and in the message. A key that
  // occurs once or not at all gives no message.
  const CASE cases[] = {
      {opts, "a", 1, "multiple values have been supplied for opts.a when only one was expected"},
      {opts, "a  ", 1, "multiple values have been supplied for opts.a when only one was expected"},
      {opts, "b", 0, ""},
      {opts, "z", 0, ""},
      {root.get(), "c", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ERROR_HANDLER eh;
    REPORT_IF_JSON_KEY_DUPLICATED(eh, json, c.node, c.key);
    ASSERT_EQ(eh.n_messages, c.messages);
    if (c.messages > 0) {
      EXPECT_EQ(eh.message(1).message, c.text);
      EXPECT_EQ(eh.message(1).ecode, ehc_invalid_syntax);
      EXPECT_TRUE(eh.terminate);
    }
  }
  JSON_OWNED top = parse_ok(json, R"({"k":1,"k":2})");
  ERROR_HANDLER eh;
  // The message type and termination can be set by the caller, which replaces the default of a
  // terminating error. The root has no name, so the path is just the key.
  REPORT_IF_JSON_KEY_DUPLICATED(eh, json, top.get(), "k", ETYPE_WARNING, false);
  EXPECT_EQ(eh.message(1).message, "multiple values have been supplied for k when only one was expected");
  EXPECT_EQ(eh.message(1).etype, ETYPE_WARNING);
  EXPECT_FALSE(eh.terminate);
}

}  // namespace
}  // namespace miv
