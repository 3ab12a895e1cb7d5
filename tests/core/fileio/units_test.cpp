/*
 * Exercises the registry of numbered file units: opening, closing and inquiring, then text lines,
 * framed binary records and fixed-size direct slots. Most tests write through a unit, close it so
 * that the data reaches the disk, and compare the raw bytes or read them back through a second
 * open. Calls report by status code, and position and open lines belong to the unit, so the calls
 * on one unit depend on their order. The last tests use the registry and a single unit from
 * several threads at once.
 */
#include "core/fileio/units.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_files.hpp"

namespace miv {
namespace {

using namespace std::string_literals;
using testing_files::read_file;
using testing_files::TempDir;
using testing_files::write_file;

constexpr i4 U = 31;

// Frees the unit even when a failing ASSERT leaves the test early, so that later tests can open
// it. Tests may also close it themselves, since closing a unit that is not open returns IOSTAT_OK.
// Declared after the TempDir, it is destroyed first, and the file is closed before its folder is
// removed.
struct UnitCloser {
  i4 unit;
  ~UnitCloser() { UNIT_CLOSE(unit); }
};

// With false as last argument a write leaves its line open and the next write continues it, so
// "de" and "fg" become "defg". Closing ends a line still open, which adds the final newline.
TEST(Units, LinesWrittenWithOpenLinesAndReadBack) {
  TempDir dir;
  const std::string f = dir.file("lines.txt");
  UnitCloser c{U};
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .status = "replace"}), IOSTAT_OK);
  EXPECT_EQ(UNIT_WRITE(U, "abc"), IOSTAT_OK);
  EXPECT_EQ(UNIT_WRITE(U, "de", false), IOSTAT_OK);
  EXPECT_EQ(UNIT_WRITE(U, "fg", false), IOSTAT_OK);
  EXPECT_EQ(UNIT_WRITE(U, ""), IOSTAT_OK);  // ends the open line
  EXPECT_EQ(UNIT_WRITE(U, ""), IOSTAT_OK);  // an empty line
  EXPECT_EQ(UNIT_WRITE(U, "open at close", false), IOSTAT_OK);
  ASSERT_EQ(UNIT_CLOSE(U), IOSTAT_OK);
  EXPECT_EQ(read_file(f), "abc\ndefg\n\nopen at close\n");
}

TEST(Units, ReadLineStatuses) {
  TempDir dir;
  // The newline at the end of a file does not start another line: "a\nbb\n\n" holds three lines,
  // the third empty. A last line without one is still delivered with IOSTAT_OK, and only the read
  // after it reports the end.
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"LF lines", "a\nbb\n\n", {"a", "bb", ""}},
      {"CR before LF dropped, a lone CR kept", "a\r\nb\rc\n", {"a", "b\rc"}},
      {"last line without line end", "x\ny", {"x", "y"}},
      {"empty file", "", {}},
      {"long line", std::string(5000, 'q') + "\n", {std::string(5000, 'q')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string f = dir.file("r.txt");
    write_file(f, c.bytes);
    UnitCloser closer{U};
    ASSERT_EQ(UNIT_OPEN(U, {.file = f, .action = "read", .status = "old"}), IOSTAT_OK);
    std::string line;
    for (const auto& expect : c.lines) {
      ASSERT_EQ(UNIT_READ_LINE(U, line), IOSTAT_OK);
      EXPECT_EQ(line, expect);
    }
    // Reaching the end also empties the string, and asking again gives the same answer.
    EXPECT_EQ(UNIT_READ_LINE(U, line), IOSTAT_END);
    EXPECT_EQ(line, "");
    EXPECT_EQ(UNIT_READ_LINE(U, line), IOSTAT_END);
    UNIT_CLOSE(U);
  }
}

