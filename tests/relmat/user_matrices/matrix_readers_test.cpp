// Relationship-matrix files of every form read back, the header lines and
// the first data line, the search for a matching G file, read failures, and
// matrices taken from user datasets.
#include "relmat/user_matrices/matrix_readers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/fileio/units.hpp"
#include "../matrix_file_fixture.hpp"
#include "relmat/user_matrices/grm_files.hpp"
#include "relmat/user_matrices/dataset_matrices.hpp"
#include "store/user_dataset_store_type.hpp"

namespace miv {
namespace {

using relmat_test::IN_FOLDER;
using relmat_test::MATRIX_FILES;

// A packed triangle of order 4 whose values are exact in single precision.
const std::vector<double> G4 = {4.0, 0.5, 3.0, 0.25, -0.75, 2.5, 0.125, 0.0, 1.5, 5.0};

// Writes row i of the packed lower triangle as line i, with i values. Element (i, k) sits at
// zero-based index i(i-1)/2 + k-1, so (3, 2) is p[4], which is -0.75 in G4. std::to_string keeps
// six decimals, enough for the values of G4 to read back exactly.
std::string dense_text(const std::vector<double>& p, int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    for (int k = 1; k <= i; ++k) s += std::to_string(p[static_cast<std::size_t>(i * (i - 1) / 2 + k - 1)]) + " ";
    s += "\n";
  }
  return s;
}

// Single-precision words as an .rgrm file.
std::string rgrm_file(const std::string& path, const std::vector<float>& words) {
  // The stream is local, so it is flushed and closed by the time the caller hands the returned
  // path to a reader.
  std::ofstream out(path, std::ios::binary);
  // Bare 4-byte words with no record markers between them, so the file size divided by 4 is the
  // word count.
  out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(4 * words.size()));
  return path;
}

class MatrixFiles : public MATRIX_FILES {};

