/*
 * Checks how ERROR_HANDLER stores messages, when it marks processing as terminated, and how it
 * tracks the current routine. A message passes through rules that settle its type, text and
 * termination, is checked for duplicates and then goes into a list that grows when it can. Its
 * routine name comes from the call or else from the top of the routine stack, so pushes and pops
 * must pair up in reverse order. The termination state is kept apart from the list and outlives
 * messages that are cleared or could not be stored. The ErrorStack tests run the stack both alone,
 * where faults go to standard error, and inside a handler, where they become messages.
 */
#include "core/errors/error_handler_type.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

// One call to EHT_ADD_MESSAGE and its outcome. When stored is false, etype and text are not
// compared, but terminates still is.
struct AddCase {
  const char* what;
  EHT_MESSAGE_ARGS args;
  bool stored;
  i8 etype;
  std::string text;
  bool terminates;
};

// Type and termination follow from the code unless given: 3 means an error that terminates, 8 a
// user message that terminates, 9 one that does not. An explicit type replaces both, so type 3
// with code 6 goes on. An explicit terminate wins over either, even for type 999. Code 0 stores
// nothing, whatever else is passed.
TEST(ErrorHandler, TypesCodesAndTerminationRules) {
  const AddCase cases[] = {
      {"code 3 implies an error that terminates", {.message = "bad", .ecode = 3}, true, 4, "bad", true},
      {"user abort with value", {.ecode = 8, .iv = 5}, true, 5, "User sent an abort code, code = 5", true},
      {"user abort without value", {.ecode = 8}, true, 5, "User sent an abort code", true},
      {"user finish", {.ecode = 9, .iv = -1}, true, 5, "User sent a finish code, code = -1", false},
      {"allocation failure with size", {.ecode = -999, .iv = 4096}, true, 4,
       "Memory allocation failure, failed to allocate memory of size 4096", true},
      {"allocation failure without size", {.ecode = -999}, true, 4, "Memory allocation failure", true},
      {"explicit type overrides the code", {.message = "w", .etype = 3, .ecode = 6}, true, 3, "w", false},
      {"explicit terminate false", {.message = "j", .ecode = 1, .terminate = false}, true, 4, "j", false},
      {"explicit text replaces the abort text", {.message = "stop", .ecode = 8, .iv = 2}, true, 5, "stop", true},
      {"text alone is an error that goes on", {.message = "plain"}, true, 4, "plain", false},
      {"unknown code is an error that goes on", {.ecode = 42}, true, 4, "", false},
      {"internal always terminates", {.message = "i", .etype = 999}, true, 999, "i", true},
      {"internal with explicit terminate false", {.message = "i", .etype = 999, .terminate = false}, true, 999, "i", false},
      {"code 0 stores nothing", {.message = "x", .ecode = 0}, false, 0, "", false},
      {"code 0 with a type stores nothing", {.message = "x", .etype = 4, .ecode = 0}, false, 0, "", false},
      {"nothing at all stores nothing", {}, false, 0, "", false},
      {"blank text alone stores nothing", {.message = "   "}, false, 0, "", false},
      {"continuation on an empty handler with text", {.message = "c", .etype = 9999}, true, 4, "c", false},
      {"continuation on an empty handler without text", {.etype = 9999}, false, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Termination stays set once it has been raised, so each case needs a handler of its own.
    ERROR_HANDLER eh;
    EHT_ADD_MESSAGE(eh, c.args);
    // Leaves the test on a wrong count, because message(1) is read below.
    ASSERT_EQ(eh.n_messages, c.stored ? 1 : 0);
    EXPECT_EQ(eh.terminate, c.terminates);
    if (c.stored) {
      EXPECT_EQ(eh.message(1).etype, c.etype);
      EXPECT_EQ(eh.message(1).message, c.text);
      EXPECT_EQ(eh.message(1).terminate, c.terminates);
      EXPECT_TRUE(eh.message(1).last_in_block);
    }
  }
}

TEST(ErrorHandler, FirstTerminationIsRecordedOnce) {
  ERROR_HANDLER eh;
  EHT_ADD_MESSAGE(eh, {.message = "first", .ecode = ehc_invalid_input, .routine = "R1"});
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(eh.terminated_in.value_or(""), "R1");
  EXPECT_EQ(eh.terminate_etype, 4);
  EXPECT_EQ(eh.terminate_code, 3);
  // The second message would terminate too, with type 999 and code 2, but routine, type and code
  // stay those of the first, so the handler names where the trouble began.
  EHT_ADD_MESSAGE(eh, {.message = "second", .etype = 999, .ecode = 2, .routine = "R2"});
  EXPECT_EQ(eh.terminated_in.value_or(""), "R1");
  EXPECT_EQ(eh.terminate_etype, 4);
  EXPECT_EQ(eh.terminate_code, 3);
  // A terminating type without a code leaves the code undefined.
  ERROR_HANDLER eh2;
  EHT_ADD_MESSAGE(eh2, {.message = "x", .etype = 999});
  EXPECT_EQ(eh2.terminate_code, ehc_not_defined);
}

TEST(ErrorHandler, ContinuationTakesIdentityOfPreviousMessage) {
  ERROR_HANDLER eh;
  EHT_ADD_MESSAGE(eh, {.message = "main", .ecode = 7, .routine = "ROUT", .id = 12, .location = 3});
  // The location 8 passed here is dropped. A continuation belongs to the message before it and
  // takes over its location 3, routine, id and code, so the two can be treated as one block.
  EHT_ADD_MESSAGE(eh, {.message = "more", .etype = 9999, .location = 8});
  ASSERT_EQ(eh.n_messages, 2);
  const auto& c = eh.message(2);
  EXPECT_EQ(c.location, 3);
  EXPECT_EQ(c.routine, "ROUT");
  EXPECT_EQ(c.id, 12);
  EXPECT_EQ(c.ecode, 7);
  // The end-of-block mark moves on to the continuation, so a block ends at its last line.
  EXPECT_FALSE(eh.message(1).last_in_block);
  EXPECT_TRUE(c.last_in_block);
}

TEST(ErrorHandler, PrefixAppliesToMessagesButNotContinuations) {
  ERROR_HANDLER eh;
  EHT_SET_MESSAGE_PREFIX(eh, "P: ");
  EHT_ADD_MESSAGE(eh, {.message = "T"});
  EHT_ADD_MESSAGE(eh, {.message = "C", .etype = 9999});
  EXPECT_EQ(eh.message(1).message, "P: T");
  EXPECT_EQ(eh.message(2).message, "C");
  EHT_CLEAR_MESSAGES(eh);
  // "unset" would show an optional without a value. Clearing the messages leaves the prefix
  // present but empty, and the next message is stored without "P: ".
  EXPECT_EQ(eh.message_prefix.value_or("unset"), "");
  EHT_ADD_MESSAGE(eh, {.message = "T"});
  EXPECT_EQ(eh.message(1).message, "T");
}

TEST(ErrorHandler, ListGrowsBy20KeepingOrder) {
  ERROR_HANDLER eh;
  for (int i = 1; i <= 21; ++i) EHT_ADD_MESSAGE(eh, {.message = "m" + std::to_string(i), .etype = 1});
  // messages.size() is the room in the list, not the number in use: the 21st message takes it from
  // 20 to 40. message(i) counts from 1.
  EXPECT_EQ(eh.messages.size(), 40u);
  for (int i = 1; i <= 21; ++i) EXPECT_EQ(eh.message(i).message, "m" + std::to_string(i));
}

TEST(ErrorHandler, OverflowDropsLowestRankedMessageButNeverTheFirst) {
  ERROR_HANDLER eh;
  // Room for four messages, which the next four calls fill: a warning, a note with its
  // continuation, and an error.
  EHT_INITIALISE(eh, 4);
  EHT_ADD_MESSAGE(eh, {.message = "w1", .etype = 3});
  EHT_ADD_MESSAGE(eh, {.message = "n2", .etype = 1});
  EHT_ADD_MESSAGE(eh, {.message = "c2", .etype = 9999});
  EHT_ADD_MESSAGE(eh, {.message = "e3", .etype = 4});
  limit_allocation_size(1);  // the list cannot grow
  EHT_ADD_MESSAGE(eh, {.message = "w4", .etype = 3});
  // The note n2 ranks lowest and leaves together with its continuation c2, so 4 - 2 + 1 = 3
  // messages remain. w1 is not a candidate, being the first.
  ASSERT_EQ(eh.n_messages, 3);
  EXPECT_EQ(eh.message(1).message, "w1");
  EXPECT_EQ(eh.message(2).message, "e3");
  EXPECT_EQ(eh.message(3).message, "w4");
  // A note does not outrank the remaining candidates: not stored.
  EHT_ADD_MESSAGE(eh, {.message = "n5", .etype = 1});
  // n5 took the free fourth place. n6 finds the list full, and the weakest candidate, n5, ranks
  // the same, so n6 is dropped.
  EHT_ADD_MESSAGE(eh, {.message = "n6", .etype = 1});
  EXPECT_EQ(eh.n_messages, 4);
  EXPECT_EQ(eh.message(4).message, "n5");
  limit_allocation_size(0);
  // A terminating error that cannot be stored still stops processing.
  ERROR_HANDLER full;
  // With room for one message, the only one present is also the first and may not be dropped, so
  // there is no place for the next.
  EHT_INITIALISE(full, 1);
  EHT_ADD_MESSAGE(full, {.message = "e", .etype = 4});
  limit_allocation_size(1);
  EHT_ADD_MESSAGE(full, {.message = "fatal", .ecode = ehc_invalid_input});
  limit_allocation_size(0);
  EXPECT_EQ(full.n_messages, 1);
  EXPECT_TRUE(full.terminate);
  EXPECT_EQ(full.terminate_code, ehc_invalid_input);
}

// When no message list can be set up, a terminating message is lost but the
// handler stays terminated through later pushes and messages, which set the
// list up again only when it can be had.
TEST(ErrorHandler, TerminationSurvivesAListThatCannotBeSetUp) {
  ERROR_HANDLER eh;
  // One byte less than a list of default size needs. The routine stack still works under this
  // limit, as the name OUTER recorded below shows.
  limit_allocation_size(EHT_DEFAULT_CAPACITY * sizeof(ERROR_MESSAGE) - 1);
  EHT_PUSH_ROUTINE(eh, "OUTER");
  EXPECT_FALSE(EHT_MESSAGES_ALLOCATED(eh));
  EHT_ADD_MESSAGE(eh, {.message = "lost", .ecode = ehc_invalid_input});
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_TRUE(eh.terminate);
  EHT_PUSH_ROUTINE(eh, "INNER");
  EHT_ADD_MESSAGE(eh, {.message = "a note", .etype = 1});
  limit_allocation_size(0);
  EXPECT_TRUE(eh.terminate);
  // INNER has to come off before AGAIN goes on, since a pop must name the top of the stack.
  EHT_POP_ROUTINE(eh, "INNER");
  EHT_PUSH_ROUTINE(eh, "AGAIN");  // the list can be had now
  EXPECT_TRUE(EHT_MESSAGES_ALLOCATED(eh));
  EHT_ADD_MESSAGE(eh, {.message = "kept", .etype = 3});
  EXPECT_EQ(eh.n_messages, 1);
  EXPECT_TRUE(eh.terminate);
  // OUTER was on top when the lost message arrived. INNER and AGAIN, pushed later, do not change
  // what was recorded.
  EXPECT_EQ(eh.terminated_in.value_or(""), "OUTER");
  EXPECT_EQ(eh.terminate_code, ehc_invalid_input);
  EHT_CLEAR_TERMINATION(eh);
  EXPECT_FALSE(eh.terminate);
}

TEST(ErrorHandler, UniqueAndDuplicateFound) {
  ERROR_HANDLER eh;
  EHT_ADD_MESSAGE(eh, {.message = "dup", .etype = 3, .routine = "R"});
  bool found = false;
  // Trailing blanks do not count in the comparison, so "dup  " equals "dup". Without a unique
  // argument a duplicate is not stored, only reported through duplicate_found.
  EHT_ADD_MESSAGE(eh, {.message = "dup  ", .etype = 3, .routine = "R", .duplicate_found = &found});
  EXPECT_TRUE(found);
  EXPECT_EQ(eh.n_messages, 1);
  // With unique set to false the match is still reported but the message is stored all the same.
  EHT_ADD_MESSAGE(eh, {.message = "dup", .etype = 3, .routine = "R", .unique = false, .duplicate_found = &found});
  EXPECT_TRUE(found);
  EXPECT_EQ(eh.n_messages, 2);
  // The id is part of the comparison, so the same text with id 2 is a new message.
  EHT_ADD_MESSAGE(eh, {.message = "dup", .etype = 3, .routine = "R", .id = 2, .unique = true});
  EXPECT_EQ(eh.n_messages, 3);
}

TEST(ErrorHandler, RoutineComesFromTopOfStack) {
  ERROR_HANDLER eh;
  EHT_ADD_MESSAGE(eh, {.message = "no stack", .etype = 1});
  EXPECT_EQ(eh.message(1).routine, "");
  {
    MIV_ROUTINE(eh, "OUTER");
    MIV_ROUTINE(eh, "INNER");
    EHT_ADD_MESSAGE(eh, {.message = "in", .etype = 1});
    EXPECT_EQ(EHT_GET_ROUTINE_NAME(eh), "INNER");
    // The second argument counts down from the top: 1 is the caller of INNER. A negative value
    // gives the top, and one past the bottom gives "UNKNOWN".
    EXPECT_EQ(EHT_GET_ROUTINE_NAME(eh, 1), "OUTER");
    EXPECT_EQ(EHT_GET_ROUTINE_NAME(eh, -3), "INNER");
    EXPECT_EQ(EHT_GET_ROUTINE_NAME(eh, 2), "UNKNOWN");
  }
  EXPECT_EQ(eh.message(2).routine, "INNER");
  // The message keeps its own copy of the stack, outermost routine first. It still has two entries
  // after both guards have emptied the handler's stack.
  ASSERT_EQ(eh.message(2).stack.size, 2);
  EXPECT_EQ(eh.message(2).stack.entries[0].rname, "OUTER");
  EXPECT_EQ(eh.stack.size, 0);
}

TEST(ErrorHandler, ClearByLocationKeepsTheRestAndTermination) {
  ERROR_HANDLER eh;
  EHT_ADD_MESSAGE(eh, {.message = "a", .etype = 1, .location = 1});
  EHT_ADD_MESSAGE(eh, {.message = "b", .ecode = 3, .location = 2});
  EHT_ADD_MESSAGE(eh, {.message = "c", .etype = 1, .location = 1});
  EHT_ADD_MESSAGE(eh, {.message = "d", .etype = 1, .location = 3});
  // Location 1 removes a and c, and the rest close up in their order. The nullopt leaves the
  // termination argument unset, and the state stays.
  EHT_CLEAR_MESSAGES(eh, std::nullopt, 1);
  ASSERT_EQ(eh.n_messages, 2);
  EXPECT_EQ(eh.message(1).message, "b");
  EXPECT_EQ(eh.message(2).message, "d");
  EXPECT_TRUE(eh.terminate);
  EHT_CLEAR_MESSAGES(eh);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_TRUE(eh.terminate);
  // Passing true also lifts the termination; clearing the messages alone did not.
  EHT_CLEAR_MESSAGES(eh, true);
  EXPECT_FALSE(eh.terminate);
  EXPECT_FALSE(eh.terminated_in.has_value());
}

TEST(ErrorHandler, AdjustTermination) {
  ERROR_HANDLER eh;
  EHT_ADD_MESSAGE(eh, {.message = "bad input", .ecode = 3});
  // The adjustment applies only if processing was terminated with the given code. Here it was 3,
  // not -999, so text and termination both stay.
  EHT_ADJUST_TERMINATION(eh, {.message = "changed", .code = -999, .clear = true});
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).message, "bad input");

  ERROR_HANDLER al;
  EHT_ADD_MESSAGE(al, {.ecode = ehc_alloc_fail, .iv = 10, .routine = "ALLOC"});
  EHT_ADD_MESSAGE(al, {.message = "later", .etype = 1});
  // The code matches, so the message that caused the termination is rewritten, not the latest one.
  // It keeps its routine but loses its terminate flag, and clear resets the handler's state and
  // code.
  EHT_ADJUST_TERMINATION(al, {.message = "Could not allocate", .etype = 3, .code = -999, .clear = true});
  EXPECT_FALSE(al.terminate);
  EXPECT_EQ(al.terminate_code, ehc_not_defined);
  EXPECT_EQ(al.message(1).message, "Could not allocate");
  EXPECT_EQ(al.message(1).etype, 3);
  EXPECT_EQ(al.message(1).routine, "ALLOC");
  EXPECT_TRUE(al.message(1).adjusted);
  EXPECT_FALSE(al.message(1).terminate);
  EXPECT_FALSE(al.message(2).adjusted);
}

