#include "job/statements/level_numbers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ftext.hpp"

namespace miv {
namespace {

// Six factors on five data columns:
//   1 site    column 1, text labels low, lower, high, "mid field" (table 1)
//   2 code    column 2, integer codes 10, 20, 30 (table 2)
//   3 Trait   the trait factor
//   4 plain   column 3, no label table
//   5 sorted  column 4, labels c, a, b, the first ordered table (order offset 0)
//   6 second  column 5, labels y, x, ordered after it (order offset 3)
struct LevelTables {
  fixed_text_vector FACTOR{48};
  fvector<i8> FLEVEL{std::vector<i8>{4, 3, 1, 3, 3, 2}};
  fmatrix<i8> INTER{std::vector<i8>{0, 0, 0, 0,  0, 0, 1, 0,  -8, 0, 0, 0,  0, 0, 2, 0,  0, 0, 3, 0,  0, 0, 4, 0},
                    4, 6};
  fvector<i2> FLLCODE{std::vector<i2>{1, 2, 0, 3, 4}};
  fmatrix<i8> records{std::vector<i8>{0, 4, -1, 1, 1,  -9999, 3, -1, 2, 2,  4, 3, 0, 4, 1,  7, 2, 3, 5, 1}, 5, 4};
  variable_text_vector labels;
  std::vector<RAGGED_COLUMN> codes = std::vector<RAGGED_COLUMN>(4);
  // Row 1: the label position of each rank; row 2: the rank of each label.
  fmatrix<i8> order{std::vector<i8>{2, 3, 3, 1, 1, 2, 2, 2, 1, 1}, 2, 5};

