#include "data/reading/write_long_label_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../core/fileio/test_files.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

TEST(AppendItems, RealsWithoutTrailingZeros) {
  struct CASE {
    wp value;
    std::string text;
  };
  const CASE cases[] = {{2.5, "2.5"}, {3.0, "3"}, {0.125, "0.125"}, {-4.75, "-4.75"}, {1e10, "1E+10"},
                        {100.0, "100"}};
  for (const auto& c : cases) {
    std::string buffer(MIP_LINE_LENGTH, ' ');
    i8 position = 1;
    ASSERT_TRUE(APPEND_REAL_ITEM(buffer, position, c.value));
    EXPECT_EQ(trim(buffer), c.text + ",") << c.value;
    EXPECT_EQ(position, static_cast<i8>(c.text.size()) + 2);
  }
  std::string buffer(MIP_LINE_LENGTH, ' ');
  i8 position = 997;
  EXPECT_FALSE(APPEND_INTEGER_ITEM(buffer, position, 12345));
  EXPECT_EQ(position, 997);
  EXPECT_TRUE(is_blank(buffer));
  EXPECT_TRUE(APPEND_INTEGER_ITEM(buffer, position, 123));
  EXPECT_EQ(buffer.substr(996), "123,");
}

class LongLabelRecord : public ::testing::Test {
 protected:
  testing_files::TempDir dir;
  ERROR_HANDLER eh;
  std::vector<RAGGED_COLUMN> levels = std::vector<RAGGED_COLUMN>(2);
  variable_text_vector labels;
  fmatrix<i8> key = fmatrix<i8>(std::vector<i8>(15, 0), 5, 3);
  std::vector<i8> ids = {4711, 42};

  void SetUp() override {
    REALLOCATE_CHARACTER_1D(eh, labels, {.new_size = 10, .fill = "NA", .element_length = 12});
    labels(1) = fixed_length("Block3", 12);
    labels(2) = fixed_length("Block4", 12);
    key(2, 1) = 2;
    key(5, 1) = 1;
    key(1, 2) = -9999;
    key(2, 2) = 2;
    key(5, 2) = 2;
    i8 p = 0;
    RCT_SET_VALUE(levels[1], eh, 1990, p, true);
    RCT_SET_VALUE(levels[1], eh, 2001, p, true);
  }
  // The lines written for one record.
  std::vector<std::string> write(const std::vector<wp>& record, const std::vector<i2>& codes) {
    const std::string path = dir.file("out.mip");
    i4 unit = -1;
    EXPECT_EQ(UNIT_OPEN_NEW(unit, {.file = path, .action = "write", .status = "replace"}), IOSTAT_OK);
    const fvector<i2> fllcode(codes);
    WRITE_LONG_LABEL_RECORD(eh, {.unit = unit, .first = 1, .last = static_cast<i8>(record.size()), .record = record,
                                 .identifier_kind = 1, .identifier_count = 2, .identifier_table = ids,
                                 .level_values = levels, .FCTRLL = labels, .FLLKEY = key, .FLLCODE = fllcode});
    UNIT_CLOSE(unit);
    std::vector<std::string> lines;
    std::string text = testing_files::read_file(path);
    for (std::size_t b = 0, e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) lines.push_back(text.substr(b, e - b));
    return lines;
  }
};

TEST_F(LongLabelRecord, ItemsByCoding) {
  EXPECT_EQ(write({0, MISSING_VALUE, 2.50}, {0, 0, 0}), std::vector<std::string>{"0,*,2.5"});
  EXPECT_EQ(write({12, 2, 0, MISSING_VALUE, 4.75, 1, 2}, {0, 1, 1, 0, 0, -1, -1002}),
            std::vector<std::string>{"12,Block4,0,*,4.75,4711,2001"});
  EXPECT_EQ(write({7.5}, {-2000}), std::vector<std::string>{"7.5"});  // no table: a real
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(LongLabelRecord, LongRecordsGoOnOverFurtherLines) {
  // Items "1234567.5," of 10 characters: 100 of them fill exactly 1000.
  EXPECT_EQ(write(std::vector<wp>(100, 1234567.5), std::vector<i2>(100, 0)).size(), 1u);
  EXPECT_EQ(eh.n_messages, 0);
  const auto lines = write(std::vector<wp>(111, 1234567.5), std::vector<i2>(111, 0));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 1000u);
  EXPECT_EQ(lines[0].back(), ',');
  EXPECT_EQ(lines[1].size(), 10u * 11 - 1);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "Long record written to .mip file written over multiple lines");
}

// A code that names no level of its table (a factor read without coding, or
// one shifted past its labels) is written as the number the record holds.
TEST_F(LongLabelRecord, CodesOutsideTheirTableAreWrittenAsNumbers) {
  EXPECT_EQ(write({3, 9, 2.5, -1, 4096, 1e9}, {1, 1, 1, 1, 1, 1}),
            std::vector<std::string>{"3,9,2.5,-1,4096,1E+09"});
  EXPECT_EQ(write({7, 3, 9, 1, 2}, {2, 2, 2, 2, 2}), std::vector<std::string>{"7,3,9,1990,2001"});
  EXPECT_EQ(write({5, 2.5, 2}, {-1, -1, -1}), std::vector<std::string>{"5,2.5,42"});
  key(2, 1) = 7;  // more levels than the label store holds
  EXPECT_EQ(write({2, 11}, {1, 1}), std::vector<std::string>{"Block4,11"});
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(LongLabelRecord, UnknownLabelType) {
  key(5, 1) = 7;
  EXPECT_TRUE(write({1}, {1}).empty());
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(eh.n_messages).message, "Unknown label_type");
  EXPECT_EQ(eh.message(eh.n_messages).iv, 7);
}

}  // namespace
}  // namespace miv