TEST(ErrorHandler, UpdateAndLastMessageText) {
  ERROR_HANDLER eh;
  EXPECT_EQ(EHT_LAST_MESSAGE_TEXT(eh), "");
  EHT_ADD_MESSAGE(eh, {.message = "one", .etype = 1});
  EHT_ADD_MESSAGE(eh, {.message = "cont", .etype = 9999});
  // The continuation comes last in the list but is skipped: the text returned is that of the
  // latest message proper.
  EXPECT_EQ(EHT_LAST_MESSAGE_TEXT(eh), "one");
  EHT_ADD_MESSAGE(eh, {.message = "two", .etype = 2});
  EXPECT_EQ(EHT_LAST_MESSAGE_TEXT(eh), "two");
  EHT_UPDATE_MESSAGE(eh, {.message = "TWO", .n = 3});
  EXPECT_EQ(eh.message(3).message, "TWO");
  EXPECT_TRUE(eh.message(3).adjusted);
  // There is no message 9, so the update leaves the count at 3 and adds nothing.
  EHT_UPDATE_MESSAGE(eh, {.message = "x", .n = 9});
  EXPECT_EQ(eh.n_messages, 3);
}

TEST(ErrorHandler, AppendCopiesMessagesInOrder) {
  ERROR_HANDLER a, b;
  EHT_ADD_MESSAGE(b, {.message = "w", .etype = 3, .iv = 7, .rv = 1.5, .routine = "RB"});
  EHT_ADD_MESSAGE(b, {.message = "w2", .etype = 9999});
  EHT_ADD_MESSAGE(b, {.message = "e", .ecode = 3, .routine = "RC"});
  EHT_APPEND_MESSAGES(a, b);
  ASSERT_EQ(a.n_messages, 3);
  EXPECT_EQ(a.message(1).iv, 7);
  EXPECT_EQ(a.message(1).rv, 1.5);
  // The continuation was added without a routine and carries RB from the message it follows.
  EXPECT_EQ(a.message(2).routine, "RB");
  EXPECT_TRUE(a.terminate);
  EXPECT_EQ(a.terminated_in.value_or(""), "RC");
  // Source and target are the same list here. The copy has to stop at the 3 messages present at
  // the start and not run after its own growing end; the result is 6.
  EHT_APPEND_MESSAGES(a, a);
  EXPECT_EQ(a.n_messages, 6);
  EXPECT_EQ(a.message(6).message, "e");
}

