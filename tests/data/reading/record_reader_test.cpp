#include "data/reading/record_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../core/fileio/test_files.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "data/identifiers/identifier_codes.hpp"
#include "data/identifiers/factor_labels.hpp"
#include "data/identifiers/pedigree_row_codes.hpp"

namespace miv {
namespace {

using testing_files::TempDir;
using testing_files::write_file;

// A data file with its label tables: one table per entry of `kinds` (1 text,
// 2 integer), field k coded codes[k-1].
struct DATA_FILE {
  ERROR_HANDLER eh;
  GTLINE_DATA gd;
  i4 unit = -1;
  std::string path;
  i8 n;
  std::vector<wp> values;
  i8 counter = 0;
  bool csv = false, dsv = false;
  fvector<i8> ped_codes, ped_lookup;
  i8 ped_count = 0, ped_mode = 1, not_found = 0, date_errors = 0, continuation = 0;
  i8 filter_field = 0, filter_result = 0, filter_mode = 0, filter_length = 0;
  std::string filter_text;
  std::vector<RAGGED_COLUMN> level_index, level_values;
  i8 NFCTRLL = 0;
  variable_text_vector FCTRLL;
  fmatrix<i8> FLLKEY;
  std::vector<i8> skips;
  i8 short_records = 0;
  fvector<i2> FLLCODE;
  i8 label_length = 8;
  i8 locator = 0;
  i8 record = 0;
  const fmatrix<i8>* columns = nullptr;

  DATA_FILE(const std::string& file, i8 fields, std::vector<i2> codes = {}, std::vector<i8> kinds = {})
      : path(file), n(fields), values(static_cast<std::size_t>(fields), 0.0) {
    EXPECT_EQ(UNIT_OPEN_NEW(unit, {.file = path, .action = "read", .status = "old"}), IOSTAT_OK);
    gd.GTDAT_RESET_FOR_CLARITY(eh);
    if (codes.empty()) codes.assign(static_cast<std::size_t>(fields), 0);
    FLLCODE = fvector<i2>(codes);
    const i8 tables = static_cast<i8>(kinds.size());
    FLLKEY = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(5 * (tables + 1)), 0), 5, tables + 1);
    REALLOCATE_CHARACTER_1D(eh, FCTRLL, {.new_size = 200, .fill = "NA", .element_length = label_length});
    for (i8 t = 1; t <= tables; ++t) {
      FLLKEY(1, t) = kinds[static_cast<std::size_t>(t - 1)] == 1 ? (t - 1) * 60 : -9999;
      FLLKEY(3, t) = -1;
      FLLKEY(4, t) = t;
      FLLKEY(5, t) = kinds[static_cast<std::size_t>(t - 1)];
    }
    FLLKEY(1, tables + 1) = tables * 60;
    NFCTRLL = tables * 60;
    level_index.resize(static_cast<std::size_t>(tables));
    level_values.resize(static_cast<std::size_t>(tables));
  }
  ~DATA_FILE() { UNIT_CLOSE(unit); }

  // Reads the next record; false when it ended early (end of input, error).
  bool read() {
    ++record;
    RDDATA_ARGS a{.gd = gd, .unit = unit, .values = values, .n = n, .field_counter = counter, .csv = csv,
                  .dsv = dsv, .hash_is_ordinary = false, .pedigree_count = ped_count, .pedigree_mode = ped_mode,
                  .upper_case = false, .pedigree_codes = ped_codes, .pedigree_lookup = ped_lookup,
                  .not_found = not_found, .date_errors = date_errors, .continuation_lines = continuation,
                  .columns = columns, .filter_field = filter_field, .filter_result = filter_result,
                  .filter_mode = filter_mode, .filter_length = filter_length, .filter_text = filter_text,
                  .level_index = level_index, .record_number = record, .level_values = level_values,
                  .NFCTRLL = NFCTRLL, .FCTRLL = FCTRLL, .FLLKEY = FLLKEY, .stored_columns = n, .skip_counts = skips,
                  .short_records = short_records, .FLLCODE = FLLCODE, .label_length = label_length,
                  .file_name = path, .error_locator = locator};
    RDDATA(eh, a);
    return counter == n && locator == 0 && !eh.terminate;
  }
};