// Each case writes a file, reads it through L_GETGIV_READ_GRM and compares order, values,
// log-determinant and group count. All forms other than the sparse one come back as a packed
// triangle or, for a diagonal, as one value per row.
TEST_F(MatrixFiles, EveryFormReadsBackItsValuesOrderLogDetAndGroups) {
  struct CASE {
    std::string what;
    std::string file;
    // The kind handed to the reader. With 0 the reader settles the form itself; the other values
    // are given where the test states the form, as for j.grm, a double precision file under a
    // plain .grm name.
    i8 kind_in;
    i8 skip;
    std::vector<double> values;
    i8 n;
    // Files that state no log-determinant expect -1e-37, except the .rgrm ones, which expect 0.
    wp log_det;
    i8 groups;
    bool diagonal;
  };
  const std::vector<double> diag = {2.0, 4.0, 0.5};
  // The reader returns doubles, and the comparison with G4 holds because each of its values
  // survives the conversion to float and back.
  std::vector<float> rgrm_values(G4.begin(), G4.end());
  // Puts zero to three header words before the ten values. The cases show the second word as the
  // group count, cut to an integer (2.7 gives 2), and the third as the log-determinant. The header
  // is taken by value, so rgrm_values stays as it is for the next case.
  const auto with_header = [&](std::vector<float> head) {
    head.insert(head.end(), rgrm_values.begin(), rgrm_values.end());
    return head;
  };
  std::string whole;
  // 21 values make a triangle of order 6 (6 * 7 / 2). They are written four to a line, so line
  // ends do not fall at row ends, and the last line holds a single value without a newline.
  for (int k = 1; k <= 21; ++k) whole += std::to_string(k) + ((k % 4 == 0) ? "\n" : " ");
  std::vector<double> whole_values;
  for (int k = 1; k <= 21; ++k) whole_values.push_back(k);
  const std::vector<CASE> cases = {
      {"sparse text", text("a.grm", " !LDET 12.5\nxx !GROUP 2\n1 1 4\n2 1 0.5\n2 2 3\n\n3,3,2.5\n3 1 -0.75\n"), 0, 2,
       {4, 0.5, 3, 2.5, -0.75}, 3, 12.5, 2, false},
      {"dense text", text("b.grm", dense_text(G4, 4)), -1, 0, G4, 4, -1e-37, 0, false},
      {"diagonal text", text("c.grm", "\n  2\n\n4\n0.5\n"), 0, 0, diag, 3, -1e-37, 0, true},
      // One value on the first line and two on the next: a lower triangle.
      {"lower triangle text", text("o.grm", "2\n\n0.5 3\n0.25 0.5 4\n"), 0, 0, {2, 0.5, 3, 0.25, 0.5, 4}, 3,
       -1e-37, 0, false},
      {"whole triangle", text("d.grm", whole), 6, 0, whole_values, 6, -1e-37, 0, false},
      {"single full", binary<float>("e.sgrm", G4, 4, 2, 7.5, 3), 0, 0, G4, 4, 7.5, 3, false},
      {"single short", binary<float>("f.bgrm", G4, 4, 1, -2.25), 0, 0, G4, 4, -2.25, 0, false},
      {"single none", binary<float>("g.sgrm", G4, 4, 0), 0, 0, G4, 4, -1e-37, 0, false},
      {"double full", binary<double>("h.dgrm", G4, 4, 2, 1.0 / 3.0, 1), 0, 0, G4, 4, 1.0 / 3.0, 1, false},
      {"double short", binary<double>("i.dgrm", G4, 4, 1, 9.0), 0, 0, G4, 4, 9.0, 0, false},
      {"double none", binary<double>("j.grm", G4, 4, 0), 4, 0, G4, 4, -1e-37, 0, false},
      {"rgrm 0 words", rgrm_file(path("k.rgrm"), rgrm_values), 0, 0, G4, 4, 0.0, 0, false},
      {"rgrm 1 word", rgrm_file(path("l.rgrm"), with_header({4.0f})), 0, 0, G4, 4, 0.0, 0, false},
      {"rgrm 2 words", rgrm_file(path("m.rgrm"), with_header({4.0f, 2.7f})), 0, 0, G4, 4, 0.0, 2, false},
      {"rgrm 3 words", rgrm_file(path("n.rgrm"), with_header({4.0f, 1.0f, -3.5f})), 0, 0, G4, 4, -3.5, 1, false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    // Messages of an earlier case would otherwise be counted by the checks on this one.
    fresh();
    GIV_MATRIX_READ m;
    // kind and groups go in and come out, so they are copies of the case's values; kind is looked
    // at again after the read to tell sparse from the rest.
    i8 kind = c.kind_in, groups = 0, form = 0;
    L_GETGIV_READ_GRM(eh, MISSING_VALUE, kind, groups, form, c.skip, c.file, m);
    ASSERT_FALSE(eh.terminate) << messages();
    EXPECT_EQ(m.n, c.n);
    EXPECT_EQ(m.diagonal, c.diagonal);
    EXPECT_DOUBLE_EQ(m.log_det, c.log_det);
    EXPECT_EQ(groups, c.groups);
    // A kind of 0 after the read means sparse. The indices are expected in file order, not sorted:
    // (3, 3) stands before (3, 1), and the blank line between the entries leaves no gap.
    if (kind == 0) {
      ASSERT_EQ(m.nnz, static_cast<i8>(c.values.size()));
      const std::vector<i8> rows = {1, 2, 2, 3, 3}, cols = {1, 1, 2, 3, 1};
      for (i8 e = 1; e <= m.nnz; ++e) {
        EXPECT_EQ(m.rows(e), rows[static_cast<std::size_t>(e - 1)]);
        EXPECT_EQ(m.cols(e), cols[static_cast<std::size_t>(e - 1)]);
      }
    }
    // The expected values count from 0 and the matrix from 1. For a packed form k = 4 is element
    // (3, 2).
    for (std::size_t k = 0; k < c.values.size(); ++k)
      EXPECT_DOUBLE_EQ(m.values(static_cast<i8>(k + 1)), c.values[k]) << k;
    EXPECT_EQ(count_containing("SPARSE format") + count_containing("DENSE format"), 0);  // GRM reads name no form
  }
}

// A second line of more than two values is neither a diagonal (one value
// to a line) nor a lower triangle: the reading stops, naming the count.
TEST_F(MatrixFiles, SecondLineOfNeitherFormIsAnError) {
  GIV_MATRIX_READ m;
  i8 kind = 0, groups = 0, form = 0;
  // The blank line at the top is not counted: the first line of values is "2", and the "second
  // line of values" in the message is the file's third line, "4 7 8".
  L_GETGIV_READ_GRM(eh, MISSING_VALUE, kind, groups, form, 0, text("c.grm", "\n  2\n4 7 8\n0.5\n"), m);
  EXPECT_TRUE(eh.terminate);
  EXPECT_TRUE(has("the second line of values of " + path("c.grm") +
                  " holds 3 values: a diagonal matrix holds one value to a line, a lower triangle two values on its "
                  "second line", ETYPE_ERROR))
      << messages();
}

// Runs the opening and the header step alone, without reading the matrix, to see what they
// conclude from the first data line.
TEST_F(MatrixFiles, FirstDataLineDecidesTheForm) {
  struct CASE {
    const char* body;
    i8 kind;
    i8 count;
    // For a sparse line this is the third number, the value of the entry (4.5 in "1 1 4.5"); for a
    // dense line it is the first number on the line.
    wp first;
    wp log_det;
    i8 groups;
  };
  // Three numbers starting "1 1" are taken as sparse, while a fourth number or a start of "1 2"
  // makes the line dense. In the last case the values after the group count, 2 and 2.5, are
  // themselves the first data line, hence a count of 2.
  const CASE cases[] = {
      {"1 1 4.5\n", 0, 3, 4.5, -5.0, 0},
      {"1 1 4.5 0\n", -1, 4, 1.0, -5.0, 0},
      {"1 2 4.5\n", -1, 3, 1.0, -5.0, 0},
      {"1 -987\n", -1, 1, 1.0, -5.0, 0},
      {"!LDET 123.45\n  \n1 1 2\n", 0, 3, 2.0, 123.45, 0},
      {"!lde 7 \n3\n", -1, 1, 3.0, 7.0, 0},
      {"!GROUP 3 2 2.5\n", -1, 2, 2.0, 0.0, 3},  // "!" without !LDE gives log-det 0
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.body);
    fresh();
    const std::string f = text("h.giv", c.body);
    i4 unit = -1;
    i8 kind = 0, groups = 0;
    // A starting value that no file holds: it must come back unchanged where the text has no "!"
    // line.
    wp log_det = -5.0;
    // The unit has to be opened first, since the header step reads from it and may change the kind
    // that the opening returned.
    L_OPEN_GRM_FILE(eh, unit, f, kind);
    GRM_FIRST_LINE first;
    L_GETGIV_PROCESS_FILE_HEADER(eh, unit, 0, kind, groups, log_det, first, ".GIV", f);
    // Closed before the assertion, because a failing ASSERT leaves the test at once and would keep
    // the unit open.
    UNIT_CLOSE(unit);
    ASSERT_FALSE(eh.terminate) << messages();
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(first.count, c.count);
    EXPECT_TRUE(first.have_first);
    EXPECT_DOUBLE_EQ(first.first, c.first);
    EXPECT_DOUBLE_EQ(log_det, c.log_det);
    EXPECT_EQ(groups, c.groups);
    EXPECT_TRUE(has("reading " + f + " skipping 0 header lines", ETYPE_CONTINUATION));
    EXPECT_EQ(count_containing(c.kind == 0 ? "reading SPARSE format .GIV file beginning: " : "reading DENSE format .GIV file beginning "), 1);
  }
}

