/*
 * Writes values in list-directed form and checks the exact layout, then reads a mixed file back
 * item by item. The reads share one position in the file, so their order matters.
 */
#include "core/fileio/unit_free_format.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/fileio/units.hpp"
#include "test_files.hpp"

namespace miv {
namespace {

using testing_files::read_file;
using testing_files::TempDir;
using testing_files::write_file;

constexpr i4 U = 91;

TEST(UnitFreeFormat, WriteLinesAndReadThemBack) {
  TempDir dir;
  const std::string f = dir.file("free.txt");
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .status = "replace"}), IOSTAT_OK);
  EXPECT_EQ(UNIT_WRITE_FREE(U, {std::string_view("n ="), i4{3}}), IOSTAT_OK);
  EXPECT_EQ(UNIT_WRITE_FREE(U, {true}, false), IOSTAT_OK);
  EXPECT_EQ(UNIT_WRITE_FREE(U, {}), IOSTAT_OK);  // ends the open line
  EXPECT_EQ(UNIT_WRITE_FREE(U, {2.5}), IOSTAT_OK);
  UNIT_CLOSE(U);
  EXPECT_EQ(read_file(f), " n =           3\n T\n   2.5000000000000000     \n");

  write_file(f, "label :  7, 8\n 9\n\n10 11 12\nskip\n 4.5 rest\n");
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .action = "read", .status = "old"}), IOSTAT_OK);
  std::string label;
  i4 a = 0, b = 0, c = 0;
  ASSERT_EQ(UNIT_READ_CHARS(U, 7, label), IOSTAT_OK);  // a label read without leaving the line
  EXPECT_EQ(label, "label :");
  // Takes 7 and 8 after the label and 9 from the next line, 24 in sum.
  EXPECT_EQ(UNIT_READ_FREE(U, {a, b, c}), IOSTAT_OK) << "the rest of the line, then the next";
  EXPECT_EQ(a + b + c, 24);
  i8 x = 0;
  EXPECT_EQ(UNIT_READ_FREE(U, {x}), IOSTAT_OK) << "an empty line is passed over";
  // The unread 11 and 12 are dropped with their line.
  EXPECT_EQ(x, 10);
  i8 failed = 0;
  i4 bad = 0;
  // "skip" is no integer: the failing target is reported by its number from 1, and the line is
  // used up, so the next read finds 4.5.
  const READ_TARGET t[] = {bad};
  EXPECT_EQ(UNIT_READ_FREE(U, t, &failed), IOERR_BAD_VALUE);
  EXPECT_EQ(failed, 1);
  wp r = 0.0;
  EXPECT_EQ(UNIT_READ_FREE(U, {r}), IOSTAT_OK);
  EXPECT_EQ(r, 4.5);
  EXPECT_EQ(UNIT_READ_FREE(U, {r}), IOSTAT_END);
  UNIT_CLOSE(U);
  EXPECT_EQ(UNIT_READ_FREE(U, {r}), IOERR_NOT_OPEN);
}

}  // namespace
}  // namespace miv
