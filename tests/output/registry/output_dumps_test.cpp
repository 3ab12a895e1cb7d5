// Diagnostic dumps of output scalars and column descriptions: which items
// are listed and in which order (the line layout belongs to the printers).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "output/tables/column_info_type.hpp"
#include "output/tables/output_scalar_type.hpp"

namespace miv {
namespace {

// Runs the callable with standard output captured and splits the result into lines without their
// newlines. The callable must not start a capture of its own, since GoogleTest allows one at a
// time.
template <class F>
std::vector<std::string> dumped_lines(F dump) {
  testing::internal::CaptureStdout();
  dump();
  std::istringstream in(testing::internal::GetCapturedStdout());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The label of a dump line: its first word after the indentation.
std::string label_of(const std::string& line) {
  // Stream extraction skips the indentation, so labels compare equal at any depth; a blank line
  // gives an empty label.
  std::istringstream in(line);
  std::string word;
  in >> word;
  return word;
}

bool contains(const std::string& line, const std::string& piece) { return line.find(piece) != std::string::npos; }

TEST(OutputDumps, ScalarItemsByType) {
  OUTPUT_SCALAR s;
  // The argument position selects the type: real first, then integer, then text. Here nullopt
  // skips the real.
  OST_SET(s, "SCALAR_N", std::nullopt, i8{42});
  auto lines = dumped_lines([&] { OST_DUMP(s, 1, std::string_view("SC")); });
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], " SC...");
  EXPECT_EQ(label_of(lines[1]), "NAME");
  EXPECT_TRUE(contains(lines[1], "SCALAR_N"));
  EXPECT_TRUE(contains(lines[2], "ot_col_type_integer (1)"));
  EXPECT_EQ(label_of(lines[3]), "IVAL");
  EXPECT_TRUE(contains(lines[3], "42"));
  EXPECT_EQ(lines[4], " ...SC");

  // The same scalar is set again with another type. Three lines in all show that the integer 42
  // from before is no longer listed.
  OST_SET(s, "T", std::nullopt, std::nullopt, std::string_view("hello"));
  lines = dumped_lines([&] { OST_DUMP(s); });
  ASSERT_EQ(lines.size(), 3u);  // no label: no framing lines
  EXPECT_EQ(label_of(lines[2]), "SVAL");
  EXPECT_TRUE(contains(lines[2], "hello"));

  OUTPUT_SCALAR fresh;
  lines = dumped_lines([&] { OST_DUMP(fresh); });
  ASSERT_EQ(lines.size(), 2u);  // unknown type: name and type only
  EXPECT_TRUE(contains(lines[0], "Not allocated"));
  EXPECT_TRUE(contains(lines[1], "ot_col_type_unknown (0)"));

  OST_SET(s, "R", 1.5);
  lines = dumped_lines([&] { OST_DUMP(s); });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(label_of(lines[2]), "RVAL");
}

// The column set is filled by hand, so the counts have to be set to agree with the columns. Both
// columns have pos 1 because positions count within a type: one is the first real, the other the
// first text.
TEST(OutputDumps, ColumnSetListsEveryColumn) {
  COLUMN_INFO ci;
  ci.columns.emplace(2);
  ci.ncol = 2;
  ci.nc_real = 1;
  ci.nc_string = 1;
  ci.column(1).tag = "P";
  ci.column(1).type = ot_col_type_real;
  ci.column(1).pos = 1;
  ci.column(1).justify = 2;
  ci.column(1).cutoff_type = cft_cut_less_than;
  ci.column(1).cutoff_val = 0.001;
  ci.column(1).cutoff_label = "<0.001";
  ci.column(2).tag = "TERM";
  ci.column(2).type = ot_col_type_string;
  ci.column(2).pos = 1;
  const auto lines = dumped_lines([&] { CIT_DUMP(ci, std::string_view("COLUMNS"), 0); });
  std::vector<std::string> labels;
  for (const auto& l : lines) labels.push_back(label_of(l));
  // Five labels for the set come first, then 11 for the column with a cutoff (indices 5 to 15) and
  // 9 for the one without (16 to 24). The cutoff value and label are listed just for the first.
  // The index checks below rest on this: 7 is the first NAME, 12 its JUSTIFY, 13 and 24 the two
  // CUTOFF_TYPE lines. A new item in the dump shifts them.
  const std::vector<std::string> expected = {
      "COLUMNS", "NCOL", "NC_STRING", "NC_REAL", "NC_INTEGER",
      "COLUMN", "TAG", "NAME", "TYPE", "POS", "DISPLAY_MISSING", "FMT", "JUSTIFY", "CUTOFF_TYPE",
      "CUTOFF_VAL", "CUTOFF_LABEL",
      "COLUMN", "TAG", "NAME", "TYPE", "POS", "DISPLAY_MISSING", "FMT", "JUSTIFY", "CUTOFF_TYPE"};
  EXPECT_EQ(labels, expected);
  EXPECT_TRUE(contains(lines[12], "su_justify_right (2)"));
  EXPECT_TRUE(contains(lines[13], "cft_cut_less_than (2)"));
  EXPECT_TRUE(contains(lines[7], "Not allocated"));  // unset heading
  EXPECT_TRUE(contains(lines[24], "cft_cut_none (0)"));
}

}  // namespace
}  // namespace miv
