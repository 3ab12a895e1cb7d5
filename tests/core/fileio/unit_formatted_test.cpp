/*
 * Writes numbers and text through Fortran-style formats and compares the bytes on disk, including
 * a line left open by one call and continued by the next.
 */
#include "core/fileio/unit_formatted.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/fileio/units.hpp"
#include "test_files.hpp"

namespace miv {
namespace {

using testing_files::read_file;
using testing_files::TempDir;

constexpr i4 U = 92;

TEST(UnitFormatted, LinesOfOneWriteAndOpenLines) {
  TempDir dir;
  const std::string f = dir.file("formatted.txt");
  ASSERT_EQ(UNIT_OPEN(U, {.file = f, .status = "replace"}), IOSTAT_OK);
  // The leading slash ends an empty line, I3 pads 7 to "  7", and F6.2 gives "  1.50" and "
  // -0.25".
  EXPECT_EQ(UNIT_WRITE_FORMATTED(U, "(/,' n =',I3,/,2F6.2)", {i4{7}, 1.5, -0.25}), IOSTAT_OK);
  EXPECT_EQ(UNIT_WRITE_FORMATTED(U, "(A)", {std::string_view("open")}, false), IOSTAT_OK);
  EXPECT_EQ(UNIT_WRITE_FORMATTED(U, "(I2)", {i4{5}}), IOSTAT_OK);  // continues the open line
  // A format that cannot be used writes nothing.
  EXPECT_EQ(UNIT_WRITE_FORMATTED(U, "(I3,", {i4{1}}), IOERR_BAD_FORMAT);
  // Text does not fit an integer field.
  EXPECT_EQ(UNIT_WRITE_FORMATTED(U, "(I3)", {std::string_view("text")}), IOERR_BAD_FORMAT);
  UNIT_CLOSE(U);
  EXPECT_EQ(read_file(f), "\n n =  7\n  1.50 -0.25\nopen 5\n");
}

}  // namespace
}  // namespace miv
