/*
 * Writes small text files, opens them on a unit and checks what the formatted readers take from
 * them. Scalars and vectors are read as a label word, a separator word and then values; matrices
 * are read line by line after an optional header, with an optional label field of 100 characters.
 * Two tests feed the output of the dump functions back in, so a change to either side's layout
 * shows up here. The failure tests check the returned status, the message and the termination flag
 * in the ERROR_HANDLER, and what was stored before the failure.
 */
#include "core/debug/unit_readers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../fileio/test_files.hpp"
#include "core/debug/debug_dumps.hpp"
#include "core/debug/matrix_dumps.hpp"
#include "core/fileio/units.hpp"
#include "core/text/format_io.hpp"

namespace miv {
namespace {

// A file with the given text, open for reading on a free unit for the life of the object.
class InputFile {
 public:
  // A failed open is reported by EXPECT and the object still comes into being, since the fatal
  // ASSERT macros return from the function and cannot be used in a constructor.
  explicit InputFile(const std::string& text) {
    const std::string f = dir_.file("in.txt");
    testing_files::write_file(f, text);
    EXPECT_EQ(UNIT_OPEN_NEW(unit_, {.file = f, .action = "read", .status = "old"}), IOSTAT_OK);
  }
  // The destructor body runs before the members are destroyed, so the unit is closed while dir_
  // still exists.
  ~InputFile() { UNIT_CLOSE(unit_); }
  i4 unit() const { return unit_; }
  // The next line still unread.
  std::string next_line() const {
    // Reading moves the unit forward, so each call uses up a line although the method is const.
    // Any non-zero status, not just the end of the file, gives "<end>".
    std::string line;
    return UNIT_READ_LINE(unit_, line) == 0 ? line : "<end>";
  }