// The line is skipped here, and in lower case its value is not picked up. The sparse case of the
// first test skips an upper-case !LDET line and still gets 12.5 from it, and an unskipped "!lde 7"
// is accepted as well.
TEST_F(MatrixFiles, LowerCaseLdetOnSkippedLineIsIgnored) {
  const std::string f = text("s.giv", "!ldet 9\n1 1 2\n");
  GIV_MATRIX_READ m;
  i8 kind = 0, groups = 0;
  bool alt = false;
  L_GETGIV_READ_SPARSE_GIV(eh, MISSING_VALUE, kind, groups, alt, 1, f, m);
  ASSERT_FALSE(eh.terminate) << messages();
  // The missing value passed in is what the matrix carries when no log-determinant was found.
  EXPECT_EQ(m.log_det, MISSING_VALUE);
  EXPECT_EQ(m.nnz, 1);
}

TEST_F(MatrixFiles, BinaryHeaderIntegerOutOfRangeFallsBackToShortHeader) {
  // Record 1: G(1,1), log-det and 40000; rows 2.. follow.
  const std::string f = binary<double>("big.dgiv", G4, 4, 2, 6.0, 40000);
  GIV_MATRIX_READ m;
  i8 kind = 0, groups = 0;
  bool alt = false;
  L_GETGIV_READ_DENSE_GIV(eh, MISSING_VALUE, kind, groups, alt, 0, f, m);
  ASSERT_FALSE(eh.terminate) << messages();
  // The group counts 1 and 3 of the earlier binary cases are accepted, but 40000 is not taken as
  // one. The log-determinant before it in the same record is still kept, and the order is still 4.
  EXPECT_EQ(groups, 0);
  EXPECT_EQ(m.log_det, 6.0);
  EXPECT_EQ(m.n, 4);
  EXPECT_TRUE(has("reading " + f + " as Double precision binary file", ETYPE_CONTINUATION));
}

