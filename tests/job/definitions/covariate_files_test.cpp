// Covariate files of basis functions (dense text and binary, sparse) and
// family code files.
#include "job/definitions/covariate_files.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "job/definitions/family_files.hpp"
#include "../scratch_files_fixture.hpp"
#include "../statement_model_fixture.hpp"

namespace miv {
namespace {

using job_test::messages;
using job_test::padded;
using job_test::STATEMENT_FIXTURE;
using job_test::VARIABLE;

// The covariate factor E is entry 4.
const std::vector<VARIABLE> VARS = {{"Trt", 3}, {"x"}, {"y"}, {"E", -24}};
// The 1-based position of E in VARS; the two must change together.
constexpr i8 E = 4;

// Everything a test looks at after GETMBF, copied out because the fixture and the tables end with
// the call. The numbers start at -9 so that an expected 0 or 1 must have been written by the
// reader.
struct MBF_RESULT {
  i8 nval = -9, nrec = -9, failed = -9;
  std::vector<i8> inter;
  std::vector<wp> values;
  std::vector<i8> index;
  std::vector<std::string> msgs;
  bool terminate = false;
};

// A binary record framed by its 4-byte length.
template <typename T>
std::string framed(const std::vector<T>& v, std::uint32_t length_bytes = 4) {
  // The length counts the data bytes without the markers. A marker copies the first length_bytes
  // bytes of this 64-bit number, which are its low bytes on a little-endian machine, so
  // length_bytes may be at most 8. Seven floats give 28 data bytes, framed as 4 + 28 + 4.
  const std::uint64_t n = v.size() * sizeof(T);
  std::string out;
  const auto marker = [&] {
    const std::string bytes(reinterpret_cast<const char*>(&n), length_bytes);
    out += bytes;
  };
  marker();
  out.append(reinterpret_cast<const char*>(v.data()), n);
  marker();
  return out;
}

class MbfFiles : public job_test::SCRATCH_FILES {
 protected:
  // GETMBF on the statement whose file name (starting at column 12) is the
  // scratch file `name` holding `body`, followed by `qualifiers`;
  // INTER(4) of E is `declared` beforehand.
  MBF_RESULT run(const std::string& name, const std::string& body, const std::string& qualifiers = "",
                 i8 declared = 0, i8 brief = 1) {
    // An empty body normally still creates a file, which the empty-file cases need. The name
    // missing.txt with an empty body is the exception: its path is passed on without creating
    // anything.
    const std::string path = body.empty() && name == "missing.txt" ? (dir / name).string() : file(name, body);
    return run_statement(std::string(11, ' ') + path + " " + qualifiers, declared, brief);
  }
  // Each call builds its own fixture, so no declaration or message carries over from one reading
  // to the next within a test.
  MBF_RESULT run_statement(const std::string& statement, i8 declared = 0, i8 brief = 1) {
    STATEMENT_FIXTURE s(VARS);
    s.fx.t.INTER(4, E) = declared;
    std::string text = padded(statement);
    fvector<wp> values;
    fvector<i8> index;
    MBF_RESULT r;
    // The span covers INTER(1, E) to INTER(4, E), which relies on the four numbers of a factor
    // lying next to each other. The reader takes the declared size from the fourth and writes its
    // results back through the same span, so inter has to be copied after this call.
    GETMBF(s.eh, s.m, values, index, s.fx.name(E), std::span<i8>(&s.fx.t.INTER(1, E), 4), text, r.nval, r.nrec,
           brief, r.failed);
    r.inter = s.fx.inter(E);
    r.values.assign(values.begin(), values.end());
    r.index.assign(index.begin(), index.end());
    r.msgs = messages(s.eh);
    r.terminate = s.eh.terminate;
    return r;
  }
};

// Dense text files: the settings, the key order, recodes and missing values.
TEST_F(MbfFiles, DenseTextFiles) {
  struct CASE {
    std::string what, body, qualifiers;
    i8 declared, nval, nrec, kind, inter4;
    std::vector<wp> values;
  };
  // The expected table is stored by columns: the keys in ascending order, then the first value of
  // each record, then the second. The records 3 30 31, 1 10 11 and 2 20 21 become 1 2 3, 10 20 30,
  // 11 21 31. A declared size of 2 cuts the fourth field of each record. Recodes run one after the
  // other: with 0=-1;9=0 a value of 9 becomes 0 and stays 0, because the pair for 0 has already
  // been applied, while the key 9 is left alone.
  const std::vector<CASE> cases = {
      {"key in field 1, three values", "5, 0.1, 0.2 ,0.3\n", "", 0, 3, 1, -24, 3, {5, 0.1, 0.2, 0.3}},
      {"no key: keys by position", "0.1 0.2\n\n0.3 0.4\n   \n0.5 0.6\n", "!NOK", 0, 2, 3, -24, 2,
       {1, 2, 3, 0.1, 0.3, 0.5, 0.2, 0.4, 0.6}},
      {"!KEY wins over !NOK", "0.1 0.2 7 0.9\n0.1 0.2 6 0.8\n", "!NOK !KEY 3", 0, 1, 2, -24, 1, {6, 7, 0.8, 0.9}},
      {"relative first value", "5 99 0.1 0.2\n", "!RF 2", 0, 2, 1, -24, 2, {5, 0.1, 0.2}},
      {"a first setting of 1 still follows the key", "5 0.1\n", "!F 1", 0, 1, 1, -24, 1, {5, 0.1}},
      {"keys sorted with their values", "3 30 31\n1 10 11\n2 20 21\n", "", 0, 2, 3, -24, 2,
       {1, 2, 3, 10, 20, 30, 11, 21, 31}},
      {"declared size", "2 20 21 99\n1 10 11 98\n", "", 2, 2, 2, -24, 2, {1, 2, 10, 20, 11, 21}},
      {"mapping: nval the largest level", "1 3\n2 1\n3 2\n", "!FAC", 0, 3, 3, -35, 1, {1, 2, 3, 3, 1, 2}},
      {"numeric recodes apply in order, never to keys", "9 9 0 5\n", "!REC 0=-1;9=0", 0, 3, 1, -24, 3,
       {9, 0, -1, 5}},
      {"alphabetic recodes on each line", "1 A BB\n2 BB A\n", "!RECODE A=1;BB=22", 0, 2, 2, -24, 2,
       {1, 2, 1, 22, 22, 1}},
      {"a recode whose NEW is its OLD ends", "5 NA\n", "!REC NA=NA", 0, 1, 1, -24, 1, {5, MISSING_VALUE}},
      {"missing values read field by field", "1 2 3\n4 * 6\n7 NA,9\n", "", 0, 2, 3, -24, 2,
       {1, 4, 7, 2, MISSING_VALUE, MISSING_VALUE, 3, 6, 9}},
      {"a letter makes the rest of the record missing", "1 2 3\n4 BANANA 6\n", "", 0, 2, 2, -24, 2,
       {1, 4, 2, MISSING_VALUE, 3, MISSING_VALUE}},
      {"skipped lines", "head\nline\n1 2\n", "!SK 2", 0, 1, 1, -24, 1, {1, 2}},
      {"an empty file", "", "", 0, 0, 0, -24, 0, {}},
      {"the file ends among the lines to skip", "1 2\n", "!SK 5", 0, 0, 0, -24, 0, {}},
      {"lines are read whole", "1" + std::string(5000, ' ') + "7\n", "", 1, 1, 1, -24, 1, {1, 7}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const MBF_RESULT r = run("cov.txt", c.body, c.qualifiers, c.declared);
    EXPECT_EQ(r.failed, 0);
    EXPECT_FALSE(r.terminate) << (r.msgs.empty() ? "" : r.msgs.front());
    EXPECT_EQ(r.nval, c.nval);
    EXPECT_EQ(r.nrec, c.nrec);
    EXPECT_EQ(r.inter[0], c.kind);
    EXPECT_EQ(r.inter[3], c.inter4);
    // The table may be longer than the part that was filled, so the expected values are compared
    // with its beginning. The length must be checked first, or the range below could pass the end.
    ASSERT_GE(r.values.size(), c.values.size());
    EXPECT_EQ(std::vector<wp>(r.values.begin(), r.values.begin() + static_cast<long>(c.values.size())), c.values);
    // The index belongs to the sparse form; a dense reading leaves it empty.
    EXPECT_TRUE(r.index.empty());
  }
}

// The notes of a reading: the summary (brief 0), missing values, binary kinds.
TEST_F(MbfFiles, NotesOfAReading) {
  // The last argument, brief 0, brings out the summary; the other tests use the default of 1, and
  // their expected messages do not contain it.
  MBF_RESULT r = run("cov.txt", "1 2 3\n4 * 6\n", "", 0, 0);
  EXPECT_EQ(r.msgs, (std::vector<std::string>{"MBF factor E, 2 of 2 fields",
                                              "the 1 missing values in E which will be treated as ZEROs"}));
  // The reading must also give no note of an assumed binary kind, so the extension is matched by
  // case.
  r = run("cov.BIN", "5 1\n");  // capitals: a text file
  EXPECT_EQ(r.msgs, std::vector<std::string>{});
  EXPECT_EQ(r.values, (std::vector<wp>{5, 1}));
}

// Errors of a reading: each stops processing and leaves no table.
TEST_F(MbfFiles, ErrorsStopTheReading) {
  struct CASE {
    std::string what, body, qualifiers;
    std::vector<std::string> msgs;
    i8 failed;
  };
  // Key 5 occurs three times in the first case, and the two later records give one message each. A
  // missing value in the key field is an error, whereas in a value field it is kept as missing.
  const std::vector<CASE> cases = {
      {"repeated keys, each reported", "5 1\n7 2\n5 3\n5 4\n", "",
       {"duplicated data in MBF file dropped, KEY: 5", "duplicated data in MBF file dropped, KEY: 5"}, 0},
      {"a repeated real key in the compact form", "2.5 1\n2.5 2\n", "", {"duplicated data in MBF file dropped, KEY: 2.5"}, 0},
      {"a missing key names its record and line", "1 5\nNA 6\n", "",
       {"missing value not permitted in KEY field, record 3: NA 6"}, 0},
      {"a line that does not read", "1 2\n3 x\n", "", {"Failed to read MBF file line 3 x"}, 0},
      {"a line that ends early", "1 2 3\n4 *\n", "", {"Failed to read MBF file line 4 *"}, 0},
      {"invalid fields in the first line", "1 x NA 3\n", "",
       {"failed to properly read first data line in MBF file, there were 1 missing values and 1 characters which "
        "are INVALID in:",
        "1 x *  3"},
       1},
      {"an alphabetic NEW of another length", "1 2\n", "!REC A=11",
       {"issue in alpha !MBF !RECODE string: OLD=NEW, NEW string must be same length as OLD string"}, 0},
      {"an alphabetic NEW that grows", "1 2\n", "!REC A=AA",
       {"issue in alpha !MBF !RECODE string: OLD=NEW, NEW string must be same length as OLD string"}, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const MBF_RESULT r = run("cov.txt", c.body, c.qualifiers);
    EXPECT_TRUE(r.terminate);
    EXPECT_EQ(r.msgs, c.msgs);
    // An error reported through the handler normally leaves the failure flag at 0; the invalid
    // first line sets both. A caller therefore has to look at terminate as well as at failed.
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_TRUE(r.values.empty());
  }
}

// Statements and files that cannot be used set the failure flag without a message.
TEST_F(MbfFiles, FailureFlag) {
  struct CASE {
    std::string what, name, body, qualifiers;
    i8 declared;
  };
  // These failures are silent: no message and no request to stop, so the flag is the one sign the
  // caller gets. The sparse form needs its number of columns declared, and a first record with a
  // key alone gives no size for the table.
  const std::vector<CASE> cases = {
      {"no list after !REC", "cov.txt", "1 2\n", "!REC", 0},
      {"a numeric recode value that is not a number", "cov.txt", "1 2\n", "!REC 1=x", 0},
      {"a numeric pair without =", "cov.txt", "1 2\n", "!REC 1;2", 0},
      {"a file that does not exist", "missing.txt", "", "", 0},
      {"the sparse form without a declared size", "cov.txt", "1 1 2\n", "!SP", 0},
      {"a first record without values", "cov.txt", "1\n", "", 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const MBF_RESULT r = run(c.name, c.body, c.qualifiers, c.declared);
    EXPECT_EQ(r.failed, 1);
    EXPECT_FALSE(r.terminate);
    EXPECT_EQ(r.msgs, std::vector<std::string>{});
  }
  EXPECT_EQ(run_statement(std::string(11, ' ') + "   ").failed, 1);  // no file name
  // Ten blanks put the name in column 11, one column too early.
  EXPECT_EQ(run_statement("          cov.txt").failed, 1);          // the name before column 12
  // An alphabetic list of 200 characters.
  EXPECT_EQ(run("cov.txt", "1 2\n", "!REC " + std::string(198, 'A') + "=B").failed, 1);
}

// A quoted name keeps its single blanks; the statement text becomes the name.
TEST_F(MbfFiles, QuotedNameWithBlanks) {
  // The blank inside the file name is what the quotes have to protect. With !NOK the single record
  // gets key 1, and both 4 and 8 become values.
  const std::string path = file("my cov.txt", "4 8\n");
  const MBF_RESULT r = run_statement(std::string(11, ' ') + "'" + path + "'   !NOK");
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(r.values, (std::vector<wp>{1, 4, 8}));
}

// A first text line that reaches into the last 24 columns of 4096.
TEST_F(MbfFiles, FirstLineTooLong) {
  // The text before the 2 is 2 + 4070 = 4072 characters long, so the 2 stands in column 4073, the
  // first of the last 24 columns of 4096.
  const std::string line = "1 " + std::string(4070, ' ') + "2";
  const MBF_RESULT r = run("cov.txt", line + "\n");
  EXPECT_EQ(r.msgs, std::vector<std::string>{"Failed to read MBF input file; line \"1...] is too long, convert file to binary"});
  // This refusal neither stops processing nor sets the flag; it shows in the message and in a
  // record count of 0.
  EXPECT_FALSE(r.terminate);
  EXPECT_EQ(r.nrec, 0);
  EXPECT_EQ(r.failed, 0);
}

// Binary files: single and double precision, size from the first record,
// empty files and framings other than 4-byte lengths.
TEST_F(MbfFiles, BinaryFiles) {
  // Each record holds 7 floats, the key and 6 values, and no size is declared, so the size of 6
  // has to come from the record length. The records are written with key 2 first to show that
  // binary input is sorted by key too.
  const std::string sp_body = framed(std::vector<float>{2, 21, 22, 23, 24, 25, 26}) +
                              framed(std::vector<float>{1, 11, 12, 13, 14, 15, 16});
  MBF_RESULT r = run("cov.bin", sp_body);
  // Calling file again with the same name and body serves to obtain the path that begins the
  // message.
  EXPECT_EQ(r.msgs, std::vector<std::string>{file("cov.bin", sp_body) + " assumed SP binary"});
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(r.nval, 6);
  EXPECT_EQ(r.inter[3], 6);
  EXPECT_EQ(r.nrec, 2);
  EXPECT_EQ(r.values, (std::vector<wp>{1, 2, 11, 21, 12, 22, 13, 23, 14, 24, 15, 25, 16, 26}));

  // Declared size: longer records are cut, a shorter one ends the file.
  const std::string dp_body = framed(std::vector<double>{3, 0.5, 0.25, 9}) + framed(std::vector<double>{1, 1.5, 2.5}) +
                              framed(std::vector<double>{7});
  // With 2 values declared, the 9 of the first record is dropped. The third record holds its key
  // alone, so reading ends there with 2 records and no failure.
  r = run("cov.dbl", dp_body, "", 2);
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(r.nrec, 2);
  EXPECT_EQ(r.values, (std::vector<wp>{1, 3, 1.5, 0.5, 2.5, 0.25}));
  // The 17 characters of the ending are compared, which keeps the scratch path out of the
  // expectation.
  EXPECT_EQ(r.msgs.back().substr(r.msgs.back().size() - 17), "assumed DP binary");

  r = run("empty.bin", "");  // an empty binary file has no records
  EXPECT_EQ(r.failed, 0);
  EXPECT_FALSE(r.terminate);
  EXPECT_EQ(r.nrec, 0);
  EXPECT_EQ(r.nval, 0);

  // Read with 4-byte lengths, this file announces 24 bytes, but the closing length would then be
  // looked for at byte 28, which lies inside the third double. The framing must be refused both
  // without and with a declared size.
  r = run("long.dbl", framed(std::vector<double>{1, 2, 3}, 8));  // 8-byte lengths
  EXPECT_EQ(r.failed, 1);
  r = run("long.dbl", framed(std::vector<double>{1, 2, 3}, 8), "", 2);
  EXPECT_EQ(r.failed, 1);

  // One field more than the limit. As with the text line that is too long, the refusal shows in
  // the message and the record count, not in the failure flag.
  r = run("wide.bin", framed(std::vector<float>(50001, 1.0F)));
  EXPECT_EQ(r.msgs.back(), "Failed to read MBF input: too many fields (max 50000)");
  EXPECT_EQ(r.nrec, 0);
  EXPECT_EQ(r.failed, 0);
}

// The sparse form: keys, values and their columns in the compressed-row layout.
TEST_F(MbfFiles, SparseWorkedExample) {
  // The values hold the keys 10 and 20, then 12, then the cells 0.5, 2.0 and 1.5 row by row. The
  // 12 equals the number of zeros in the index before its block 3 5 6 | 1 3 2. Counted from 1 in
  // that block, a row's cells run from one after its pointer up to the next pointer: row 1 has
  // places 4 and 5, row 2 place 6. The columns 1, 3 and 2 stand at the same places as their
  // values.
  MBF_RESULT r = run("sp.txt", "10 1 0.5 3 2.0\n20 2 1.5\n", "!SP", 3);
  EXPECT_EQ(r.failed, 0);
  EXPECT_FALSE(r.terminate);
  EXPECT_EQ(r.nrec, 2);
  EXPECT_EQ(r.nval, 3);
  EXPECT_EQ(r.inter[0], -34);
  ASSERT_GE(r.values.size(), 6U);
  EXPECT_EQ(std::vector<wp>(r.values.begin(), r.values.begin() + 6), (std::vector<wp>{10, 20, 12, 0.5, 2.0, 1.5}));
  ASSERT_GE(r.index.size(), 18U);
  EXPECT_EQ(std::vector<i8>(r.index.begin(), r.index.begin() + 12), std::vector<i8>(12, 0));
  EXPECT_EQ(std::vector<i8>(r.index.begin() + 12, r.index.begin() + 18), (std::vector<i8>{3, 5, 6, 1, 3, 2}));

  // A row with its key alone: its pointer equals the next one, and the
  // closing pointer of the last row stays.
  r = run("sp.txt", "10 1 0.5\n20\n", "!SP", 3);
  EXPECT_EQ(r.failed, 0);
  ASSERT_GE(r.values.size(), 4U);
  EXPECT_EQ(std::vector<wp>(r.values.begin(), r.values.begin() + 4), (std::vector<wp>{10, 20, 8, 0.5}));
  ASSERT_GE(r.index.size(), 12U);
  // Here the block starts after 8 entries. Row 1 runs from pointer 3 to 4 and has the one cell at
  // place 4; row 2 runs from 4 to 4 and has none.
  EXPECT_EQ(std::vector<i8>(r.index.begin() + 8, r.index.begin() + 12), (std::vector<i8>{3, 4, 4, 1}));
}

TEST_F(MbfFiles, SparseErrors) {
  struct CASE {
    std::string what, body;
    std::vector<std::string> msgs;
    bool terminate;
    i8 failed;
  };
  // Bad columns are reported and stop processing, while bad keys, a column without its value and
  // an empty file just set the flag. Unlike the dense form, the sparse form does not sort: keys
  // must rise from row to row, and columns within a row.
  const std::vector<CASE> cases = {
      {"a column above the size", "10 1 0.5\n20 4 1.5\n",
       {"issue parsing !MBF !SPARSE input, column number 4 exceeds declared size (3) in row 2 (Key value      20.00"},
       true, 0},
      {"a column above the size in an earlier row", "10 4 0.5\n20 1 1.5\n",
       {"issue parsing !MBF !SPARSE input, column number 4 exceeds declared size (3) in row 1 (Key value      10.00"},
       true, 0},
      {"columns out of order", "10 3 0.5 2 1.0\n",
       {"issue parsing !MBF !SPARSE input, key Values and cell values must be order"}, true, 0},
      {"keys that repeat", "10 1 0.5\n10 2 1.5\n", {}, false, 1},
      {"keys that fall", "20 1 0.5\n10 2 1.5\n", {}, false, 1},
      {"a column without its value", "10 1 0.5\n20 2\n30 1 1.0\n", {}, false, 1},
      {"no rows", "", {}, false, 1},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const MBF_RESULT r = run("sp.txt", c.body, "!SP", 3);
    EXPECT_EQ(r.msgs, c.msgs);
    EXPECT_EQ(r.terminate, c.terminate);
    EXPECT_EQ(r.failed, c.failed);
  }
}

// Repeated keys are reported in file order, each record that repeats a key
// placed before it; the rest are kept in key order, equal keys first come.
TEST(MbfOrder, RepeatsReportedInFileOrder) {
  // Seven rows of a key and one value, stored row by row, with the keys 4 2 4 1 2 3 1. Rows are
  // numbered from 0 in the order: key 1 is first found in row 3, key 2 in row 1, key 3 in row 5
  // and key 4 in row 0. The repeats in rows 2, 4 and 6 give the messages for 4, 2 and 1, and nrow
  // drops from 7 to 4.
  const std::vector<wp> table = {4, 40, 2, 20, 4, 41, 1, 10, 2, 21, 3, 30, 1, 11};
  ERROR_HANDLER eh;
  i8 nrow = 7;
  std::vector<i8> order;
  L_CHKMBFORD(eh, table, 2, nrow, order);
  EXPECT_EQ(nrow, 4);
  EXPECT_EQ(order, (std::vector<i8>{3, 1, 5, 0}));
  EXPECT_EQ(messages(eh), (std::vector<std::string>{"duplicated data in MBF file dropped, KEY: 4",
                                                    "duplicated data in MBF file dropped, KEY: 2",
                                                    "duplicated data in MBF file dropped, KEY: 1"}));
}

// ---------------------------------------------------------------------------
// Family code files

struct FAM_RESULT {
  // Set to -9 beforehand, so that the zeros expected for empty files must come from the reader.
  i8 largest = -9, count = -9, failed = -9;
  std::vector<i8> codes;
  std::vector<std::string> msgs;
  std::string text;
};

class FamFiles : public job_test::SCRATCH_FILES {
 protected:
  // The statement is taken by value because GETFAM replaces its text with the file name; the
  // changed text is handed back in the result.
  FAM_RESULT run_statement(std::string text, i8 nper = 0) {
    ERROR_HANDLER eh;
    const std::vector<i8> inter = {-33, 0, 0, nper};
    fvector<i8> codes;
    FAM_RESULT r;
    GETFAM(eh, codes, inter, text, r.largest, r.count, r.failed);
    // The codes are copied after a successful reading, and just the first count of them, so
    // leftover room in the buffer does not reach the comparison.
    if (r.failed == 0) r.codes.assign(codes.begin(), codes.begin() + r.count);
    r.msgs = messages(eh);
    r.text = text;
    return r;
  }
  FAM_RESULT run(const std::string& body, const std::string& qualifiers = "", i8 nper = 0) {
    // Three blanks end the file name, so they must stand between it and the qualifiers.
    return run_statement(std::string(11, ' ') + file("codes.txt", body) + "   " + qualifiers, nper);
  }
};

TEST_F(FamFiles, CodesPerRecord) {
  struct CASE {
    std::string what, body, qualifiers;
    i8 nper;
    std::vector<i8> codes;
    i8 largest;
  };
  // With nper 3 each record takes values across lines until it has three, keeps the third and
  // drops the rest of the line: 1 2 5 gives 5; 1 2 and then 5 9 give 5, losing the 9; 7 8 6 4
  // gives 6, losing the 4. A count of 0 reads one code a line. The largest code does not go below
  // 0, which is also its value for an empty list.
  const std::vector<CASE> cases = {
      {"one code a line", "3\n1\n2\n", "", 0, {3, 1, 2}, 3},
      {"the last of nper values, across lines", "1 2 5\n1 2\n5 9\n7 8 6 4\n", "", 3, {5, 5, 6}, 6},
      {"codes truncated toward zero", "2.7\n-2.7\n", "", 1, {2, -2}, 2},
      {"no code above 0", "0\n-3\n", "", 0, {0, -3}, 0},
      {"!ski skips lines", "head\nhead\n4\n", "!ski 2", 0, {4}, 4},
      {"!SKI skips lines", "head\nhead\n4\n", "!SKI 2", 0, {4}, 4},
      {"the file ends while skipping", "4\n", "!SKI 3", 0, {}, 0},
      {"an empty file", "", "", 0, {}, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const FAM_RESULT r = run(c.body, c.qualifiers, c.nper);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.msgs, std::vector<std::string>{});
    EXPECT_EQ(r.codes, c.codes);
    EXPECT_EQ(r.count, static_cast<i8>(c.codes.size()));
    EXPECT_EQ(r.largest, c.largest);
    // On return the statement holds the file name alone, filled with blanks to 100 characters.
    EXPECT_EQ(r.text, fixed_length(trim(r.text), 100));
    EXPECT_EQ(trim(r.text), file("codes.txt", c.body));
  }
}

// A record that does not read ends the list with a warning naming the record.
TEST_F(FamFiles, UnreadableRecordEndsTheListWithAWarning) {
  // The 4 after the unreadable record is not picked up again, since skipping one record would
  // shift the codes against the data. The failure flag stays 0, so the warning is what tells this
  // list from a complete one.
  FAM_RESULT r = run("1\n2\nx\n4\n");
  EXPECT_EQ(r.codes, (std::vector<i8>{1, 2}));
  EXPECT_EQ(r.largest, 2);
  EXPECT_EQ(r.failed, 0);
  const std::string path = file("codes.txt", "1\n2\nx\n4\n");
  EXPECT_EQ(r.msgs, std::vector<std::string>{"family code file " + path +
                                             ": record 3 could not be read; the list ends after record 2"});
  // Even when the first record cannot be read the outcome is an empty list, not a failure.
  r = run("abc\n");
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.largest, 0);
  EXPECT_EQ(r.failed, 0);
}

TEST_F(FamFiles, FailureFlag) {
  // The path must not be longer than 100 characters: the subtraction below is unsigned and would
  // wrap round to a huge count of blanks.
  const std::string path = file("codes.txt", "1\n");
  // The name reaches column 100: no three blanks end it.
  std::string text = std::string(100 - path.size(), ' ') + path;
  EXPECT_EQ(run_statement(text).failed, 1);
  // Beyond column 100 nothing is read.
  EXPECT_EQ(run_statement(std::string(100, ' ') + path).failed, 1);
  EXPECT_EQ(run_statement(std::string(11, ' ') + (dir / "none.txt").string()).failed, 1);
  // A name with single and double blanks is taken whole.
  const std::string spaced = file("a b  c.txt", "7\n");
  // The name runs to the end of the statement here; one or two blanks inside it do not end it, as
  // three would.
  const FAM_RESULT r = run_statement(std::string(11, ' ') + spaced);
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(r.codes, std::vector<i8>{7});
}

}  // namespace
}  // namespace miv