TEST(Units, NonAdvancingReads) {
  TempDir dir;
  const std::string f = dir.file("na.txt");
  write_file(f, "abcdef\nxy\nlast");
  UnitCloser c{U};
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .action = "read", .status = "old"}), IOSTAT_OK);
  std::string s;
  EXPECT_EQ(UNIT_READ_CHARS(U, 4, s), IOSTAT_OK);
  EXPECT_EQ(s, "abcd");
  EXPECT_TRUE(UNIT_IN_LINE(U));
  // Four characters are asked for but two are left: they are delivered with the end-of-record
  // status, and the unit moves on to the next line.
  EXPECT_EQ(UNIT_READ_CHARS(U, 4, s), IOSTAT_EOR);
  EXPECT_EQ(s, "ef");
  EXPECT_FALSE(UNIT_IN_LINE(U));
  EXPECT_EQ(UNIT_READ_CHARS(U, 2, s), IOSTAT_OK);  // exactly the line
  EXPECT_EQ(s, "xy");
  // Reading exactly "xy" did not leave the line, so the next read finds its end and returns
  // nothing.
  EXPECT_EQ(UNIT_READ_CHARS(U, 2, s), IOSTAT_EOR);
  EXPECT_EQ(s, "");
  EXPECT_EQ(UNIT_READ_CHARS(U, 2, s), IOSTAT_OK);
  EXPECT_EQ(s, "la");
  EXPECT_EQ(UNIT_READ_LINE(U, s), IOSTAT_OK);  // the rest of the line in progress
  EXPECT_EQ(s, "st");
  EXPECT_EQ(UNIT_READ_CHARS(U, 2, s), IOSTAT_END);
  EXPECT_EQ(s, "");

  // A last line without line end ends a non-advancing read with end of file.
  ASSERT_EQ(UNIT_REWIND(U), IOSTAT_OK);
  ASSERT_EQ(UNIT_READ_LINE(U, s), IOSTAT_OK);
  ASSERT_EQ(UNIT_READ_LINE(U, s), IOSTAT_OK);
  // Unlike UNIT_READ_LINE, which returned IOSTAT_OK for the unterminated rest, a short read here
  // reports end of file although it delivers "last". A caller has to look at the text before
  // taking the status to mean that nothing was read.
  EXPECT_EQ(UNIT_READ_CHARS(U, 10, s), IOSTAT_END);
  EXPECT_EQ(s, "last");
}

// Passing over lines, and keeping only the head of one, never holds more of
// a line than asked for; a CR before a line end belongs to the line end.
TEST(Units, SkippedLinesAndLineHeads) {
  TempDir dir;
  const std::string f = dir.file("skip.txt");
  write_file(f, "abcdef\r\n" + std::string(100000, 'x') + "\nthird\r\nfour\rth\nlast");
  UnitCloser c{U};
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .action = "read", .status = "old"}), IOSTAT_OK);
  std::string s;
  EXPECT_EQ(UNIT_READ_CHARS(U, 6, s), IOSTAT_OK);
  EXPECT_EQ(s, "abcdef");
  EXPECT_EQ(UNIT_READ_CHARS(U, 6, s), IOSTAT_EOR);  // the CR goes with the line end
  EXPECT_EQ(s, "");
  // Keeps three characters and passes over the other 99997, so the unit then stands at the start
  // of "third".
  EXPECT_EQ(UNIT_READ_LINE_HEAD(U, 3, s), IOSTAT_OK);
  EXPECT_EQ(s, "xxx");
  EXPECT_FALSE(UNIT_IN_LINE(U));
  EXPECT_EQ(UNIT_READ_CHARS(U, 2, s), IOSTAT_OK);
  EXPECT_EQ(s, "th");
  EXPECT_EQ(UNIT_SKIP_LINE(U), IOSTAT_OK);  // the rest of the line in progress
  // A head longer than the line yields the whole line and does not run into the next.
  EXPECT_EQ(UNIT_READ_LINE_HEAD(U, 60, s), IOSTAT_OK);
  EXPECT_EQ(s, "four\rth");  // a CR inside a line is kept
  EXPECT_EQ(UNIT_SKIP_LINE(U), IOSTAT_OK);  // the last line, without a line end
  EXPECT_EQ(UNIT_SKIP_LINE(U), IOSTAT_END);
  EXPECT_EQ(UNIT_READ_LINE_HEAD(U, 60, s), IOSTAT_END);
  EXPECT_EQ(s, "");
}