TEST_F(MatrixFiles, RgrmOrderComesFromTheFileSize) {
  // Start values that are wrong on purpose, so the check on the order shows it was really set.
  i8 n = -1, groups = 0;
  wp log_det = 1.0;
  fvector<wp> v;
  // Seven words are one header word and the six values of a triangle of order 3 (3 * 4 / 2), so
  // v(6) is the last word.
  rgrm_file(path("o.rgrm"), {3.0f, 1, 2, 3, 4, 5, 6});  // 28 bytes
  READ_MATRIX_FROM_RGRM_UNITNO(eh, path("o.rgrm"), n, v, log_det, groups);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_EQ(n, 3);
  EXPECT_EQ(v(6), 6.0);
  rgrm_file(path("p.rgrm"), {1, 2, 3, 4, 5, 6, 7, 8, 9});  // 36 bytes: order 4, one word short
  READ_MATRIX_FROM_RGRM_UNITNO(eh, path("p.rgrm"), n, v, log_det, groups);
  EXPECT_TRUE(eh.terminate);
  EXPECT_TRUE(has("unexpected format in file " + path("p.rgrm") + ", expected 4 records, file claims to contain 1",
                  ETYPE_ERROR));
}

TEST_F(MatrixFiles, RgrmAcrossSeveralBlocksWithAShortLastOne) {
  const i8 n = 120;  // 7260 values: two blocks, the second short
  // A full three-word header: order, group count and log-determinant.
  std::vector<float> words = {static_cast<float>(n), 0.0f, 2.5f};
  // Multiples of 1/8 below 125 are exact in single precision, so they can be compared with ==. The
  // pattern repeats after 997 values, so a block put in the wrong place shows up unless it is off
  // by a multiple of 997.
  for (i8 p = 1; p <= n * (n + 1) / 2; ++p) words.push_back(static_cast<float>(p % 997) / 8.0f);
  rgrm_file(path("q.rgrm"), words);
  i8 order = 0, groups = -1;
  wp log_det = 0;
  fvector<wp> v;
  READ_MATRIX_FROM_RGRM_UNITNO(eh, path("q.rgrm"), order, v, log_det, groups);
  ASSERT_FALSE(eh.terminate) << messages();
  ASSERT_EQ(order, n);
  EXPECT_EQ(log_det, 2.5);
  // Value p follows three header words, so it is at zero-based index p + 2. ASSERT stops at the
  // first difference instead of reporting thousands.
  for (i8 p = 1; p <= n * (n + 1) / 2; ++p) ASSERT_EQ(v(p), static_cast<double>(words[static_cast<std::size_t>(p + 2)]));
}

TEST_F(MatrixFiles, SparseReaderDropsOffDiagonalZerosButKeepsNaN) {
  const std::string f = text("z.giv", "1 1 4\n2 1 0\n2 2 3\n3 1 nan\n3 3 0\n");
  GIV_MATRIX_READ m;
  i8 kind = 0, groups = 0;
  bool alt = false;
  L_GETGIV_READ_SPARSE_GIV(eh, MISSING_VALUE, kind, groups, alt, 0, f, m);
  ASSERT_FALSE(eh.terminate) << messages();
  // Of five lines only (2, 1) goes. The zero at (3, 3) stays because it is on the diagonal, and
  // the order remains 3. With the second line dropped, entry 2 is (2, 2).
  ASSERT_EQ(m.nnz, 4);
  EXPECT_EQ(m.n, 3);
  EXPECT_EQ(m.rows(2), 2);
  EXPECT_EQ(m.values(2), 3.0);
  // NaN is not equal to zero, so it must not be lost with the zeros; a bad value stays visible to
  // the caller.
  EXPECT_TRUE(std::isnan(m.values(3)));
  EXPECT_EQ(m.values(4), 0.0);
}

