/*
 * Checks the expansion of model formulae, from small text helpers up to whole formulae. The
 * helpers rewrite blanks, signs and brackets; term lists hold signed terms, and a bracket map
 * keeps such lists under text keys. expand_formula_term distributes the crossings of one term over
 * its brackets, and expand_formula does this for a whole formula, with a settings record in place
 * of the symbols. Positions in the texts count from 1. A formula that fails returns
 * FORMULA_ERROR_RESULT and sets terminate in the handler.
 */
#include "job/formula/formula_expansion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/communication_type.hpp"
#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

// Taken once from settings initialised with false: + and - as signs, and : * / | as crossings.
const FORMULA_SYMBOLS kSymbols = [] {
  COMMUNICATION ct;
  CT_INITIALISE(ct, false);
  return formula_symbols_from(ct);
}();

COMMUNICATION model_settings() {
  COMMUNICATION ct;
  CT_INITIALISE(ct, false);
  return ct;
}

// terms may have more room than the list needs; the first n are in use.
std::vector<std::string> terms_of(const TERMLIST& list) {
  return {list.terms.begin(), list.terms.begin() + list.n};
}

TERMLIST list_of(const std::vector<std::string>& terms) {
  TERMLIST l;
  // Room for two terms, so that longer lists also go through growth.
  termlist_init(l, 2);
  for (const auto& t : terms) termlist_add(l, t);
  return l;
}

TEST(FormulaSymbols, TakenFromTheSettingsRecord) {
  EXPECT_EQ(kSymbols.add, '+');
  EXPECT_EQ(kSymbols.drop, '-');
  EXPECT_EQ(kSymbols.crossing, (std::array<char, 4>{':', '*', '/', '|'}));
  COMMUNICATION sa;
  CT_INITIALISE(sa, true);
  const FORMULA_SYMBOLS s = formula_symbols_from(sa);
  EXPECT_EQ(s.add, ' ');
  EXPECT_EQ(s.crossing, (std::array<char, 4>{'.', '*', '/', '|'}));
}