TEST(Units, OpenStatusPositionAndAction) {
  TempDir dir;
  const std::string f = dir.file("s.txt");
  const std::string missing = dir.file("missing.txt");
  UnitCloser c{U};

  // Without a file, status "old" fails, and so does the default status when the action is "read",
  // as there would be nothing to read.
  EXPECT_EQ(UNIT_OPEN(U, {.file = missing, .status = "old"}), IOERR_OPEN_FAILED);
  EXPECT_EQ(UNIT_OPEN(U, {.file = missing, .action = "read"}), IOERR_OPEN_FAILED);
  EXPECT_FALSE(std::filesystem::exists(missing)) << "a file only to be read is not created";
  EXPECT_FALSE(UNIT_IS_OPEN(U));

  write_file(f, "one\ntwo\nthree\n");
  EXPECT_EQ(UNIT_OPEN(U, {.file = f, .status = "new"}), IOERR_OPEN_FAILED);

  // "unknown" keeps the file; the first write cuts it where it is written.
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .status = "Unknown "}), IOSTAT_OK);
  // The status was given as "Unknown ": neither case nor trailing blanks matter in these words.
  std::string line;
  ASSERT_EQ(UNIT_READ_LINE(U, line), IOSTAT_OK);
  EXPECT_EQ(line, "one");
  // One line has been read, so "TWO" lands at the start of the second line, and "two" and "three"
  // are both gone.
  ASSERT_EQ(UNIT_WRITE(U, "TWO"), IOSTAT_OK);
  UNIT_CLOSE(U);
  EXPECT_EQ(read_file(f), "one\nTWO\n");

  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .position = "append"}), IOSTAT_OK);
  ASSERT_EQ(UNIT_WRITE(U, "more"), IOSTAT_OK);
  UNIT_CLOSE(U);
  EXPECT_EQ(read_file(f), "one\nTWO\nmore\n");

  // Replacing empties the file at the open, without any write.
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .status = "replace"}), IOSTAT_OK);
  UNIT_CLOSE(U);
  EXPECT_EQ(read_file(f), "");

  write_file(f, "keep\n");
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .action = "read", .status = "old"}), IOSTAT_OK);
  // The refusals here and below must not touch the file, which is checked at the end by its
  // unchanged contents.
  EXPECT_EQ(UNIT_WRITE(U, "x"), IOERR_WRONG_ACTION);
  UNIT_CLOSE(U);
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .action = "write", .position = "append"}), IOSTAT_OK);
  EXPECT_EQ(UNIT_READ_LINE(U, line), IOERR_WRONG_ACTION);
  UNIT_CLOSE(U);
  EXPECT_EQ(read_file(f), "keep\n");

  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .status = "old"}), IOSTAT_OK);
  ASSERT_EQ(UNIT_CLOSE(U, "delete"), IOSTAT_OK);
  EXPECT_FALSE(std::filesystem::exists(f));
}

