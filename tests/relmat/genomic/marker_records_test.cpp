/*
 * Feeds short marker files to the record reader and checks the codes stored, the counts kept and
 * the messages given. A test calls open with the file text and the marker count, then read for
 * each record in file order; the label tests call L_READ_GRR_HEADER instead and hand its offset on
 * to L_READ_MARKER_NUMBERS. The state rs, the marker data md and the message handler eh come from
 * the fixture and carry results between calls. A new open starts the messages and the missing
 * count afresh, so one test can go through several files.
 */
#include "relmat/genomic/marker_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../marker_fixture.hpp"

namespace miv {
namespace {

using CODES = std::vector<i8>;

class MarkerRecords : public testing_markers::MarkerFile {};

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The same genotype gets another code in each storage mode: 1 is stored as 100 with smode 8, as 1
// with smode 2 and as 32500 with smode 16. id_kind is 0 for a numeric identifier, 1 for text and
// -1 for none; layout is 0 for separated values, 1 for digits run together and -1 for values coded
// from -1.
TEST_F(MarkerRecords, OneRecordFilesFixIdentifiersLayoutAndCodes) {
  struct CASE {
    std::string line;
    bool nokey;
    i8 markers, smode;
    i8 id_kind, layout;
    CODES codes;
    std::string identifier;
  };
  const std::vector<CASE> cases = {
      {"101,0,1,2,1", false, 4, 8, 0, 0, {0, 100, 200, 100}, ""},
      {"A17 " + repeated("012", 4), false, 12, 8, 1, 1, {0, 100, 200, 0, 100, 200, 0, 100, 200, 0, 100, 200}, "A17"},
      {"A17,-1,0,1,1", false, 4, 8, 1, -1, {0, 100, 200, 200}, "A17"},
      {" " + repeated("012", 4), true, 12, 8, -1, 1, {0, 100, 200, 0, 100, 200, 0, 100, 200, 0, 100, 200}, ""},
      {"7 0 1 2 1", false, 4, 2, 0, 0, {0, 1, 2, 1}, ""},
      {"7 0 1 2 1", false, 4, 16, 0, 0, {0, 32500, 65000, 32500}, ""},
      // Values not in the fast single-digit form are read as numbers.
      {"8, 0.5,1.50, 2,0", false, 4, 8, 0, 0, {50, 150, 200, 0}, ""},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.line);
    open(c.line + "\n", c.markers, 1, c.smode);
    // Tells the reader before the first record that there is no identifier, so that all twelve
    // digits after the blank are markers.
    if (c.nokey) rs.id_kind = -1;
    EXPECT_EQ(read(1), 0);
    EXPECT_FALSE(eh.terminate);
    EXPECT_EQ(rs.id_kind, c.id_kind);
    EXPECT_EQ(rs.layout, c.layout);
    EXPECT_EQ(codes(1, c.markers), c.codes);
    EXPECT_EQ(md.markers, c.markers);
    if (!c.identifier.empty()) EXPECT_EQ(trim(rs.id_text), c.identifier);
    EXPECT_EQ(messages(ETYPE_NOTICE).size(), 1U);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(messages(ETYPE_NOTICE).at(0).rfind("SNP data line begins: ", 0), 0U);
    EXPECT_TRUE(messages(ETYPE_NOTE).empty());
  }
  // -1 coded data move the default range onto [-1, 1].
  open("A17,-1,0,1,1\n", 4);
  read(1);
  EXPECT_EQ(rs.range[0], -1.0);
  EXPECT_EQ(rs.range[1], 1.0);
  // The notice shows the line up to 30 characters past the identifier.
  open("101,0,1,2,1\n", 4);
  read(1);
  EXPECT_EQ(messages(ETYPE_NOTICE), std::vector<std::string>{"SNP data line begins: 101,0,1,2,1"});
}

TEST_F(MarkerRecords, AShortLayoutCheckReadsOneValueAndEndsAtTheFileEnd) {
  // The 10 characters after the identifier hold blanks: separated values, so
  // 0120 is the single value 120, outside the range.
  open("A17 0120\n", 4);
  EXPECT_EQ(read(1), 0);
  EXPECT_EQ(rs.layout, 0);
  // 201 stands for a missing value, one above the top code 200. The three markers without a value
  // hold 0 and are not counted as missing.
  EXPECT_EQ(codes(1, 4), (CODES{201, 0, 0, 0}));
  EXPECT_EQ(rs.missing, 1);
  const std::vector<std::string> notices = messages(ETYPE_NOTICE);
  ASSERT_EQ(notices.size(), 3U);
  EXPECT_EQ(notices[1], "markers coded 120 treated as missing, use !RANGE min max  if this value is to be included");
  EXPECT_EQ(notices[2], "maybe there are only 1 regressors");
  EXPECT_EQ(messages(ETYPE_NOTE), std::vector<std::string>{"1marker values found"});
  EXPECT_EQ(read(2), 1);
}

TEST_F(MarkerRecords, ARecordGoesOnOnTheNextLine) {
  // Record 1 needs four values and its first line has two, so the 2 that opens the next line is a
  // value and not an identifier. Record 2 starts at the 3.
  open("1,0,1\n2,1\n3,2,2,2,2\n", 4, 2);
  EXPECT_EQ(read(1), 0);
  EXPECT_EQ(codes(1, 4), (CODES{0, 100, 200, 100}));
  EXPECT_EQ(read(2), 0);
  EXPECT_EQ(codes(2, 4), (CODES{200, 200, 200, 200}));
  EXPECT_EQ(messages(ETYPE_NOTICE).back(), "maybe there are only 2 regressors");
  EXPECT_EQ(rs.extra_records, 0);
}

TEST_F(MarkerRecords, RejectedCodesGiveAtMostNineNotices) {
  open("1,5,5,9,5,0\n", 5);
  read(1);
  EXPECT_EQ(codes(1, 5), (CODES{201, 201, 201, 201, 0}));
  EXPECT_EQ(rs.missing, 4);
  std::vector<std::string> notices = messages(ETYPE_NOTICE);
  notices.erase(notices.begin());  // the line notice
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "markers coded 5 treated as missing, use !RANGE min max  if this value is to be included",
                         "markers coded 9 treated as missing, use !RANGE min max  if this value is to be included"}));

  // Twelve different codes above 2 are all counted as missing, but only nine are named; with the
  // line notice that makes 10.
  open("1,3,4,5,6,7,8,9,10,11,12,13,14\n", 12);
  read(1);
  EXPECT_EQ(rs.missing, 12);
  EXPECT_EQ(messages(ETYPE_NOTICE).size(), 10U);
  EXPECT_EQ(md.markers, 12);
}

