/*
 * Checks the text buffer, its single lines and the helpers that split, join and label them,
 * against files on disk, lists in memory and captured standard output. The helpers buffer(),
 * texts() and labels() turn plain string lists into a buffer and back, so a whole result is
 * compared in one expectation. Tables of cases run in loops that build a new buffer per case, so
 * one case cannot lean on the lines another left. Failures travel through the ERROR_HANDLER handed
 * to the calls, and its message count tells a request that quietly does nothing from a recorded
 * error.
 */
#include "core/fileio/text_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/fileio/units.hpp"
#include "test_files.hpp"

namespace miv {
namespace {

using testing_files::TempDir;
using testing_files::write_file;

// Tests that open this unit must close it again, since an open on a unit still in use is refused.
constexpr i4 U = 61;

// Lines are numbered from 1. An unset text shows up as "<unset>", so it cannot pass for an empty
// one.
std::vector<std::string> texts(const TEXT_BUFFER& b) {
  std::vector<std::string> out;
  for (i8 i = 1; i <= b.TB_SIZE(); ++i) out.push_back(b.line(i).TEXT.value_or("<unset>"));
  return out;
}
std::vector<std::string> labels(const TEXT_BUFFER& b) {
  std::vector<std::string> out;
  for (i8 i = 1; i <= b.TB_SIZE(); ++i) out.push_back(b.line(i).LABEL.value_or("<unset>"));
  return out;
}
TEXT_LINE tl(std::string text, std::string label, i8 tag = 0) { return {text, label, tag}; }
// TB_RESET has to come first: a default buffer has no line list at all, and pushing through the
// unset LINES would be undefined. An empty argument thus gives an allocated list without lines.
// The labels are "1", "2", ... and the tags 40, 41, ..., so a tag of 0 found later was set by the
// call under test.
TEXT_BUFFER buffer(std::vector<std::string> lines) {
  TEXT_BUFFER b;
  b.TB_RESET();
  for (std::size_t i = 0; i < lines.size(); ++i) b.LINES->push_back(tl(lines[i], std::to_string(i + 1), 40 + i));
  return b;
}
using V = std::vector<std::string>;

// TL_SET without arguments turns unset text and label into empty strings and resets the tag, even
// the 9 stored beforehand. On a line already filled, an omitted argument keeps what is there: only
// the label changes from "L" to "M", and tag 5 stays.
TEST(TextLine, SetCopyAndSubstring) {
  TEXT_LINE fresh;
  fresh.TAG = 9;
  fresh.TL_SET();
  EXPECT_EQ(fresh.TEXT, "");
  EXPECT_EQ(fresh.LABEL, "");
  EXPECT_EQ(fresh.TAG, 0) << "a fresh line gets tag 0";
  TEXT_LINE set = tl("keep", "L", 5);
  set.TL_SET(std::nullopt, "M");
  EXPECT_EQ(set.TEXT, "keep");
  EXPECT_EQ(set.LABEL, "M");
  EXPECT_EQ(set.TAG, 5);

  const TEXT_LINE abcd = tl("abcd", "7", 3);
  // Both bounds count from 1 and are inclusive, so 2 to 3 of "abcd" is "bc". A last bound past the
  // end is cut to the length (3 to 99 gives "cd"), a missing pair means the whole text, and a
  // first bound of 0, of 5 or above the last gives an empty text. Label and tag are taken over
  // even then.
  struct Case {
    std::optional<i8> first, last;
    std::string expect;
  } cases[] = {{2, 3, "bc"}, {0, 3, ""}, {3, 2, ""}, {{}, {}, "abcd"}, {3, 99, "cd"}, {5, {}, ""}};
  for (const auto& c : cases) {
    TEXT_LINE out;
    out.TL_SET_SUBSTRING(abcd, c.first, c.last);
    EXPECT_EQ(out.TEXT, c.expect);
    EXPECT_EQ(out.LABEL, "7");
    EXPECT_EQ(out.TAG, 3);
  }
  // An unset source must make the target unset as well, not empty and not left at "x". The target
  // is filled again before TL_COPY because the first call has already cleared its text.
  TEXT_LINE unset_src, target = tl("x", "y");
  target.TL_SET_SUBSTRING(unset_src, 1, 1);
  EXPECT_FALSE(target.TEXT.has_value());
  target = tl("x", "y");
  target.TL_COPY(unset_src);
  EXPECT_FALSE(target.TEXT.has_value());
  EXPECT_FALSE(target.LABEL.has_value());
}

TEST(TextBuffer, ReadFromFile) {
  TempDir dir;
  const std::string f = dir.file("buf.txt");
  // 121 characters in all. With pieces of 100 characters, the first piece is the x and 99 blanks
  // and is kept whole, while the second is 21 blanks and is trimmed away, which leaves the 100
  // characters expected below.
  const std::string x120 = "x" + std::string(120, ' ');
  const std::string long250(250, 'L');
  // In the compressed case the run of two blanks and a tab becomes one blank, and two blanks are
  // added at the end to keep the length of 5: "a  \tb" turns into "a b  ".
  struct Case {
    const char* what;
    std::string bytes;
    bool compress;
    V lines;
  } cases[] = {
      {"plain lines with an empty one", "a\nbb\n\n", false, {"a", "bb", ""}},
      {"last line without line end", "a\nb", false, {"a", "b"}},
      {"blank last line without line end is dropped", "a\n   ", false, {"a"}},
      {"empty file", "", false, {}},
      {"trailing blanks of the last piece dropped", "ab  \n" + x120 + "\n", false,
       {"ab", "x" + std::string(99, ' ')}},
      {"long line read whole", long250 + "\r\n", false, {long250}},
      {"compressed, length kept", "a  \tb\n", true, {"a b  "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(f, c.bytes);
    ASSERT_EQ(UNIT_OPEN(U, {.file = f, .action = "read", .status = "old"}), IOSTAT_OK);
    ERROR_HANDLER eh;
    // The line already present has tag 40 and must be gone after the read, as reading replaces the
    // contents and numbers the labels from 1 again.
    TEXT_BUFFER b = buffer({"old"});
    b.TB_READ_FROM_FILE(eh, U, c.compress);
    // Closed ahead of the checks, because a failing ASSERT returns from the test and would leave
    // the unit open for the tests after it.
    UNIT_CLOSE(U);
    EXPECT_EQ(eh.n_messages, 0);
    // Holds for the empty file too: it yields an allocated list of no lines, not an unset one.
    ASSERT_TRUE(b.LINES.has_value());
    EXPECT_EQ(texts(b), c.lines);
    for (i8 i = 1; i <= b.TB_SIZE(); ++i) {
      EXPECT_EQ(b.line(i).LABEL, std::to_string(i));
      EXPECT_EQ(b.line(i).TAG, 0);
    }
  }
}

// The message names the line being read when the failure came, here 1 because nothing had been
// read before. The buffer has to be usable afterwards and count as empty.
TEST(TextBuffer, ReadFailureIsRecorded) {
  ERROR_HANDLER eh;
  TEXT_BUFFER b;
  b.TB_READ_FROM_FILE(eh, 62, std::nullopt);  // no file on the unit
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "error reading into buffer at line 1");
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_TRUE(b.TB_IS_EMPTY());
}

// One call consumes one line, so the pairs follow the order of the file. Trailing blanks count as
// in the buffer's own reading: the 121 characters of the first line give 100, "ab  " gives 2. The
// unterminated "tail " still reports its length of 4 together with the end-of-file status; the
// call after it reports 0.
TEST(TextBuffer, ReadLineLength) {
  TempDir dir;
  const std::string f = dir.file("len.txt");
  write_file(f, "x" + std::string(120, ' ') + "\nab  \n" + std::string(100, 'c') + "\n\ntail ");
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .action = "read", .status = "old"}), IOSTAT_OK);
  const std::pair<i8, i8> expect[] = {{100, 0}, {2, 0}, {100, 0}, {0, 0}, {4, IOSTAT_END}, {0, IOSTAT_END}};
  for (const auto& [len, st] : expect) {
    // Start values that no expected result has, so a call that leaves an output untouched fails.
    i8 length = -1, iostat = 99;
    EXPECT_EQ(READ_LINE_LENGTH(U, length, iostat), len);
    EXPECT_EQ(length, len);
    EXPECT_EQ(iostat, st);
  }
  UNIT_CLOSE(U);
}

