/*
 * Fills error handlers with messages of various types and compares the printed or dumped text
 * character by character with what is expected. Output to standard output goes through capture,
 * which hands it back as a string. One test also prints to a file on a second unit, and the last
 * checks only the counts.
 */
#include "core/errors/error_printing.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/fileio/units.hpp"

namespace miv {
namespace {

// GoogleTest allows one capture of standard output at a time, so f must not call capture itself.
// If f threw, the capture would stay active.
std::string capture(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

TEST(MessagePrinting, ListLabelsAndInternalDetails) {
  ERROR_HANDLER eh;
  EHT_ADD_MESSAGE(eh, {.message = "T", .etype = 4});
  EHT_ADD_MESSAGE(eh, {.message = "note", .etype = 1});
  // Type 9999 continues the message before it: its label is blank after note, and it has no label
  // after plain, which is printed without one.
  EHT_ADD_MESSAGE(eh, {.message = "cont", .etype = 9999});
  EHT_ADD_MESSAGE(eh, {.message = "user", .etype = 5});
  EHT_ADD_MESSAGE(eh, {.message = "plain", .etype = 6});
  EHT_ADD_MESSAGE(eh, {.message = "after plain", .etype = 9999});
  EHT_ADD_MESSAGE(eh, {.message = "odd", .etype = 7});
  EHT_ADD_MESSAGE(eh, {.message = "boom  ", .etype = 999, .iv = 12, .rv = 1.0, .routine = "R", .id = 3});
  const std::string out = capture([&] { PRINT_ERROR_MESSAGES(eh, true, 6); });
  EXPECT_EQ(out,
            "\n"
            "   Error: T\n"
            "    Note: note\n"
            "        : cont\n"
            "    User: user\n"
            "plain\n"
            "after plain\n"
            " Unknown: odd\n"
            "Internal: boom (error thrown in R)\n"
            "          ID   : 3\n"
            "          CODE : -987654\n"
            "          IV   : 12\n"
            "          RV   :  0.100000000000000E+01\n");
  EXPECT_EQ(eh.n_messages, 8);
}

TEST(MessagePrinting, LocationClearEnabledAndSecondUnit) {
  ERROR_HANDLER eh;
  EHT_ADD_MESSAGE(eh, {.message = "one", .etype = 3, .location = 1});
  EHT_ADD_MESSAGE(eh, {.message = "two", .etype = 3, .location = 2});
  // With printing switched off, clear has no effect and both messages stay for the next call.
  EXPECT_EQ(capture([&] { PRINT_ERROR_MESSAGES(eh, false, 6, {.clear = true}); }), "");
  EXPECT_EQ(eh.n_messages, 2);

  const std::string path = testing::TempDir() + "/print_second_unit.txt";
  i4 u = 0;
  ASSERT_EQ(UNIT_OPEN_NEW(u, {.file = path, .status = "replace"}), 0);
  const std::string out = capture([&] {
    // The location limits both the text on unit 6 and the clearing, so two survives and moves to
    // index 1.
    PRINT_ERROR_MESSAGES(eh, true, 6, {.unit2 = u, .location = 1, .blank_before = false, .clear = true});
  });
  // Closed before fopen so that no text is still buffered when the file is read.
  UNIT_CLOSE(u);
  EXPECT_EQ(out, " Warning: one\n");
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "two");
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[256] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  // The second unit gets the list with the default options: every message.
  EXPECT_EQ(std::string(buf, n), "\n Warning: one\n Warning: two\n");
}

TEST(MessagePrinting, DumpWithDetails) {
  ERROR_HANDLER eh;
  {
    // OUTER is on the stack only inside this block; the stack is kept with the message, so the
    // later dump still lists it.
    MIV_ROUTINE(eh, "OUTER");
    EHT_ADD_MESSAGE(eh, {.message = "bad", .ecode = 3, .routine = "R"});
    // The continuation takes code 3 and routine R from bad, and the dump prints the details once,
    // under the last line of the group.
    EHT_ADD_MESSAGE(eh, {.message = "more", .etype = 9999});
  }
  EHT_ADD_MESSAGE(eh, {.message = "w", .etype = 3});
  const std::string out = capture([&] { EHT_DUMP(eh, {.details = true, .title = "Handler"}); });
  EXPECT_EQ(out,
            "\n"
            " Handler ...\n"
            "   Error: bad\n"
            "        : more (error thrown in R)\n"
            "          MSG ID   : 2\n"
            "          CODE     : ehc_invalid_input (3)\n"
            "          LOCATION : 0\n"
            "          ID       : 0\n"
            "          IV       : 0\n"
            "          RV      :  0.000000000000000E+00\n"
            "          ADJUSTED : F\n"
            "          TERMINATE: F\n"
            "Stack Information:\n"
            "    1 OUTER\n"
            " ----\n"
            " Warning: w\n"
            "          MSG ID   : 3\n"
            "          CODE     : ehc_not_defined (-987654)\n"
            "          LOCATION : 0\n"
            "          ID       : 0\n"
            "          IV       : 0\n"
            "          RV      :  0.000000000000000E+00\n"
            "          ADJUSTED : F\n"
            "          TERMINATE: F\n"
            "Stack Information: none available\n"
            "Debug Level   : 0\n"
            "Terminate     :     T\n"
            "Terminated in :  R\n"
            "Terminate etype: error\n"
            "Terminate code: ehc_invalid_input (3)\n"
            " ... Handler\n");
  ERROR_HANDLER empty;
  EXPECT_EQ(capture([&] { EHT_DUMP(empty, {.title = "T"}); }), "");
}

TEST(MessagePrinting, Counting) {
  ERROR_HANDLER eh;
  EXPECT_EQ(COUNT_ERROR_MESSAGES(eh, 4), 0);
  for (i8 t : {1, 3, 4, 9999, 5, 6, 999}) EHT_ADD_MESSAGE(eh, {.message = "x", .etype = t});
  // Types at or above the limit count, but the continuation 9999 does not: 4, 5, 6 and 999 make
  // four, and a limit of 1 adds types 1 and 3 to make six.
  EXPECT_EQ(COUNT_ERROR_MESSAGES(eh, 4), 4);
  EXPECT_EQ(COUNT_ERROR_MESSAGES(eh, 1), 6);
}

}  // namespace
}  // namespace miv