class Rddata : public ::testing::Test {
 protected:
  TempDir dir;
  std::string file(const std::string& text) {
    const std::string p = dir.file("data" + std::to_string(++files_) + ".txt");
    write_file(p, text);
    return p;
  }
  int files_ = 0;
};

const wp M = MISSING_VALUE;

TEST_F(Rddata, ShortRecordsContinuationsAndBangs) {
  struct CASE {
    std::string text;
    bool csv;
    std::vector<std::vector<wp>> records;
    i8 short_records;
    std::vector<i8> continuations;
  };
  const CASE cases[] = {
      {"1,2\n3,4,5\n", true, {{1, 2, M}, {3, 4, 5}}, 1, {0, 0}},
      {"1,,3\n", true, {{1, M, 3}}, 0, {0}},
      {"1 2\n3\n4 5 6\n", false, {{1, 2, 3}, {4, 5, 6}}, 0, {1, 0}},
      {"1 ! 9\n2 3\n", false, {{1, 2, 3}}, 0, {1}},
      {"1 2 !\n", false, {{1, 2, M}}, 0, {0}},
      {"1.5 NA -2e1 x\n* . 2.5d1\n", false, {{1.5, M, -20}, {M, M, 25}}, 0, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DATA_FILE d(file(c.text), 3);
    d.csv = c.csv;
    for (std::size_t r = 0; r < c.records.size(); ++r) {
      ASSERT_TRUE(d.read()) << r;
      EXPECT_EQ(d.values, c.records[r]) << r;
      EXPECT_EQ(d.continuation, c.continuations[r]) << r;
    }
    EXPECT_EQ(d.short_records, c.short_records);
    EXPECT_FALSE(d.read());
    EXPECT_EQ(d.eh.n_messages, 0);
  }
}

// Skip counts pass over fields of the line before a field: at the start, in
// the middle and before the last field of a record, in blank- and
// comma-separated lines; the fields after a skip keep their own values.
TEST_F(Rddata, SkippedFieldsLeaveTheLaterFieldsInPlace) {
  struct CASE {
    std::string what, text;
    bool csv;
    i8 n;
    std::vector<i8> skips;
    std::vector<std::vector<wp>> records;
    i8 short_records;
  };
  const CASE cases[] = {
      {"start", "9 8 1 2\n7 6 3 4\n", false, 2, {2, 0}, {{1, 2}, {3, 4}}, 0},
      {"middle", "1 9 8 2 3\n4 7 6 5 6\n", false, 3, {0, 2, 0}, {{1, 2, 3}, {4, 5, 6}}, 0},
      {"before the last", "1 2 9 8 3\n4 5 7 6 6\n", false, 3, {0, 0, 2}, {{1, 2, 3}, {4, 5, 6}}, 0},
      {"fields after the last", "1 2 9 8\n3 4 7 6\n", false, 2, {}, {{1, 2}, {3, 4}}, 0},
      {"start, csv", "9,8,1,2\n7,6,3,4\n", true, 2, {2, 0}, {{1, 2}, {3, 4}}, 0},
      {"middle, csv", "1,9,,2,3\n4,,6,5,6\n", true, 3, {0, 2, 0}, {{1, 2, 3}, {4, 5, 6}}, 0},
      {"before the last, csv", "1,2,9,8,3\n4,5,7,6,6\n", true, 3, {0, 0, 2}, {{1, 2, 3}, {4, 5, 6}}, 0},
      {"past the end, csv", "1,9\n2,8,3\n", true, 2, {0, 1}, {{1, M}, {2, 3}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DATA_FILE d(file(c.text), c.n);
    d.csv = c.csv;
    d.skips = c.skips;
    for (std::size_t r = 0; r < c.records.size(); ++r) {
      ASSERT_TRUE(d.read()) << r;
      EXPECT_EQ(d.values, c.records[r]) << r;
      EXPECT_EQ(d.continuation, 0) << r;
    }
    EXPECT_EQ(d.short_records, c.short_records);
    EXPECT_FALSE(d.read());
    EXPECT_EQ(d.eh.n_messages, 0);
  }
  // A skip that the line ends in the middle of starts again on the next line.
  DATA_FILE d(file("1 9\n8 7 2\n"), 2);
  d.skips = {0, 2};
  ASSERT_TRUE(d.read());
  EXPECT_EQ(d.values, (std::vector<wp>{1, 2}));
  EXPECT_EQ(d.continuation, 1);
}

TEST_F(Rddata, FieldErrorsGiveTheirLocator) {
  DATA_FILE d(file("1 x\n"), 2);
  EXPECT_FALSE(d.read());
  EXPECT_EQ(d.locator, -(500 * 2 + 3));
  ASSERT_EQ(d.eh.n_messages, 1);
  EXPECT_EQ(d.eh.message(1).message, "Maybe you want !A !L qualifiers for this factor: x");
  EXPECT_EQ(d.eh.message(1).etype, ETYPE_NOTICE);
  EXPECT_FALSE(d.eh.terminate);
}

// Labels in order of first appearance; the 17th and 34th extend the sorted
// index; later labels are found in the tail, earlier ones through the index.
TEST_F(Rddata, LabelLevelsAndTheirIndex) {
  std::string text;
  std::vector<std::string> labels;
  for (int i = 0; i < 40; ++i) labels.push_back("L" + std::to_string((i * 17) % 41 + 10));
  for (const auto& l : labels) text += l + "\n";
  for (int i = 17; i < 33; ++i) text += labels[static_cast<std::size_t>(i)] + "\n";
  for (int i = 39; i >= 0; --i) text += labels[static_cast<std::size_t>(i)] + "\n";
  DATA_FILE d(file(text), 1, {1}, {1});
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(d.read());
    EXPECT_EQ(d.values[0], i + 1);
  }
  for (int i = 17; i < 33; ++i) {
    ASSERT_TRUE(d.read());
    EXPECT_EQ(d.values[0], i + 1);
  }
  for (int i = 39; i >= 0; --i) {
    ASSERT_TRUE(d.read());
    EXPECT_EQ(d.values[0], i + 1);
  }
  EXPECT_EQ(d.FLLKEY(2, 1), 40);
  for (i8 p = 2; p <= 34; ++p) {
    EXPECT_LT(d.FCTRLL(d.level_index[0].values(p - 1)), d.FCTRLL(d.level_index[0].values(p)));
  }
}

// A quoted label is stored without its quotes and found again on the
// records that repeat it, also where the line keeps its quotes (an
// apostrophe inside an earlier field ends the joining of quoted texts).
TEST_F(Rddata, QuotedLabelsKeepOneLevel) {
  DATA_FILE d(file("O'Neil 'AB'\nO'Neil 'AB'\nX \"CD\"\nX 'AB'\nO'Neil \"CD\"\n"), 2, {1, 2}, {1, 1});
  const std::vector<wp> levels = {1, 1, 2, 1, 2};
  for (std::size_t r = 0; r < levels.size(); ++r) {
    ASSERT_TRUE(d.read()) << r;
    EXPECT_EQ(d.values[1], levels[r]) << r;
  }
  EXPECT_EQ(d.FLLKEY(2, 2), 2);
  EXPECT_EQ(trim(d.FCTRLL(d.FLLKEY(1, 2) + 1)), "AB");
  EXPECT_EQ(trim(d.FCTRLL(d.FLLKEY(1, 2) + 2)), "CD");
}

TEST_F(Rddata, IntegerLevelsAndTheirLimits) {
  DATA_FILE d(file("7\n2147483647\n7\n2148000000\n"), 1, {1}, {2});
  ASSERT_TRUE(d.read());
  EXPECT_EQ(d.values[0], 1);
  ASSERT_TRUE(d.read());
  EXPECT_EQ(d.values[0], 2);
  ASSERT_TRUE(d.read());
  EXPECT_EQ(d.values[0], 1);
  EXPECT_FALSE(d.read());
  EXPECT_EQ(d.locator, -501);
  for (const char* bad : {"123456789012\n", "2147483648\n", "12a\n"}) {
    DATA_FILE e(file(bad), 1, {1}, {2});
    EXPECT_FALSE(e.read()) << bad;
    EXPECT_EQ(e.locator, -501) << bad;
  }
}

// A table that starts with 17 or more levels (supplied by the job) is
// searched through an index built at the first record.
TEST_F(Rddata, SuppliedIntegerLevelsAreIndexedAtTheFirstRecord) {
  DATA_FILE d(file("105\n119\n200\n"), 1, {1}, {2});
  for (i8 v = 100; v < 120; ++v) {
    i8 position = v - 100;
    RCT_SET_VALUE(d.level_values[0], d.eh, 219 - v, position, true);  // 119, 118, ..., 100
  }
  d.FLLKEY(2, 1) = 20;
  ASSERT_TRUE(d.read());
  EXPECT_EQ(d.values[0], 15);  // 105 is the 15th level
  ASSERT_TRUE(d.read());
  EXPECT_EQ(d.values[0], 1);
  ASSERT_TRUE(d.read());
  EXPECT_EQ(d.values[0], 21);
  EXPECT_EQ(d.FLLKEY(2, 1), 21);
}

TEST_F(Rddata, LongLabelsAreCutOnceWithAWarning) {
  DATA_FILE d(file("ABCDEFG\nABCDEFG\nABCD\n"), 1, {1}, {1});
  d.label_length = 4;
  for (int r = 0; r < 3; ++r) {
    ASSERT_TRUE(d.read());
    EXPECT_EQ(d.values[0], 1);
  }
  ASSERT_EQ(d.eh.n_messages, 1);
  EXPECT_EQ(d.eh.message(1).message, "Truncating label \"ABCDEFG\". Reset label length with \"label_length\": 7");
  EXPECT_EQ(d.eh.message(1).etype, ETYPE_WARNING);
  EXPECT_EQ(trim(d.FCTRLL(1)), "ABCD");
}

// A "#" that cuts a data line is reported once; in a comma-separated file a
// "#" inside a field is data (a#b reads as a_b) and one in column 1 marks a
// comment line.
TEST_F(Rddata, HashInDataFields) {
  DATA_FILE plain(file("1 A#1\n2 A#2\n3 B # note\n"), 2, {0, 1}, {1});
  std::vector<wp> levels;
  while (plain.read()) levels.push_back(plain.values[1]);
  EXPECT_EQ(levels, (std::vector<wp>{1, 1, 2}));
  ASSERT_EQ(plain.eh.n_messages, 2);
  EXPECT_EQ(plain.eh.message(1).message, "# is honoured as a special white-out character in data file");
  EXPECT_EQ(plain.eh.message(1).etype, ETYPE_NOTICE);
  EXPECT_EQ(plain.eh.message(2).message, "Use !SPECIALCHAR to treat # as normal character in data file");

  DATA_FILE csv(file("1,A#1\n#2,A#2\n2,A#2\n3,B\n"), 2, {0, 1}, {1});
  csv.csv = true;
  std::vector<wp> first, second;
  while (csv.read()) {
    first.push_back(csv.values[0]);
    second.push_back(csv.values[1]);
  }
  EXPECT_EQ(first, (std::vector<wp>{1, 2, 3}));
  EXPECT_EQ(second, (std::vector<wp>{1, 2, 3}));
  EXPECT_EQ(trim(csv.FCTRLL(1)), "A_1");
  EXPECT_EQ(trim(csv.FCTRLL(2)), "A_2");
  EXPECT_EQ(csv.eh.n_messages, 0);
}

// A field of any length is one field (a label is cut to the label length);
// one longer than the line can hold is a field error.
TEST_F(Rddata, LongFieldsAreOneField) {
  const std::string label = "L" + std::string(1499, 'x');
  DATA_FILE d(file("5 " + label + " 7\n6 " + label + " 8\n9 " + std::string(5000, 'y') + " 1\n"), 3, {0, 1, 0}, {1});
  for (const wp v : {5.0, 6.0}) {
    ASSERT_TRUE(d.read());
    EXPECT_EQ(d.values, (std::vector<wp>{v, 1, v + 2}));
  }
  EXPECT_EQ(d.FLLKEY(2, 1), 1);
  EXPECT_FALSE(d.read());
  EXPECT_EQ(d.locator, -(500 * 2 + 1));
}

TEST_F(Rddata, DatesAndTheirErrors) {
  DATA_FILE d(file("25/12/2020 x\n32/13/2020 y\n"), 1, {-2});
  ASSERT_TRUE(d.read());
  EXPECT_EQ(d.values[0], 44190);
  d.date_errors = 4;  // the fifth bad date is only counted
  ASSERT_TRUE(d.read());
  EXPECT_EQ(d.values[0], M);
  EXPECT_EQ(d.date_errors, 5);
  EXPECT_FALSE(d.eh.terminate);

  DATA_FILE e(file("32/13/2020\n"), 1, {-2});
  EXPECT_FALSE(e.read());
  EXPECT_TRUE(e.eh.terminate);
  EXPECT_EQ(e.eh.message(e.eh.n_messages).message, "error parsing !DATE (!TIME) field 1 of record 1 \"32/13/2020\"");
  EXPECT_EQ(e.date_errors, 1);
}

TEST_F(Rddata, LabelFilter) {
  DATA_FILE d(file("1,B\n1,C\n1\n"), 2, {0, 1}, {1});
  d.csv = true;
  d.filter_field = 2;
  d.filter_text = "B";
  d.filter_length = 1;
  ASSERT_TRUE(d.read());
  EXPECT_EQ(d.filter_result, RDDATA_FILTER_HOLDS);
  ASSERT_TRUE(d.read());
  EXPECT_EQ(d.filter_result, RDDATA_FILTER_REACHED);
  d.filter_result = 5;
  ASSERT_TRUE(d.read());  // a short record: the filter field is never reached
  EXPECT_EQ(d.filter_result, 5);
}

TEST_F(Rddata, PedigreeIdentifiers) {
  DATA_FILE d(file("B 1\nZ 2\n"), 2, {-1, 0});
  // A closed table of three text identifiers.
  i8 words = 0, count = 0, failures = 0, code = 0;
  d.ped_mode = 3;
  bool is_new = false;
  for (std::string id : {"C", "A", "B"}) {
    AIPACK(d.eh, id, d.ped_codes, words, d.ped_mode, code, 3, d.ped_lookup, count, is_new, failures);
  }
  std::string none(4, ' ');
  failures = -1;
  AIPACK(d.eh, none, d.ped_codes, words, d.ped_mode, code, 3, d.ped_lookup, count, is_new, failures);
  d.ped_count = 3;
  ASSERT_TRUE(d.read());
  EXPECT_EQ(d.values[0], 3);
  EXPECT_FALSE(d.read());
  EXPECT_EQ(d.locator, -501);
  EXPECT_EQ(d.not_found, 1);
  ASSERT_GE(d.eh.n_messages, 2);
  EXPECT_EQ(d.eh.message(1).message, "Z  was not present in the pedigree");
  EXPECT_EQ(d.eh.message(1).etype, ETYPE_ERROR);
  EXPECT_FALSE(d.eh.terminate);
  // C before A is out of order: one continuation line names row 2.
  EXPECT_EQ(d.eh.message(2).etype, ETYPE_CONTINUATION);
  EXPECT_EQ(d.eh.message(2).message.substr(0, 2), "2 ");

  // The same table through numbers.
  bool flag = false;
  i8 nf = 0;
  EXPECT_EQ(PDCODE(d.eh, MISSING_VALUE, d.ped_lookup, d.ped_mode, 3, d.ped_codes, flag, nf), 0);
  EXPECT_FALSE(flag);
  EXPECT_EQ(PDCODE(d.eh, 2e8, d.ped_lookup, d.ped_mode, 3, d.ped_codes, flag, nf), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(nf, 0);  // no look-up was made
}

// Fixed columns: first = 10 a + b, second = 10000 c + 100 w + d.
TEST_F(Rddata, FixedColumns) {
  struct CASE {
    std::string text;
    i8 first, second;
    wp value;
    bool error;
  };
  const CASE cases[] = {
      {"xx  12yy\n", 0, 20402, 0.12, false},
      {"xx    yy\n", 0, 20402, 0.0, false},
      {"xx    yy\n", 1, 20402, M, false},
      {"xx 1*yy\n", 0, 20402, M, false},
      {"xx  NAyy\n", 0, 20400, M, false},
      {"xxNAyy\n", 0, 20200, M, false},
      {"xx1NA yy\n", 0, 20400, M, true},
      {"xx12.5yy\n", 0, 20402, 12.5, false},
      {"ab\n  7\n", 10, 300, 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DATA_FILE d(file(c.text), 1);
    const fmatrix<i8> spec(std::vector<i8>{c.first, c.second}, 2, 1);
    d.columns = &spec;
    EXPECT_EQ(d.read(), !c.error);
    if (c.error) {
      EXPECT_EQ(d.locator, -(500 + 3));
    } else {
      EXPECT_EQ(d.values[0], c.value);
      // A line the format moves to ("/") is no continuation line.
      EXPECT_EQ(d.continuation, 0);
    }
  }
  // Two adjacent fields, the first with implied decimals; then a label field.
  DATA_FILE two(file("1234AB\n"), 3, {0, 0, 1}, {1});
  const fmatrix<i8> spec(std::vector<i8>{0, 201, 0, 20201, 0, 40200}, 2, 3);
  two.columns = &spec;
  ASSERT_TRUE(two.read());
  EXPECT_EQ(two.values, (std::vector<wp>{1.2, 3.4, 1}));
  EXPECT_EQ(trim(two.FCTRLL(1)), "AB");
}

// A field that straddles two pieces of a long record is read whole.
TEST_F(Rddata, FixedFieldAcrossPieces) {
  std::string rec(995, '0');
  rec += "1234567890";
  rec += std::string(100, '5');
  DATA_FILE d(file(rec + "\n"), 2);
  const fmatrix<i8> spec(std::vector<i8>{0, 100, 0, 9951000}, 2, 2);
  d.columns = &spec;
  ASSERT_TRUE(d.read());
  EXPECT_EQ(d.values[0], 0);
  EXPECT_EQ(d.values[1], 1234567890);
}

TEST(Pdcode, ValuesAreTruncatedToWholeIdentifiers) {
  ERROR_HANDLER eh;
  fvector<i8> codes, lookup;
  i8 words = 0, mode = 3, count = 0, failures = 0, code = 0;
  bool is_new = false;
  for (std::string id : {"1234", "-5", "77"}) AIPACK(eh, id, codes, words, mode, code, 3, lookup, count, is_new, failures);
  std::string none(4, ' ');
  failures = -1;
  AIPACK(eh, none, codes, words, mode, code, 3, lookup, count, is_new, failures);
  bool flag = false;
  i8 nf = 0;
  EXPECT_EQ(PDCODE(eh, 1234.7, lookup, mode, 3, codes, flag, nf), 1);
  EXPECT_FALSE(flag);
  EXPECT_EQ(PDCODE(eh, -5.9, lookup, mode, 3, codes, flag, nf), 2);
  EXPECT_EQ(PDCODE(eh, 78.0, lookup, mode, 3, codes, flag, nf), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(nf, 1);
}

TEST(Newalpha, FullTablesMoveTheLaterTablesUp) {
  ERROR_HANDLER eh;
  variable_text_vector labels;
  REALLOCATE_CHARACTER_1D(eh, labels, {.new_size = 6, .fill = "NA", .element_length = 6});
  // Table 1 in slots 1-2 (one label and its end mark), table 2 from slot 3.
  labels(1) = fixed_length("a", 6);
  labels(2) = fixed_length(FCTRLL_END_MARK, 6);
  labels(3) = fixed_length("x", 6);
  fmatrix<i8> key(std::vector<i8>(15, 0), 5, 3);
  key(1, 1) = 0, key(2, 1) = 1, key(5, 1) = 1;
  key(1, 2) = 2, key(2, 2) = 1, key(5, 2) = 1;
  key(1, 3) = 3;
  i8 used = 3;
  const fvector<i2> codes(std::vector<i2>{1, 2});
  NEWALPHA(eh, "'b'", key, 1, labels, used, codes);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(key(2, 1), 2);
  EXPECT_EQ(trim(labels(2)), "b");  // quotes dropped
  // Slot 3 held table 2's label: tables from there moved up by 2 div 2 + 10.
  EXPECT_EQ(used, 14);
  EXPECT_EQ(key(1, 2), 13);
  EXPECT_EQ(key(1, 3), 3);  // the closing column keeps its offset
  EXPECT_EQ(trim(labels(14)), "x");
  EXPECT_EQ(trim(labels(4)), "NA");
  NEWALPHA(eh, "y", key, 2, labels, used, codes);
  EXPECT_EQ(key(2, 2), 2);
  EXPECT_EQ(trim(labels(15)), "y");
}

}  // namespace
}  // namespace miv