  LevelTables() {
    std::vector<std::string> f;
    for (const char* n : {"site", "code", "Trait", "plain", "sorted", "second"}) f.push_back(fixed_length(n, 48));
    FACTOR.adopt(std::move(f), 48);
    std::vector<std::string> l;
    for (const char* n : {"low", "lower", "high", "mid field", "c", "a", "b", "y", "x"})
      l.push_back(fixed_length(n, 12));
    labels.adopt(std::move(l), 12);
    codes[1].values = fvector<i8>(std::vector<i8>{10, 20, 30});
  }
  MI_LEVNUM_TABLES tables(bool ordered = true) const {
    return {codes, labels, records, ordered ? &order : nullptr, INTER, FLEVEL, FACTOR, FLLCODE};
  }
};

const std::string NUMBERS_ONLY = "(only numbers are allowed!)";

struct Case {
  std::string line;
  i8 start, factor;
  i8 level, position;
  std::string after;    // the line afterwards
  std::string message;  // the Error, when the item fails
};

void run(const LevelTables& t, const Case& k) {
  SCOPED_TRACE("'" + k.line + "' from " + std::to_string(k.start) + ", factor " + std::to_string(k.factor));
  std::string line = k.line;
  i8 position = k.start;
  ERROR_HANDLER eh;
  EXPECT_EQ(MI_LEVNUM(eh, line, position, k.factor, t.tables(), static_cast<i8>(line.size())), k.level);
  EXPECT_EQ(position, k.position);
  EXPECT_EQ(line, k.after);
  if (k.message.empty()) {
    EXPECT_EQ(eh.n_messages, 0);
    return;
  }
  ASSERT_EQ(eh.n_messages, 2);
  EXPECT_EQ(eh.message(1).message, k.message);
  EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
  EXPECT_EQ(eh.message(2).etype, ETYPE_CONTINUATION);
  EXPECT_TRUE(eh.terminate);
}

TEST(MiLevnum, PlainNumbersFollowABlank) {
  const LevelTables t;
  for (const Case& k : std::vector<Case>{
           {" 3 ", 1, 1, 3, 3, " 3 ", ""},
           {"x ,12 ", 2, 1, 12, 6, "x  12 ", ""},  // the comma after the blank is blanked
           {"x  7)", 2, 1, 7, 4, "x  7)", ""},
           {" 9 ", 1, 0, 9, 3, " 9 ", ""},        // numbers need no factor, and are not checked
           {" 8 ", 1, 3, 8, 3, " 8 ", ""},        // against the level count
       })
    run(t, k);
}

TEST(MiLevnum, LevelNamesOfTextLabels) {
  const LevelTables t;
  for (const Case& k : std::vector<Case>{
           {" low ", 1, 1, 1, 4, "     ", ""},
           {" lo ", 1, 1, 1, 3, "    ", ""},  // the first label that begins with the name
           {" hi ", 1, 1, 3, 3, "    ", ""},
           {" lowest ", 1, 1, -1, 7, " lowest ", "error in list: lowest is not recognised as a level of site"},
           {"3 ", 1, 1, -1, 1, "3 ", "error in list: 3 is not recognised as a level of site"},
           {" 0 ", 1, 1, -1, 2, " 0 ", "error in list: 0 is not recognised as a level of site"},
           {" 05 ", 1, 1, -1, 3, " 05 ", "error in list: 05 is not recognised as a level of site"},
           // Quoted names are taken whole; the closing quote is the item's end.
           {" 'mid field' x", 1, 1, 4, 12, "             x", ""},
           {" \"lower\" ", 1, 1, 2, 8, "         ", ""},
           {" 'high)' ", 1, 1, 3, 8, "         ", ""},  // a ')' before the closing quote is dropped
           // A ')' after the name keeps it in the line.
           {"at(site,'low')", 9, 1, 1, 13, "at(site,'low )", ""},
           {"at(site,low)", 9, 1, 1, 11, "at(site,low)", ""},
           {"x 'lo", 2, 1, 1, 5, "x    ", ""},  // no closing quote: up to the next blank
           {" '' ", 1, 1, -1, 3, " '  ", "error in list:  is not recognised as a level of site"},
           {" 'x' ", 1, 4, -1, 4, " 'x  ", "error in list: x is not recognised as a level of plain"},
       })
    run(t, k);
}

TEST(MiLevnum, IntegerCodesAndTheLevelOrder) {
  const LevelTables t;
  for (const Case& k : std::vector<Case>{
           {"20 ", 1, 2, 2, 2, "20 ", ""},  // integer codes are not blanked
           {" '30' ", 1, 2, 3, 5, " '30  ", ""},
           {"25 ", 1, 2, -1, 2, "25 ", "error in list: 25 is not recognised as a level of code"},
           {"x ", 1, 2, -1, 1, "x ", "error in list at position 1 " + NUMBERS_ONLY},
           // The place in the level order, also for the first ordered table.
           {" 'a' ", 1, 5, 1, 4, "     ", ""},
           {" 'c' ", 1, 5, 3, 4, "     ", ""},
           {" 'x' ", 1, 6, 1, 4, "     ", ""},
           {" 'y' ", 1, 6, 2, 4, "     ", ""},
       })
    run(t, k);
  // Without the order table the label position is the level.
  std::string line = " 'a' ";
  i8 position = 1;
  ERROR_HANDLER eh;
  EXPECT_EQ(MI_LEVNUM(eh, line, position, 5, t.tables(false), 5), 2);
}

TEST(MiLevnum, NamesWhereOnlyNumbersAreAllowed) {
  const LevelTables t;
  for (const Case& k : std::vector<Case>{
           {" a ", 1, 3, -1, 2, " a ", "error in list at position 2 " + NUMBERS_ONLY},  // the trait factor
           {" a ", 1, 0, -1, 2, " a ", "error in list at position 2 " + NUMBERS_ONLY},  // no factor
           {"    ", 1, 1, -1, 4, "    ", "error in list at position 4 " + NUMBERS_ONLY},  // only blanks
       })
    run(t, k);
  // The continuation line: the line to four columns past the position.
  std::string line = "list   abc   def ghi";
  i8 position = 5;
  ERROR_HANDLER eh;
  EXPECT_EQ(MI_LEVNUM(eh, line, position, 3, t.tables(), static_cast<i8>(line.size())), -1);
  ASSERT_EQ(eh.n_messages, 2);
  EXPECT_EQ(eh.message(1).message, "error in list at position 8 " + NUMBERS_ONLY);
  EXPECT_EQ(eh.message(2).message, "list   abc   ...");
  position = 7;
  ERROR_HANDLER eh2;
  EXPECT_EQ(MI_LEVNUM(eh2, line, position, 1, t.tables(), static_cast<i8>(line.size())), -1);
  ASSERT_EQ(eh2.n_messages, 2);
  EXPECT_EQ(eh2.message(1).message, "error in list: abc is not recognised as a level of site");
  EXPECT_EQ(eh2.message(2).message, "list   abc   ...");
  EXPECT_EQ(position, 10);
}

}  // namespace
}  // namespace miv