// A relationship matrix entry given twice with another value is an error
// that names both data lines; given twice with the same value (or in the
// other triangle) it is read as before.
TEST_F(MatrixFiles, RepeatedSparseEntryWithAnotherValueIsAnError) {
  struct CASE {
    const char* leaf;
    const char* content;
    const char* error;  // empty: read without error
  };
  const CASE cases[] = {
      {"twice.grm", "1 1 1.25\n2 1 0.5\n2 2 2\n1 1 0.77\n", "row 1, column 1 of the file @ is given twice with "
                                                             "different values: 1.25 on line 1 and 0.77 on line 4"},
      {"third.grm", "1 1 4\n2 1 0\n2 2 3\n2 2 3\n3 2 1\n3 3 5\n3 2 -1\n",  // a zero dropped, lines counted
       "row 3, column 2 of the file @ is given twice with different values: 1 on line 5 and -1 on line 7"},
      {"same.grm", "1 1 4\n2 2 3\n1 1 4\n", ""},
      {"mirror.grm", "1 1 4\n2 1 0.5\n1 2 0.5\n2 2 3\n", ""},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.leaf);
    fresh();
    const std::string f = text(c.leaf, c.content);
    GIV_MATRIX_READ m;
    i8 kind = 0, groups = 0, form = 0;
    L_GETGIV_READ_GRM(eh, MISSING_VALUE, kind, groups, form, 0, f, m);
    std::string error = c.error;
    // The message holds the full path, known only at run time, so "@" stands for it in the table.
    // The cases that expect no error have no "@" and stay empty.
    if (const auto at = error.find('@'); at != std::string::npos) error.replace(at, 1, f);
    EXPECT_EQ(eh.terminate, !error.empty()) << messages();
    if (!error.empty()) {
      EXPECT_TRUE(has(error, ETYPE_ERROR)) << messages();
    }
  }
}

// A reader that meets the other form raises no error: it leaves the matrix empty and reports the
// form it found in kind, from which a caller can choose the right reader.
TEST_F(MatrixFiles, GivReadersReadOnlyTheirOwnForm) {
  const std::string d = binary<double>("x.dgiv", G4, 4, 0);
  GIV_MATRIX_READ m;
  i8 kind = 0, groups = 0;
  bool alt = false;
  L_GETGIV_READ_SPARSE_GIV(eh, MISSING_VALUE, kind, groups, alt, 0, d, m);
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(kind, 4);
  EXPECT_EQ(m.nnz, 0);
  const std::string t = text("y.giv", dense_text(G4, 4));
  // kind goes in as 4, left by the binary file, and must be replaced by -1 for dense text.
  L_GETGIV_READ_SPARSE_GIV(eh, MISSING_VALUE, kind, groups, alt, 0, t, m);
  EXPECT_EQ(kind, -1);
  EXPECT_EQ(m.nnz, 0);
  // A plain giv name with kind 0 is not read by the dense reader; kind -1 is.
  kind = 0;
  L_GETGIV_READ_DENSE_GIV(eh, MISSING_VALUE, kind, groups, alt, 0, t, m);
  EXPECT_EQ(m.n, 0);
  kind = -1;
  L_GETGIV_READ_DENSE_GIV(eh, MISSING_VALUE, kind, groups, alt, 0, t, m);
  ASSERT_FALSE(eh.terminate) << messages();
  EXPECT_EQ(m.n, 4);
  // Element 9 of the packed triangle is (4, 3), since 4 * 3 / 2 + 3 = 9.
  EXPECT_EQ(m.values(9), 1.5);
}

TEST_F(MatrixFiles, ShortExtensionIsRefused) {
  i4 unit = 7;
  i8 kind = 0;
  // The refusal comes from the two-letter extension, not from a failed opening, as the messages
  // show. The unit starts at 7 to prove that it is set to -1.
  L_OPEN_GRM_FILE(eh, unit, "data/x.gi", kind);
  EXPECT_EQ(unit, -1);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(messages(),
            "999 was not expecting to get here with a file extension of: \"gi\", taken from filename: data/x.gi\n"
            "4 error processing data/x.gi\n");
}