TEST(TextBuffer, RemoveAndCombine) {
  ERROR_HANDLER eh;
  struct Remove {
    std::optional<i8> first, last;
    V expect;
  } removes[] = {
      {2, 3, {"1", "4", "5"}},       {{}, {}, {}},
      {4, 2, {"1", "2", "3", "4", "5"}}, {0, 2, {"3", "4", "5"}},  // clamped
      {4, 99, {"1", "2", "3"}},      {7, 9, {"1", "2", "3", "4", "5"}},
  };
  for (const auto& r : removes) {
    TEXT_BUFFER b = buffer({"1", "2", "3", "4", "5"});
    b.TB_REMOVE_LINES(eh, r.first, r.last);
    EXPECT_TRUE(b.LINES.has_value());
    EXPECT_EQ(texts(b), r.expect);
  }
  TEXT_BUFFER unallocated;
  unallocated.TB_REMOVE_LINES(eh);
  EXPECT_FALSE(unallocated.LINES.has_value()) << "nothing to remove, nothing built";

  struct Combine {
    i8 first;
    std::optional<i8> second;
    V texts, labels;
  } combines[] = {
      {2, {}, {"ab", "cdef"}, {"1", "23"}},
      {1, 3, {"abef", "cd"}, {"13", "2"}},
      {2, 2, {"ab", "ef"}, {"1", "3"}},  // doubled, then removed
      {4, {}, {"ab", "cd", "ef"}, {"1", "2", "3"}},
      {3, {}, {"ab", "cd", "ef"}, {"1", "2", "3"}},
      {0, 1, {"ab", "cd", "ef"}, {"1", "2", "3"}},
  };
  for (const auto& c : combines) {
    TEXT_BUFFER b = buffer({"ab", "cd", "ef"});
    b.TB_COMBINE_LINES(eh, c.first, c.second);
    EXPECT_EQ(texts(b), c.texts);
    EXPECT_EQ(labels(b), c.labels);
  }
  // The handler is shared by all cases above, so out-of-range requests are shown to be no errors.
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(TextBuffer, Print) {
  TEXT_BUFFER b;
  b.TB_RESET();
  for (int i = 1; i <= 12; ++i) b.LINES->push_back(tl("t" + std::to_string(i), std::to_string(i)));
  // A line with neither text nor label; its placeholder of 15 characters is the widest label and
  // sets the width of the label column.
  b.LINES->push_back(TEXT_LINE{});
  ::testing::internal::CaptureStdout();
  b.TB_PRINT();
  std::string out = ::testing::internal::GetCapturedStdout();
  // Labels are right-aligned: 14 blanks and "1" fill the 15 columns, then three blanks and the
  // text follow.
  EXPECT_EQ(out.substr(0, 20), "              1   t1");
  EXPECT_NE(out.find("\n             12   t12\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n<not allocated>   <not allocated>\n"), std::string::npos) << out;

  // Without the wide placeholder the column shrinks to one character.
  TEXT_BUFFER short_labels = buffer({"a", "b"});
  ::testing::internal::CaptureStdout();
  short_labels.TB_PRINT();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "1   a\n2   b\n");

  TEXT_BUFFER empty;
  ::testing::internal::CaptureStdout();
  // The blank at the end of the title is dropped before the dots are added, and the title frames
  // the notice on both sides.
  empty.TB_PRINT("Job ");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " Job ...\n buffer is empty\n ... Job\n");
}