TEST(Units, RefusedOpenRequests) {
  TempDir dir;
  const std::string f = dir.file("r.bin");
  const std::string folder = dir.path().string();
  write_file(f, "");
  // The bad words and contradictory combinations are told apart from a failed open, a bad unit
  // number and a unit in use. Direct access needs a record length and does not go with formatted
  // data, and a scratch file must have no name.
  struct Case {
    const char* what;
    i4 unit;
    UNIT_OPEN_ARGS request;
    i8 status;
  } cases[] = {
      {"bad form", U, {.file = f, .form = "binary"}, IOERR_BAD_SPECIFIER},
      {"stream access is not offered", U, {.file = f, .access = "stream"}, IOERR_BAD_SPECIFIER},
      {"bad action", U, {.file = f, .action = "modify"}, IOERR_BAD_SPECIFIER},
      {"bad status", U, {.file = f, .status = "fresh"}, IOERR_BAD_SPECIFIER},
      {"bad position", U, {.file = f, .position = "middle"}, IOERR_BAD_SPECIFIER},
      {"direct without record length", U, {.file = f, .access = "direct"}, IOERR_BAD_SPECIFIER},
      {"formatted direct", U, {.file = f, .form = "formatted", .access = "direct", .recl = 8}, IOERR_BAD_SPECIFIER},
      {"scratch with a name", U, {.file = f, .status = "scratch"}, IOERR_BAD_SPECIFIER},
      {"blank name", U, {.file = "  "}, IOERR_BAD_SPECIFIER},
      {"a folder", U, {.file = folder, .action = "read"}, IOERR_OPEN_FAILED},
      {"negative unit", -3, {.file = f}, IOERR_BAD_UNIT},
      {"standard output", UNIT_STDOUT, {.file = f}, IOERR_UNIT_IN_USE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(UNIT_OPEN(c.unit, c.request), c.status);
    // A refused request must not leave the unit half open; standard output is the one unit here
    // that was connected beforehand.
    EXPECT_EQ(UNIT_IS_OPEN(c.unit), c.unit == UNIT_STDOUT);
  }

  UnitCloser closer{U};
  ASSERT_EQ(UNIT_OPEN(U, {.file = f}), IOSTAT_OK);
  EXPECT_EQ(UNIT_OPEN(U, {.file = dir.file("other")}), IOERR_UNIT_IN_USE);
  // A file belongs to one unit at a time, even when the second open asks to replace it.
  EXPECT_EQ(UNIT_OPEN(U + 1, {.file = f, .status = "replace"}), IOERR_FILE_IN_USE);
  EXPECT_FALSE(UNIT_IS_OPEN(U + 1));
}

TEST(Units, FreeUnitsAndInquiry) {
  TempDir dir;
  const std::string a = dir.file("a.txt"), b = dir.file("b.txt");
  i4 ua = -1, ub = -1;
  ASSERT_EQ(UNIT_OPEN_NEW(ua, {.file = a}), IOSTAT_OK);
  ASSERT_EQ(UNIT_OPEN_NEW(ub, {.file = b}), IOSTAT_OK);
  // Units chosen by the registry start at UNIT_FIRST_FREE, and the caller learns the number
  // through the first argument.
  EXPECT_GE(ua, UNIT_FIRST_FREE);
  EXPECT_GE(ub, UNIT_FIRST_FREE);
  EXPECT_NE(ua, ub);
  EXPECT_EQ(UNIT_FILE_NAME(ua), a);
  EXPECT_EQ(UNIT_FILE_NAME(9999), std::nullopt);

  UNIT_INQUIRY q;
  // Trailing blanks are not part of the name, so this finds the file open on ub. A file that no
  // unit holds gives unit -1, and an empty name is answered as a file that does not exist.
  ASSERT_EQ(UNIT_INQUIRE_FILE(b + "   ", q), IOSTAT_OK);
  EXPECT_TRUE(q.exists);
  EXPECT_EQ(q.unit, ub);
  ASSERT_EQ(UNIT_INQUIRE_FILE(dir.file("none"), q), IOSTAT_OK);
  EXPECT_FALSE(q.exists);
  EXPECT_EQ(q.unit, -1);
  ASSERT_EQ(UNIT_INQUIRE_FILE("", q), IOSTAT_OK);
  EXPECT_FALSE(q.exists);
  EXPECT_NE(UNIT_INQUIRE_FILE(std::string(5000, 'n'), q), IOSTAT_OK) << "a name too long cannot be answered";

  // A closed unit is free again; a failed open leaves the caller's unit alone.
  UNIT_CLOSE(ua);
  i4 again = -1;
  ASSERT_EQ(UNIT_OPEN_NEW(again, {.file = a}), IOSTAT_OK);
  EXPECT_EQ(again, ua);
  i4 untouched = 12345;
  EXPECT_EQ(UNIT_OPEN_NEW(untouched, {.file = dir.file("x"), .status = "old"}), IOERR_OPEN_FAILED);
  EXPECT_EQ(untouched, 12345);
  UNIT_CLOSE(again);
  UNIT_CLOSE(ub);
}

TEST(Units, TransfersOnUnitsNotOpenOrOfTheOtherForm) {
  TempDir dir;
  std::string s;
  std::vector<char> payload;
  EXPECT_EQ(UNIT_WRITE(77, "x"), IOERR_NOT_OPEN);
  EXPECT_EQ(UNIT_READ_LINE(77, s), IOERR_NOT_OPEN);
  EXPECT_EQ(UNIT_REWIND(77), IOERR_NOT_OPEN);
  // Closing a unit that is not open counts as success, which the clean-up in these tests relies
  // on.
  EXPECT_EQ(UNIT_CLOSE(77), IOSTAT_OK);
  UnitCloser c{U};
  ASSERT_EQ(UNIT_OPEN(U, {.file = dir.file("u.bin"), .form = "unformatted"}), IOSTAT_OK);
  EXPECT_EQ(UNIT_WRITE(U, "x"), IOERR_WRONG_FORM);
  EXPECT_EQ(UNIT_READ_LINE(U, s), IOERR_WRONG_FORM);
  // Sequential records and direct slots are different forms too, although both hold binary data.
  EXPECT_EQ(UNIT_WRITE_DIRECT(U, 1, "x", 1), IOERR_WRONG_FORM);
  UNIT_CLOSE(U);
  ASSERT_EQ(UNIT_OPEN(U, {.file = dir.file("t.txt")}), IOSTAT_OK);
  EXPECT_EQ(UNIT_WRITE_RECORD(U, "x", 1), IOERR_WRONG_FORM);
  EXPECT_EQ(UNIT_READ_RECORD_ALL(U, payload), IOERR_WRONG_FORM);
}

// A record is its payload between two copies of its length, 4 bytes each with the low byte first.
// "abc" takes 4 + 3 + 4 = 11 bytes, and an empty record is just eight zero bytes. Parts are
// written as one record: the 4 bytes of the integer and the 2 of "xy" share a length of 6.
TEST(Units, UnformattedRecordsAreFramedByteExactly) {
  TempDir dir;
  const std::string f = dir.file("rec.bin");
  UnitCloser c{U};
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .form = "unformatted", .status = "replace"}), IOSTAT_OK);
  ASSERT_EQ(UNIT_WRITE_RECORD(U, "abc", 3), IOSTAT_OK);
  ASSERT_EQ(UNIT_WRITE_RECORD(U, nullptr, 0), IOSTAT_OK);
  const i4 one = 1;
  const UNIT_BYTES parts[] = {{&one, 4}, {"xy", 2}};
  ASSERT_EQ(UNIT_WRITE_RECORD_PARTS(U, parts, 2), IOSTAT_OK);
  UNIT_CLOSE(U);
  EXPECT_EQ(read_file(f), "\3\0\0\0abc\3\0\0\0"s
                          "\0\0\0\0\0\0\0\0"s
                          "\6\0\0\0\1\0\0\0xy\6\0\0\0"s);

  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .form = "unformatted", .action = "read", .status = "old"}), IOSTAT_OK);
  i8 len = -1;
  // Only looks ahead: the read that follows still gets the same record.
  ASSERT_EQ(UNIT_NEXT_RECORD_LENGTH(U, len), IOSTAT_OK);
  EXPECT_EQ(len, 3);
  char two[2] = {};
  // The length reported is that of the record, 3, not the 2 bytes copied.
  ASSERT_EQ(UNIT_READ_RECORD(U, two, 2, &len), IOSTAT_OK) << "a longer record is skipped to its end";
  EXPECT_EQ(std::string(two, 2), "ab");
  EXPECT_EQ(len, 3);
  char buf[8] = {};
  // Asking for one byte of the empty record fails, but the record is used up all the same and its
  // length of 0 is reported.
  EXPECT_EQ(UNIT_READ_RECORD(U, buf, 1, &len), IOERR_SHORT_RECORD);
  EXPECT_EQ(len, 0);
  std::vector<char> payload;
  ASSERT_EQ(UNIT_READ_RECORD_ALL(U, payload), IOSTAT_OK) << "the short record was consumed";
  EXPECT_EQ(std::string(payload.begin(), payload.end()), "\1\0\0\0xy"s);
  EXPECT_EQ(UNIT_READ_RECORD_ALL(U, payload), IOSTAT_END);
  EXPECT_EQ(UNIT_NEXT_RECORD_LENGTH(U, len), IOSTAT_END);
  ASSERT_EQ(UNIT_REWIND(U), IOSTAT_OK);
  // Two skips lead to the third record, whose text follows the 4 bytes of the integer.
  ASSERT_EQ(UNIT_SKIP_RECORD(U), IOSTAT_OK);
  ASSERT_EQ(UNIT_SKIP_RECORD(U), IOSTAT_OK);
  ASSERT_EQ(UNIT_READ_RECORD(U, buf, 6), IOSTAT_OK);
  EXPECT_EQ(std::string(buf + 4, 2), "xy");
}

