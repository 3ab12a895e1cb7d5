/*
 * Checks how a COMMUNICATION object holds its settings and callback, and where a text passed to
 * CT_MONITOR_FUNCTION ends up: in the callback, on standard output or nowhere. The sending tests
 * initialise an object, send a text and read the result from the sent flag, the ERROR_HANDLER and,
 * where a callback is set, g_log. That log is shared by the whole file, so a test that reads it
 * clears it first. A callback has to be set after CT_INITIALISE, because initialising drops it.
 */
#include "run/communication_type.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"

namespace miv {
namespace {

// What the test callback saw, and the code it answers with.
struct CALLBACK_LOG {
  std::vector<std::string> texts;  // the bytes handed over, NUL included
  std::vector<std::int32_t> lengths;
  std::int32_t answer = 0;
  bool leave_code = false;  // do not touch the code at all
};
// The callback signature has no user-data argument, so test_monitor can reach its log only at
// namespace scope.
CALLBACK_LOG g_log;

void test_monitor(std::int32_t* code, const char* text, std::int32_t length) {
  // Built from pointer and length rather than as a C string, so the closing NUL that the length
  // counts is kept for the comparison.
  g_log.texts.emplace_back(text, static_cast<std::size_t>(length));
  g_log.lengths.push_back(length);
  // With leave_code the value the sender put in *code stays, which makes that starting value
  // visible to the test.
  if (!g_log.leave_code) *code = g_log.answer;
}

// A second function address, so that replacing one registered callback by another can be seen.
void other_monitor(std::int32_t* /*code*/, const char* /*text*/, std::int32_t /*length*/) {}

// Returns an object without a callback; a test that needs one sets MONFN itself.
COMMUNICATION api_communication() {
  COMMUNICATION ct;
  CT_INITIALISE(ct, false);
  return ct;
}

TEST(Communication, SettingsOfBothSwitches) {
  COMMUNICATION off;
  COMMUNICATION on;
  off.MONFN = test_monitor;  // set up again: the callback is dropped
  CT_INITIALISE(off, false);
  CT_INITIALISE(on, true);
  struct {
    // A pointer to member lets one loop read the same field from both objects. The switch changes
    // four of the rows: the trait name, the invalid symbols, and the symbols for adding a term and
    // for an interaction.
    const std::string COMMUNICATION::*field;
    const char* off;
    const char* on;
  } cases[] = {
      {&COMMUNICATION::VARIABLE_NAME_TRAIT, "trait", "Trait"},
      {&COMMUNICATION::VARIABLE_NAME_MU, "mu", "mu"},
      {&COMMUNICATION::VARIABLE_NAME_MV, "mv", "mv"},
      {&COMMUNICATION::VARIABLE_NAME_UNITS, "units", "units"},
      {&COMMUNICATION::VARIABLE_NAME_INVALID_SYMBOLS, ".*:/!#$|()", ".*:/!#$|("},
      {&COMMUNICATION::ADD_TERM_SYMBOL, "+", " "},
      {&COMMUNICATION::INTERACTION_SYMBOL, ":", "."},
      {&COMMUNICATION::DROP_TERM_SYMBOL, "-", "-"},
      {&COMMUNICATION::FACTORIAL_SYMBOL, "*", "*"},
      {&COMMUNICATION::NESTED_SYMBOL, "/", "/"},
      {&COMMUNICATION::LEVEL_SEP_SYMBOL, "_", "_"},
      {&COMMUNICATION::FUN_ARG_SEP, ",", ","},
      {&COMMUNICATION::FUN_OPEN_BRACE, "(", "("},
      {&COMMUNICATION::FUN_CLOSE_BRACE, ")", ")"},
      {&COMMUNICATION::VEC_VAL_SEP, ",", ","},
      {&COMMUNICATION::VEC_OPEN_BRACE, "[", "["},
      {&COMMUNICATION::VEC_CLOSE_BRACE, "]", "]"},
      {&COMMUNICATION::LINK_FUN_NAME, "str", "str"},
      {&COMMUNICATION::VAR_SEP_SYMBOL, "!", "!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(off.*c.field, c.off);
    EXPECT_EQ(on.*c.field, c.on);
  }
  EXPECT_FALSE(off.OUTPUT_TO_FILE);
  EXPECT_FALSE(off.SA_LIKE);
  EXPECT_TRUE(on.OUTPUT_TO_FILE);
  EXPECT_TRUE(on.SA_LIKE);
  EXPECT_EQ(off.MONFN, nullptr);
  EXPECT_EQ(on.MONFN, nullptr);
}

TEST(Communication, RegisteringFunctions) {
  COMMUNICATION ct = api_communication();
  ERROR_HANDLER eh;
  // Trailing blanks of the name do not count: the padded name here and the bare one below reach
  // the same slot, and the second call replaces the first without a message.
  CT_REGISTER_FUNCTION(ct, eh, test_monitor, "MONITOR_FUNCTION   ");
  EXPECT_EQ(ct.MONFN, test_monitor);
  CT_REGISTER_FUNCTION(ct, eh, other_monitor, "MONITOR_FUNCTION");
  EXPECT_EQ(ct.MONFN, other_monitor);
  EXPECT_EQ(eh.n_messages, 0);

  // The name is compared exactly: lower case and other names are unknown.
  for (const char* name : {"MONITOR  ", "monitor_function", " MONITOR_FUNCTION"}) {
    // A fresh handler for each name, since the error sets terminate and messages would otherwise
    // add up over the loop.
    ERROR_HANDLER bad;
    CT_REGISTER_FUNCTION(ct, bad, test_monitor, name);
    ASSERT_EQ(bad.n_messages, 1) << name;
    EXPECT_EQ(bad.message(1).message, trim(name) + " is an unknown function type");
    EXPECT_EQ(bad.message(1).ecode, ehc_invalid_syntax);
    EXPECT_EQ(bad.message(1).etype, ETYPE_ERROR);
    EXPECT_TRUE(bad.terminate);
    // A refused name leaves the callback registered before in place.
    EXPECT_EQ(ct.MONFN, other_monitor);
  }

  // A null function empties the registration.
  CT_REGISTER_FUNCTION(ct, eh, nullptr, "MONITOR_FUNCTION");
  EXPECT_EQ(ct.MONFN, nullptr);
  EXPECT_FALSE(CT_MONITOR_IS_ACTIVE(ct, 2, 2));
}

// There are two ways to be active. A registered callback is enough, even with no numbers given;
// without one, the object must be initialised as stand-alone and both numbers must be 1. A number
// left out does not count as 1.
TEST(Communication, MonitorIsActive) {
  COMMUNICATION api = api_communication();
  COMMUNICATION sa;
  CT_INITIALISE(sa, true);
  EXPECT_FALSE(CT_MONITOR_IS_ACTIVE(api, 2, 2));
  EXPECT_FALSE(CT_MONITOR_IS_ACTIVE(api, 1, 1));  // no output to file
  EXPECT_TRUE(CT_MONITOR_IS_ACTIVE(sa, 1, 1));
  EXPECT_FALSE(CT_MONITOR_IS_ACTIVE(sa, 1, 2));
  EXPECT_FALSE(CT_MONITOR_IS_ACTIVE(sa, 2, 1));
  EXPECT_FALSE(CT_MONITOR_IS_ACTIVE(sa, 1));
  EXPECT_FALSE(CT_MONITOR_IS_ACTIVE(sa));
  api.MONFN = test_monitor;
  EXPECT_TRUE(CT_MONITOR_IS_ACTIVE(api));
  EXPECT_TRUE(CT_MONITOR_IS_ACTIVE(api, 3, 2));
}

TEST(Communication, CodesReturnedByTheCallback) {
  struct {
    std::int32_t answer;
    bool leave_code;
    std::string message;  // "" when nothing is recorded
    bool terminate;
  } cases[] = {
      {5, false, "User sent an abort code, code = 5", true},
      {-1, false, "User sent a finish code, code = -1", false},
      {0, false, "", false},
      {7, true, "", false},  // a callback that leaves the code alone answers 0
  };
  for (const auto& c : cases) {
    COMMUNICATION ct = api_communication();
    ct.MONFN = test_monitor;
    // Cleared before the row's settings go in; texts left from the row before would make the count
    // below 2 instead of 1.
    g_log = {};
    g_log.answer = c.answer;
    g_log.leave_code = c.leave_code;
    ERROR_HANDLER eh;
    bool sent = false;
    CT_MONITOR_FUNCTION(ct, eh, CT_MESSAGE_TRACE, 2, R"({"moninfo_type": "trace"})", {.sent = &sent});
    // The text counts as sent whatever the callback answers, an abort included.
    EXPECT_TRUE(sent);
    EXPECT_EQ(g_log.texts.size(), 1u);
    // Of the two recorded answers, 5 stops the handler while -1 leaves a message and lets the run
    // go on.
    EXPECT_EQ(eh.terminate, c.terminate) << c.answer;
    if (c.message.empty()) {
      EXPECT_EQ(eh.n_messages, 0) << c.answer;
    } else {
      ASSERT_EQ(eh.n_messages, 1);
      EXPECT_EQ(eh.message(1).message, c.message);
      EXPECT_EQ(eh.message(1).etype, ETYPE_USER);
      EXPECT_EQ(eh.message(1).iv, c.answer);
    }
  }
}

TEST(Communication, TextHandedToTheCallback) {
  COMMUNICATION ct = api_communication();
  ct.MONFN = test_monitor;
  g_log = {};
  ERROR_HANDLER eh;
  // Trailing blanks are cut, then one NUL is added and counted: "abc  " arrives as 4 bytes, and
  // the empty text as a single NUL with length 1.
  CT_MONITOR_FUNCTION(ct, eh, CT_MESSAGE_EINFO, 2, "abc  ");
  CT_MONITOR_FUNCTION(ct, eh, CT_MESSAGE_EINFO, 2, "");
  ASSERT_EQ(g_log.texts.size(), 2u);
  EXPECT_EQ(g_log.texts[0], std::string("abc\0", 4));
  EXPECT_EQ(g_log.lengths[0], 4);
  EXPECT_EQ(g_log.texts[1], std::string("\0", 1));
  EXPECT_EQ(g_log.lengths[1], 1);

  // Not under the API interface, or with the handler already stopped, the
  // callback is not called and the text is not sent.
  g_log = {};
  // Starts as true, so the false expected afterwards must have been written by the call.
  bool sent = true;
  CT_MONITOR_FUNCTION(ct, eh, CT_MESSAGE_TRACE, 1, "x", {.sent = &sent});
  EXPECT_FALSE(sent);
  ERROR_HANDLER stopped;
  EHT_ADD_MESSAGE(stopped, {.message = "earlier", .etype = ETYPE_INTERNAL});
  sent = true;
  CT_MONITOR_FUNCTION(ct, stopped, CT_MESSAGE_TRACE, 2, "x", {.sent = &sent});
  EXPECT_FALSE(sent);
  EXPECT_TRUE(g_log.texts.empty());
  // Only the earlier message is there: a send that is skipped adds none of its own.
  EXPECT_EQ(stopped.n_messages, 1);

  // Without a callback under the API interface the text is dropped silently.
  COMMUNICATION none = api_communication();
  sent = true;
  CT_MONITOR_FUNCTION(none, eh, CT_MESSAGE_TRACE, 2, "x", {.sent = &sent});
  EXPECT_FALSE(sent);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(Communication, StandAloneTextsGoToTheUnit) {
  COMMUNICATION ct;
  CT_INITIALISE(ct, true);
  ERROR_HANDLER eh;
  // Both flags start at the opposite of the expected result, so each call has to write its flag.
  bool sent_text = false;
  bool sent_blank = true;
  testing::internal::CaptureStdout();
  CT_MONITOR_FUNCTION(ct, eh, CT_MESSAGE_TO_UNIT, 1, "iteration 1", {.sent = &sent_text});
  // A text of blanks prints no empty line and is reported as not sent.
  CT_MONITOR_FUNCTION(ct, eh, CT_MESSAGE_TO_UNIT, 1, "   ", {.sent = &sent_blank});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "iteration 1\n");
  EXPECT_TRUE(sent_text);
  EXPECT_FALSE(sent_blank);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(Communication, DumpListsEveryField) {
  COMMUNICATION ct = api_communication();
  ct.MONFN = test_monitor;
  testing::internal::CaptureStdout();
  // An indent of 1 puts section lines after three blanks and value lines after six.
  CT_DUMP(ct, "COMMS", 1);
  const std::string out = testing::internal::GetCapturedStdout();
  // Section lines at the indent, value lines one level deeper.
  EXPECT_EQ(out.find("   COMMS ...\n      OUTPUT_TO_FILE  : F\n      SA_LIKE         : F\n"), 0u) << out;
  // Names are padded to 15 characters before the blank and colon; a longer one, like this one of
  // 29, pushes the colon to the right instead of being cut.
  EXPECT_NE(out.find("\n      VARIABLE_NAME_INVALID_SYMBOLS : .*:/!#$|()\n"), std::string::npos) << out;
  const std::string tail = "\n      VAR_SEP_SYMBOL  : !\n      MONFN associated : T\n   ... COMMS\n";
  // Taking exactly the length of the tail from the end shows that nothing follows the closing
  // line.
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;

  // Without an indent everything starts at the margin.
  testing::internal::CaptureStdout();
  CT_DUMP(ct, "COMMS");
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("COMMS ...\nOUTPUT_TO_FILE  : F\n"), 0u);
}

}  // namespace
}  // namespace miv