TEST_F(MatrixFiles, MissingGInverseIsReplacedByItsGFile) {
  std::filesystem::create_directories(dir / "data");
  // Relative names are used from here on, so the search must see the test's own folder as the
  // working directory.
  IN_FOLDER here(dir);
  text("data/x.grm", "1 1 2\n2 2 3\n");
  // The two G files begin differently, "1 1 2" and "5", so the first line read tells which one was
  // opened.
  text("x.grm", "5\n");
  // Opens a name and returns its first line, or an empty string when no unit was obtained. form is
  // cleared for each call; alt is left to the opener, which sets it when a G file was taken
  // instead.
  const auto open = [&](const std::string& name, bool& alt, i8& form) {
    fresh();
    i4 unit = -1;
    i8 kind = 0;
    form = 0;
    L_OPEN_GRM_FILE(eh, unit, name, kind, &alt, &form);
    std::string first_line;
    if (unit > 0) {
      UNIT_READ_LINE(unit, first_line);
      // Closed at once, since the files are removed between the calls.
      UNIT_CLOSE(unit);
    }
    return first_line;
  };
  bool alt = false;
  i8 form = 0;
  // The folder of the name first.
  EXPECT_EQ(open("data/x.giv", alt, form), "1 1 2");
  EXPECT_TRUE(alt);
  // form reports the extension that was asked for, not that of the file found: 2 for .giv, 3 for
  // .sgiv and 5 for .bgiv, even though an x.grm is opened.
  EXPECT_EQ(form, 2);
  EXPECT_FALSE(eh.terminate);
  // The failed first attempt leaves a message that starts with 2 and does not end the run; for a G
  // file, which has no substitute, the same text starts with 4.
  EXPECT_EQ(messages(), "2 unable to open file data/x.giv\n");
  // Then the working directory.
  std::filesystem::remove(dir / "data/x.grm");
  EXPECT_EQ(open("data/x.bgiv", alt, form), "5");
  EXPECT_EQ(form, 5);
  // Neither: the three messages.
  std::filesystem::remove(dir / "x.grm");
  open("data/x.sgiv", alt, form);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(form, 3);
  EXPECT_EQ(messages(), "2 unable to open file data/x.sgiv\n9999 or find a matching grm/sgrm/bgrm/dgrm file\n"
                        "4 error processing data/x.sgiv\n");
  // A G file is never searched for.
  open("data/x.grm", alt, form);
  EXPECT_FALSE(alt);
  EXPECT_EQ(messages(), "4 unable to open file data/x.grm\n4 error processing data/x.grm\n");
}

TEST_F(MatrixFiles, ReadFailuresNameTheLine) {
  const std::string f = text("bad.grm", "1\n2 3\n4 x 6\n");
  GIV_MATRIX_READ m;
  i8 kind = -1, groups = 0, form = 0;
  L_GETGIV_READ_GRM(eh, MISSING_VALUE, kind, groups, form, 0, f, m);
  EXPECT_TRUE(eh.terminate);
  EXPECT_TRUE(has("unable to read from the file " + f + ", attempting to read line 3", ETYPE_ERROR));
  // Rows completed before the failure stay in the matrix: two rows, three values. So eh.terminate
  // has to be looked at before m is used.
  EXPECT_EQ(m.n, 2);
  EXPECT_EQ(m.values(3), 3.0);

  // A binary file cut inside its third record.
  fresh();
  const std::string b = binary<double>("cut.dgrm", G4, 4, 0);
  std::filesystem::resize_file(b, std::filesystem::file_size(b) - 12);
  L_GETGIV_READ_GRM(eh, MISSING_VALUE, kind, groups, form, 0, b, m);
  EXPECT_TRUE(eh.terminate);
  // The three whole rows are kept, and the message names the one that could not be completed.
  EXPECT_EQ(m.n, 3);
  EXPECT_TRUE(has("unable to read from the file " + b + ", attempting to read line 4", ETYPE_ERROR)) << messages();

  // An incomplete last row of dense text is no error.
  fresh();
  const std::string t = text("short.grm", "1\n2 3\n4 5\n");
  // The call before this one read a binary file, so the kind is set back to dense text.
  kind = -1;
  L_GETGIV_READ_GRM(eh, MISSING_VALUE, kind, groups, form, 0, t, m);
  EXPECT_FALSE(eh.terminate);
  // The third row needs three values and has two, so it is dropped and the order is 2.
  EXPECT_EQ(m.n, 2);
}