 private:
  testing_files::TempDir dir_;
  i4 unit_ = -1;
};

std::string captured(const std::function<void()>& dump) {
  testing::internal::CaptureStdout();
  dump();
  return testing::internal::GetCapturedStdout();
}

std::string last_message(const ERROR_HANDLER& eh) { return eh.n_messages ? eh.message(eh.n_messages).message : ""; }

TEST(UnitReaders, ScalarsAfterALabelAndSeparator) {
  ERROR_HANDLER eh;
  {
    // Words are separated by any number of blanks, so the padding that the dumps put before the
    // colon does no harm.
    InputFile in("count       :  7\nnext\n");
    i4 v = 0;
    EXPECT_EQ(pp_read_integer_scalar(eh, in.unit(), v), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(in.next_line(), "next");  // the rest of the line is passed over
  }
  {
    // Without the label option the first word is the value.
    InputFile in("count : 7\n");
    std::string s;
    // The false turns the label option off and the 8 is the length of the result: "count" comes
    // back padded with three blanks.
    EXPECT_EQ(pp_read_string_scalar(eh, in.unit(), s, false, 8), 0);
    EXPECT_EQ(s, "count   ");
  }
  {
    // A label of two words: its second word is taken as the separator, the separator as the value.
    InputFile in("my label : x\n");
    std::string s;
    EXPECT_EQ(pp_read_string_scalar(eh, in.unit(), s), 0);
    EXPECT_EQ(s, ":");
  }
  {
    // The first value needs more than 32 bits, and the second has a Fortran D exponent, which must
    // be read like E: -2.5D-3 is -0.0025.
    InputFile in("a : 8123456789012\nb : -2.5D-3\nc : .true.\n");
    i8 big = 0;
    wp r = 0;
    bool flag = false;
    EXPECT_EQ(pp_read_integer_i8b_scalar(eh, in.unit(), big), 0);
    EXPECT_EQ(pp_read_real_wp_scalar(eh, in.unit(), r), 0);
    EXPECT_EQ(pp_read_logical_scalar(eh, in.unit(), flag), 0);
    EXPECT_EQ(big, 8123456789012);
    EXPECT_EQ(r, -2.5e-3);
    EXPECT_TRUE(flag);
  }
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(UnitReaders, DumpedScalarsAndVectorsReadBack) {
  std::vector<wp> reals{1.5, -0.25, 3e-120, 1234.0, 0.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0, -13.0};
  std::vector<i8> keys;
  for (i8 k = 1; k <= 25; ++k) keys.push_back(k * k * 1000);
  const std::vector<bool> flags{true, false, true};
  // The readers do not look up names. They take the words in file order, so the reads below must
  // follow the order of these dumps.
  const std::string text = captured([&] {
    pp_dump_integer_scalar("Count", -42);
    pp_dump_real_wp_scalar("Scale", 0.125);
    pp_dump_logical_scalar("Done", true);
    pp_dump_string_scalar("Name", "sire");
    pp_dump_real_wp_vector_noalloc("Values", reals);
    pp_dump_integer_i8b_vector_noalloc("Keys", keys);
    pp_dump_logical_vector_noalloc("Flags", flags);
  });
  InputFile in(text);
  ERROR_HANDLER eh;
  i4 count = 0;
  wp scale = 0;
  bool done = false;
  std::string name;
  // The readers fill the vectors but do not enlarge them, so each needs its full size beforehand.
  std::vector<wp> r(reals.size());
  std::vector<i8> k(keys.size());
  std::vector<bool> f(3, false);
  EXPECT_EQ(pp_read_integer_scalar(eh, in.unit(), count), 0);
  EXPECT_EQ(pp_read_real_wp_scalar(eh, in.unit(), scale), 0);
  EXPECT_EQ(pp_read_logical_scalar(eh, in.unit(), done), 0);
  EXPECT_EQ(pp_read_string_scalar(eh, in.unit(), name), 0);
  EXPECT_EQ(pp_read_real_wp_vector(eh, in.unit(), 12, r), 0);  // over two lines
  EXPECT_EQ(pp_read_integer_i8b_vector(eh, in.unit(), 25, k), 0);
  EXPECT_EQ(pp_read_logical_vector(eh, in.unit(), 3, f), 0);
  EXPECT_EQ(count, -42);
  EXPECT_EQ(scale, 0.125);
  EXPECT_TRUE(done);
  EXPECT_EQ(name, "sire");
  EXPECT_EQ(r, reals);
  EXPECT_EQ(k, keys);
  EXPECT_EQ(f, flags);
  EXPECT_EQ(in.next_line(), "<end>");
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(UnitReaders, VectorLengths) {
  ERROR_HANDLER eh;
  InputFile in("empty : \nnext : 1 2\n3 4 5\nrest\n");
  std::vector<wp> none;
  // n 0 (or negative) reads only the two words.
  EXPECT_EQ(pp_read_real_wp_vector(eh, in.unit(), -3, none), 0);
  std::vector<i4> v(5, 0);
  // Four values are wanted: 1 and 2 from the label's line, 3 and 4 from the next. The 5 is passed
  // over with the rest of its line, so the last element of v stays 0.
  EXPECT_EQ(pp_read_integer_vector(eh, in.unit(), 4, v), 0);
  EXPECT_EQ(v, (std::vector<i4>{1, 2, 3, 4, 0}));
  EXPECT_EQ(in.next_line(), "rest");
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(UnitReaders, MatrixByRowsByColumnsAndWithLabels) {
  ERROR_HANDLER eh;
  {
    // Header skipped; the second row spreads over two lines; extra values ignored.
    InputFile in("header line\n1 2 3 99\n4,\n5 6\n7 8 9\nafter\n");
    std::vector<i4> m(9, -1);
    EXPECT_EQ(pp_read_integer_matrix(eh, in.unit(), 3, 3, m), 0);
    // The file is read by rows but stored by columns, so the first three elements are 1, 4 and 7,
    // the first value of each row.
    EXPECT_EQ(m, (std::vector<i4>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    EXPECT_EQ(in.next_line(), "after");
  }
  {
    // By columns, no header: line j fills column j.
    InputFile in("1 2\n3 4\n5 6\n");
    fmatrix<wp> m(std::vector<wp>(6, 0.0), 2, 3);
    EXPECT_EQ(pp_read_real_wp_matrix(eh, in.unit(), m, {.skip_header = false, .by_columns = true}), 0);
    EXPECT_EQ(m(1, 3), 5.0);
    EXPECT_EQ(m(2, 1), 2.0);
  }
  {
    // The first 100 characters of each line are passed over whatever they hold.
    const std::string label1 = "row one 1 2 3" + std::string(87, '9');
    // The 8 is character 100 and touches the -5 that follows. Only a cut by position gives -5;
    // splitting at blanks would find the word "8-5".
    const std::string label2 = std::string(99, ' ') + "8";
    InputFile in("h\n" + label1 + " 10 20\n" + label2 + "-5 6\n");
    std::vector<i8> m(4, 0);
    EXPECT_EQ(pp_read_integer_i8b_matrix(eh, in.unit(), 2, 2, m, {.row_labels = true}), 0);
    EXPECT_EQ(m, (std::vector<i8>{10, -5, 20, 6}));
  }
  {
    // No rows: only the header is read.  No columns: one line per row.
    InputFile in("h\na\nb\nc\n");
    std::vector<i4> none;
    EXPECT_EQ(pp_read_integer_matrix(eh, in.unit(), 0, 5, none), 0);
    EXPECT_EQ(in.next_line(), "a");
    // With one row and no columns a line is still used up: "b" is passed over and "c" comes next.
    EXPECT_EQ(pp_read_integer_matrix(eh, in.unit(), 1, 0, none, {.skip_header = false}), 0);
    EXPECT_EQ(in.next_line(), "c");
  }
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(UnitReaders, DumpedMatricesReadBack) {
  // Row labels of 97 characters make the label field of the dump exactly the
  // readers' 100 characters (97 and three blanks).
  std::vector<std::string> labels;
  // "row " and the digit make 5 characters, and 92 dots bring the label to 97.
  for (int r = 1; r <= 3; ++r) labels.push_back("row " + std::to_string(r) + std::string(92, '.'));
  std::vector<wp> reals;
  std::vector<i8> ints;
  for (int k = 0; k < 3 * 14; ++k) {
    // Four significant digits, as E11.4 keeps them; some with three-digit exponents.
    const wp v = k % 5 == 0 ? std::stod(std::to_string((k + 1) * 125) + "e-203") : (k + 1) * 0.125;
    // The tiny values are parsed from decimal text, as the reader does with the dump, so both
    // sides reach the same double and can be compared exactly.
    reals.push_back(k % 2 ? -v : v);
    ints.push_back((k % 3 ? -1 : 1) * static_cast<i8>(k) * 1000003);
  }
  // The largest magnitude sets the field for the whole matrix, so this single element switches all
  // of them to minimal width.
  ints[5] = 123456789012345678;  // beyond 10^14: minimal width
  const PP_MATRIX_ARGS args{.row_labels = labels};
  const std::string text = captured([&] {
    pp_dump_real_wp_matrix_noalloc("Reals", PP_MATRIX_VIEW<wp>(3, 14, reals), args);
    pp_dump_integer_i8b_matrix_noalloc("Ints", PP_MATRIX_VIEW<i8>(3, 14, ints), args);
    // The same numbers seen as 14 rows and 3 columns: transposed, each column becomes a dump row,
    // so three labels are enough. Reading 14 by 3 by columns restores the original storage order.
    pp_dump_integer_i8b_matrix_noalloc("Ints", PP_MATRIX_VIEW<i8>(14, 3, ints),
                                       {.transposed = true, .row_labels = labels});
  });
  InputFile in(text);
  ERROR_HANDLER eh;
  std::vector<wp> r(reals.size());
  std::vector<i8> i(ints.size()), t(ints.size());
  EXPECT_EQ(pp_read_real_wp_matrix(eh, in.unit(), 3, 14, r, {.row_labels = true}), 0);
  EXPECT_EQ(pp_read_integer_i8b_matrix(eh, in.unit(), 3, 14, i, {.row_labels = true}), 0);
  EXPECT_EQ(pp_read_integer_i8b_matrix(eh, in.unit(), 14, 3, t, {.by_columns = true, .row_labels = true}), 0);
  EXPECT_EQ(r, reals);
  EXPECT_EQ(i, ints);
  EXPECT_EQ(t, ints);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(UnitReaders, FailuresAreReportedNotFatal) {
  struct Case {
    const char* what;
    std::string text;
    PP_READ_MATRIX_ARGS args;
    i8 status;
    std::string message;
  } cases[] = {
      {"truncated file", "h\n1 2 3\n4 5\n", {}, IOSTAT_END,
       "Unable to read a real matrix of 2 rows and 3 columns from unit U: the file ended before value 3 of row 2 "
       "(line 3 of the read)"},
      {"empty file", "", {}, IOSTAT_END,
       "Unable to read a real matrix of 2 rows and 3 columns from unit U: the file ended before the header line"},
      {"non-numeric value", "h\n1 2 3\n4 x5 6\n", {}, IO_BAD_VALUE,
       "Unable to read a real matrix of 2 rows and 3 columns from unit U: value 2 of row 2 is not a valid real "
       "value (line 3 of the read)"},
      {"asterisks of a field too narrow", "1 2\n3 4\n** 6\n", {.skip_header = false, .by_columns = true},
       IO_BAD_VALUE,
       "Unable to read a real matrix of 2 rows and 3 columns from unit U: value 1 of column 3 is not a valid real "
       "value (line 3 of the read)"},
      {"line shorter than the label field", "h\n" + std::string(100, 'x') + "1 2 3\nshort 1 2 3\n",
       {.row_labels = true}, IO_BAD_VALUE,
       "Unable to read a real matrix of 2 rows and 3 columns from unit U: line 3 of the read has 11 characters, "
       "fewer than the label field of row 2 needs (100)"},
      {"file ends at a label", "h\n" + std::string(100, 'x') + "1 2 3\n", {.row_labels = true}, IOSTAT_END,
       "Unable to read a real matrix of 2 rows and 3 columns from unit U: the file ended before the label field "
       "of row 2 (line 2 of the read)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputFile in(c.text);
    ERROR_HANDLER eh;
    // -7 does not occur in the files, so an element that still holds it was not written.
    std::vector<wp> m(6, -7.0);
    EXPECT_EQ(pp_read_real_wp_matrix(eh, in.unit(), 2, 3, m, c.args), c.status);
    // ASSERT leaves the test here if there is no message, since the checks below access message 1.
    ASSERT_EQ(eh.n_messages, 1);
    std::string want = c.message;
    // The unit number is known only once the file is open, so the table writes "unit U" and these
    // 6 characters are replaced here.
    want.replace(want.find("unit U"), 6, "unit " + std::to_string(in.unit()));
    EXPECT_EQ(last_message(eh), want);
    EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
    EXPECT_EQ(eh.message(1).ecode, ehc_io_error);
    EXPECT_EQ(eh.message(1).routine, "PP_READ_REAL_WP_MATRIX");
    EXPECT_TRUE(eh.terminate);
  }
  {
    // Values read before the failure are kept, the others left alone.
    InputFile in("h\n1 2 3\n4 bad 6\n");
    ERROR_HANDLER eh;
    std::vector<wp> m(6, -7.0);
    EXPECT_EQ(pp_read_real_wp_matrix(eh, in.unit(), 2, 3, m), IO_BAD_VALUE);
    // Row 2 stops at its second value, so only its 4 is stored. In column order the untouched
    // elements are the fourth, (2, 2), and the sixth, (2, 3).
    EXPECT_EQ(m, (std::vector<wp>{1, 4, 2, -7, 3, -7}));
  }
}

TEST(UnitReaders, ScalarAndVectorFailures) {
  {
    // Without the label option the label is taken as the value.
    InputFile in("count : 7\n");
    ERROR_HANDLER eh;
    i4 v = 3;
    EXPECT_EQ(pp_read_integer_scalar(eh, in.unit(), v, false), IO_BAD_VALUE);
    // A failed read leaves the variable as it was.
    EXPECT_EQ(v, 3);
    EXPECT_EQ(last_message(eh), "Unable to read an integer from unit " + std::to_string(in.unit()) +
                                    ": the value is not a valid integer value (line 1 of the read)");
    EXPECT_EQ(eh.message(1).routine, "PP_READ_INTEGER_SCALAR");
  }
  {
    InputFile in("n : 1 99999999999\n");
    ERROR_HANDLER eh;
    std::vector<i4> v(2, 0);
    // 99999999999 is a valid number but exceeds 32 bits, so the status is IO_OVERFLOW rather than
    // IO_BAD_VALUE. The element before it is already stored.
    EXPECT_EQ(pp_read_integer_vector(eh, in.unit(), 2, v), IO_OVERFLOW);
    EXPECT_EQ(v[0], 1);
    EXPECT_NE(last_message(eh).find("element 2 is out of range for integer values"), std::string::npos);
  }
  {
    InputFile in("only\n");
    ERROR_HANDLER eh;
    wp r = 0;
    EXPECT_EQ(pp_read_real_wp_scalar(eh, in.unit(), r), IOSTAT_END);
    EXPECT_NE(last_message(eh).find("the file ended before the separator"), std::string::npos);
  }
  {
    // An array shorter than the count is refused before anything is read.
    InputFile in("v : T F T\n");
    ERROR_HANDLER eh;
    std::vector<bool> f(2, false);
    // The count of 3 is checked against the 2 elements of f first, which is why the line can still
    // be read in full afterwards.
    EXPECT_EQ(pp_read_logical_vector(eh, in.unit(), 3, f), IO_BAD_VALUE);
    EXPECT_EQ(f, (std::vector<bool>{false, false}));
    EXPECT_NE(last_message(eh).find("the array given holds only 2 values"), std::string::npos);
    EXPECT_EQ(in.next_line(), "v : T F T");
  }
  {
    ERROR_HANDLER eh;
    std::vector<i8> m(4, 0);
    EXPECT_EQ(pp_read_integer_i8b_matrix(eh, 12345, 2, 2, m), IOERR_NOT_OPEN);
    EXPECT_TRUE(eh.terminate);
    std::vector<i8> small(3, 0);
    ERROR_HANDLER eh2;
    // The same unopened unit with an array of 3 for 4 values gives IO_BAD_VALUE, which shows that
    // the size is checked before the unit.
    EXPECT_EQ(pp_read_integer_i8b_matrix(eh2, 12345, 2, 2, small), IO_BAD_VALUE);
  }
}

}  // namespace
}  // namespace miv