TEST(ErrorHandler, TypeAndCodeNames) {
  const std::pair<i8, const char*> types[] = {{1, "note"}, {2, "notice"}, {3, "warning"}, {4, "error"},
                                              {5, "user"}, {6, "info"}, {999, "internal"},
                                              {9999, "continuation"}, {7, "unknown"}};
  // 7 lies between known types but has no name, so it gives "unknown".
  for (auto [t, name] : types) EXPECT_EQ(ETYPE_TO_STRING(t), name);
  EXPECT_EQ(ECODE_TO_STRING(3), "ehc_invalid_input (3)");
  EXPECT_EQ(ECODE_TO_STRING(3, true), "ehc_invalid_input");
  EXPECT_EQ(ECODE_TO_STRING(-999), "ehc_alloc_fail (-999)");
  EXPECT_EQ(ECODE_TO_STRING(-987654, true), "ehc_not_defined");
  EXPECT_EQ(ECODE_TO_STRING(0), "ehc_noerror (0)");
  // 8 and 9 are handled as user codes but have no name, so the digits are returned with or without
  // the second argument, as for the unknown code 123.
  EXPECT_EQ(ECODE_TO_STRING(8), "8");
  EXPECT_EQ(ECODE_TO_STRING(9, true), "9");
  EXPECT_EQ(ECODE_TO_STRING(123), "123");
}

