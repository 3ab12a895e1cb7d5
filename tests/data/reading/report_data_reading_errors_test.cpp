#include "data/reading/report_data_reading_errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../core/fileio/test_files.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

// The inputs of one report, with two fields: A (a pedigree identifier or a
// variate) and B (a text factor with table 1).
struct REPORT {
  ERROR_HANDLER eh;
  std::vector<std::string> names = {"A", "B"};
  std::vector<i8> kinds = {0, 0};
  i8 identifier_errors = 0;
  i8 not_found = 3;
  std::vector<wp> values;
  std::vector<RAGGED_COLUMN> level_values = std::vector<RAGGED_COLUMN>(1);
  fmatrix<i8> FLLKEY = fmatrix<i8>(std::vector<i8>(10, 0), 5, 2);
  variable_text_vector FCTRLL;
  std::vector<i8> declared = {0, 100};
  fvector<i2> FLLCODE = fvector<i2>(std::vector<i2>{0, 1});

  REPORT() {
    REALLOCATE_CHARACTER_1D(eh, FCTRLL, {.new_size = 400, .fill = "NA", .element_length = 8});
    FLLKEY(2, 1) = 0;
    FLLKEY(5, 1) = 1;
    for (int k = 1; k <= 20; ++k) values.push_back(k * 0.5);
  }
  i8 run(i8 locator, std::string_view line, i8 records, i8 limit = 10, i4 unit = -1, bool from_file = false) {
    READING_ERROR_ARGS a{.unit = unit, .error_locator = locator, .line = line, .records_read = records,
                         .lines_read_now = records + 3, .lines_read_at_start = 2, .fields = 2,
                         .field_names = names, .field_kind = kinds, .identifier_errors = identifier_errors,
                         .not_found = not_found, .stored_columns = 20, .values = values,
                         .level_values = level_values, .FLLKEY = FLLKEY, .FCTRLL = FCTRLL,
                         .declared_levels = declared, .binary_kind = 0, .FLLCODE = FLLCODE, .record_limit = limit,
                         .from_file = from_file};
    return REPORT_DATA_READING_ERRORS_AND_WARNINGS(eh, a);
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (i8 k = 1; k <= eh.n_messages; ++k) t.push_back(eh.message(k).message);
    return t;
  }
};

TEST(ReportReadingErrors, FirstRecordAndSwitchedOff) {
  REPORT r;
  EXPECT_EQ(r.run(-(500 * 2 + 3), "1 ab 7", 0), READING_GO_ON);
  EXPECT_EQ(r.texts(), (std::vector<std::string>{"error at field 2 [ab 7] of record 1 [line 1",
                                                 "since this is the first data record you may need to skip some "
                                                 "header lines",
                                                 "context of read error: 1 ab 7"}));
  EXPECT_TRUE(r.eh.terminate);
  EXPECT_EQ(r.eh.message(1).ecode, ehc_io_error);

  REPORT off;
  EXPECT_EQ(off.run(-(500 * 2 + 3), "1 ab 7", 0, -1), READING_STOP);
  EXPECT_EQ(off.eh.n_messages, 0);
}

TEST(ReportReadingErrors, UnknownPedigreeIdentifiers) {
  REPORT r;
  r.kinds = {-1, 0};
  for (int i = 1; i <= 9; ++i) {
    EXPECT_EQ(r.run(-501, "Z9 5", 4), READING_DROP_RECORD) << i;
    EXPECT_FALSE(r.eh.terminate) << i;
    EXPECT_EQ(r.not_found, 0);
  }
  EXPECT_EQ(r.identifier_errors, 9);
  EXPECT_EQ(r.eh.message(2).message, "this identifier label for A does not appear to be in the Pedigree file");
  EXPECT_EQ(r.run(-501, "Z9 5", 4), READING_GO_ON);
  EXPECT_TRUE(r.eh.terminate);
}

TEST(ReportReadingErrors, ValuesBeforeTheErrorAndContext) {
  const std::string line = std::string(99, 'x') + "bad " + std::string(60, 'y');
  REPORT r;
  r.run(-(500 * 12 + 100), line, 5);
  const auto t = r.texts();
  EXPECT_NE(std::find(t.begin(), t.end(), "values read before read error:2 11 1 1.5 2 2.5 3 3.5 4 4.5 5 5.5"), t.end());
  EXPECT_EQ(t.back(), "context of read error: " + line.substr(59, 71));  // columns 60 to 130

  REPORT s;
  s.run(-(500 * 5 + 10), line, 5);
  for (const auto& text : s.texts()) EXPECT_EQ(text.find("values read"), std::string::npos);
  EXPECT_EQ(s.texts().back(), "context of read error: " + line.substr(0, 40));  // columns 1 to 40
}

TEST(ReportReadingErrors, LevelAdviceGrowsWithTheLinesLeft) {
  testing_files::TempDir dir;
  std::string rest;
  for (int i = 0; i < 50; ++i) rest += "line " + std::to_string(i) + "\n";
  const std::string path = dir.file("left.txt");
  testing_files::write_file(path, rest);
  i4 unit = -1;
  ASSERT_EQ(UNIT_OPEN_NEW(unit, {.file = path, .action = "read", .status = "old"}), IOSTAT_OK);
  REPORT r;
  r.FLLKEY(2, 1) = 400;
  r.FCTRLL(1) = fixed_length("first", 8);
  r.FCTRLL(400) = fixed_length("last", 8);
  r.run(-(500 * 2 + 3), "1 toomany 7", 100, 10, unit, true);
  UNIT_CLOSE(unit);
  const auto t = r.texts();
  EXPECT_EQ(t[1], "increase the number of levels declared for factor B and any other large factors");
  EXPECT_EQ(t[2], "next data line beings: line 0");
  EXPECT_EQ(t[3], "data input was aborted after reading 100 records, 50 lines remain in the data file");
  EXPECT_EQ(t[4], std::string(19, ' ') + "B" + "     400     100" + " " + std::string(11, ' ') + "first" + " " +
                      std::string(12, ' ') + "last");
  EXPECT_EQ(t[5], "the delared number of levels for B should be increased from 100 to about 604");
}

}  // namespace
}  // namespace miv
