/*
 * Drives GTLINE over small files written to a temporary directory and compares the lines
 * delivered, the state left in GTLINE_DATA and the messages raised. READER ties one file to its
 * own unit, state and error handler, because the state carries pending pieces, split text, include
 * units and assigned strings from one call to the next. A test either steps with next, to look at
 * the state after a given line, or drains the file with all and compares the whole list.
 */
#include "job/statements/line_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../core/fileio/test_files.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

using testing_files::TempDir;
using testing_files::write_file;
using LINES = std::vector<std::string>;

// Options left empty are handed to GTLINE as empty optionals, so a case names only the ones it
// sets.
struct OPTIONS {
  std::optional<bool> special_char;
  std::optional<i4> kind;
  std::optional<i4> report_hash;
};

// One file read with its own reader state.
struct READER {
  ERROR_HANDLER eh;
  GTLINE_DATA st;
  i4 unit = -1;
  std::string path;
  OPTIONS opt;
  // Becomes 1 at the end of the input and stays 0 when an error stops the reading, which lets the
  // tests tell the two apart.
  i8 eof = 0;

  // The state is reset after the open and before the first GTLINE call, so each reader starts with
  // nothing carried over.
  explicit READER(std::string file, OPTIONS o = {}) : path(std::move(file)), opt(o) {
    EXPECT_EQ(UNIT_OPEN_NEW(unit, {.file = path, .action = "read", .status = "old"}), IOSTAT_OK);
    st.GTDAT_RESET_FOR_CLARITY(eh);
  }
  ~READER() {
    UNIT_CLOSE(unit);
    // A test may stop while an include file is still being read; the units left in the list are
    // closed here.
    for (const i4 u : st.include_units) UNIT_CLOSE(u);
  }
  // The next line (trimmed), false at the end of the input or after an error.
  bool next(std::string& line) {
    GTLINE(eh, false, st, unit, path, eof, opt.special_char, opt.kind, opt.report_hash);
    // line_length is one more than the text it covers, hence the -1. The max keeps a length of 0
    // from becoming a huge size_t. The line is set even when the result is false, which JobMode
    // uses to see the closing "!STOP".
    line = trim(std::string_view(st.current_line).substr(0, static_cast<std::size_t>(std::max<i8>(st.line_length - 1, 0))));
    return eof == 0 && !eh.terminate;
  }
  // Stops at an error just as at the end of the input, so callers that care check eh.terminate as
  // well.
  LINES all() {
    LINES out;
    for (std::string l; next(l);) out.push_back(l);
    return out;
  }
};

class Gtline : public ::testing::Test {
 protected:
  TempDir dir;
  // The loops write the same name again for each case; the READER of the round before has been
  // destroyed by then, so its unit is closed.
  std::string file(const std::string& name, const std::string& text) {
    const std::string p = dir.file(name);
    write_file(p, text);
    return p;
  }
};

// A comma record of `n` characters made of fields of varied length.
std::string comma_record(std::size_t n) {
  // A fixed sequence, "0,7919,15838,...", so the record is the same on every run and its fields
  // differ in length. The cut to n characters may fall inside a field. n must be at least 1,
  // because back() needs a character.
  std::string r;
  for (int i = 0; r.size() < n; ++i) r += std::to_string(i * 7919 % 100003) + ",";
  r.resize(n);
  if (r.back() != ',') r.back() = '9';
  return r;
}