// ---------------------------------------------------------------------------
// Routine-name stack

TEST(ErrorStack, GrowsTo320ThenReportsAndSwitchesOff) {
  ERROR_STACK st;
  EST_INITIALISE(st);
  // 320 entries are the limit and must go in without trouble; the next one is refused.
  for (int i = 0; i < 320; ++i) EST_ADD(st, "R" + std::to_string(i));
  EXPECT_EQ(st.size, 320);
  EXPECT_EQ(st.capacity(), 320);
  testing::internal::CaptureStderr();
  EST_ADD(st, "OVER");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            " Internal Error: Stack issues in ERROR_HANDLER_TYPE:EST_ADD\n"
            "        RNAME  = OVER\n"
            "    Stack size =                   320\n"
            " Clearing stack and ignoring it going forward\n");
  EXPECT_EQ(st.size, 0);
  // Mode 0 means switched off. Adds and removes are then ignored, so the names a caller goes on
  // pushing and popping do no harm.
  EXPECT_EQ(st.mode, 0);
  EST_ADD(st, "AFTER");
  EST_REMOVE(st, "NOTHING");
  EXPECT_EQ(st.size, 0);
}

// In a handler the stack's reports are messages: a Warning with its lines as
// continuations, and nothing on the console; the work goes on.
TEST(ErrorStack, AHandlersStackReportsAsMessages) {
  ERROR_HANDLER eh;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 320; ++i) EHT_PUSH_ROUTINE(eh, "R" + std::to_string(i));
  EXPECT_EQ(eh.n_messages, 0);
  EHT_PUSH_ROUTINE(eh, "OVER");
  // The stack is off by now, so this pop adds no report and the count below stays at 4: one
  // warning and three continuations.
  EHT_POP_ROUTINE(eh, "OVER");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(eh.n_messages, 4);
  EXPECT_EQ(eh.message(1).message, "Internal Error: Stack issues in ERROR_HANDLER_TYPE:EST_ADD");
  EXPECT_EQ(eh.message(1).etype, ETYPE_WARNING);
  // Each message is the console line without its leading blank, so RNAME stands behind 7 blanks
  // instead of 8.
  EXPECT_EQ(eh.message(2).message, "       RNAME  = OVER");
  EXPECT_EQ(eh.message(3).message, "   Stack size =                   320");
  EXPECT_EQ(eh.message(4).etype, ETYPE_CONTINUATION);
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(eh.stack.mode, 0);

  ERROR_HANDLER mismatch;
  EHT_PUSH_ROUTINE(mismatch, "A");
  testing::internal::CaptureStderr();
  EHT_POP_ROUTINE(mismatch, "B");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_GE(mismatch.n_messages, 1);
  EXPECT_EQ(mismatch.message(1).message, "Internal Error: Stack issues in ERROR_HANDLER_TYPE:EST_REMOVE");
  EXPECT_FALSE(mismatch.terminate);
}