TEST(Units, DamagedRecordsAreRefused) {
  TempDir dir;
  const std::string f = dir.file("bad.bin");
  // A length read from a file must not be trusted: the third case claims 2147483647 bytes where
  // only 8 follow. A negative leading length, here -2, announces another piece after this one, so
  // a file ending there is damaged. A negative trailing length says that a piece came before,
  // which cannot be true of the first.
  struct Case {
    const char* what;
    std::string bytes;
    i8 status;
  } cases[] = {
      {"marker cut short", "\3\0"s, IOERR_CORRUPT_RECORD},
      {"payload cut short", "\5\0\0\0ab"s, IOERR_CORRUPT_RECORD},
      {"length past the end of the file", "\xff\xff\xff\x7f" "abcd\4\0\0\0"s, IOERR_CORRUPT_RECORD},
      {"trailing length differs", "\2\0\0\0ab\3\0\0\0"s, IOERR_CORRUPT_RECORD},
      {"trailing length missing", "\2\0\0\0ab"s, IOERR_CORRUPT_RECORD},
      {"continued record without its next piece", "\xfe\xff\xff\xff" "ab\2\0\0\0"s, IOERR_CORRUPT_RECORD},
      {"first piece with a negative trailing length", "\2\0\0\0ab\xfe\xff\xff\xff"s, IOERR_CORRUPT_RECORD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(f, c.bytes);
    UnitCloser closer{U};
    ASSERT_EQ(UNIT_OPEN(U, {.file = f, .form = "unformatted", .action = "read", .status = "old"}), IOSTAT_OK);
    std::vector<char> payload;
    EXPECT_EQ(UNIT_READ_RECORD_ALL(U, payload), c.status);
    UNIT_CLOSE(U);
  }
}

TEST(Units, LongRecordsTravelInPieces) {
  TempDir dir;
  const std::string f = dir.file("long.bin");
  // Pieces of at most 4 bytes make the splitting visible with short data: 10 bytes travel as 4, 4
  // and 2.
  UNIT_SET_SUBRECORD_LIMIT_FOR_TESTING(4);
  UnitCloser c{U};
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .form = "unformatted", .status = "replace"}), IOSTAT_OK);
  const UNIT_BYTES parts[] = {{"abc", 3}, {"defghij", 7}};
  ASSERT_EQ(UNIT_WRITE_RECORD_PARTS(U, parts, 2), IOSTAT_OK);
  ASSERT_EQ(UNIT_WRITE_RECORD(U, "wxyz", 4), IOSTAT_OK);  // exactly one piece
  UNIT_CLOSE(U);
  UNIT_SET_SUBRECORD_LIMIT_FOR_TESTING(0);
  // The sign carries the links between pieces. The leading length is negative while another piece
  // follows (-4, -4, 2), the trailing one when a piece came before (4, -4, -2). "wxyz" fills one
  // piece exactly and must not be marked as continued.
  EXPECT_EQ(read_file(f), "\xfc\xff\xff\xff" "abcd" "\4\0\0\0"s
                          "\xfc\xff\xff\xff" "efgh" "\xfc\xff\xff\xff"s
                          "\2\0\0\0" "ij" "\xfe\xff\xff\xff"s
                          "\4\0\0\0" "wxyz" "\4\0\0\0"s);
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .form = "unformatted", .status = "old"}), IOSTAT_OK);
  i8 len = 0;
  ASSERT_EQ(UNIT_NEXT_RECORD_LENGTH(U, len), IOSTAT_OK);
  // The sum over the pieces, 4 + 4 + 2, without their markers.
  EXPECT_EQ(len, 10);
  char buf[10];
  ASSERT_EQ(UNIT_READ_RECORD(U, buf, 10), IOSTAT_OK);
  EXPECT_EQ(std::string(buf, 10), "abcdefghij");
  std::vector<char> payload;
  ASSERT_EQ(UNIT_READ_RECORD_ALL(U, payload), IOSTAT_OK);
  EXPECT_EQ(std::string(payload.begin(), payload.end()), "wxyz");
}