// Datasets: triplets in the last three columns or one packed column.
TEST(UdstoreMatrices, TripletsAndPackedColumnsInBothStorageOrders) {
  ERROR_HANDLER eh;
  USER_DATASET_STORE store;
  // Column-major: 4 observations of (a, r, c, v).
  const std::vector<wp> triplets = {0, 0, 0, 0, 1, 2.5, -2.5, 2, 1, 1, 1, 2, 4, 0, 7, 3};
  store.UDST_ADD(eh, R"({"name":"t","number_of_observations":4,"variables":[{"name":"a"},{"name":"r"},{"name":"c"},{"name":"v"}]})",
                 triplets.data(), 4, 4);
  // The same three columns row-major.
  std::vector<wp> row_major;
  // Leaves out column a and writes each observation as r, c, v; the first one becomes 1, 1, 4.
  for (int o = 0; o < 4; ++o)
    for (int w = 1; w < 4; ++w) row_major.push_back(triplets[static_cast<std::size_t>(w * 4 + o)]);
  // The two extents follow the storage order, fastest first: 3 variables, then 4 observations. A
  // column-major set gives the observations first.
  store.UDST_ADD(eh, R"({"name":"u","number_of_observations":4,"storage_order":"so_row_major","variables":[{"name":"r2"},{"name":"c2"},{"name":"v2"}]})",
                 row_major.data(), 3, 4);
  ASSERT_EQ(eh.n_messages, 0) << eh.message(1).message;

  fvector<wp> v;
  fvector<i8> rows, cols;
  i8 nnz = 0, n = 0;
  // Starting at variable 1 takes in column a as well, which makes four columns. Note the argument
  // order: the column indices come before the row indices, while the dataset holds the rows first.
  L_COPY_SPARSE_FROM_UDSTORE(eh, store, 1, 1, v, cols, rows, nnz, n);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(trim(eh.message(1).message),
            "was expecting 3 columns holding the row indices, the column indices and the values (in that order), "
            "number of columns supplied in t was 4");
  EXPECT_FALSE(v.allocated());

  // Variables 2 to 4 of t, and all of u with a variable number of 0, must give the same matrix.
  for (const auto& [ds, var] : {std::pair<i8, i8>{1, 2}, {2, 0}}) {
    eh = ERROR_HANDLER{};
    L_COPY_SPARSE_FROM_UDSTORE(eh, store, ds, var, v, cols, rows, nnz, n);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(nnz, 4);
    EXPECT_EQ(n, 3);
    // Indices halfway between two integers are rounded away from zero. Rounding to even would give
    // 2 and -2 here.
    EXPECT_EQ(rows(2), 3);   // 2.5
    EXPECT_EQ(rows(3), -3);  // -2.5
    EXPECT_EQ(cols(4), 2);
    EXPECT_EQ(v(2), 0.0);    // zero values kept
    EXPECT_EQ(v(4), 3.0);
  }

  struct CASE {
    i8 m;
    i8 n;
    bool diagonal;
  };
  // Six values are a packed triangle of order 3. Five is not of the form n(n+1)/2, so the column
  // is read as a diagonal of order 5. One value fits both and counts as a triangle.
  for (const CASE c : {CASE{6, 3, false}, CASE{5, 5, true}, CASE{1, 1, false}}) {
    // A new store for each case, so the dataset is number 1 every time.
    USER_DATASET_STORE s;
    std::vector<wp> col(static_cast<std::size_t>(c.m));
    for (i8 k = 0; k < c.m; ++k) col[static_cast<std::size_t>(k)] = static_cast<wp>(k + 1);
    eh = ERROR_HANDLER{};
    s.UDST_ADD(eh, R"({"name":"d","number_of_observations":)" + std::to_string(c.m) + R"(,"variables":[{"name":"g"}]})",
               col.data(), c.m, 1);
    bool diagonal = false;
    L_COPY_DENSE_FROM_UDSTORE(eh, s, 1, 1, v, n, diagonal);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(diagonal, c.diagonal);
    EXPECT_EQ(v(c.m), static_cast<wp>(c.m));
  }
}

}  // namespace
}  // namespace miv
