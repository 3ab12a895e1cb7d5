/*
 * Exercises copying rows of a packed lower triangle into the columns of a strided target, and
 * opening unformatted files named from a job and a suffix. The copy tests fill the target with a
 * marker first, so that entries the routine must leave alone are checked too. The file tests run
 * inside a temporary directory, because the names they open are relative.
 */
#include "numeric/packed/packed_block_copy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../core/fileio/test_files.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

constexpr wp UNSET = -7.0;

// Packed order 4 with A(v, r) = 10 v + r.
std::vector<wp> source4() {
  // Rows are stored one after another: 11, 21, 22, 31, 32, 33, 41 to 44. Each value names its own
  // row and column, so a misplaced copy is easy to spot.
  std::vector<wp> a;
  for (i8 v = 1; v <= 4; ++v)
    for (i8 r = 1; r <= v; ++r) a.push_back(10.0 * v + r);
  return a;
}

TEST(CopyPackedBlock, ColumnsZeroFillAndFirstRow) {
  const auto A = source4();
  const std::vector<wp> on(4, 1.0);
  struct Case {
    const char* what;
    // Target column t takes source row g + t - 1, for t from 1 to b; entries past that row's
    // diagonal become 0.
    i8 g, b, rows;
    // When set, copying starts at row a: row 1 is zeroed and rows 2 to a - 1 stay untouched. With
    // a = 3 that leaves row 2 as UNSET.
    std::optional<i8> a;
    // Indexed by source row: with g = 2, the zero in second place clears the first target column.
    std::vector<wp> flags;
    std::vector<wp> expected;  // column by column
  };
  const Case cases[] = {
      {"g = 2, b = 2", 2, 2, 3, {}, on, {21, 22, 0, 31, 32, 33}},
      {"zero flag clears the column", 2, 2, 3, {}, {1, 0, 1, 1}, {0, 0, 0, 31, 32, 33}},
      {"a = 3 leaves row 2", 3, 2, 4, 3, on, {0, UNSET, 33, 0, 0, UNSET, 43, 44}},
      {"first row past the diagonal", 1, 2, 2, 2, on, {0, 0, 0, 22}},
      {"b = 0 does nothing", 2, 0, 3, {}, on, {UNSET, UNSET, UNSET}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<wp> T(c.expected.size(), UNSET);
    COPY_PACKED_BLOCK(c.flags.data(), {A.data()}, {T.data(), c.rows, 1, c.rows}, c.g, c.b, c.a);
    EXPECT_EQ(T, c.expected);
  }
}

TEST(CopyPackedBlock, StridedSourceAndTargetInsideALargerArray) {
  // Source interleaved with other values (stride 2); target every other row
  // of a 10 x 5 array from (2, 2), columns 10 apart.
  const auto A = source4();
  std::vector<wp> src;
  for (wp v : A) {
    src.push_back(v);
    src.push_back(-1.0);
  }
  std::vector<wp> big(50, UNSET);
  const std::vector<wp> flags(4, 1.0);
  // Offset 11 is row 2, column 2 of the array. The target has 3 rows at stride 2 with columns 10
  // apart, so it fills 11, 13, 15 and 21, 23, 25.
  COPY_PACKED_BLOCK(flags.data(), {src.data(), 2}, {big.data() + 11, 3, 2, 10}, 2, 2);
  std::vector<wp> expected(50, UNSET);
  const wp cols[2][3] = {{21, 22, 0}, {31, 32, 33}};
  for (int t = 0; t < 2; ++t)
    for (int r = 0; r < 3; ++r) expected[static_cast<std::size_t>(11 + 2 * r + 10 * t)] = cols[t][r];
  EXPECT_EQ(big, expected);
}

struct CurrentDir {
  // Initialised before the constructor body runs, so it holds the directory in force before the
  // change.
  std::filesystem::path old = std::filesystem::current_path();
  explicit CurrentDir(const std::filesystem::path& p) { std::filesystem::current_path(p); }
  ~CurrentDir() { std::filesystem::current_path(old); }
};

TEST(OpenUnformattedBin, NamedFileOnNewOrGivenUnit) {
  testing_files::TempDir dir;
  // Declared after dir and so destroyed first, which restores the working directory before the
  // temporary one goes.
  CurrentDir cd(dir.path());
  ERROR_HANDLER eh;
  i4 unit = -1;
  OPEN_UNFORMATTED_BIN(eh, "CaEqnOrder", "job1   ", std::nullopt, &unit);
  ASSERT_EQ(eh.n_messages, 0);
  ASSERT_GE(unit, UNIT_FIRST_FREE);
  EXPECT_EQ(UNIT_FILE_NAME(unit), std::optional<std::string>("job1_CaEqnOrder.bin"));
  const i8 values[3] = {4, 5, 6};
  ASSERT_EQ(UNIT_WRITE_RECORD(unit, values, sizeof values), IOSTAT_OK);
  ASSERT_EQ(UNIT_REWIND(unit), IOSTAT_OK);
  i8 back[3] = {};
  ASSERT_EQ(UNIT_READ_RECORD(unit, back, sizeof back), IOSTAT_OK);
  EXPECT_EQ(back[2], 6);
  ASSERT_EQ(UNIT_CLOSE(unit), IOSTAT_OK);

  // An existing file is written again from its start, on the given unit.
  const i4 given = 77;
  OPEN_UNFORMATTED_BIN(eh, "CaEqnOrder ", "job1", given);
  ASSERT_EQ(eh.n_messages, 0);
  const i8 one = 9;
  ASSERT_EQ(UNIT_WRITE_RECORD(given, &one, sizeof one), IOSTAT_OK);
  ASSERT_EQ(UNIT_CLOSE(given), IOSTAT_OK);
  // A record takes eight bytes beyond its data; leftovers of the earlier three-value record would
  // make the file longer.
  EXPECT_EQ(testing_files::read_file("job1_CaEqnOrder.bin").size(), sizeof one + 8);
}

TEST(OpenUnformattedBin, FailuresNameTheFile) {
  testing_files::TempDir dir;
  CurrentDir cd(dir.path());
  {
    ERROR_HANDLER eh;
    // With neither a unit number nor a place to return one, the open fails and creates no file.
    OPEN_UNFORMATTED_BIN(eh, "CaEqnOrder", "job1   ");
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "unable to open file job1_CaEqnOrder.bin");
    EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
    EXPECT_TRUE(eh.terminate);
    EXPECT_FALSE(std::filesystem::exists("job1_CaEqnOrder.bin"));
  }
  {
    ERROR_HANDLER eh;
    i4 unit = -1;
    OPEN_UNFORMATTED_BIN(eh, "CPMAT", "missing/job1", std::nullopt, &unit);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "unable to open file missing/job1_CPMAT.bin");
    EXPECT_TRUE(eh.terminate);
    EXPECT_FALSE(std::filesystem::exists("missing"));
    // A failed open leaves the caller's unit variable as it was.
    EXPECT_EQ(unit, -1);
  }
}

}  // namespace
}  // namespace miv