// Slot k starts at byte (k - 1) * recl, and slots may be written in any order. A payload shorter
// than the slot is filled up with zero bytes, while a longer one, or a slot number below 1, is
// refused.
TEST(Units, DirectAccessSlots) {
  TempDir dir;
  const std::string f = dir.file("direct.bin");
  UnitCloser c{U};
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .access = "DIRECT", .status = "replace", .recl = 8}), IOSTAT_OK);
  ASSERT_EQ(UNIT_WRITE_DIRECT(U, 3, "ccc", 3), IOSTAT_OK);
  ASSERT_EQ(UNIT_WRITE_DIRECT(U, 1, "aaaaaaaa", 8), IOSTAT_OK);
  EXPECT_EQ(UNIT_WRITE_DIRECT(U, 2, "123456789", 9), IOERR_BAD_RECORD_NUMBER);
  EXPECT_EQ(UNIT_WRITE_DIRECT(U, 0, "1", 1), IOERR_BAD_RECORD_NUMBER);
  char buf[8] = {};
  ASSERT_EQ(UNIT_READ_DIRECT(U, 3, buf, 8), IOSTAT_OK);
  EXPECT_EQ(std::string(buf, 8), "ccc\0\0\0\0\0"s);
  ASSERT_EQ(UNIT_READ_DIRECT(U, 1, buf, 2), IOSTAT_OK);
  EXPECT_EQ(std::string(buf, 2), "aa");
  // Only slots 1 to 3 exist, so reading the fourth is the end of the file, not an error of its
  // own.
  EXPECT_EQ(UNIT_READ_DIRECT(U, 4, buf, 1), IOSTAT_END);
  UNIT_CLOSE(U);
  // Three slots of 8 bytes; the refused writes added nothing.
  EXPECT_EQ(std::filesystem::file_size(f), 24u);

  // A scratch file leaves no name behind and takes any slot.
  ASSERT_EQ(UNIT_OPEN(U, {.file = "", .access = "direct", .status = "scratch", .recl = 4}), IOSTAT_OK);
  EXPECT_EQ(UNIT_FILE_NAME(U), "");
  ASSERT_EQ(UNIT_WRITE_DIRECT(U, 2, "wxyz", 4), IOSTAT_OK);
  ASSERT_EQ(UNIT_READ_DIRECT(U, 2, buf, 4), IOSTAT_OK);
  EXPECT_EQ(std::string(buf, 4), "wxyz");
}

