/*
 * Exercises the label tables that share one slot array: finding a field's table, adding a label,
 * and writing and reading the tables as a .vll file. Each table is a column of the key matrix,
 * with its offset in row 1 and its label count in row 2, so label j of a text table sits in slot
 * offset + j. One more column closes the matrix. The small tests build slots and keys by hand,
 * while the file tests start from one common set of five tables.
 */
#include "data/identifiers/factor_labels.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"

namespace miv {
namespace {

constexpr std::size_t L = 12;  // slot length of these tables
// Expected texts go through the same padding as the stored ones, because slots are compared with
// their trailing blanks.
std::string slot(std::string_view s) { return fixed_length(s, L); }

variable_text_vector slots_of(const std::vector<std::string>& texts) {
  variable_text_vector v;
  std::vector<std::string> padded;
  for (const auto& t : texts) padded.push_back(slot(t));
  v.adopt(std::move(padded), static_cast<i8>(L));
  return v;
}

// The lists are laid end to end and become the matrix columns, so keys(2, 1) is the second value
// of the first list. Each list needs exactly five values, or the columns after it shift.
fmatrix<i8> keys_of(const std::vector<std::vector<i8>>& columns) {
  std::vector<i8> flat;
  for (const auto& c : columns) flat.insert(flat.end(), c.begin(), c.end());
  return fmatrix<i8>(flat, 5, static_cast<i8>(columns.size()));
}

TEST(FactorLabelTableIndex, CodesAndFieldsOutside) {
  // The sign and the thousands do not count: -1005 and 1005 both lead to table 5.
  const fvector<i2> codes(std::vector<i2>{5, -5, -1005, 1005, 0, -1});
  const i2 want[] = {5, 5, 5, 5, 0, 1};
  for (i8 i = 1; i <= 6; ++i) EXPECT_EQ(FACTOR_LABEL_TABLE_INDEX(codes, i), want[i - 1]) << i;
  // Fields outside the six codes, and field 1 of an empty vector, give 0, the same answer as a
  // code of 0.
  EXPECT_EQ(FACTOR_LABEL_TABLE_INDEX(codes, 7), 0);
  EXPECT_EQ(FACTOR_LABEL_TABLE_INDEX(codes, 0), 0);
  EXPECT_EQ(FACTOR_LABEL_TABLE_INDEX(fvector<i2>{}, 1), 0);
}

TEST(NewAlpha, ACollisionMovesTheLaterTablesUp) {
  ERROR_HANDLER eh;
  variable_text_vector s = slots_of({"a", "b", "c", "d", "e", "NA1NA1XX", "p", "q", "NA1NA1XX"});
  // Table 1 has 5 labels from offset 0 and its end mark in slot 6; table 2 begins right behind it.
  // A sixth label takes the slot of the mark, and no slot is left for the mark before "p".
  fmatrix<i8> keys = keys_of({{0, 5, -1, 1, 1}, {6, 2, -1, 2, 1}, {9, 0, 0, 0, 0}});
  const fvector<i2> codes(std::vector<i2>{1, 2});
  i8 n = 9;
  NEWALPHA(eh, "f", keys, 1, s, n, codes);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(keys(2, 1), 6);
  EXPECT_EQ(keys(1, 2), 19);  // moved up by 6 div 2 + 10 = 13
  EXPECT_EQ(keys(1, 3), 9);   // the closing column keeps its offset
  // The 9 slots in use plus the shift of 13.
  EXPECT_EQ(n, 22);
  std::vector<std::string> want = {slot("a"), slot("b"), slot("c"), slot("d"), slot("e"), slot("f")};
  // Slots 7 to 18 become free, and the end mark of table 1 stands in slot 19, the last one before
  // table 2, not directly after "f".
  for (int i = 7; i <= 18; ++i) want.push_back(slot("NA"));
  for (const char* x : {"NA1NA1XX", "p", "q", "NA1NA1XX"}) want.push_back(slot(x));
  // The array may be longer than the n slots in use, so only the first 22 are compared; the size
  // check keeps the iterators in range.
  ASSERT_GE(s.size(), 22);
  EXPECT_EQ(std::vector<std::string>(s.vec().begin(), s.vec().begin() + 22), want);
}

TEST(NewAlpha, GrowingInPlace) {
  ERROR_HANDLER eh;
  // Table 1 has no listed label: its first label replaces its end mark, the
  // second takes the free slot after it.  Table 2 is the last and ends at the
  // last slot in use: it grows beyond it one slot at a time.
  variable_text_vector s = slots_of({"NA1NA1XX", "NA", "NA", "u"});
  fmatrix<i8> keys = keys_of({{0, 0, -1, 1, 1}, {3, 1, -1, 2, 1}, {4, 0, 0, 0, 0}});
  // The code -1002 leads to table 2, so the calls for field 2 add to the second table.
  const fvector<i2> codes(std::vector<i2>{1, -1002});
  i8 n = 4;
  NEWALPHA(eh, "x", keys, 1, s, n, codes);
  NEWALPHA(eh, "y", keys, 1, s, n, codes);
  NEWALPHA(eh, "v", keys, 2, s, n, codes);
  NEWALPHA(eh, "w", keys, 2, s, n, codes);
  EXPECT_EQ(eh.n_messages, 0);
  // "v" and "w" go to slots 5 and 6, which takes n from 4 to 6. "x" and "y" fit into slots 1 and
  // 2, so slot 3 stays free and table 2 keeps its offset of 3.
  EXPECT_EQ(n, 6);
  EXPECT_EQ(keys(2, 1), 2);
  EXPECT_EQ(keys(2, 2), 3);
  EXPECT_EQ(keys(1, 2), 3);
  ASSERT_GE(s.size(), 6);
  EXPECT_EQ(std::vector<std::string>(s.vec().begin(), s.vec().begin() + 6),
            (std::vector<std::string>{slot("x"), slot("y"), slot("NA"), slot("u"), slot("v"), slot("w")}));
}

TEST(NewAlpha, QuotesAroundALabelAreDropped) {
  // A pair of quotes is dropped only if both are the same and something stands between them.
  // Blanks after the closing quote do not hide it, and an empty label leaves a blank slot.
  const struct {
    const char* label;
    const char* stored;
  } cases[] = {{"'abcd'", "abcd"}, {"''", "''"}, {"\"ab\"", "ab"}, {"'ab\"", "'ab\""}, {"", ""}, {"'x'  ", "x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ERROR_HANDLER eh;
    variable_text_vector s = slots_of({"NA1NA1XX", "NA"});
    fmatrix<i8> keys = keys_of({{0, 0, -1, 1, 1}, {2, 0, 0, 0, 0}});
    i8 n = 2;
    NEWALPHA(eh, c.label, keys, 1, s, n, fvector<i2>(std::vector<i2>{1}));
    EXPECT_EQ(s(1), slot(c.stored));
  }
}

// A levels file in a fresh folder.
struct LEVELS_FILE : testing::Test {
  std::filesystem::path dir;
  // The folder carries the name of the running test and is emptied first, so a file left by an
  // earlier run cannot pass for a new one.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("mivern_vll_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

std::vector<std::string> names48(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(fixed_length(n, 48));
  return out;
}

// Fields: 1 text table 1; 2 integer table 2 (ten levels, two records);
// 3 and 4 a grouped factor sharing text table 3; 5 a table of identifiers; 6
// text table 5 after it.
struct TABLES {
  variable_text_vector s = slots_of({"lo", "hi", "NA1NA1XX", "g1", "g2", "g3", "u1"});
  // Table 3 at offset 3 has its labels in slots 4 to 6, and table 5 at offset 6 has its label in
  // slot 7. Tables 2 and 4 have negative offsets and no text in s.
  fmatrix<i8> keys = keys_of({{0, 2, -1, 1, 1},
                              {-9999, 10, 0, 2, 2},
                              {3, 3, -1, 3, 1},
                              {-1, 2, -1, 5, 3},
                              {6, 1, -1, 6, 1},
                              {7, 0, 0, 0, 0}});
  std::vector<RAGGED_COLUMN> levels = std::vector<RAGGED_COLUMN>(5);
  // Since fields 3 and 4 share a table, field and table numbers differ from there on: field 5 uses
  // table 4.
  fvector<i2> codes{std::vector<i2>{1, 2, 3, 3, 4, 5}};
  std::vector<std::string> names = names48({"site", "year", "geno", "geno_2", "animal", "block"});
  std::vector<i8> ids = {101, 202};

  TABLES() {
    levels[1].values = fvector<i8>(std::vector<i8>{2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009, -2010});
  }
  // Mode 0 writes the tables to the file, mode 1 reads them from it into the members.
  void save(ERROR_HANDLER& eh, i8 mode, const std::string& file) {
    SAVEVLL(eh, mode, {.mode = 1, .count = 2, .store = ids}, levels, s, keys, 6, names, file, codes);
  }
};

TEST_F(LEVELS_FILE, WrittenTablesReadBack) {
  ERROR_HANDLER eh;
  TABLES written;
  const std::string root = (dir / "job").string();
  // The ending .mi gives way to .vll, so the later read with the bare root reaches the same file.
  written.save(eh, 0, root + ".mi");
  ASSERT_EQ(eh.n_messages, 0);
  ASSERT_TRUE(std::filesystem::exists(root + ".vll"));

  TABLES back;
  back.s.release();  // the stored offsets are beyond the slots: they grow
  // Keys and levels are cleared so that equal values afterwards must come from the file. The
  // closing column 6 is left as it is.
  for (i8 k = 1; k <= 5; ++k)
    for (i8 r = 1; r <= 5; ++r) back.keys(r, k) = 0;
  back.levels = std::vector<RAGGED_COLUMN>(5);
  back.save(eh, 1, root);
  ASSERT_EQ(eh.n_messages, 0);
  for (i8 k = 1; k <= 5; ++k)
    for (i8 r = 1; r <= 5; ++r) EXPECT_EQ(back.keys(r, k), written.keys(r, k)) << r << "," << k;
  // Slot 3 held the end mark of table 1, not a label, and is left out.
  for (i8 l : {1, 2, 4, 5, 6, 7}) EXPECT_EQ(back.s(l), written.s(l)) << l;
  ASSERT_GE(RCT_CAPACITY(back.levels[1]), 10);
  for (i8 j = 1; j <= 10; ++j) EXPECT_EQ(back.levels[1].values(j), written.levels[1].values(j)) << j;

  // The identifiers are written as their texts.
  std::ifstream in(root + ".vll");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("         101\n         202\n"), std::string::npos) << text;
  // The header: the name in 48 columns, two integers in 14, three in 10.
  EXPECT_EQ(text.rfind("site" + std::string(44, ' ') + "             0             2        -1         1         1\n", 0), 0u)
      << text;
}

TEST_F(LEVELS_FILE, ReadingStopsAtAHeaderOfAnotherField) {
  ERROR_HANDLER eh;
  TABLES written;
  const std::string root = (dir / "job").string();
  written.save(eh, 0, root);
  TABLES back;
  // The second header in the file names "year", so the mismatch comes after table 1 has been read.
  back.names[1] = fixed_length("other", 48);
  for (i8 l = 1; l <= 7; ++l) back.s(l) = slot("NA");
  // The cleared counts show how far the reading came: table 1 gets its 2 back, table 3 stays at 0.
  back.keys(2, 1) = 0;
  back.keys(2, 3) = 0;
  back.save(eh, 1, root);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(back.s(1), slot("lo"));
  EXPECT_EQ(back.keys(2, 1), 2);
  EXPECT_EQ(back.keys(2, 3), 0);
  EXPECT_EQ(back.s(4), slot("NA"));
}

TEST_F(LEVELS_FILE, FileNamesAndFolders) {
  // The old working folder is put back before the ASSERT, which may leave the test early, and
  // before TearDown removes dir.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::filesystem::create_directories("runs");
  ERROR_HANDLER eh;
  TABLES t;
  t.save(eh, 0, "runs/job");
  EXPECT_TRUE(std::filesystem::exists("runs/job.vll"));
  EXPECT_EQ(eh.n_messages, 0);

  // The folder runs/x does not exist, so opening fails, and the message gives the path with its
  // ending added.
  t.save(eh, 0, "runs/x/job");
  std::filesystem::current_path(cwd);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "unable to open file runs/x/job.vll");
  EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
  EXPECT_TRUE(eh.terminate);
}

}  // namespace
}  // namespace miv
