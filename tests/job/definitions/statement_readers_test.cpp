// The readers of statement texts: qualifiers, plain factor names as terms,
// plain numbers as value lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "job/statements/qualifiers.hpp"
#include "job/statements/statement_term_parser.hpp"
#include "job/statements/value_lists.hpp"
#include "../../support/site_labels.hpp"
#include "../statement_model_fixture.hpp"

namespace miv {
namespace {

using job_test::messages;
using job_test::padded;
using job_test::STATEMENT_FIXTURE;

// Exercises three readers that take values out of statement text, on a model whose factors are Trt
// (1), x (2) and Block (3). MI_OPTION_FULL looks for a qualifier, returns its value as a number, a
// factor number or a text, and blanks out what it has read, so that several calls can work through
// one line. MI_PICKDS reads one term and W7KPVCLIT a list of numbers; both start from a position
// and report where they stopped. New interactions are appended to the factor list, so their
// numbers go on from 4.
const std::vector<job_test::VARIABLE> FACTORS = {{"Trt", 3}, {"x"}, {"Block", 4}};

TEST(MiOptionFull, NumbersAndFactorNamesAreReadAndBlankedOut) {
  struct CASE {
    // names holds the accepted forms end to end, 4 characters each as the argument 4 of the call
    // says: !SUB!sub takes !SUB and !sub but not !Sub.
    std::string line, names;
    // The default stands in for a value that is not there: !SUB alone with default 7 gives 7. A
    // line without the qualifier gives 0 instead, as the !MBF case does with default 10.
    i8 default_value, result;
    std::string after;  // the line afterwards, trailing blanks removed
    std::vector<std::string> messages;
    i4 found = 0;
  };
  const std::string nineteen(19, ' ');
  // Blanking keeps the columns, so what follows !GIN Trt still starts at its old place. A longer
  // word is blanked whole, as !SUBSET is for !SUB, and a following !X is not taken as a value.
  const CASE cases[] = {
      {"!GIN Trt 1 -1 0.5", "!GIN!GIN", 1, 1, "         1 -1 0.5", {}, -1},
      {"!GIN Block", "!GIN!GIN", 1, 3, "", {}, -1},
      {"Trt 1 2", "!MBF!mbf", 10, 0, "Trt 1 2", {}},
      {"!sub 3", "!SUB!sub", 0, 3, "", {}},
      {"!Sub 3", "!SUB!sub", 0, 0, "!Sub 3", {}},
      {"!SUB -3 rest", "!SUB!sub", 0, -3, "        rest", {}},
      {"!SUBSET 4", "!SUB!sub", 0, 4, "", {}},
      {"!SUB", "!SUB!sub", 7, 7, "", {}},
      {"!GIN !X 2", "!GIN!GIN", 1, 1, "     !X 2", {}},
      {"!SUB:;2", "!SUB!sub", 0, 2, "", {}},
      // A value 14 separators away is not read; 13 away it is.
      {"!SUB" + std::string(14, ' ') + "2", "!SUB!sub", 5, 5, std::string(18, ' ') + "2", {}},
      {"!SUB" + std::string(13, ' ') + "2", "!SUB!sub", 5, 2, "", {}},
      // A name that is no factor stays on the line; the result is the default.
      {"!GIN Foo 1", "!GIN!GIN", 1, 1, "     Foo 1", {"Variable Foo not yet defined"}},
      {"!GIN -Foo", "!GIN!GIN", 1, 1, "     -Foo", {"Variable Foo not yet defined"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.line);
    STATEMENT_FIXTURE s(FACTORS);
    std::string line = padded(c.line);
    // 9 is neither outcome: the call must write -1 where a factor name was read and 0 otherwise.
    i4 found = 9;
    EXPECT_EQ(MI_OPTION_FULL(s.eh, s.m, line, c.names, 4, c.default_value, {.factor_found = &found}), c.result);
    EXPECT_EQ(trim(line), c.after);
    EXPECT_EQ(line.size(), c.line.size() + 20);
    EXPECT_EQ(messages(s.eh), c.messages);
    EXPECT_FALSE(s.eh.terminate);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(s.fx.NFACT, 3);
  }
}

TEST(MiOptionFull, QuotesAndNumbersOutOfRange) {
  {
    // A quote after a qualifier that takes no text.
    STATEMENT_FIXTURE s(FACTORS);
    std::string line = padded("!GIN \"Trt\" 1");
    // The qualifier is already blanked out when the quote is refused, so the message shows 5
    // blanks in its place.
    EXPECT_EQ(MI_OPTION_FULL(s.eh, s.m, line, "!GIN!GIN", 4, 1), 1);
    EXPECT_EQ(messages(s.eh), std::vector<std::string>{"unexpected quote in:      \"Trt\" 1"});
    EXPECT_TRUE(s.eh.terminate);
    EXPECT_EQ(trim(line), "     \"Trt\" 1");
  }
  {
    // A number beyond the 8-byte range.
    STATEMENT_FIXTURE s(FACTORS);
    // About 1e20, while an i8 ends near 9.2e18.
    std::string line = padded("!sub 99999999999999999999");
    MI_OPTION_FULL(s.eh, s.m, line, "!SUB!sub", 4, 0);
    EXPECT_EQ(messages(s.eh), std::vector<std::string>{"integer too large parsing: !sub 99999999999999999999"});
    EXPECT_TRUE(s.eh.terminate);
  }
}

TEST(MiOptionFull, TextValues) {
  struct CASE {
    std::string line, names;
    bool text_out;
    i8 default_value, result;
    std::string text;  // the text value read
    std::string after;  // the line afterwards, trailing blanks removed
    std::vector<std::string> messages;
  };
  // A quoted text returns 0. An unquoted -name returns -1 with the text name, so the sign goes
  // into the result and not into the text. !NAM Trt is the text Trt when a text output is given,
  // and factor 1 when it is not.
  const CASE cases[] = {
      {"!NAM 'file' rest", "!NAM!nam", true, 1, 0, "file", std::string(12, ' ') + "rest", {}},
      {"!NAM 'my file'", "!NAM!nam", true, 1, 0, "my", std::string(9, ' ') + "file'", {}},
      {"!SEL \"b\"", "!SEL!sel", true, 1, 0, "b", "", {}},
      {"!CON name rest", "!CON!con", true, 1, 1, "name", std::string(10, ' ') + "rest", {}},
      {"!CON -name", "!CON!con", true, 1, -1, "name", "", {}},
      {"!CON name rest", "!CON!con", false, 1, 1, "", "     name rest", {}},
      {"!NAM Trt", "!NAM!nam", true, 1, 1, "Trt", "", {}},
      {"!NAM Trt", "!NAM!nam", false, 1, 1, "", "", {}},  // read as a factor without a text output
      {"!PSV Trt", "!PSV!psv", true, 0, 0, "Trt", "", {}},
      // A name that is no factor is taken as a text.
      {"!FIL blok 2", "!FIL!fil", true, 0, 0, "blok", std::string(10, ' ') + "2", {"Variable blok not yet defined"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.line + (c.text_out ? " (text)" : ""));
    STATEMENT_FIXTURE s(FACTORS);
    std::string line = padded(c.line), text = "unset";
    i8 length = -1;
    const MI_OPTION_FULL_ARGS a =
        c.text_out ? MI_OPTION_FULL_ARGS{.text = &text, .text_length = &length} : MI_OPTION_FULL_ARGS{};
    EXPECT_EQ(MI_OPTION_FULL(s.eh, s.m, line, c.names, 4, c.default_value, a), c.result);
    if (c.text_out) {
      EXPECT_EQ(length, static_cast<i8>(c.text.size()));
      if (!c.text.empty()) {
        EXPECT_EQ(text, c.text);
      }
    }
    EXPECT_EQ(trim(line), c.after);
    EXPECT_EQ(messages(s.eh), c.messages);
    EXPECT_FALSE(s.eh.terminate);
    EXPECT_EQ(s.fx.NFACT, 3);
  }
}

TEST(MiOptionFull, QuotedLevelLabels) {
  // Labels are numbered from 1 in this order, so 'high' is 3 and -"lower" is -2. As low is the
  // beginning of lower, the second case also shows that lower is not taken for level 1.
  const test_support::SITE_LABELS site({"low", "lower", "high", "mid field"});
  const MI_LEVNUM_TABLES& tables = site.tables;
  struct CASE {
    std::string line;
    i8 result;
    std::string after;
    bool fails;
  };
  const CASE cases[] = {
      {"!SEL 'high' 2", 3, std::string(12, ' ') + "2", false},
      {"!sel -\"lower\"", -2, "", false},
      {"!SEL 'zzz'", -1, "", true},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.line);
    STATEMENT_FIXTURE s(FACTORS);
    std::string line = padded(c.line);
    EXPECT_EQ(MI_OPTION_FULL(s.eh, s.m, line, "!SEL!sel", 4, 1, {.level_factor = 1, .levels = &tables}), c.result);
    EXPECT_EQ(s.eh.terminate, c.fails);
    if (c.fails) {
      ASSERT_GE(s.eh.n_messages, 1);
      EXPECT_EQ(s.eh.message(1).message, "error in list: zzz is not recognised as a level of site");
    } else {
      EXPECT_EQ(trim(line), c.after);
      EXPECT_EQ(s.eh.n_messages, 0);
    }
  }
}

TEST(MiOptionFull, InteractionsAreAppendedAsWritten) {
  STATEMENT_FIXTURE s(FACTORS);
  std::string line = padded("!FIL Block.Trt 7");
  i4 found = 0;
  EXPECT_EQ(MI_OPTION_FULL(s.eh, s.m, line, "!FIL!fil", 4, 0, {.factor_found = &found}), 4);
  EXPECT_EQ(found, -1);
  EXPECT_EQ(s.fx.NFACT, 4);
  EXPECT_EQ(s.fx.name(4), "Block.Trt");
  EXPECT_EQ(s.fx.t.FLEVEL(4), 12);
  EXPECT_EQ(s.fx.t.NLEV(4), 0);
  // The two factors, then their levels: Block is 3 with 4 levels and Trt is 1 with 3, which makes
  // FLEVEL 4 * 3 = 12.
  EXPECT_EQ(s.fx.inter(4), (std::vector<i8>{3, 1, 4, 3}));
  EXPECT_EQ(trim(line), std::string(15, ' ') + "7");
  EXPECT_EQ(s.eh.n_messages, 0);

  line = padded("!fil Trt.Block.x");
  // Parts join from the left: Trt.Block becomes factor 5, then 5 with x becomes 6, whose number is
  // returned. The INTER column of 6 holds 5 and 2, then their levels 12 and 1.
  EXPECT_EQ(MI_OPTION_FULL(s.eh, s.m, line, "!FIL!fil", 4, 0), 6);
  EXPECT_EQ(s.fx.NFACT, 6);
  EXPECT_EQ(s.fx.name(5), "Trt.Block");
  EXPECT_EQ(s.fx.name(6), "Trt.Block.x");
  EXPECT_EQ(s.fx.inter(6), (std::vector<i8>{5, 2, 12, 1}));
  EXPECT_EQ(s.fx.t.FLEVEL(6), 12);
  EXPECT_EQ(trim(line), "");
  // Every table holds the new entries.
  EXPECT_GE(s.fx.t.FACONST.size(), 6);
  EXPECT_GE(s.fx.t.GMCSTR.size(), 6);

  // A part read as no factor of the list forms no interaction.
  for (const std::string text : {"!FIL Block.0 7", "!FIL Block.-2 7"}) {
    SCOPED_TRACE(text);
    STATEMENT_FIXTURE t(FACTORS);
    std::string scrap = padded(text);
    EXPECT_EQ(MI_OPTION_FULL(t.eh, t.m, scrap, "!FIL!fil", 4, 0), 3);
    EXPECT_EQ(t.fx.NFACT, 3);
  }

  // A mixed-case form is not found; !SUM before !S reads both.
  line = padded("!Fil Trt !SUM 3 !S 2");
  EXPECT_EQ(MI_OPTION_FULL(s.eh, s.m, line, "!FIL!fil", 4, 0), 0);
  // !S also matches the beginning of !SUM, so reading it first would take the 3; once !SUM 3 is
  // blanked out, it finds its own 2.
  EXPECT_EQ(MI_OPTION_FULL(s.eh, s.m, line, "!SUM!sum", 4, 0), 3);
  EXPECT_EQ(MI_OPTION_FULL(s.eh, s.m, line, "!S!s", 2, 0), 2);
  EXPECT_EQ(trim(line), "!Fil Trt");
}

TEST(MiPickds, PlainFactorNames) {
  struct CASE {
    std::string line;
    i8 position, mode;
    i8 result, after;  // the result and the position left
    i8 not_a_term;
    std::vector<std::string> messages;
    std::string line_after;
  };
  // The position left is the last character of the name, 5 for two blanks and Trt. A plus is
  // blanked out of the line; a minus stays and makes the result negative, -3 for "- Block". With
  // mode 4 an unknown name is reported and sets the flag without terminating, while mode 0
  // terminates, as the refused terms below show.
  const CASE cases[] = {
      {"  Trt 1", 1, 4, 1, 5, 0, {}, "  Trt 1"},
      {"+Trt", 1, 4, 1, 4, 0, {}, " Trt"},
      {"- Block", 1, 0, -3, 7, 0, {}, "- Block"},
      {"x, 2", 1, 0, 2, 1, 0, {}, "x, 2"},
      {"Trt~Block", 1, 4, 1, 3, 0, {}, "Trt~Block"},
      {"   ", 1, 4, 0, 1, 0, {}, ""},
      {"~Trt", 1, 4, 0, 1, 0, {}, "~Trt"},
      {"Foo 1", 1, 4, 0, 1, 1, {"Variable Foo not yet defined"}, "Foo 1"},
      {"HSfoo", 1, -1, 0, 1, 1, {}, "HSfoo"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.line);
    STATEMENT_FIXTURE s(FACTORS);
    std::string line = padded(c.line);
    i8 result = 99, position = c.position, flag = 9;
    MI_PICKDS(s.eh, s.m, line, result, position, c.mode, false, flag);
    EXPECT_EQ(result, c.result);
    // Where no term was read and the flag is to be 0, the position left is not part of the check.
    if (c.result != 0 || c.not_a_term != 0) {
      EXPECT_EQ(position, c.after);
    }
    EXPECT_EQ(flag, c.not_a_term);
    EXPECT_EQ(messages(s.eh), c.messages);
    EXPECT_FALSE(s.eh.terminate);
    EXPECT_EQ(trim(line), c.line_after);
  }
}

TEST(MiPickds, RefusedTerms) {
  struct CASE {
    std::string line;
    i8 mode;
    std::string message;
  };
  // One character longer than the 48 that a factor name holds.
  const std::string long_name(49, 'a');
  const CASE cases[] = {
      {"Foo", 0, "Foo not successfully parsed"},
      {long_name, 4, "model term name \"" + long_name + "\" is too long"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.line);
    STATEMENT_FIXTURE s(FACTORS);
    std::string line = padded(c.line);
    i8 result = 99, position = 1, flag = 9;
    MI_PICKDS(s.eh, s.m, line, result, position, c.mode, false, flag);
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(s.eh.terminate);
    EXPECT_EQ(messages(s.eh), std::vector<std::string>{c.message});
    EXPECT_EQ(s.fx.NFACT, 3);
  }
}

TEST(W7kpvclit, PlainNumbers) {
  // A lone "." in a list is read as this value.
  constexpr wp missing = -1e-37;
  struct CASE {
    std::string text;
    i8 position;
    std::vector<wp> values;
    i8 after;  // the position left
  };
  // The position counts the characters already passed, so 4 starts after skip. A list that runs to
  // the end of the text leaves it two beyond the last character, 7 for a length of 5 and 11 for 9;
  // one stopped by !X or abc leaves it on the blank before that word, at 4, and this is no error.
  const CASE cases[] = {
      {"1 2 3", 0, {1, 2, 3}, 7},
      {"1,-1, 0.5", 0, {1, -1, 0.5}, 11},
      {"1 . 2", 0, {1, missing, 2}, 7},
      {"1 2 !X", 0, {1, 2}, 4},
      {"1 2 abc", 0, {1, 2}, 4},
      {"skip 7 8", 4, {7, 8}, 10},
      {"", 0, {}, 0},
      {"1 2", 3, {}, 3},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    ERROR_HANDLER eh;
    std::string text = padded(c.text);
    // Five slots for lists of at most three values, so room[n] exists and would show a write past
    // the list.
    std::vector<wp> room(5, 99.0);
    i8 position = c.position, n = -1;
    bool error = true;
    W7KPVCLIT(eh, text, position, room, n, false, error);
    EXPECT_FALSE(error);
    EXPECT_EQ(eh.n_messages, 0);
    ASSERT_EQ(n, static_cast<i8>(c.values.size()));
    for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(room[i], c.values[i]) << i;
    EXPECT_EQ(room[static_cast<std::size_t>(n)], 99.0);  // nothing past the list
    EXPECT_EQ(position, c.after);
  }
}

}  // namespace
}  // namespace miv