TEST(Units, DirectSlotsAcrossBlocksAndOnWriteOnlyUnits) {
  TempDir dir;
  const std::string f = dir.file("blocks.bin");
  // Slots of 24 bytes straddle the 64 KiB blocks now and then; a wide slot
  // bypasses them.
  UnitCloser c{U};
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .access = "direct", .status = "replace", .recl = 24}), IOSTAT_OK);
  for (i8 k = 1; k <= 6000; ++k) {
    const i8 v[3] = {k, -k, 3 * k};
    ASSERT_EQ(UNIT_WRITE_DIRECT(U, k, v, sizeof v), IOSTAT_OK);
  }
  i8 size = 0;
  // Asked before the close, so slots still held in memory must be counted.
  ASSERT_EQ(UNIT_FILE_SIZE(U, size), IOSTAT_OK);
  EXPECT_EQ(size, 6000 * 24);
  // 65536 is not a multiple of 24. Slot 2731 covers bytes 65520 to 65543 and so crosses the first
  // block border, slot 2730 ends right before it, and slot 5462, from byte 131064, crosses the
  // second. Starting at 6000 and going back to 1 makes the reads leave the block at hand.
  for (i8 k : {6000, 1, 2731, 2730, 5462}) {
    i8 v[3] = {};
    ASSERT_EQ(UNIT_READ_DIRECT(U, k, v, sizeof v), IOSTAT_OK);
    EXPECT_EQ(v[0], k);
    EXPECT_EQ(v[2], 3 * k);
  }
  UNIT_CLOSE(U);
  EXPECT_EQ(std::filesystem::file_size(f), 6000u * 24);

  // On a write-only unit, slots written apart leave the slots between them
  // as the file had them.
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .access = "direct", .action = "write", .recl = 24}), IOSTAT_OK);
  // The third value is 7, which differs from the 6 and 15 that slots 2 and 5 held before.
  const i8 z[3] = {0, 0, 7};
  ASSERT_EQ(UNIT_WRITE_DIRECT(U, 2, z, sizeof z), IOSTAT_OK);
  // Slots 3 and 4 lie between the two writes and cannot be read on this unit, so they must not be
  // overwritten with anything made up in memory.
  ASSERT_EQ(UNIT_WRITE_DIRECT(U, 5, z, sizeof z), IOSTAT_OK);
  i8 v[3] = {};
  EXPECT_EQ(UNIT_READ_DIRECT(U, 3, v, sizeof v), IOERR_WRONG_ACTION);
  UNIT_CLOSE(U);
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .access = "direct", .action = "read", .recl = 24}), IOSTAT_OK);
  for (i8 k = 1; k <= 6; ++k) {
    ASSERT_EQ(UNIT_READ_DIRECT(U, k, v, sizeof v), IOSTAT_OK);
    EXPECT_EQ(v[2], k == 2 || k == 5 ? 7 : 3 * k) << "slot " << k;
  }
  UNIT_CLOSE(U);

  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .access = "direct", .status = "replace", .recl = 70000}), IOSTAT_OK);
  const std::string wide(70000, 'w');
  // 70000 bytes are more than a 64 KiB block. Slot 1 is never written, and its bytes read as zeros
  // further down.
  ASSERT_EQ(UNIT_WRITE_DIRECT(U, 2, wide.data(), wide.size()), IOSTAT_OK);
  std::string back(70000, ' ');
  ASSERT_EQ(UNIT_READ_DIRECT(U, 2, back.data(), back.size()), IOSTAT_OK);
  EXPECT_EQ(back, wide);
  ASSERT_EQ(UNIT_READ_DIRECT(U, 1, back.data(), 10), IOSTAT_OK);
  EXPECT_EQ(back.substr(0, 10), std::string(10, '\0'));
}

TEST(Units, StandardOutputAndErrorGoThroughStdio) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(UNIT_WRITE(UNIT_STDOUT, " part", false), IOSTAT_OK);
  EXPECT_EQ(UNIT_WRITE(UNIT_STDOUT, " rest"), IOSTAT_OK);
  // Succeeds without disconnecting anything, so code that closes whatever unit it was given can be
  // handed standard output.
  EXPECT_EQ(UNIT_CLOSE(UNIT_STDOUT), IOSTAT_OK);
  EXPECT_TRUE(UNIT_IS_OPEN(UNIT_STDOUT)) << "standard output stays connected";
  EXPECT_EQ(UNIT_WRITE(UNIT_STDOUT, "two"), IOSTAT_OK);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " part rest\ntwo\n");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(UNIT_WRITE(UNIT_STDERR, "err"), IOSTAT_OK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "err\n");
  std::string s;
  EXPECT_EQ(UNIT_READ_LINE(UNIT_STDOUT, s), IOERR_WRONG_ACTION);
}

