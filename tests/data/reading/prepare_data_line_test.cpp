#include "data/reading/prepare_data_line.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"

namespace miv {
namespace {

constexpr std::size_t LINE = 4096;

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// One data file being read: its flags and its handler.
struct FILE_STATE {
  ERROR_HANDLER eh;
  bool csv;
  bool dsv = false;
  bool hash_ordinary = false;
  i8 record = 1;
  i8 columns = 3;

  explicit FILE_STATE(bool comma) : csv(comma) {}

  std::string prepare(const std::string& text, bool more_pending = false, i8* length = nullptr) {
    std::string line = fixed_length(text, LINE);
    i8 len = static_cast<i8>(len_trim(line)) + 1;
    PREPARE_DATA_LINE(eh, record, columns, 0, line, len, more_pending, csv, dsv, hash_ordinary);
    ++record;
    EXPECT_EQ(line.size(), LINE);
    if (length) *length = len;
    return line;
  }
};

using W = std::vector<std::string>;

TEST(PrepareDataLine, CommaSeparatedFields) {
  struct CASE {
    std::string text;
    W fields;
  };
  const CASE cases[] = {
      {"1,,3", {"1", "*", "3"}},
      {",2,3", {"*", "2", "3"}},
      {"1,2,", {"1", "2", "*"}},
      {",,", {"*", "*", "*"}},
      {"1 ,2", {"1", "2"}},
      {"1, ,2", {"1", "*", "2"}},
      {"1,  ,2", {"1", "*", "2"}},
      {"1,   ,2", {"1", "*", "2"}},
      {" ,2", {"*", "2"}},
      {"  ,2", {"*", "2"}},
      {"a   ,  , b", {"a", "*", "b"}},
      {"a b,c", {"a_b", "c"}},
      {"a  b,c", {"a__b", "c"}},
      {"x,'p q, r',y", {"x", "p_q;_r", "y"}},
      {"x,\"p q\",''", {"x", "p_q", "*"}},
      {"x,'open", {"x", "open"}},
      {"it's,2", {"it's", "2"}},  // a quote inside a field is text
      {"a#b,2", {"a_b", "2"}},
      {"1,**,***", {"1", "*", "*"}},
      {"**,1", {"*", "1"}},
      {"1,**x", {"1", "**x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FILE_STATE f(true);
    f.record = 2;  // not the first line: no structure check
    EXPECT_EQ(words(f.prepare(c.text)), c.fields);
    EXPECT_TRUE(f.csv);
  }
}

TEST(PrepareDataLine, InsertedMarksLengthenTheLine) {
  FILE_STATE f(true);
  f.record = 2;
  i8 len = 0;
  EXPECT_EQ(trim(f.prepare(",,3", false, &len)), "* * 3");
  EXPECT_EQ(len, 6);  // 4 + two "*"
  EXPECT_EQ(trim(f.prepare("1,2,", false, &len)), "1 2 *");
  EXPECT_EQ(len, 6);
  // A cut line may go on in the next piece: its last comma is not an empty field.
  EXPECT_EQ(trim(f.prepare("1,2,", true, &len)), "1 2");
  // A line that fills the buffer loses what the inserted marks push out.
  std::string full(LINE, '9');
  full[0] = ',';
  full[1] = ',';
  const std::string out = f.prepare(full, true);
  EXPECT_EQ(out.substr(0, 6), "* * 99");
  EXPECT_EQ(out.size(), LINE);
}

TEST(PrepareDataLine, EmbeddedBlankNoticeIsHeldOnce) {
  FILE_STATE f(true);
  f.record = 2;
  f.prepare("a b,c d");
  f.prepare("e f,g");
  ASSERT_EQ(f.eh.n_messages, 1);
  EXPECT_EQ(f.eh.message(1).message, "Embedded blanks in data fields are converted to UNDERSCORE");
  EXPECT_EQ(f.eh.message(1).etype, ETYPE_NOTICE);
}

TEST(PrepareDataLine, SemicolonFilesAreReadWithDecimalCommas) {
  FILE_STATE f(true);
  EXPECT_EQ(words(f.prepare("1;2;3")), (W{"1", "2", "3"}));
  EXPECT_TRUE(f.dsv);
  EXPECT_TRUE(f.csv);
  ASSERT_EQ(f.eh.n_messages, 1);
  EXPECT_EQ(f.eh.message(1).message,
            "CSV file appears to be \";\" delimited by: 1;2;3, treated as DSV with , interpreted as .");
  EXPECT_EQ(f.eh.message(1).etype, ETYPE_NOTICE);
  EXPECT_EQ(words(f.prepare("1,5;2,25;;")), (W{"1.5", "2.25", "*", "*"}));
}

TEST(PrepareDataLine, FirstLineChecks) {
  // No comma and no semicolon: blank-separated from then on.
  FILE_STATE f(true);
  EXPECT_EQ(words(f.prepare("1 2 3")), (W{"1", "2", "3"}));
  EXPECT_FALSE(f.csv);
  ASSERT_EQ(f.eh.n_messages, 1);
  EXPECT_EQ(f.eh.message(1).message, "line [1 2 3 ...] does not have CSV structure as expected");
  EXPECT_EQ(f.eh.message(1).etype, ETYPE_WARNING);
  EXPECT_EQ(words(f.prepare("a b,,c")), (W{"a", "b", "c"}));  // no empty fields marked
  EXPECT_EQ(f.eh.n_messages, 1);

  // A first line with a comma is never taken for semicolons; one data column is never checked.
  FILE_STATE g(true);
  g.prepare("1,2;3");
  EXPECT_FALSE(g.dsv);
  FILE_STATE h(true);
  h.columns = 1;
  h.prepare("7");
  EXPECT_TRUE(h.csv);
  EXPECT_EQ(h.eh.n_messages, 0);
}

TEST(PrepareDataLine, HashComments) {
  FILE_STATE plain(false);
  plain.record = 2;
  EXPECT_EQ(words(plain.prepare("1,2 # note, 3")), (W{"1", "2"}));
  FILE_STATE csv(true);
  csv.record = 2;
  EXPECT_EQ(trim(csv.prepare("#1,2,3")), "");
  FILE_STATE kept(false);
  kept.hash_ordinary = true;
  EXPECT_EQ(words(kept.prepare("1 a#b")), (W{"1", "a#b"}));
}

}  // namespace
}  // namespace miv