TEST(ErrorStack, MismatchedPopReports) {
  ERROR_STACK st;
  EST_INITIALISE(st);
  EST_ADD(st, "A");
  EST_ADD(st, "B");
  EST_ADD(st, "C");
  testing::internal::CaptureStderr();
  // B is on the stack, but C is on top. A remove must name the top entry, so this is a mismatch
  // and the stack is cleared and switched off.
  EST_REMOVE(st, "B");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " Internal Error: Stack issues in ERROR_HANDLER_TYPE:EST_REMOVE\n"
            "    Stack size =                     3\n"
            "    RNAME = B\n"
            "    Top of Stack = C\n"
            " F\n"
            " Clearing stack and ignoring it going forward\n");
  EXPECT_EQ(st.mode, 0);

  ERROR_STACK empty;
  EST_INITIALISE(empty);
  testing::internal::CaptureStderr();
  // An empty stack has no top entry, so the report leaves out the lines about it.
  EST_REMOVE(empty, "X");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " Internal Error: Stack issues in ERROR_HANDLER_TYPE:EST_REMOVE\n"
            "    Stack size =                     0\n"
            "    RNAME = X\n"
            " Clearing stack and ignoring it going forward\n");
}

TEST(ErrorStack, TrailingBlanksMatchAndCopyAndClear) {
  ERROR_STACK st;
  EST_INITIALISE(st);
  EST_ADD(st, "A");
  EST_ADD(st, "B");
  EST_ADD(st, "NAME");
  // The name matches without its trailing blanks, so the pop succeeds and A and B remain.
  EST_REMOVE(st, "NAME   ");
  EXPECT_EQ(st.size, 2);
  EST_ADD(st, "C");
  ERROR_STACK cp;
  EST_COPY(st, cp);
  EXPECT_EQ(cp.size, 3);
  // The copy has room for just the 3 entries in use, not the 20 of the source.
  EXPECT_EQ(cp.capacity(), 3);
  EXPECT_EQ(cp.mode, 2);
  EXPECT_EQ(cp.entries[2].rname, "C");
  ERROR_STACK off;
  // off was not initialised, and copying it takes the target back to that state: the three entries
  // go and the storage is no longer marked as allocated.
  EST_COPY(off, cp);
  EXPECT_EQ(cp.size, 0);
  EXPECT_FALSE(cp.allocated);
  // Clearing empties the stack but leaves it switched on, in contrast to a fault. The next add
  // sets up the usual 20 places again.
  EST_CLEAR(st);
  EXPECT_EQ(st.mode, 2);
  EST_ADD(st, "FRESH");
  EXPECT_EQ(st.size, 1);
  EXPECT_EQ(st.capacity(), 20);
}

TEST(ErrorStack, GuardPopsOnEveryReturnPath) {
  ERROR_HANDLER eh;
  // MIV_ROUTINE pushes the name and pops it when the scope ends, so both returns leave the stack
  // as they found it.
  auto routine = [&](bool early) {
    MIV_ROUTINE(eh, "WORKER");
    if (early) return 1;
    EHT_ADD_MESSAGE(eh, {.message = "x", .ecode = 3});
    return 2;
  };
  MIV_ROUTINE(eh, "MAIN");
  routine(true);
  routine(false);
  EXPECT_EQ(eh.stack.size, 1);
  // Mode 2 shows that no mismatch occurred, because one would have set it to 0. The size of 1 is
  // MAIN, whose guard is still alive.
  EXPECT_EQ(eh.stack.mode, 2);
  EXPECT_EQ(eh.message(1).routine, "WORKER");
  EXPECT_EQ(eh.terminated_in.value_or(""), "WORKER");
}

}  // namespace
}  // namespace miv