TEST_F(MarkerRecords, SurplusValuesGiveTheCheckNoteForTenRecords) {
  std::string text;
  for (int r = 1; r <= 12; ++r) text += "1,0,1,2,1,2,2,2\n";
  open(text, 4, 12);
  for (i8 r = 1; r <= 12; ++r) read(r);
  const std::vector<std::string> notes = messages(ETYPE_NOTE);
  ASSERT_EQ(notes.size(), 10U);
  // Each line has seven values for four markers. The first number in the note is the record, and
  // the bar parts the values used from the surplus.
  EXPECT_EQ(notes[0], "check 1 10 16: 1,0,1,2,1, ... |,2,2,2 ...");
  EXPECT_EQ(notes[9], "check 10 10 16: 1,0,1,2,1, ... |,2,2,2 ...");
  EXPECT_EQ(rs.extra_records, 12);
  EXPECT_EQ(codes(12, 4), (CODES{0, 100, 200, 100}));
}

TEST_F(MarkerRecords, TheFirstRecordFixesTheMarkerCountWhenNoneWasGiven) {
  std::string line = "1";
  CODES want;
  for (int j = 1; j <= 620; ++j) {
    line += "," + std::to_string(j % 3);
    want.push_back(100 * (j % 3));
  }
  // The file is opened for 1000 markers and holds 620. The first read brings md.markers down to
  // 620 without a shortage notice, and record 2 is read to that count.
  open(line + "\n" + line + "\n", 1000, 2);
  EXPECT_EQ(read(1), 0);
  EXPECT_EQ(md.markers, 620);
  EXPECT_EQ(codes(1, 620), want);
  EXPECT_EQ(read(2), 0);
  EXPECT_EQ(codes(2, 620), want);
  EXPECT_TRUE(messages(ETYPE_NOTE).empty());
  EXPECT_EQ(messages(ETYPE_NOTICE).size(), 1U);
}

TEST_F(MarkerRecords, ARecordLongerThanTheLineBufferIsReadWhole) {
  std::string line = "A1";
  CODES want;
  for (int j = 1; j <= 3000; ++j) {
    line += (j % 7 == 0 ? " " : ",") + std::to_string(j % 3);
    want.push_back(100 * (j % 3));
  }
  // The line has 2 + 2 * 3000 = 6002 characters. This check keeps the test from passing on a line
  // that never crosses the end of the buffer.
  ASSERT_GT(line.size(), 4096U);
  open(line + "\n", 3000, 1);
  EXPECT_EQ(read(1), 0);
  EXPECT_EQ(codes(1, 3000), want);
  EXPECT_EQ(rs.extra_records, 0);
  EXPECT_EQ(messages(ETYPE_NOTICE).size(), 1U);
  EXPECT_TRUE(messages(ETYPE_NOTE).empty());
}

