/*
 * Runs one small sparse matrix through a text file writer and an output table writer. Both take
 * the same arrays: values, 1-based columns and the number of entries before each row. The file is
 * dense, with zeros filled in and column 1 left out, while the table lists the stored entries as
 * they are, column 1 included. Both report through the error handler, so its messages and
 * terminate flag are checked as well.
 */
#include "model/design/design_matrix_output.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "output/registry/output_table_store_type.hpp"

namespace miv {
namespace {

// Two rows of C = 7: row 1 stores columns 1, 3 and 6; row 2 columns 1, 2 and 7.
const std::vector<wp> VALUES = {4.0, 0.5, 10.0, -2.0, 0.001, 1e9};
const std::vector<i8> COLUMNS = {1, 3, 6, 1, 2, 7};
// Row 1 is entries 1 to 3; row 2 has no later start and runs to the last entry, 6.
const std::vector<i8> STARTS = {0, 3};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DesignMatrixFile, FieldsOfValues) {
  struct Case {
    wp value;
    const char* expected;  // the field without its trailing blanks
  };
  // 0.0011 stays a plain decimal, but 0.001 and 100000 switch to a mantissa between 0.1 and 1, so
  // 1e9 reads 0.10000E+10. A three-digit exponent drops the letter E, and a minus sign takes the
  // place of one leading blank.
  const Case cases[] = {
      {0.5, "    0.5"},        {10.0, "    10."},         {0.001, "   0.10000E-02"}, {0.0, "    0."},
      {1e9, "   0.10000E+10"},  {-1.25, "   -1.25"},       {1.5, "    1.5"},        {9.0, "    9."},
      {123.0, "    123."},   {0.0011, "    0.0011"},    {-1e-200, "  -0.10000-199"}, {100000.0, "   0.10000E+06"},
  };
  for (const Case& c : cases) {
    const std::string f = DESIGN_FILE_FIELD(c.value);
    EXPECT_EQ(f.size(), 16u);
    EXPECT_EQ(f.substr(0, f.find_last_not_of(' ') + 1), c.expected) << c.value;
  }
}

TEST(DesignMatrixFile, DenseLinesWithoutTheResponse) {
  const std::string root = ::testing::TempDir() + "design_matrix_file_test";
  ERROR_HANDLER eh;
  // The blanks after the root must be gone before .des is added, or neither the message nor the
  // file name below would match.
  WRITEDESIGNMAT(eh, 2, 7, 6, VALUES, COLUMNS, STARTS, root + "   ");
  ASSERT_FALSE(eh.terminate);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "design matrix written to " + root + ".des");
  EXPECT_EQ(eh.message(1).etype, ETYPE_NOTICE);
  const std::string z = "    0.          ";  // the field of 0
  // Row 1 has 0.5 in column 3 and 10 in column 6, so they are fields 2 and 5 of six. The last
  // field of a line loses its trailing blanks.
  EXPECT_EQ(slurp(root + ".des"), " " + z + "    0.5         " + z + z + "    10.         " + "    0.\n" +
                                      " " + "   0.10000E-02  " + z + z + z + z + "   0.10000E+10\n");
  // One column: every line is a blank.  No rows: an empty file, still noticed.
  WRITEDESIGNMAT(eh, 2, 1, 6, VALUES, COLUMNS, STARTS, root);
  EXPECT_EQ(slurp(root + ".des"), " \n \n");
  WRITEDESIGNMAT(eh, 0, 7, 0, {}, {}, {}, root);
  EXPECT_EQ(slurp(root + ".des"), "");
  EXPECT_EQ(eh.n_messages, 3);
  EXPECT_EQ(eh.message(3).message, "design matrix written to " + root + ".des");
  std::remove((root + ".des").c_str());
}

TEST(DesignMatrixFile, UnopenableFile) {
  // The folder does not exist, so opening the file fails.
  const std::string root = ::testing::TempDir() + "no_such_folder_for_des/x";
  ERROR_HANDLER eh;
  WRITEDESIGNMAT(eh, 2, 7, 6, VALUES, COLUMNS, STARTS, root);
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).message, "unable to open file " + root + ".des");
  EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
}

TEST(DesignMatrixTable, OneRowPerStoredEntry) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE_STORE store;
  STORE_DESIGN_MTX_TABLE(eh, store, 2, 6, VALUES, COLUMNS, STARTS);
  ASSERT_FALSE(eh.terminate);
  const i8 it = OTST_FIND_TABLE(store, "TABLE_DESIGN_MTX");
  ASSERT_GT(it, 0);
  const OUTPUT_TABLE& t = *store.table(it);
  ASSERT_EQ(t.nrows, 6);
  // Row numbers are expanded from STARTS: three entries precede row 2, so entries 4 to 6 belong to
  // it.
  const std::vector<i8> rows = {1, 1, 1, 2, 2, 2};
  for (i8 r = 1; r <= 6; ++r) {
    EXPECT_EQ(t.real_col(1, r), VALUES[static_cast<std::size_t>(r - 1)]);
    EXPECT_EQ(t.integer_col(1, r), rows[static_cast<std::size_t>(r - 1)]);
    EXPECT_EQ(t.integer_col(2, r), COLUMNS[static_cast<std::size_t>(r - 1)]);
  }
  // With no rows the table must still exist, only empty, and unlike the file writer this one
  // leaves no notice.
  OUTPUT_TABLE_STORE empty;
  STORE_DESIGN_MTX_TABLE(eh, empty, 0, 0, {}, {}, {});
  ASSERT_GT(OTST_FIND_TABLE(empty, "TABLE_DESIGN_MTX"), 0);
  EXPECT_EQ(empty.table(OTST_FIND_TABLE(empty, "TABLE_DESIGN_MTX"))->nrows, 0);
  EXPECT_EQ(eh.n_messages, 0);
}

}  // namespace
}  // namespace miv