TEST(FormulaPrimitives, TextRewrites) {
  // A replacement is not scanned again: a+++b becomes a++b. A pattern that ends in a blank also
  // matches at the end of the text, as if blanks followed, so "a,+" becomes "a,". Blanks between
  // the operands of a call do not separate terms, so f(x y) z gets one plus. Flipping signs leaves
  // the inside of brackets alone: a+(b-c) becomes -a-(b-c).
  struct CASE {
    const char* what;
    std::string got;
    const char* want;
  } cases[] = {
      {"one pass", replace_all_unquoted("a+++b", "++", "+"), "a++b"},
      {"quoted", replace_all_unquoted("'x++y'+\"a++\"", "++", "+"), "'x++y'+\"a++\""},
      {"pattern into padding", replace_all_unquoted("a,+", ",+ ", ","), "a,"},
      {"empty pattern", replace_all_unquoted("ab", "", "x"), "ab"},
      {"blanks", blanks_to_add_symbol("a b  c"), "a+b+c"},
      {"blanks round ops", blanks_to_add_symbol("a + b :c"), "a+b:c"},
      {"call kept", blanks_to_add_symbol("f(x y) z"), "f(x y)+z"},
      {"grouping", blanks_to_add_symbol("(a b)"), "(a+b)"},
      {"group in call", blanks_to_add_symbol("f((a b) c) d"), "f((a b) c)+d"},
      {"quoted blank", blanks_to_add_symbol("'a b' c"), "'a b'+c"},
      {"normalise", normalise_blanks("f( a , b )"), "f(a,b)"},
      {"operands", normalise_blanks("x  y"), "x y"},
      {"after close", normalise_blanks("(a) (b)"), "(a) (b)"},
      {"fold", fold_signed_numbers(kSymbols, "a+-1+-.5"), "a-1-.5"},
      {"fold name", fold_signed_numbers(kSymbols, "a+-b"), "a+-b"},
      {"flip", flip_term_signs(kSymbols, "a+b-c"), "-a-b+c"},
      {"flip signed", flip_term_signs(kSymbols, "-a"), "+a"},
      {"flip depth", flip_term_signs(kSymbols, "a+(b-c)"), "-a-(b-c)"},
      {"flip blank", flip_term_signs(kSymbols, "   "), "+"},
      {"negate bracket", negate_first_bracket(kSymbols, "(a+b):c"), "(-a-b):c"},
      {"negate whole", negate_first_bracket(kSymbols, "a-b"), "-a+b"},
      {"negate unclosed", negate_first_bracket(kSymbols, "(a+b"), "(a+b"},
      {"no blanks", remove_blanks("a b 'c d'"), "ab'c d'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // The comma at 4 lies inside the call, so the search goes on to the one at 7; 0 means that there
  // is none outside brackets.
  EXPECT_EQ(find_at_top_level("f(a,b),'x,y'", ','), 7);
  EXPECT_EQ(find_at_top_level("f(a,b)", ','), 0);
}

TEST(FormulaPrimitives, CharacterClasses) {
  EXPECT_TRUE(is_name_char('_') && is_name_char('7') && is_name_char('Z'));
  EXPECT_FALSE(is_name_char('.') || is_name_char('('));
  EXPECT_EQ(closing_bracket_of('['), ']');
  // A blank is the answer for a character that opens no bracket.
  EXPECT_EQ(closing_bracket_of('a'), ' ');
  EXPECT_TRUE(blank_separates_terms('a', 'b'));
  EXPECT_FALSE(blank_separates_terms('(', 'b') || blank_separates_terms('a', ')'));
  EXPECT_TRUE(is_crossing_operator(kSymbols, '|'));
  EXPECT_FALSE(is_crossing_operator(kSymbols, '+'));
}

TEST(FormulaPrimitives, BracketCheck) {
  // Brackets inside quotes count here, as the "(" at position 9 shows. Up to 1000 open brackets
  // fit: the 1001st overflows at its own position, while 1000 pass in the loop further down.
  struct CASE {
    std::string text;
    const char* code;
    i4 position;
    const char* message;
  } cases[] = {
      {")a(", "unmatched_closing", 1, "Unexpected closing bracket \")\" at position 1"},
      {"a+(b", "unclosed", 3, "Unclosed bracket \"(\" at position 3"},
      {"(a]", "mismatched", 3, "Mismatched brackets: \"(\" at position 1 closed by \"]\" at position 3"},
      {"{[(x)]}'('", "unclosed", 9, "Unclosed bracket \"(\" at position 9"},
      {std::string(1001, '('), "overflow", 1001, "Stack overflow"},
  };
  for (const auto& c : cases) {
    const BRACKETCHECK r = check_brackets(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.code, c.code) << c.text;
    EXPECT_EQ(r.position, c.position) << c.text;
    EXPECT_EQ(r.message, c.message) << c.text;
  }
  for (const std::string& ok : {std::string(), std::string("a+b"), std::string(1000, '(') + std::string(1000, ')')}) {
    const BRACKETCHECK r = check_brackets(ok);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.position, -1);
    EXPECT_TRUE(r.code.empty() && r.message.empty());
  }
}

TEST(FormulaPrimitives, RedundantBrackets) {
  // A minus before a bracket is carried to the terms inside, so -(a-b) becomes -a+b. Brackets
  // round a sum that is crossed with something stay, as (a+b):c is not a+b:c; a doubled pair loses
  // one.
  struct CASE {
    const char* in;
    const char* out;
  } cases[] = {
      {"f()", "f"},
      {"(a)", "a"},
      {"a:(b):c", "a:b:c"},
      {"a:(b)", "a:(b)"},  // a pair closing the text stays, as in (a)+(b)
      {"(a+b):c", "(a+b):c"},
      {"a:(b+c)", "a:(b+c)"},
      {"f(x)", "f(x)"},
      {"(a)+(b)", "(a)+(b)"},
      {"-(a+b)", "-a-b"},
      {"-(a-b)", "-a+b"},
      {"-(a+b):c", "(-a-b):c"},
      {"((a+b))", "a+b"},
      {"((a))", "a"},
      // the inner brackets are no pair: removing the outer ones would cross
      // only (c+d) with x
      {"x:((a+b)*(c+d))", "x:((a+b)*(c+d))"},
      {"x:((a+b)):y", "x:(a+b):y"},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    std::string t = c.in;
    remove_redundant_brackets(eh, kSymbols, t);
    EXPECT_EQ(t, c.out) << c.in;
    EXPECT_EQ(eh.n_messages, 0);
  }
}

TEST(FormulaPrimitives, InnermostBracketAndFunctionCall) {
  i4 o = 0, c = 0;
  // The brackets of the call f(x) are passed over; the pair at 7 and 11 holds no further bracket.
  ASSERT_TRUE(find_innermost_bracket("f(x)+((a+b)*c)", o, c));
  EXPECT_EQ(o, 7);
  EXPECT_EQ(c, 11);
  EXPECT_FALSE(find_innermost_bracket("f(x)", o, c));

  i4 start = 0, end = 0;
  std::string name, args;
  ASSERT_TRUE(find_function_call("a:at(Site, (x + y) ):b", start, end, name, args));
  EXPECT_EQ(start, 3);
  // One past the closing bracket, which is at 20.
  EXPECT_EQ(end, 21);
  EXPECT_EQ(name, "at");
  EXPECT_EQ(args, "Site,(x+y)");
  // A bracket with no name before it is no call, and neither is an unclosed one.
  EXPECT_FALSE(find_function_call("a:(b+c)", start, end, name, args));
  EXPECT_FALSE(find_function_call("g(a", start, end, name, args));
}

TEST(TermList, FromSumAndBack) {
  // A minus before a number does not start a new term, so a-1 stays one term. What follows a
  // top-level comma goes to each term: a+b,x gives +a,x and +b,x.
  struct CASE {
    const char* sum;
    std::vector<std::string> terms;
  } cases[] = {
      {"a+b-c", {"+a", "+b", "-c"}},
      {"-a+b", {"-a", "+b"}},
      {"a-1", {"+a-1"}},
      {"a+b,x", {"+a,x", "+b,x"}},
      {"-", {"+-"}},
      {"+a", {"+a"}},
      {"a b", {"+a", "+b"}},
      {"  ", {}},
  };
  for (const auto& c : cases) {
    TERMLIST l;
    termlist_from_sum(kSymbols, l, c.sum);
    EXPECT_EQ(terms_of(l), c.terms) << c.sum;
  }
  // The plus of the first term is left out, an unsigned term counts as plus and a blank term is
  // skipped.
  EXPECT_EQ(termlist_join(kSymbols, list_of({"+a", "-b", "c", " "})), "a-b+c");
  EXPECT_EQ(termlist_join(kSymbols, list_of({"-a"})), "-a");
  EXPECT_EQ(termlist_join(kSymbols, list_of({})), "");
  EXPECT_EQ(terms_of(termlist_negated(kSymbols, list_of({"+a", "-b", "c"}))),
            (std::vector<std::string>{"-a", "+b", "-c"}));
  EXPECT_EQ(terms_of(termlist_signed(kSymbols, list_of({"+a", "-b", "c"}))),
            (std::vector<std::string>{"+a", "-b", "+c"}));
}

TEST(TermList, GrowsKeepingItsTerms) {
  TERMLIST l;
  // Growth has to work from no room at all, and the trailing blanks of the added terms are
  // dropped.
  termlist_init(l, 0);
  for (int i = 0; i < 5; ++i) termlist_add(l, "t" + std::to_string(i) + "  ");
  EXPECT_EQ(terms_of(l), (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4"}));
  EXPECT_GE(static_cast<i4>(l.terms.size()), l.n);
  termlist_clear(l);
  EXPECT_EQ(l.n, 0);
}

TEST(BracketMap, HoldsEveryKey) {
  BRACKETMAP m;
  bracketmap_init(m);
  EXPECT_EQ(bracketmap_find(m, "k"), 0);
  for (int i = 1; i <= 1001; ++i) bracketmap_add(m, "k" + std::to_string(i), list_of({"+x" + std::to_string(i)}));
  // no fixed number of entries: the 1001st key is kept like the others
  const i4 idx = bracketmap_find(m, "k1001  ");
  // The map gives numbers from 1, so key 1001 is entries[1000]; the blanks after the key are
  // ignored.
  ASSERT_EQ(idx, 1001);
  EXPECT_EQ(terms_of(m.entries[1000].terms), (std::vector<std::string>{"+x1001"}));
  EXPECT_EQ(bracketmap_find(m, "k1002"), 0);
  bracketmap_clear(m);
  EXPECT_EQ(bracketmap_find(m, "k1"), 0);
}

TEST(FormulaExpansion, SplitIntoTerms) {
  ERROR_HANDLER eh;
  struct CASE {
    // A plus between terms is dropped, while a minus stays as the sign of its term. A plus at
    // either end adds no empty term.
    const char* formula;
    std::vector<std::string> terms;
  } cases[] = {
      {"-a+b-(c+d)", {"-a", "b", "-(c+d)"}},
      {"a+", {"a"}},
      {"+a", {"a"}},
      {"a--b", {"a", "--b"}},
      {"f(x,-1)+'p-q'", {"f(x,-1)", "'p-q'"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> terms;
    i4 n = -1;
    // The count must agree with the split of the same formula.
    count_formula_terms(eh, kSymbols, c.formula, n);
    split_formula_terms(eh, kSymbols, c.formula, terms);
    EXPECT_EQ(terms, c.terms) << c.formula;
    EXPECT_EQ(n, static_cast<i4>(c.terms.size())) << c.formula;
  }
}

TEST(FormulaExpansion, Terms) {
  // The terms of the left bracket vary slowest: (a+b):(c+d) gives a:c, a:d, b:c, b:d. A minus
  // within the term moves to its front, so a:-(b+c) gives -a:b-a:c. Brackets inside a call, such
  // as at(Site,(x+y)), are left whole.
  struct CASE {
    const char* term;
    const char* want;
  } cases[] = {
      {"(a+b):c", "a:c+b:c"},
      {"a:(b+c)", "a:b+a:c"},
      {"(a+b):(c+d)", "a:c+a:d+b:c+b:d"},
      {"(a-b):c", "a:c-b:c"},
      {"(a+b)*c", "a*c+b*c"},
      {"a/(b+c)", "a/b+a/c"},
      {"at(Site,(x+y)):(a+b)", "at(Site,(x+y)):a+at(Site,(x+y)):b"},
      {"-(a+b)", "-a-b"},
      {"a:b", "a:b"},
      {"a:(b)", "a:b"},
      {"(c+d):a:b", "c:a:b+d:a:b"},
      {"a:b:(c+d)", "a:b:c+a:b:d"},
      {"a:-(b+c)", "-a:b-a:c"},
      {"(a*b)*c", "a*b*c"},
      {"f( x , y ):g(z)", "f(x,y):g(z)"},
      {"", ""},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    EXPECT_EQ(expand_formula_term(eh, kSymbols, c.term), c.want) << c.term;
    EXPECT_EQ(eh.n_messages, 0) << c.term;
  }
}

TEST(FormulaExpansion, Formulae) {
  const COMMUNICATION ct = model_settings();
  // Negative terms are joined as +-b, but a number keeps its plain minus, as in a+b-1. Inside dsum
  // and str the bracket of the model part is expanded and the other argument is kept.
  struct CASE {
    const char* formula;
    const char* want;
  } cases[] = {
      {"a-(b+c)", "a+-b+-c"},
      {"(a+b):c", "a:c+b:c"},
      {"a+b-1", "a+b-1"},
      {"dsum(~units|(a+b))", "dsum(~units|a+b)"},
      {"dsum(~units, (a+b))", "dsum(~units,a+b)"},
      {"str((a+b):c,us(2))", "str(a:c+b:c,us(2))"},
      {"a--b", "a+-b"},
      {"((a))", "a"},
      {"(a)", "a"},
      {"a+", "a"},
      {"+a", "a"},
      {"a b c", "a+b+c"},
      {"x + at(s, 1) - y", "x+at(s,1)+-y"},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    EXPECT_EQ(expand_formula(eh, ct, c.formula), c.want) << c.formula;
    EXPECT_EQ(eh.n_messages, 0) << c.formula;
  }
}

TEST(FormulaExpansion, Errors) {
  const COMMUNICATION ct = model_settings();
  // Positions in the second message count within the failing term: the bracket of a+(b is at 3 in
  // the formula but at 1 in the term (b.
  struct CASE {
    const char* formula;
    const char* first;
    const char* second;
  } cases[] = {
      {"a+(b", "Invalid formula term: (b.", "Error: Unclosed bracket \"(\" at position 1."},
      {"x:(a]", "Invalid formula term: x:(a].",
       "Error: Mismatched brackets: \"(\" at position 3 closed by \"]\" at position 5."},
      {"a+dsum(a)+b", "Invalid formula: dsum(a).", "Error: missing second component indsum term."},
      {"str(a)", "Invalid formula: str(a).", "Error: missing comma in str term."},
      // crossings that cannot be distributed over a bracket
      {"x:(a*b)", "Invalid formula term: x:(a*b).", "Error: this bracketed term can not be expanded."},
      {"(a/b):c", "Invalid formula term: (a/b):c.", "Error: this bracketed term can not be expanded."},
      {"y+x:((a+b)*(c+d))", "Invalid formula term: x:((a+b)*(c+d)).",
       "Error: this bracketed term can not be expanded."},
      {"a:(b:(c+d))", "Invalid formula term: a:(b:(c+d)).", "Error: this bracketed term can not be expanded."},
  };
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    EXPECT_EQ(expand_formula(eh, ct, c.formula), FORMULA_ERROR_RESULT) << c.formula;
    EXPECT_TRUE(eh.terminate) << c.formula;
    ASSERT_EQ(eh.n_messages, 2) << c.formula;
    EXPECT_EQ(eh.message(1).message, c.first);
    EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
    EXPECT_EQ(eh.message(1).ecode, ehc_not_defined);
    EXPECT_EQ(eh.message(2).message, c.second);
    EXPECT_EQ(eh.message(2).etype, ETYPE_CONTINUATION);
  }
}

TEST(FormulaExpansion, AllocationFailureForTheTerms) {
  const COMMUNICATION ct = model_settings();
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);  // the handler's own storage is in place before the limit
  // Room for two strings: the three terms of a+b+c ask for more, so their allocation fails, and iv
  // below holds the bytes asked for.
  limit_allocation_size(2 * sizeof(std::string));
  const std::string got = expand_formula(eh, ct, "a+b+c");
  // The limit is lifted before the checks, which may allocate themselves.
  limit_allocation_size(0);
  EXPECT_EQ(got, FORMULA_ERROR_RESULT);
  ASSERT_GE(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(1).iv, 3 * static_cast<i8>(sizeof(std::string)));
  EXPECT_TRUE(eh.terminate);
}

TEST(FormulaExpansion, NoLengthOrCountLimits) {
  const COMMUNICATION ct = model_settings();
  // a call argument of several hundred characters is kept whole
  std::string levels;
  for (int i = 1; i <= 80; ++i) levels += (i > 1 ? "," : "") + std::string("L") + std::to_string(i);
  const std::string call = "at(Site,[" + levels + "])";
  // Guards the case itself: the call has 321 characters, and a shorter one would not show that
  // long arguments are kept.
  ASSERT_GT(call.size(), 300u);
  ERROR_HANDLER eh;
  EXPECT_EQ(expand_formula(eh, ct, call + ":(a+b)"), call + ":a+" + call + ":b");

  // 120 crossings are all distributed
  std::string chain;
  for (int i = 1; i <= 120; ++i) chain += "x" + std::to_string(i) + ":";
  EXPECT_EQ(expand_formula(eh, ct, chain + "(a+b)"), chain + "a+" + chain + "b");
  std::string crossed = "(a+b)";
  for (int i = 1; i <= 120; ++i) crossed += ":x" + std::to_string(i);
  // Drops the 5 characters of (a+b) and leaves :x1 to :x120, which must follow both a and b.
  const std::string tail = crossed.substr(5);
  EXPECT_EQ(expand_formula(eh, ct, crossed), "a" + tail + "+b" + tail);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(FormulaExpansion, NamesThatLookLikeKeys) {
  const COMMUNICATION ct = model_settings();
  ERROR_HANDLER eh;
  // Operands that look like _B0_ are ordinary names: they come out as written, also from inside
  // the bracket.
  EXPECT_EQ(expand_formula(eh, ct, "X_B1_Y:(a+b)"), "X_B1_Y:a+X_B1_Y:b");
  EXPECT_EQ(expand_formula(eh, ct, "_B0_:(_B1_+b)"), "_B0_:_B1_+_B0_:b");
  EXPECT_EQ(eh.n_messages, 0);
}

}  // namespace
}  // namespace miv