// Eight threads open 25 files apiece and close those with odd k again, so numbers are given out
// and returned at the same time. Of the 200 units, 8 * 13 = 104 stay open until the check.
TEST(Units, ConcurrentOpensKeepTheRegistryWhole) {
  TempDir dir;
  constexpr int kThreads = 8, kFiles = 25;
  // Sized before the threads start; a thread then touches only its own inner list, which needs no
  // lock.
  std::vector<std::vector<i4>> units(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kFiles; ++k) {
        const std::string name = dir.file("f" + std::to_string(t) + "_" + std::to_string(k));
        i4 u = -1;
        // A failed open is skipped here and shows up after the join as a list with fewer than 25
        // entries.
        if (UNIT_OPEN_NEW(u, {.file = name, .status = "new"}) != IOSTAT_OK) continue;
        UNIT_WRITE(u, name);
        units[t].push_back(u);
        if (k % 2 == 1) {
          UNIT_CLOSE(u);
          // The sign marks the unit as closed. Its number may be handed out again, so only units
          // still open have to differ from one another.
          units[t].back() = -u;  // closed
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<i4> open;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(units[t].size(), static_cast<std::size_t>(kFiles));
    for (int k = 0; k < kFiles; ++k) {
      const i4 u = units[t][k];
      if (u < 0) continue;
      EXPECT_TRUE(open.insert(u).second) << "unit " << u << " handed out twice";
      const std::string name = dir.file("f" + std::to_string(t) + "_" + std::to_string(k));
      EXPECT_EQ(UNIT_FILE_NAME(u), name);
      UNIT_CLOSE(u);
      // The file holds its own name, which shows that the write went to the file this unit was
      // opened on.
      EXPECT_EQ(read_file(name), name + "\n");
    }
  }
}

// Several threads sharing one unit (as they share standard output): each
// line goes out whole, never with another thread's text inside it.
TEST(Units, LinesFromThreadsSharingAUnitStayWhole) {
  TempDir dir;
  const std::string f = dir.file("shared.txt");
  UnitCloser c{U};
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .status = "replace"}), IOSTAT_OK);
  constexpr int kThreads = 8, kLines = 4000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // One letter per thread, "a" to "h", so a line mixed from two threads shows a second letter
      // or a length other than 40.
      const std::string line(40, static_cast<char>('a' + t));
      for (int k = 0; k < kLines; ++k) UNIT_WRITE(U, line);
    });
  }
  for (auto& th : threads) th.join();
  // Must come after the join and before the file is read, so that all lines are written and on
  // disk.
  ASSERT_EQ(UNIT_CLOSE(U), IOSTAT_OK);
  const std::string text = read_file(f);
  std::size_t lines = 0, broken = 0, pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    // A last piece without newline is still counted and checked before the loop ends.
    const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    ++lines;
    if (line.size() != 40 || line.find_first_not_of(line.front()) != std::string::npos) ++broken;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  // 8 * 4000 = 32000; a lost or split line would change the count.
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
  EXPECT_EQ(broken, 0u);
}

// A unit closed by one thread while another still writes to it: the writer
// sees a closed unit, never a released file.
TEST(Units, CloseWhileAnotherThreadWritesIsSafe) {
  TempDir dir;
  for (int round = 0; round < 20; ++round) {
    const std::string f = dir.file("closing" + std::to_string(round) + ".txt");
    ASSERT_EQ(UNIT_OPEN(U, {.file = f, .status = "replace"}), IOSTAT_OK);
    std::thread writer([] {
      for (int k = 0; k < 2000; ++k) {
        // One write in three leaves its line open, so the close can also meet a unit in the middle
        // of a line.
        const i8 s = UNIT_WRITE(U, "line", k % 3 != 0);
        if (s != IOSTAT_OK) {
          // The only failure allowed; once the unit is closed the writer stops.
          EXPECT_EQ(s, IOERR_NOT_OPEN);
          return;
        }
      }
    });
    UNIT_CLOSE(U);
    // Joined before the next round opens the same unit number, or a late writer could write into
    // the new file.
    writer.join();
    UNIT_CLOSE(U);
  }
}

}  // namespace
}  // namespace miv
