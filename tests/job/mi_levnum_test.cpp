/*
 * Runs MI_LEVNUM on short statements against tables describing one factor, checking the returned
 * level together with its side effects on the position, the line and the handler.
 */
#include "job/mi_levnum.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace miv {
namespace {

// Plain numbers after a blank are level numbers; anything read as a name is
// not available in this build.
TEST(MiLevnum, PlainNumbersAfterABlank) {
  fixed_text_vector FACTOR(48);
  // Names are held 48 characters wide, so the four letters are padded with 44 blanks.
  FACTOR.adopt({std::string("site") + std::string(44, ' ')}, 48);
  const fvector<i8> FLEVEL(std::vector<i8>{5});
  const fmatrix<i8> INTER(std::vector<i8>{5, 0, 0, 0}, 4, 1);
  const fvector<i2> FLLCODE(std::vector<i2>{0});
  const std::vector<RAGGED_COLUMN> codes;
  const variable_text_vector labels;
  const fmatrix<i8> records;
  const MI_LEVNUM_TABLES t{codes, labels, records, nullptr, INTER, FLEVEL, FACTOR, FLLCODE};
  struct Case {
    std::string line;
    i8 level, position;
    std::string after;
  };
  // Reading starts at column 2. In "x ,12 " the comma is blanked, the digits fill columns 4 and 5,
  // and the position ends on the blank at 6. With ")" following, it stays on the digit at 4.
  const std::vector<Case> cases = {{"x 3 ", 3, 4, "x 3 "}, {"x ,12 ", 12, 6, "x  12 "}, {"x  7)", 7, 4, "x  7)"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    std::string line = k.line;
    i8 position = 2;
    ERROR_HANDLER eh;
    EXPECT_EQ(MI_LEVNUM(eh, line, position, 1, t, static_cast<i8>(line.size())), k.level);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(position, k.position);
    EXPECT_EQ(line, k.after);
  }
  // A leading zero makes "05" a name, and "x3" has no blank at column 2.
  for (const std::string item : {"x 05", "x low", "x3"}) {
    SCOPED_TRACE(item);
    std::string line = item;
    i8 position = 2;
    ERROR_HANDLER eh;
    EXPECT_EQ(MI_LEVNUM(eh, line, position, 1, t, static_cast<i8>(line.size())), -1);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "level names of site in statements are not available in this build");
    EXPECT_TRUE(eh.terminate);
  }
}

}  // namespace
}  // namespace miv