TEST_F(MarkerRecords, RegressorsAreKeptAsSinglePrecisionValues) {
  open("1 0.25 -3.5 NA 7\n", 4, 1, 32);
  read(1);
  // 0.25, -3.5 and 7 have exact single-precision forms, so equality holds; MISSING_VALUE goes
  // through float to get the same rounding.
  EXPECT_EQ(MDT_GET_VALUE(md, 1, 1), 0.25);
  EXPECT_EQ(MDT_GET_VALUE(md, 2, 1), -3.5);
  EXPECT_EQ(MDT_GET_VALUE(md, 3, 1), static_cast<double>(static_cast<float>(MISSING_VALUE)));
  EXPECT_EQ(MDT_GET_VALUE(md, 4, 1), 7.0);
  EXPECT_EQ(rs.missing, 1);
  EXPECT_EQ(rs.low_value, -3.5);
  EXPECT_EQ(rs.high_value, 7.0);
}

TEST_F(MarkerRecords, LabelLinesGiveTheLabelKindAndMarkerNumbers) {
  struct CASE {
    std::string line;
    i8 cskip, kind;
    std::vector<i8> numbers;
    std::string note;
  };
  // Kind 1 means numeric labels, which can be read as marker numbers; names give kind 4. A closing
  // 0 is not counted as a marker, and cskip 1 passes over one column after the identifier, even an
  // empty one.
  const std::vector<CASE> cases = {
      {"ID,M1,M2,M3", 0, 4, {}, ""},
      {"ID,1,2,3", 0, 1, {1, 2, 3}, "3 Marker/Regressor labels found: 1 ... 3"},
      {"ID 1 2 3 0", 0, 1, {1, 2, 3}, "3 Marker/Regressor labels found: 1 ... 3"},
      {"ID\t11\t12", 0, 1, {11, 12}, "2 Marker/Regressor labels found: 11 ... 12"},
      {"ID,X,5,6", 1, 1, {5, 6}, "2 Marker/Regressor labels found: 5 ... 6"},
      {"ID,,5,6", 1, 1, {5, 6}, "2 Marker/Regressor labels found: 5 ... 6"},
      {"ID,0", 0, 1, {}, "0 Marker/Regressor labels found"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.line);
    open(c.line + "\n1,0\n", 0);
    rs.cskip = c.cskip;
    i8 offset = 0;
    L_READ_GRR_HEADER(rs, eh, md, offset);
    rs.label_offset = offset;
    ASSERT_GE(offset, 1);
    EXPECT_EQ(md.label_kind, c.kind);
    if (c.kind != 1) continue;
    L_READ_MARKER_NUMBERS(rs, eh, md);
    EXPECT_EQ(md.markers, static_cast<i8>(c.numbers.size()));
    EXPECT_EQ(md.marker_numbers.vec(), c.numbers);
    EXPECT_EQ(messages(ETYPE_NOTE), std::vector<std::string>{c.note});
  }
}

TEST_F(MarkerRecords, MarkerNumbersGoOnOverTheLinesParts) {
  std::string line = "ID";
  std::vector<i8> want;
  for (i8 j = 1; j <= 900; ++j) {
    line += "," + std::to_string(j + 1000);
    want.push_back(j + 1000);
  }
  // 900 labels of five characters each after ID make 4502 characters, so the labels run over more
  // than one part of the line. A label cut in two there would show as a wrong number.
  open(line + "\n1,0\n", 0);
  i8 offset = 0;
  L_READ_GRR_HEADER(rs, eh, md, offset);
  rs.label_offset = offset;
  L_READ_MARKER_NUMBERS(rs, eh, md);
  EXPECT_EQ(md.marker_numbers.vec(), want);
  EXPECT_EQ(messages(ETYPE_NOTE), std::vector<std::string>{"900 Marker/Regressor labels found: 1001 ... 1900"});
}

TEST_F(MarkerRecords, LabelLinesThatCannotBeUsed) {
  open("", 0);
  i8 offset = 0;
  L_READ_GRR_HEADER(rs, eh, md, offset);
  // An empty file is no error: offset -1 reports it, where a usable offset is at least 1.
  EXPECT_EQ(offset, -1);
  EXPECT_FALSE(eh.terminate);

  // One field filling the whole line buffer has no separator.
  open(std::string(5000, 'x') + "\n", 0);
  L_READ_GRR_HEADER(rs, eh, md, offset);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(messages(ETYPE_ERROR), std::vector<std::string>{"failed to parse GRR Label Line: " + std::string(50, 'x')});
}

}  // namespace
}  // namespace miv
