/*
 * Drives the array, matrix and text record routines through real temporary files and compares both
 * the bytes written and the values read back. Expected files are built by hand from small framing
 * helpers, so a change of layout fails even when writer and reader still agree with each other.
 * The tests share one unit number, which has to be closed before its file is read or replaced from
 * outside. A running status goes through a series of calls and stops the later ones once it is
 * nonzero. Binary records come first, then file-name extensions, then the same items as
 * free-format text.
 */
#include "core/records/array_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../fileio/test_files.hpp"
#include "core/base/alloc_point.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

using namespace std::string_literals;
using testing_files::read_file;
using testing_files::TempDir;
using testing_files::write_file;

// The number also stands in the expected warning text of the damaged-file test ("unit 51"), so the
// two change together.
constexpr i4 U = 51;

// One framed record with the given payload.
std::string rec(const std::string& payload) {
  // The payload length in bytes goes both before and after the payload, four bytes each time, in
  // the machine's byte order. Three integers make a length of 24 and a framed record of 32 bytes.
  // The length has to fit in 32 bits.
  std::string m(4, '\0');
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::memcpy(m.data(), &n, 4);
  return m + payload + m;
}
// The 8 counts bytes, not bits: the memory of the value is copied as it lies, so the expected
// files follow the byte order of the machine running the test.
std::string le8(i8 v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}
std::string ints(std::initializer_list<i8> vs) {
  std::string s;
  for (i8 v : vs) s += le8(v);
  return s;
}
const std::string kTrue = rec("\xff\xff\xff\xff"s);
// The s suffix is needed here: as a plain C string the literal would end at its first zero byte
// and give an empty payload instead of four bytes. An unallocated array or unset text is this one
// record and nothing after it.
const std::string kFalse = rec("\0\0\0\0"s);

// The upper bound follows from the size: five values from lower bound 5 occupy 5 to 9.
fvector<i8> ivec(std::vector<i8> v, i8 lb) { return fvector<i8>(std::move(v), lb); }

class ArrayRecords : public ::testing::Test {
 protected:
  // Closing first lets a test call this again in a loop while the unit is still open from the
  // round before. The "replace" status drops the previous case's contents, so bytes() sees one
  // case alone. The return type stays void because ASSERT_EQ returns without a value.
  void open_write() {
    UNIT_CLOSE(U);
    ASSERT_EQ(UNIT_OPEN(U, {.file = path_, .form = "unformatted", .status = "replace"}), IOSTAT_OK);
  }
  void open_read() {
    UNIT_CLOSE(U);
    ASSERT_EQ(UNIT_OPEN(U, {.file = path_, .form = "unformatted", .action = "read", .status = "old"}), IOSTAT_OK);
  }
  // The close comes before the read so that output still buffered in the unit reaches the file.
  // Afterwards the unit is closed, and a test must call open_write or open_read before using it
  // again.
  std::string bytes() {
    UNIT_CLOSE(U);
    return read_file(path_);
  }
  // Runs after a failed assertion too, so neither an open unit nor an armed allocation failure is
  // carried into the next test.
  void TearDown() override {
    UNIT_CLOSE(U);
    inject_allocation_failure(0);
  }
  TempDir dir_;
  // Initialised from dir_, which therefore has to stay declared above it.
  std::string path_ = dir_.file("records.bin");
  ERROR_HANDLER eh_;
};

// Fixes the basic layout: a flag record, a bounds record of lower bound, upper bound and last
// index written, then the elements in a record of their own. Here the bounds record is 5, 9, 9.
TEST_F(ArrayRecords, IntegerVectorFiveToNineByteExact) {
  open_write();
  i8 status = 0;
  WRITE_INTEGER_VECTOR(status, U, true, ivec({50, 60, 70, 80, 90}, 5));
  ASSERT_EQ(status, 0);
  EXPECT_EQ(bytes(), kTrue + rec(ints({5, 9, 9})) + rec(ints({50, 60, 70, 80, 90})));

  open_read();
  fvector<i8> v;
  i8 last = -1;
  READ_INTEGER_VECTOR(eh_, status, U, true, v, &last);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(v.allocated());
  EXPECT_EQ(v.lbound(), 5);
  EXPECT_EQ(v.ubound(), 9);
  EXPECT_EQ(last, 9);
  EXPECT_EQ(v.vec(), (std::vector<i8>{50, 60, 70, 80, 90}));
  EXPECT_EQ(eh_.n_messages, 0);
}

