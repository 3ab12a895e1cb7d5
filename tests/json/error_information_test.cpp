/*
 * Checks how the messages in an error handler are written out as JSON, either as a text of their
 * own or as members added to an existing object. The tests fill a handler, convert it and read the
 * result back through JSON_CORE, so presence, order and values are compared on a parsed tree. The
 * routine stack matters as well: names pushed by MIV_ROUTINE last until the end of their scope and
 * are copied into messages added meanwhile.
 */
#include "json/error_information.hpp"

#include <gtest/gtest.h>

namespace miv {
namespace {

TEST(ErrorInformation, EmptyHandlerGivesEmptyObject) {
  ERROR_HANDLER eh;
  // Neither the terminate flag nor a routine on the stack is enough to produce output; without
  // messages the object stays empty.
  eh.terminate = true;
  MIV_ROUTINE(eh, "SOMEWHERE");
  JSON_CORE json;
  JSON_OWNED doc = json.parse(EHT_TO_JSTR(eh));
  ASSERT_FALSE(json.failed());
  EXPECT_EQ(json.kind(doc.get()), json_object);
  EXPECT_EQ(json.count(doc.get()), 0);
}

TEST(ErrorInformation, MembersTheirOrderAndPresence) {
  ERROR_HANDLER eh;
  EHT_ADD_MESSAGE(eh, {.message = "bad", .ecode = ehc_invalid_input});  // no routine, empty stack
  EHT_ADD_MESSAGE(eh, {.ecode = ehc_user_abort, .iv = 5});
  EHT_ADD_MESSAGE(eh, {.message = "more", .etype = 9999});
  {
    // The inner scope ends before the last message is added, so OUTER and INNER belong to the
    // fourth message and not to the fifth.
    MIV_ROUTINE(eh, "OUTER");
    MIV_ROUTINE(eh, "INNER");
    EHT_ADD_MESSAGE(eh, {.message = "n", .etype = 1, .iv = 3, .rv = 0.5, .id = 7, .location = 2});
  }
  EHT_ADD_MESSAGE(eh, {.message = "plain", .etype = 2});

  JSON_CORE json;
  JSON_OWNED doc = json.parse(EHT_TO_JSTR(eh));
  ASSERT_FALSE(json.failed()) << json.error_message();
  JPTR info = json.get(doc.get(), "error_information");
  // Joins the member names in order, so one string comparison fixes which members exist and how
  // they are arranged.
  auto names = [&](JPTR node) {
    std::string s;
    for (JPTR c = json.child_at(node, 1); c; c = json.next(c)) s += json.name(c) + ",";
    return s;
  };
  EXPECT_EQ(names(info), "terminate,terminated_in,terminate_etype,terminate_code,messages,");
  std::string text;
  json.get_string(info, "terminated_in", text);
  EXPECT_EQ(text, "");
  i8 v = 0;
  json.get_integer(info, "terminate_code", v);
  EXPECT_EQ(v, 3);

  JPTR msgs = json.get(info, "messages");
  ASSERT_EQ(json.count(msgs), 5);
  EXPECT_EQ(names(json.child_at(msgs, 1)), "etype,ecode,ecode_string,message,last_in_block,terminate,adjusted,");
  // The optional members id, iv, location, rv, routine and stack show up here because this message
  // has them; the first message, added outside any routine, goes without.
  EXPECT_EQ(names(json.child_at(msgs, 4)),
            "etype,ecode,ecode_string,id,iv,location,rv,message,routine,stack,last_in_block,terminate,adjusted,");
  json.get_string(msgs, "[2].ecode_string", text);
  EXPECT_EQ(text, "8");
  json.get_string(msgs, "[2].etype", text);
  EXPECT_EQ(text, "user");
  // A message added without a code still gets both members: a placeholder name and the number
  // -987654.
  json.get_string(msgs, "[5].ecode_string", text);
  EXPECT_EQ(text, "ehc_not_defined");
  json.get_integer(msgs, "[5].ecode", v);
  EXPECT_EQ(v, -987654);
  json.get_string(msgs, "[4].stack[1]", text);
  EXPECT_EQ(text, "OUTER");
  bool last = true;
  json.get_logical(msgs, "[2].last_in_block", last);
  EXPECT_FALSE(last);
  EXPECT_FALSE(json.failed()) << json.error_message();
}

TEST(ErrorInformation, NotTerminatedHasNoTerminateDetailsAndStackWhenRunning) {
  ERROR_HANDLER eh;
  MIV_ROUTINE(eh, "TOP");
  EHT_ADD_MESSAGE(eh, {.message = "w", .etype = 3});
  JSON_CORE json;
  JSON_OWNED root = json.create_object();
  EHT_ADD_TO_JPTR(eh, json, root.get());  // members straight into the parent
  EXPECT_EQ(json.count(root.get()), 3);
  // Set to true beforehand so that the check passes only if the lookup writes its answer.
  bool found = true;
  json.get(root.get(), "terminated_in", found);
  EXPECT_FALSE(found);
  std::string top;
  // TOP is still running at this point, so the handler's current stack is written beside the
  // messages.
  json.get_string(root.get(), "stack[1]", top);
  EXPECT_EQ(top, "TOP");
}

}  // namespace
}  // namespace miv