TEST(TextBuffer, ParseAndJoin) {
  ERROR_HANDLER eh;
  std::vector<TEXT_LINE> lines;
  PARSE_STRING_TO_TEXT_LINE(lines, eh, "a,b,c", ",");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].TEXT, "b");
  EXPECT_EQ(lines[2].LABEL, "3");
  EXPECT_EQ(lines[2].TAG, 0);
  // A separator within quotes does not split, and the quotes stay in the piece. The size of 3, not
  // 6, shows that the list is replaced and not extended.
  PARSE_STRING_TO_TEXT_LINE(lines, eh, "x \"p, q\" y", " ", "\"");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].TEXT, "\"p, q\"");
  // A line of the list split again into the same list.
  PARSE_STRING_TO_TEXT_LINE(lines, eh, "head;alpha beta gamma delta epsilon", ";");
  // The text to split is owned by the list being overwritten, and five pieces outgrow its two
  // lines, so the result must not depend on the old line surviving.
  PARSE_STRING_TO_TEXT_LINE(lines, eh, *lines[1].TEXT, " ");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].TEXT, "alpha");
  EXPECT_EQ(lines[4].TEXT, "epsilon");

  const std::vector<TEXT_LINE> abc = {tl("a", "1"), tl("b", "2"), tl("c", "3")};
  EXPECT_EQ(JOIN_TEXT_LINES(abc), "a b c");
  // The third argument is the first line to join and the fourth the last; 0 to 10 is cut to the
  // three lines there are, and 3 to 2 joins nothing.
  EXPECT_EQ(JOIN_TEXT_LINES(abc, ",", 2), "b,c");
  EXPECT_EQ(JOIN_TEXT_LINES(abc, std::nullopt, 0, 10), "a b c");
  EXPECT_EQ(JOIN_TEXT_LINES(abc, std::nullopt, 3, 2), "");
  // Trailing blanks are kept, and an unset line counts as empty but still gets its separators,
  // hence the two bars.
  EXPECT_EQ(JOIN_TEXT_LINES({tl("a ", "1"), TEXT_LINE{}, tl("c", "3")}, "|"), "a ||c");
}