TEST_F(ArrayRecords, VectorBoundsLastAndShrink) {
  struct Case {
    const char* what;
    fvector<i8> in;
    // Highest index to write, not a count: 7 on bounds 5 to 9 writes three elements. Unset means
    // the upper bound, and a larger value is cut to it, as 10 becomes 2 for a vector of 1 to 2.
    std::optional<i8> last;
    // Unset acts as true: the stored upper bound drops to the last index. With false the full
    // bounds are stored, and the reader fills the unwritten tail with zeros, so 5, 6, 7 comes back
    // as 5, 6, 7, 0, 0.
    std::optional<bool> shrink;
    std::string file;
    bool allocated;
    // What the reader delivers can differ from the bounds stored: a vector shrunk to 5, 2, 2 has
    // no element record and comes back with bounds 1 to 0, while the last index is still reported
    // as 2.
    i8 lb, ub, last_read;
    std::vector<i8> out;
  } cases[] = {
      {"unallocated", fvector<i8>(), {}, {}, kFalse, false, 1, 0, 0, {}},
      {"allocated and empty", ivec({}, 1), {}, {}, kTrue + rec(ints({1, 0, 0})), true, 1, 0, 0, {}},
      {"empty with another lower bound", ivec({}, 7), {}, {}, kTrue + rec(ints({1, 0, 0})), true, 1, 0, 0, {}},
      {"last 7", ivec({5, 6, 7, 8, 9}, 5), 7, {}, kTrue + rec(ints({5, 7, 7})) + rec(ints({5, 6, 7})), true, 5, 7, 7,
       {5, 6, 7}},
      {"last 7 without shrinking", ivec({5, 6, 7, 8, 9}, 5), 7, false,
       kTrue + rec(ints({5, 9, 7})) + rec(ints({5, 6, 7})), true, 5, 9, 7, {5, 6, 7, 0, 0}},
      {"last beyond the upper bound", ivec({1, 2}, 1), 10, {}, kTrue + rec(ints({1, 2, 2})) + rec(ints({1, 2})),
       true, 1, 2, 2, {1, 2}},
      {"last below the lower bound", ivec({5, 6, 7, 8, 9}, 5), 2, {}, kTrue + rec(ints({5, 2, 2})), true, 1, 0, 2,
       {}},
      {"last below the lower bound, not shrunk", ivec({5, 6, 7, 8, 9}, 5), 2, false, kTrue + rec(ints({5, 9, 2})),
       true, 5, 9, 2, {0, 0, 0, 0, 0}},
      {"lower bound 0 and negative values", ivec({-1, 0, -7}, 0), {}, {},
       kTrue + rec(ints({0, 2, 2})) + rec(ints({-1, 0, -7})), true, 0, 2, 2, {-1, 0, -7}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    open_write();
    i8 status = 0;
    WRITE_INTEGER_VECTOR(status, U, true, c.in, c.last, c.shrink);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(bytes(), c.file);
    open_read();
    // Starts with other contents and another lower bound, to show that a read replaces both and
    // also deallocates when the file says unallocated.
    fvector<i8> v = ivec({99}, 3);
    i8 last = -1;
    // No case has upper bound 999, so each allocated one must return status 1 and still deliver
    // its bounds and values. This mismatch is a plain status: no message is recorded, as the check
    // after the loop confirms.
    READ_INTEGER_VECTOR(eh_, status, U, true, v, &last, 999);  // no shape check for unallocated
    EXPECT_EQ(status, c.allocated ? 1 : 0);
    EXPECT_EQ(v.allocated(), c.allocated);
    if (c.allocated) {
      EXPECT_EQ(v.lbound(), c.lb);
      EXPECT_EQ(v.ubound(), c.ub);
      EXPECT_EQ(v.vec(), c.out);
    }
    EXPECT_EQ(last, c.last_read);
  }
  EXPECT_EQ(eh_.n_messages, 0);
}

// The expected value is met when the vector runs from 1 to exactly that bound. Bounds 0 to 4 fail
// against 4 although the upper bound agrees, and an empty vector passes against 0.
TEST_F(ArrayRecords, ExpectedUpperBound) {
  struct Case {
    fvector<i8> in;
    i8 expected;
    i8 status;
  } cases[] = {
      {ivec({1, 2, 3, 4}, 1), 4, 0},
      {ivec({1, 2, 3, 4}, 1), 3, 1},
      {ivec({0, 1, 2, 3, 4}, 0), 4, 1},  // not from 1
      {ivec({}, 1), 0, 0},
  };
  for (auto& c : cases) {
    open_write();
    i8 status = 0;
    WRITE_INTEGER_VECTOR(status, U, true, c.in);
    open_read();
    fvector<i8> v;
    READ_INTEGER_VECTOR(eh_, status, U, true, v, nullptr, c.expected);
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(v.allocated()) << "a failed shape check leaves the array as read";
  }
}

// A nonzero status on entry passes through unchanged. Writers leave the file empty; readers
// consume no record but still clear their outputs, so a caller that tests the status once at the
// end finds no stale data from before the call.
TEST_F(ArrayRecords, NonZeroStatusOnEntryDoesNothing) {
  open_write();
  i8 status = 7;
  WRITE_INTEGER_VECTOR(status, U, true, ivec({1}, 1));
  WRITE_REAL_WP_VECTOR(status, U, true, fvector<wp>({1.0}, 1));
  WRITE_INTEGER_2D_ARRAY(status, U, true, fmatrix<i8>({1}, 1, 1));
  WRITE_CHARACTER_SCALAR(status, U, true, "abc");
  EXPECT_EQ(status, 7);
  EXPECT_EQ(bytes(), "");

  // The unit is closed at this point, because bytes() closed it, so the file can be replaced
  // directly.
  write_file(path_, kTrue + rec(ints({1, 1, 1})) + rec(ints({4})));
  open_read();
  fvector<i8> v = ivec({1, 2}, 1);
  fmatrix<i8> m({1}, 1, 1);
  std::optional<std::string> text = "kept?";
  i8 last = -1;
  READ_INTEGER_VECTOR(eh_, status, U, true, v, &last);
  READ_INTEGER_2D_ARRAY(eh_, status, U, true, m);
  READ_CHARACTER_SCALAR(eh_, status, U, true, nullptr, &text);
  EXPECT_EQ(status, 7);
  EXPECT_FALSE(v.allocated());
  EXPECT_FALSE(m.allocated());
  EXPECT_FALSE(text.has_value());
  EXPECT_EQ(last, 0);
  // Nothing was consumed: the vector is still there.
  status = 0;
  READ_INTEGER_VECTOR(eh_, status, U, true, v);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(v.vec(), std::vector<i8>{4});
}

TEST_F(ArrayRecords, RealVectorKeepsEveryBit) {
  const std::vector<wp> values = {-0.0, 1e-300, std::numeric_limits<wp>::quiet_NaN(),
                                  -std::numeric_limits<wp>::infinity(), 0.1};
  open_write();
  i8 status = 0;
  WRITE_REAL_WP_VECTOR(status, U, true, fvector<wp>(values, 0));
  open_read();
  fvector<wp> v;
  READ_REAL_WP_VECTOR(eh_, status, U, true, v, nullptr, 4);
  EXPECT_EQ(status, 1) << "from 0, not 1";
  ASSERT_EQ(v.size(), 5);
  EXPECT_EQ(v.lbound(), 0);
  // Compared as bytes because == cannot do it: a NaN is unequal to itself, and -0.0 equals 0.0, so
  // a lost sign would pass.
  EXPECT_EQ(std::memcmp(v.data(), values.data(), 5 * sizeof(wp)), 0);
}

TEST_F(ArrayRecords, MatricesWithBoundsAndBlocks) {
  // Rows 0..2, columns -1..1, column by column.
  const fmatrix<i8> a({1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 3, 0, -1);
  struct Case {
    const char* what;
    // Both are indices within the matrix bounds, not counts. With rows from 0 and columns from -1,
    // last row 1 and last column 0 select two rows of two columns: 1, 2 from the first column and
    // 4, 5 from the second. The bounds record holds lower, upper and last for rows, then the same
    // for columns.
    std::optional<i8> last_row, last_col;
    std::optional<bool> shrink;
    std::string file;
    i8 rlb, rub, clb, cub;
    // Column by column over the bounds as read. When full bounds are kept, the gap falls inside
    // each column, not at the end: with row 2 unwritten the result is 1, 2, 0, 4, 5, 0, 7, 8, 0.
    std::vector<i8> out;
  } cases[] = {
      {"whole", {}, {}, {}, kTrue + rec(ints({0, 2, 2, -1, 1, 1})) + rec(ints({1, 2, 3, 4, 5, 6, 7, 8, 9})), 0, 2,
       -1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"two rows of two columns", 1, 0, {}, kTrue + rec(ints({0, 1, 1, -1, 0, 0})) + rec(ints({1, 2, 4, 5})), 0, 1,
       -1, 0, {1, 2, 4, 5}},
      {"two rows, full bounds kept", 1, {}, false,
       kTrue + rec(ints({0, 2, 1, -1, 1, 1})) + rec(ints({1, 2, 4, 5, 7, 8})), 0, 2, -1, 1,
       {1, 2, 0, 4, 5, 0, 7, 8, 0}},
      {"last row below the lower bound: no block", -1, {}, false, kTrue + rec(ints({0, 2, -1, -1, 1, 1})), 0, 2, -1,
       1, std::vector<i8>(9, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open_write();
    i8 status = 0;
    WRITE_INTEGER_2D_ARRAY(status, U, true, a, c.last_row, c.last_col, c.shrink);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(bytes(), c.file);
    open_read();
    fmatrix<i8> m;
    i8 lr = 0, lc = 0;
    READ_INTEGER_2D_ARRAY(eh_, status, U, true, m, &lr, &lc);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(m.rlbound(), c.rlb);
    EXPECT_EQ(m.rubound(), c.rub);
    EXPECT_EQ(m.clbound(), c.clb);
    EXPECT_EQ(m.cubound(), c.cub);
    EXPECT_EQ(m.vec(), c.out);
    EXPECT_EQ(lr, c.last_row ? *c.last_row : 2);
  }

  // Shape checks, each dimension on its own.
  const fmatrix<i8> b({1, 2, 3, 4, 5, 6}, 2, 3);
  // The matrix is 2 by 3, so the second case misses on columns alone and the third on rows alone;
  // either is enough for status 1.
  for (const auto& [rows, cols, expect] : {std::tuple{2, 3, 0}, {2, 4, 1}, {3, 3, 1}}) {
    open_write();
    i8 status = 0;
    WRITE_INTEGER_2D_ARRAY(status, U, true, b);
    open_read();
    fmatrix<i8> m;
    READ_INTEGER_2D_ARRAY(eh_, status, U, true, m, nullptr, nullptr, rows, cols);
    EXPECT_EQ(status, expect);
  }
  // Unallocated.
  open_write();
  i8 status = 0;
  WRITE_INTEGER_2D_ARRAY(status, U, true, fmatrix<i8>());
  EXPECT_EQ(bytes(), kFalse);
}

TEST_F(ArrayRecords, Texts) {
  struct Case {
    const char* what;
    // The writer takes the fixed text when both are given. Trailing blanks are not stored in the
    // text record: the lengths record holds the full length and the trimmed length, so "  ab  "
    // unshrunk is 6, 4 followed by four characters, and a trimmed length of 0 has no text record.
    std::optional<std::string_view> fixed, dynamic;
    std::optional<bool> shrink;
    std::string file;
    std::optional<std::string> dyn_out;
    // A fixed text keeps its own length on reading: "  ab" is cut to "  a" in three characters and
    // padded with blanks in eight. An unset text in the file leaves the old contents alone.
    std::string fixed3_out, fixed8_out;
  } cases[] = {
      {"blanks only", "    ", {}, {}, kTrue + rec(ints({0, 0})), "", "   ", "        "},
      {"blanks only, not shrunk", "    ", {}, false, kTrue + rec(ints({4, 0})), "    ", "   ", "        "},
      {"leading blanks kept", "  ab  ", {}, {}, kTrue + rec(ints({4, 4})) + rec("  ab"), "  ab", "  a", "  ab    "},
      {"full length kept", {}, "  ab  ", false, kTrue + rec(ints({6, 4})) + rec("  ab"), "  ab  ", "  a",
       "  ab    "},
      {"fixed wins over dynamic", "x", "y", {}, kTrue + rec(ints({1, 1})) + rec("x"), "x", "x  ", "x       "},
      {"unset", {}, {}, {}, kFalse, std::nullopt, "old", "old     "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open_write();
    i8 status = 0;
    // Written three times because each of the three reads below consumes one complete item. This
    // also shows that a reader stops exactly at the end of its item, including the forms without a
    // text record.
    WRITE_CHARACTER_SCALAR(status, U, true, c.fixed, c.dynamic, c.shrink);
    WRITE_CHARACTER_SCALAR(status, U, true, c.fixed, c.dynamic, c.shrink);
    WRITE_CHARACTER_SCALAR(status, U, true, c.fixed, c.dynamic, c.shrink);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(bytes(), c.file + c.file + c.file);
    open_read();
    std::optional<std::string> dyn = "old";
    std::string f3 = "old", f8 = "old     ";
    READ_CHARACTER_SCALAR(eh_, status, U, true, nullptr, &dyn);
    READ_CHARACTER_SCALAR(eh_, status, U, true, &f3);
    READ_CHARACTER_SCALAR(eh_, status, U, true, &f8, &dyn);  // with both, the fixed text is filled
    ASSERT_EQ(status, 0);
    EXPECT_EQ(f3, c.fixed3_out);
    EXPECT_EQ(f8, c.fixed8_out);
    EXPECT_FALSE(dyn.has_value());
    // The read with both targets has cleared the dynamic text, so the file is opened again to
    // check what a dynamic read alone returns.
    open_read();
    READ_CHARACTER_SCALAR(eh_, status, U, true, nullptr, &dyn);
    EXPECT_EQ(dyn, c.dyn_out);
  }
  EXPECT_EQ(eh_.n_messages, 0);
}

// Relies on calls doing nothing once the status is nonzero: four writes, and later four reads,
// need one test between them, and the first failure is the status that remains.
TEST_F(ArrayRecords, WholeEntryReadWithOneStatusTest) {
  open_write();
  i8 status = 0;
  WRITE_CHARACTER_SCALAR(status, U, true, {}, "entry  ");
  WRITE_INTEGER_VECTOR(status, U, true, ivec({1, 2, 3, 4, 5, 6, 7}, 1));
  WRITE_REAL_WP_VECTOR(status, U, true, fvector<wp>({0.5, 1.5, 2.5}, 0), 1);
  WRITE_INTEGER_2D_ARRAY(status, U, true, fmatrix<i8>());
  ASSERT_EQ(status, 0);
  open_read();
  std::optional<std::string> name;
  fvector<i8> header;
  fvector<wp> values;
  fmatrix<i8> nest;
  READ_CHARACTER_SCALAR(eh_, status, U, true, nullptr, &name);
  READ_INTEGER_VECTOR(eh_, status, U, true, header, nullptr, 7);
  READ_REAL_WP_VECTOR(eh_, status, U, true, values);
  READ_INTEGER_2D_ARRAY(eh_, status, U, true, nest);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(name, "entry");
  EXPECT_EQ(header.size(), 7);
  EXPECT_EQ(values.lbound(), 0);
  EXPECT_EQ(values.vec(), (std::vector<wp>{0.5, 1.5}));
  EXPECT_FALSE(nest.allocated());
  // Reading on past the entry meets the end of the file.
  READ_INTEGER_VECTOR(eh_, status, U, true, header);
  EXPECT_EQ(status, IOSTAT_END);
  EXPECT_FALSE(header.allocated());
}

TEST_F(ArrayRecords, DamagedOrStaleFilesAreRefusedBeforeAllocating) {
  // With eight-byte elements this count needs 2^63 bytes, one more than a signed 64-bit size can
  // hold, so a size computed without an overflow check would already go wrong.
  constexpr i8 kHuge = i8{1} << 60;
  // Bounds running from the smallest to the largest value span 2^64 elements, which no 64-bit
  // count can hold.
  constexpr i8 kMin = std::numeric_limits<i8>::min(), kMax = std::numeric_limits<i8>::max();
  struct Case {
    const char* what;
    std::string file;
    int kind;  // 0 vector, 1 matrix, 2 text
    i8 status;
  } cases[] = {
      {"huge count against a short element record", kTrue + rec(ints({1, kHuge, kHuge})) + rec(ints({1, 2})), 0,
       IOERR_CORRUPT_RECORD},
      {"element record of another length", kTrue + rec(ints({1, 3, 3})) + rec(ints({1, 2})), 0,
       IOERR_CORRUPT_RECORD},
      {"bounds that cannot be counted", kTrue + rec(ints({kMin, kMax, kMin})), 0, IOERR_CORRUPT_RECORD},
      {"bounds record of another layout", kTrue + rec(ints({1, 3})), 0, IOERR_CORRUPT_RECORD},
      {"flag record of another length", rec("\xff\xff"), 0, IOERR_CORRUPT_RECORD},
      {"file cut after the bounds", kTrue + rec(ints({1, 3, 3})), 0, IOSTAT_END},
      {"file cut inside the elements", kTrue + rec(ints({1, 3, 3})) + rec(ints({1, 2, 3})).substr(0, 20), 0,
       IOERR_CORRUPT_RECORD},
      {"matrix block against its record", kTrue + rec(ints({1, kHuge, kHuge, 1, 2, 2})) + rec(ints({1, 2})), 1,
       IOERR_CORRUPT_RECORD},
      {"matrix too large to count", kTrue + rec(ints({1, kHuge, 0, 1, kHuge, 0})), 1, IOERR_CORRUPT_RECORD},
      {"stored text length below the trimmed length", kTrue + rec(ints({2, 5})) + rec("abcde"), 2,
       IOERR_CORRUPT_RECORD},
      {"negative text length", kTrue + rec(ints({-4, -4})), 2, IOERR_CORRUPT_RECORD},
      {"text record of another length", kTrue + rec(ints({kHuge, kHuge})) + rec("abc"), 2, IOERR_CORRUPT_RECORD},
  };
  // A file that ends between records gives the end-of-file status, while one cut inside a record
  // counts as damaged: 20 of the 32 element bytes leave the leading length and two of three
  // values. The matrix that is too large to count has last indices of 0 and hence no block, so its
  // bounds alone must give it away.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path_, c.file);
    open_read();
    // A new handler for each case, so that the count of one message belongs to this file alone.
    ERROR_HANDLER eh;
    i8 status = 0;
    bool allocated = false;
    if (c.kind == 0) {
      fvector<i8> v;
      READ_INTEGER_VECTOR(eh, status, U, true, v);
      allocated = v.allocated();
    } else if (c.kind == 1) {
      fmatrix<i8> m;
      READ_INTEGER_2D_ARRAY(eh, status, U, true, m);
      allocated = m.allocated();
    } else {
      std::optional<std::string> t;
      READ_CHARACTER_SCALAR(eh, status, U, true, nullptr, &t);
      allocated = t.has_value();
    }
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(allocated);
    EXPECT_FALSE(eh.terminate) << "the caller may rebuild what the file should have held";
    if (c.status == IOERR_CORRUPT_RECORD) {
      ASSERT_EQ(eh.n_messages, 1);
      EXPECT_EQ(eh.message(1).etype, ETYPE_WARNING);
      // Searching backwards from position 0 can match at the start only, which makes this a prefix
      // test; the detail after the colon is left open.
      EXPECT_EQ(eh.message(1).message.rfind("array record on unit 51 is damaged: ", 0), 0u)
          << eh.message(1).message;
    }
  }
}

TEST_F(ArrayRecords, AllocationFailureIsRecorded) {
  open_write();
  i8 status = 0;
  WRITE_INTEGER_VECTOR(status, U, true, ivec({1, 2, 3}, 1));
  open_read();
  fvector<i8> v;
  EHT_INITIALISE(eh_);  // its own storage is not the request under test
  // Armed after the file has been written and reopened, so that the request that fails is the one
  // for the vector's elements. Unlike a damaged file, this is recorded under the allocation error
  // code with the name of the reading routine.
  inject_allocation_failure(1);
  READ_INTEGER_VECTOR(eh_, status, U, true, v);
  EXPECT_NE(status, 0);
  EXPECT_FALSE(v.allocated());
  ASSERT_EQ(eh_.n_messages, 1);
  EXPECT_EQ(eh_.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh_.message(1).message, "Memory allocation failure");
  EXPECT_EQ(eh_.message(1).routine, "READ_INTEGER_VECTOR");
}

// The name is cut at its first dot unless the last one is asked for, and appending cuts nothing.
// Blanks around the name and a leading dot in the extension are dropped. For ".profile" the first
// dot is the first character, so only the new extension remains; a blank extension removes the old
// one together with its dot.
TEST(SetFileExtension, Table) {
  struct Case {
    const char* name;
    const char* ext;
    std::optional<bool> append, from_last_dot;
    const char* expect;
  } cases[] = {
      {"run.data.txt", "csv", {}, {}, "run.csv"},
      {"run.data.txt", "csv", {}, true, "run.data.csv"},
      {"run.data.txt", "csv", true, {}, "run.data.txt.csv"},
      {"run.data.txt", " .csv", {}, {}, "run.csv"},
      {"run   ", "csv", {}, {}, "run.csv"},
      {".profile", "csv", {}, {}, ".csv"},
      {"  run.txt  ", "csv", true, {}, "run.txt.csv"},
      {"run.txt", "  ", {}, {}, "run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    std::string result = "old";
    SET_FILE_EXTENSION(result, c.name, c.ext, c.append, c.from_last_dot);
    EXPECT_EQ(result, c.expect);
  }
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// Here the unit stays open for both writing and reading, and a test rewinds it between the two.
// The false passed to the record routines selects text instead of binary records and has to match
// how the unit was opened.
class FreeFormatRecords : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(UNIT_OPEN(U, {.file = path_, .status = "replace"}), IOSTAT_OK); }
  void TearDown() override { UNIT_CLOSE(U); }
  void rewind() { ASSERT_EQ(UNIT_REWIND(U), IOSTAT_OK); }
  TempDir dir_;
  std::string path_ = dir_.file("records.txt");
  ERROR_HANDLER eh_;
};

TEST_F(FreeFormatRecords, EveryItemRoundTrips) {
  i8 status = 0;
  WRITE_INTEGER_VECTOR(status, U, false, ivec({50, -60, 70}, 5));
  WRITE_REAL_WP_VECTOR(status, U, false, fvector<wp>({0.1, -2.5e-300, 1e300}, 0), std::nullopt, false);
  WRITE_INTEGER_VECTOR(status, U, false, fvector<i8>());
  WRITE_INTEGER_2D_ARRAY(status, U, false, fmatrix<i8>({1, 2, 3, 4, 5, 6}, 3, 2, 0, 1), 1);
  WRITE_CHARACTER_SCALAR(status, U, false, "  ab  ", std::nullopt, false);
  WRITE_CHARACTER_SCALAR(status, U, false, "   ");
  ASSERT_EQ(status, 0);
  // The file is read by name while the unit is still open, so buffered lines have to be pushed out
  // first.
  UNIT_FLUSH(U);
  const std::string text = read_file(path_);
  // The inner search finds the end of the first line and the outer one the end of the second, so
  // the flag line and the bounds line are compared exactly, column widths included.
  EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
            " T\n                    5                    7                    7\n");
  EXPECT_NE(text.find("\n  ab\n"), std::string::npos) << "the text line holds exactly the trimmed text";

  rewind();
  fvector<i8> iv;
  fvector<wp> rv;
  fvector<i8> none = ivec({1}, 1);
  fmatrix<i8> m;
  std::optional<std::string> t1, t2;
  i8 lr = 0, lc = 0;
  READ_INTEGER_VECTOR(eh_, status, U, false, iv);
  READ_REAL_WP_VECTOR(eh_, status, U, false, rv);
  READ_INTEGER_VECTOR(eh_, status, U, false, none);
  READ_INTEGER_2D_ARRAY(eh_, status, U, false, m, &lr, &lc);
  READ_CHARACTER_SCALAR(eh_, status, U, false, nullptr, &t1);
  READ_CHARACTER_SCALAR(eh_, status, U, false, nullptr, &t2);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(iv.lbound(), 5);
  EXPECT_EQ(iv.vec(), (std::vector<i8>{50, -60, 70}));
  EXPECT_EQ(rv.lbound(), 0);
  // Compared for equality, with no tolerance: the text has to carry enough digits for each real to
  // read back as the same value.
  EXPECT_EQ(rv.vec(), (std::vector<wp>{0.1, -2.5e-300, 1e300}));
  EXPECT_FALSE(none.allocated());
  EXPECT_EQ(m.rlbound(), 0);
  EXPECT_EQ(m.rubound(), 1);
  EXPECT_EQ(m.vec(), (std::vector<i8>{1, 2, 4, 5}));
  EXPECT_EQ(lr, 1);
  EXPECT_EQ(lc, 2);
  EXPECT_EQ(t1, "  ab  ");
  EXPECT_EQ(t2, "");
  EXPECT_EQ(eh_.n_messages, 0);
}

// Text records carry no byte lengths, so a count is checked against what the file could hold: a
// million values cannot fit in 27 bytes. A believable count with too few values runs into the end
// of the file instead, which gives a status but no message.
TEST_F(FreeFormatRecords, DamagedTextRecordsAreRefused) {
  struct Case {
    const char* what;
    std::string text;
    i8 status;
  } cases[] = {
      {"more values than the file could hold", " T\n 1 1000000 1000000\n 1 2\n", IOERR_CORRUPT_RECORD},
      {"a bound that is not a number", " T\n 1 x 3\n", IOERR_CORRUPT_RECORD},
      {"elements cut short", " T\n 1 3 3\n 1 2\n", IOSTAT_END},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp left the unit open on this same path, so it is closed before the contents are
    // replaced.
    UNIT_CLOSE(U);
    write_file(path_, c.text);
    ASSERT_EQ(UNIT_OPEN(U, {.file = path_, .status = "old"}), IOSTAT_OK);
    ERROR_HANDLER eh;
    i8 status = 0;
    fvector<i8> v;
    READ_INTEGER_VECTOR(eh, status, U, false, v);
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(eh.terminate);
    EXPECT_EQ(eh.n_messages, c.status == IOERR_CORRUPT_RECORD ? 1 : 0);
  }
}

}  // namespace
}  // namespace miv