// The 2,500 characters come in three pieces. The offsets must join up: each record_start is the
// number of characters already delivered, and record_end adds the piece just read. The record has
// no blanks, so trimming in next does not upset these counts.
TEST_F(Gtline, LongRecordsComeInPiecesCutAfterSeparators) {
  const std::string rec = comma_record(2500);
  READER r(file("long.dat", rec + "\nnext\n"));
  std::string joined;
  std::string line;
  std::vector<bool> continued, pending;
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(r.next(line));
    EXPECT_LE(line.size(), GTLINE_PIECE_LENGTH);
    continued.push_back(r.st.continued);
    pending.push_back(r.st.more_pending);
    // Only a cut inside the record has to fall behind a comma; the last piece ends where the
    // record does.
    if (k < 2) {
      EXPECT_EQ(line.back(), ',') << k;
    }
    EXPECT_EQ(r.st.record_start, static_cast<i8>(joined.size()));
    joined += line;
    EXPECT_EQ(r.st.record_end, static_cast<i8>(joined.size()));
  }
  EXPECT_EQ(joined, rec);
  EXPECT_EQ(continued, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(pending, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(r.st.record_end, 2500);
  ASSERT_TRUE(r.next(line));
  EXPECT_EQ(line, "next");
  EXPECT_FALSE(r.st.continued);
}

TEST_F(Gtline, FieldsAndQuotedTextsAtTheCutComeBackWhole) {
  // The filler is 986 characters, which leaves 14 columns of a 1,000-character piece. None of the
  // fields fits there, the quoted one being 17 characters long, so each must move whole to the
  // second piece. The commas inside the quotes lie within those 14 columns and must not be taken
  // as places to cut.
  const std::string filler = comma_record(985) + ",";
  for (const std::string& field : {std::string(30, 'a'), std::string(60, 'b'), std::string("\"p q, r s, t u v\"")}) {
    SCOPED_TRACE(field);
    const std::string rec = filler + field + ",7";
    READER r(file("cut.dat", rec + "\n"));
    std::string first, second;
    ASSERT_TRUE(r.next(first));
    ASSERT_TRUE(r.next(second));
    EXPECT_EQ(first, filler);
    EXPECT_EQ(second, field + ",7");
    EXPECT_EQ(r.st.record_end, static_cast<i8>(rec.size()));
  }
}

// A field without a separator in a whole piece is read on until it ends, so
// that it comes as one field; one that fills the whole line is delivered
// without a blank behind it.
TEST_F(Gtline, LongFieldsComeWhole) {
  // Lengths just below, at and above one piece, up to several pieces.
  for (const std::size_t n : {std::size_t{999}, std::size_t{1000}, std::size_t{1500}, std::size_t{4000}}) {
    SCOPED_TRACE(n);
    const std::string field(n, 'f');
    READER r(file("field.dat", "1 " + field + " 2\n" + field + "\nnext\n"));
    std::string line, joined;
    bool whole = false;
    do {
      ASSERT_TRUE(r.next(line));
      // Taken from current_line by the record offsets, not from the trimmed line, because a blank
      // at the end of a piece is part of the record and would be lost from joined.
      const std::string piece = r.st.current_line.substr(0, static_cast<std::size_t>(r.st.record_end - r.st.record_start));
      // The field and the blank behind it must stand in one piece; a field split over two pieces
      // would still give the right joined text.
      whole = whole || piece.find(field + " ") != std::string::npos;
      joined += piece;
    } while (r.st.more_pending);
    EXPECT_EQ(joined, "1 " + field + " 2");
    EXPECT_TRUE(whole);
    ASSERT_TRUE(r.next(line));
    EXPECT_EQ(line, field);
    EXPECT_FALSE(r.st.more_pending);
    ASSERT_TRUE(r.next(line));
    EXPECT_EQ(line, "next");
  }
  // Longer than the line itself: the first delivery fills all GTLINE_LINE_LENGTH characters, holds
  // no blank, and leaves the rest pending.
  READER r(file("huge.dat", std::string(5000, 'h') + " 2\nnext\n"));
  std::string line;
  ASSERT_TRUE(r.next(line));
  EXPECT_EQ(line, std::string(GTLINE_LINE_LENGTH, 'h'));
  EXPECT_TRUE(r.st.more_pending);
  EXPECT_EQ(r.st.current_line.find(' '), std::string::npos);
}

TEST_F(Gtline, CommentsTabsAndEndMarks) {
  struct CASE {
    std::string text;
    OPTIONS opt;
    LINES lines;
  };
  // A # inside quotes, or under special_char, is kept as text. Tabs become commas in a data file,
  // so "\t\t" is a line of empty fields, while in job mode it is blank and skipped. Lines before
  // any !PART are read, and part 1 is the one chosen unless !DOP says otherwise: with !DOP 4,
  // "!PART 1 3:5" covers 4 and gives x, "!PART 2" drops y, and a bare !PART lets z through again.
  const CASE cases[] = {
      {"1 2 # c\n", {}, {"1 2"}},
      {"a \"x#y\" b\n", {}, {"a \"x#y\" b"}},
      {"1 # 2\n", {.special_char = true}, {"1 # 2"}},
      {"# all\n\n   \n3\n", {}, {"3"}},
      {"\t\t\n", {}, {",,"}},
      {"\t\t\n4\n", {.kind = GTLINE_JOB_KIND}, {"4"}},
      {"1\n!STOP\n2\n", {}, {"1"}},
      {"1\n!END\n2\n", {}, {"1"}},
      {"1\n!ENDDATA\n2\n", {}, {"1"}},
      {"1\n\x1a\n2\n", {}, {"1"}},
      {"1\nlast", {}, {"1", "last"}},
      {"1\r\n2\r\n", {}, {"1", "2"}},
      {"! a comment\n!TRACE\n5\n", {}, {"5"}},
      {"a\n!PART 2\nb\n!PART 1 3\nc\n", {}, {"a", "c"}},
      {"!DOP 4\n!PART 1 3:5\nx\n!PART 2\ny\n!PART\nz\n", {}, {"x", "z"}},
      {"!DOP 4\n!PART 1 3-5\nx\n!PART 2\ny\n", {}, {"x"}},
      {"!DOP 2\n!PART 1 3:5\nx\n!PART 2\ny\n", {}, {"y"}},
      {"!dop 6\n!part 1 3:5\nx\n!PATH 6\ny\n", {}, {"y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    READER r(file("t.dat", c.text), c.opt);
    EXPECT_EQ(r.all(), c.lines);
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.eof, 1);
  }
}

// Three lines carry a #, yet the notice and its continuation appear once.
TEST_F(Gtline, WhiteOutNoticesOncePerMessageList) {
  READER r(file("h.dat", "1 2 # c\n3 # d\n4 # e\n"), {.report_hash = 1});
  std::string line;
  ASSERT_TRUE(r.next(line));
  EXPECT_EQ(line, "1 2");
  // The text kept before the # is "1 2 ", four characters, so the length is 5.
  EXPECT_EQ(r.st.line_length, 5);
  EXPECT_EQ(r.all(), (LINES{"3", "4"}));
  ASSERT_EQ(r.eh.n_messages, 2);
  EXPECT_EQ(r.eh.message(1).message, "# is honoured as a special white-out character in data file");
  EXPECT_EQ(r.eh.message(2).message, "Use !SPECIALCHAR to treat # as normal character in data file");
  EXPECT_EQ(r.eh.message(2).etype, ETYPE_CONTINUATION);

  READER s(file("s.dat", "1 # c\n2 # d\n"), {.special_char = true, .report_hash = 1});
  EXPECT_EQ(s.all(), (LINES{"1 # c", "2 # d"}));
  ASSERT_EQ(s.eh.n_messages, 1);
  EXPECT_EQ(s.eh.message(1).message, "# is treated as a normal alpha character in data file");
}

// "!S 2" skips the first two lines of mid.txt, so c comes first; inner.txt then gives e before
// mid.txt resumes with d. "!S 5" skips more lines than short.txt has, so that file gives nothing
// and f follows.
TEST_F(Gtline, IncludeFilesNestAndResume) {
  file("inner.txt", "e\n");
  file("mid.txt", "s1\ns2\nc\nINCLUDE inner.txt\nd\n");
  file("short.txt", "t1\n");
  READER r(file("main.dat", "a\nINCLUDE mid.txt !S 2\nb\ninclude \"short.txt\" !S 5\nf\n"));
  EXPECT_EQ(r.all(), (LINES{"a", "c", "e", "d", "b", "f"}));
  EXPECT_FALSE(r.eh.terminate);
  EXPECT_TRUE(r.st.include_units.empty());
  EXPECT_FALSE(UNIT_IS_OPEN(GTLINE_INCLUDE_UNIT));

  // Found through the include folder when the path has no folder.
  file("sub_inc.txt", "g\n");
  READER f(file("main2.dat", "!INC sub_inc.txt\nh\n"));
  // Changed after the constructor has opened the file by its full path, so that GTLINE sees a name
  // without a folder and has to turn to include_folder.
  f.path = "main2.dat";
  f.st.include_folder = fixed_length(dir.path().string() + "/", GTLINE_FOLDER_LENGTH);
  EXPECT_EQ(f.all(), (LINES{"g", "h"}));

  READER m(file("missing.dat", "a\nINCLUDE nowhere.txt\nb\n"));
  EXPECT_EQ(m.all(), (LINES{"a"}));
  EXPECT_TRUE(m.eh.terminate);
  // The line before the directive is still delivered, and the failure is the last message raised.
  EXPECT_EQ(m.eh.message(m.eh.n_messages).message, "failed to open !INCLUDE file nowhere.txt");
}

TEST_F(Gtline, UnsupportedDirectivesAreInternalErrors) {
  struct CASE {
    std::string text;
    std::string message;
  };
  const CASE cases[] = {
      {"!IF x\n", "do not expect to be processing the !IF directive in gtline"},
      {"!VPREDICT\n", "not expecting to have to handle VPREDICT in gtline"},
      {"!CALL sub\n", "no longer supporting the !CALL directive"},
      {"!CYCLE 1\n", "was not expecting to get to the !CYCLE code in GTLINE anymore"},
      {"x !?\n", "not expecting to hit the !? directive in GTLINE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    READER r(file("e.dat", c.text));
    std::string line;
    EXPECT_FALSE(r.next(line));
    EXPECT_TRUE(r.eh.terminate);
    EXPECT_EQ(r.eof, 0);
    // Searched for in the whole list, since its place among the messages is not what is tested.
    bool found = false;
    for (i8 k = 1; k <= r.eh.n_messages; ++k) found = found || r.eh.message(k).message == c.message;
    EXPECT_TRUE(found);
  }
  // "$" asks for macro expansion: internal in a job's statements, the user's
  // error in a file the user wrote.
  READER job(file("j.as", "a$b\n"), {.kind = GTLINE_JOB_KIND});
  std::string line;
  EXPECT_FALSE(job.next(line));
  ASSERT_EQ(job.eh.n_messages, 2);
  EXPECT_EQ(job.eh.message(1).message, "did not expect to be doing macro expansion in gtline");
  EXPECT_EQ(job.eh.message(1).etype, ETYPE_INTERNAL);
  READER r(file("d.dat", "1 2\na$b 3\n"));
  EXPECT_TRUE(r.next(line));
  EXPECT_FALSE(r.next(line));
  EXPECT_TRUE(r.eh.terminate);
  ASSERT_EQ(r.eh.n_messages, 2);
  EXPECT_EQ(r.eh.message(1).message,
            "unexpected $ character in a line of " + r.path + ", macro expansion is not available in this file");
  EXPECT_EQ(r.eh.message(1).etype, ETYPE_ERROR);
  EXPECT_EQ(r.eh.message(2).message, "line: a$b 3");
}

TEST_F(Gtline, JobMode) {
  READER r(file("job.as", "# comment\n\t a // b\nx !FOO\ny\n"), {.kind = GTLINE_JOB_KIND});
  std::string line;
  ASSERT_TRUE(r.next(line));
  EXPECT_EQ(line, "a");
  EXPECT_TRUE(r.st.split_pending);
  // A second handler takes the refusal of the reset, so r.eh stays free to go on reading. The b
  // delivered next shows that the refused reset kept the pending text.
  ERROR_HANDLER check;
  r.st.GTDAT_RESET_FOR_CLARITY(check, true);
  EXPECT_TRUE(check.terminate);
  EXPECT_EQ(check.message(1).message, "problem parsing \"// b\", move this text onto a seperate line");
  ASSERT_TRUE(r.next(line));
  EXPECT_EQ(line, "b");
  ASSERT_TRUE(r.next(line));
  EXPECT_EQ(line, "x !FOO");
  ASSERT_TRUE(r.next(line));
  EXPECT_EQ(line, "y");
  // The unknown qualifier is only a warning, and its line is delivered unchanged; character 3 is
  // the ! of "x !FOO".
  ASSERT_EQ(r.eh.n_messages, 2);
  EXPECT_EQ(r.eh.message(1).message, "unrecognised qualifier at character 3");
  EXPECT_EQ(r.eh.message(1).etype, ETYPE_WARNING);
  EXPECT_EQ(r.eh.message(2).message, "x !FOO");
  EXPECT_FALSE(r.next(line));
  EXPECT_EQ(line, "!STOP");
  EXPECT_TRUE(r.st.stopped);
  EXPECT_FALSE(r.next(line));  // stays stopped
  EXPECT_EQ(r.eof, 1);
}

// Each value of the list replaces $S in one copy of the text: "1 3:5" gives 1, 3, 4 and 5. A range
// that runs down, 5:3, gives its first value only, and an empty list gives no line. Assigning X
// again replaces its values, and names must match in full, so ABC is not taken for AB.
TEST_F(Gtline, RepeatedLinesAndAssignedStrings) {
  struct CASE {
    std::string text;
    LINES lines;
  };
  const CASE cases[] = {
      {"!FOR 1 3:5 !DO x$S\nend\n", {"x1", "x3", "x4", "x5", "end"}},
      {"!for 9:11 !do a$S,b$S\n", {"a9,b9", "a10,b10", "a11,b11"}},
      {"!FOR 3:3 !DO q$S\n", {"q3"}},
      {"!FOR 5:3 !DO q$S\n", {"q5"}},
      {"!FOR     !DO q$S\nz\n", {"z"}},
      {"!ASSIGN L 1 2\n!FOR L !DO y$S\n", {"y1", "y2"}},
      {"!ASSIGN L 1 2\n!FOR 0 $L !DO y$S\n", {"y0", "y1", "y2"}},
      {"!ASSIGN X 1\n!ASSIGN X 7 8\n!FOR X !DO v$S\n", {"v7", "v8"}},
      {"!ASSIGN T !<\n1 2\n3\n4 !> rest\n!FOR T !DO z$S\n", {"z1", "z2", "z3", "z4"}},
      {"!ASSIGN T !< 5 6 !>\n!FOR T !DO w$S\n", {"w5", "w6"}},
      {"!ASSIGN AB 1\n!ASSIGN ABC 2\n!FOR ABC !DO u$S\n", {"u2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    READER r(file("f.dat", c.text));
    EXPECT_EQ(r.all(), c.lines);
    EXPECT_EQ(r.eh.n_messages, 0);
  }
  READER r(file("g.dat", "!ASSIGN X 1\n!ASSIGN Y 2\n!ASSIGN X 3\n"));
  r.all();
  // The second !ASSIGN of X reuses its entry, so three directives leave two names.
  EXPECT_EQ(r.st.assigned_count, 2);
}

TEST_F(Gtline, AssignedStringMessages) {
  // Both the stored name and the one asked for come to the 8 characters abcdefgh, so the loop
  // still finds the value 4.
  READER longname(file("a.dat", "!ASSIGN abcdefghijkl 4\n!FOR abcdefgh !DO n$S\n"));
  EXPECT_EQ(longname.all(), (LINES{"n4"}));
  ASSERT_EQ(longname.eh.n_messages, 2);
  EXPECT_EQ(longname.eh.message(1).message, "!ASSIGN string names are restricted to 8 characters");
  EXPECT_EQ(longname.eh.message(1).etype, ETYPE_WARNING);
  EXPECT_EQ(longname.eh.message(2).message, "use \"abcdefgh\" rather than \"abcdefghijkl\"");

  READER open(file("b.dat", "!ASSIGN T !<\n1 2\n"));
  EXPECT_EQ(open.all(), LINES{});
  ASSERT_EQ(open.eh.n_messages, 1);
  EXPECT_EQ(open.eh.message(1).message, "in Extended !ASSIGN tag !< ... !>, failed to detect closing !>");
  EXPECT_FALSE(open.eh.terminate);
  // A tag that meets the end of the file stores nothing, and the reading ends without terminating.
  EXPECT_EQ(open.st.assigned_count, 0);

  std::string many;
  // One name more than the 50 that are kept; N51 is dropped with a message and reading goes on to
  // "ok".
  for (int i = 1; i <= 51; ++i) many += "!ASSIGN N" + std::to_string(i) + " " + std::to_string(i) + "\n";
  many += "!ASSIGN N7 77\nok\n";
  READER full(file("c.dat", many));
  EXPECT_EQ(full.all(), (LINES{"ok"}));
  EXPECT_EQ(full.st.assigned_count, 50);
  ASSERT_EQ(full.eh.n_messages, 2);
  EXPECT_EQ(full.eh.message(1).message, "Too many: Ignoring !ASSIGN N51 51      ...");  // the first 20 characters
  EXPECT_FALSE(full.eh.terminate);

  // Values that do not fit the pool, and a tag longer than its buffer, are refused.
  const std::string chunk(700, 'v');
  // A holds four chunks of 700, 2,800 characters, and is stored. B is as long but no longer fits
  // beside A, and C with six chunks, 4,200 characters, is refused as well. The line "after" shows
  // that a refused tag is read through to its closing mark and not delivered as data.
  std::string big = "!ASSIGN A !<\n";
  for (int i = 0; i < 4; ++i) big += chunk + "\n";
  big += "!>\n!ASSIGN B !<\n";
  for (int i = 0; i < 4; ++i) big += chunk + "\n";
  big += "!>\n!ASSIGN C !<\n";
  for (int i = 0; i < 6; ++i) big += chunk + "\n";
  big += "!>\nafter\n";
  READER pool(file("p.dat", big));
  EXPECT_EQ(pool.all(), (LINES{"after"}));
  EXPECT_EQ(pool.st.assigned_count, 1);
  ASSERT_EQ(pool.eh.n_messages, 2);
  EXPECT_EQ(pool.eh.message(1).message, "Too long: Ignoring !ASSIGN B !<        ...");
  EXPECT_EQ(pool.eh.message(2).message, "Too long: Ignoring !ASSIGN C !<        ...");
}

}  // namespace
}  // namespace miv