TEST(TextBuffer, MergeLabels) {
  // Unrelated labels are joined with a dot, "4" and "7" to "4.7", and an empty first label leaves
  // the second alone. Overlapping labels do not repeat the shared part: "12" with "12.3" stays
  // "12.3", and "5.1" with "1" stays "5.1".
  struct Case {
    const char *a, *b, *expect;
  } cases[] = {{"12", "12.3", "12.3"}, {"5.1", "1", "5.1"}, {"4", "7", "4.7"}, {"", "7", "7"},
               {"5", "B1", "5.B1"}, {"1.2", "2.1", "1.2"}};
  for (const auto& c : cases) EXPECT_EQ(merge_line_labels(c.a, c.b), c.expect) << c.a << " + " << c.b;
}

TEST(TextBuffer, InsertText) {
  struct Case {
    const char* what;
    V start;
    TB_INSERT_ARGS args;
    V texts, labels;
  } cases[] = {
      {"append to an empty buffer", {}, {.text = "x"}, {"x"}, {""}},
      {"before line 2", {"a", "b", "c"}, {.text = "x", .position = 2}, {"a", "x", "b", "c"}, {"1", "", "2", "3"}},
      {"replacing line 2", {"a", "b", "c"}, {.text = "x", .position = 2, .replace = true}, {"a", "x", "c"},
       {"1", "", "3"}},
      {"position beyond the end appends", {"a", "b", "c"}, {.text = "x", .position = 10}, {"a", "b", "c", "x"},
       {"1", "2", "3", ""}},
      {"replace just past the end replaces nothing", {"a", "b", "c"},
       {.text = "x", .position = 4, .replace = true}, {"a", "b", "c", "x"}, {"1", "2", "3", ""}},
      {"position below 1 is raised to 1", {"a"}, {.text = "x", .position = -3}, {"x", "a"}, {"", "1"}},
      {"clear, then position 5 is line 1", {"a", "b"}, {.text = "x", .position = 5, .clear = true}, {"x"}, {""}},
      {"blank text not kept", {"a"}, {.text = "   ", .clear = true, .keep_blank = false}, {"a"}, {"1"}},
      {"blank text kept with a prefix", {"a"}, {.text = "  ", .prefix = "(", .keep_blank = false}, {"a", "(  "},
       {"1", ""}},
      {"prefix and suffix", {}, {.text = "x", .prefix = "[", .suffix = "] "}, {"[x] "}, {""}},
      {"inherits the label of the line before", {"a", "b", "c"}, {.text = "x", .position = 3,
       .inherit_labels = true, .label_prefix = "P"}, {"a", "b", "x", "c"}, {"1", "2", "2", "3"}},
      {"inherit at line 1 takes the label prefix", {"a"}, {.text = "x", .position = 1, .inherit_labels = true,
       .label_prefix = "P"}, {"x", "a"}, {"P", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    TEXT_BUFFER b = buffer(c.start);
    b.TB_INSERT(eh, c.args);
    EXPECT_EQ(texts(b), c.texts);
    EXPECT_EQ(labels(b), c.labels);
    EXPECT_EQ(eh.n_messages, 0);
  }
}

TEST(TextBuffer, InsertLines) {
  // The cases refer to these lines by span and pointer, so they have to outlive the table.
  const std::vector<TEXT_LINE> src3 = {tl("a", "1", 7), tl("b", "2", 8), tl("c", "3", 9)};
  const std::vector<TEXT_LINE> gappy = {tl("a", "1"), tl("  ", "2"), tl("b", "3"), tl("", "4")};
  const TEXT_LINE one = tl("one", "L", 5);
  struct Case {
    const char* what;
    V start;
    TB_INSERT_ARGS args;
    V texts, labels;
  } cases[] = {
      {"lines wrapped in a prefix and suffix", {}, {.source_lines = src3, .prefix = "[", .suffix = "]"},
       {"[a", "b", "c]"}, {"1", "2", "3"}},
      {"blank lines skipped", {}, {.source_lines = gappy, .keep_blank = false}, {"a", "b"}, {"1", "3"}},
      {"blank last line kept for its suffix", {}, {.source_lines = gappy, .suffix = ")", .keep_blank = false},
       {"a", "b", ")"}, {"1", "3", "4"}},
      {"inherited labels replacing line 5", {"1", "2", "3", "4", "5", "6"},
       {.source_lines = src3, .position = 5, .inherit_labels = true, .replace = true},
       {"1", "2", "3", "4", "a", "b", "c", "6"}, {"1", "2", "3", "4", "5.1", "5.2", "5.3", "6"}},
      {"own labels", {"1", "2", "3", "4", "5"}, {.source_lines = src3, .position = 5, .replace = true},
       {"1", "2", "3", "4", "a", "b", "c"}, {"1", "2", "3", "4", "1", "2", "3"}},
      {"own labels with a prefix", {"1", "2", "3", "4", "5"},
       {.source_lines = src3, .position = 5, .replace = true, .label_prefix = "B"},
       {"1", "2", "3", "4", "a", "b", "c"}, {"1", "2", "3", "4", "B1", "B2", "B3"}},
      {"inherited labels with a prefix", {"1", "2"},
       {.source_lines = src3, .position = 2, .inherit_labels = true, .replace = true, .label_prefix = "B"},
       {"1", "a", "b", "c"}, {"1", "2.B1", "2.B2", "2.B3"}},
      {"no lines given, replacing line 2", {"1", "2", "3"},
       {.source_lines = std::span<const TEXT_LINE>{}, .position = 2, .replace = true}, {"1", "3"}, {"1", "3"}},
      {"one line with affixes", {"1"}, {.source_line = &one, .prefix = "<", .suffix = ">"}, {"1", "<one>"},
       {"1", "L"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    TEXT_BUFFER b = buffer(c.start);
    b.TB_INSERT(eh, c.args);
    EXPECT_EQ(texts(b), c.texts);
    EXPECT_EQ(labels(b), c.labels);
  }
  // Tags: copied lines keep theirs, lines with inherited labels get 0.
  ERROR_HANDLER eh;
  TEXT_BUFFER b = buffer({"x"});
  b.TB_INSERT(eh, {.source_lines = src3});
  EXPECT_EQ(b.line(2).TAG, 7);
  b.TB_INSERT(eh, {.source_lines = src3, .position = 1, .inherit_labels = true});
  EXPECT_EQ(b.line(1).TAG, 0);
  EXPECT_EQ(b.line(1).LABEL, "1");  // "1" merged with "1"
}

TEST(TextBuffer, InsertOfTheBufferIntoItself) {
  ERROR_HANDLER eh;
  TEXT_BUFFER b = buffer({"a", "b"});
  // The source is the very list that grows. Inserting in place would shift or overwrite lines not
  // yet copied; the pair "a", "b" must land as a unit between the old "a" and "b".
  b.TB_INSERT(eh, {.source_lines = *b.LINES, .position = 2});
  EXPECT_EQ(texts(b), (V{"a", "a", "b", "b"}));
  b.TB_INSERT(eh, {.source_line = &b.line(4), .position = 1, .replace = true});
  EXPECT_EQ(texts(b), (V{"b", "a", "b", "b"}));
}

// Emptying the buffer first must not release the lines or text being put
// back: the buffer rewrapped in brackets, a line of it made the only line.
TEST(TextBuffer, ClearAndInsertOfTheBufferItself) {
  ERROR_HANDLER eh;
  TEXT_BUFFER b = buffer({"alpha line", "beta line", "gamma line"});
  b.TB_INSERT(eh, {.source_lines = *b.LINES, .clear = true, .prefix = "[", .suffix = "]"});
  EXPECT_EQ(texts(b), (V{"[alpha line", "beta line", "gamma line]"}));
  EXPECT_EQ(labels(b), (V{"1", "2", "3"}));
  b.TB_INSERT(eh, {.source_line = &b.line(2), .clear = true});
  EXPECT_EQ(texts(b), (V{"beta line"}));
  b.TB_INSERT(eh, {.text = *b.line(1).TEXT, .clear = true, .suffix = "!"});
  EXPECT_EQ(texts(b), (V{"beta line!"}));
  EXPECT_FALSE(eh.terminate);
}

TEST(TextBuffer, AllocationFailureLeavesTheBuffer) {
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  TEXT_BUFFER b = buffer({"a", "b", "c"});
  // Switched off again right after the insert, so that the failure hits the buffer and not the
  // allocations of the checks.
  inject_allocation_failure(1);
  b.TB_INSERT(eh, {.text = "x"});
  inject_allocation_failure(0);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  // Matches the size of the list asked for: three lines present and one to add. The old list must
  // stay untouched until the new one has been obtained.
  EXPECT_EQ(eh.message(1).iv, 4);
  EXPECT_EQ(texts(b), (V{"a", "b", "c"}));
}

}  // namespace
}  // namespace miv
