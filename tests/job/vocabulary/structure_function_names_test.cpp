/*
 * Checks how the names in front of an opening brace are recognised in model terms. One matcher
 * reads variance structure keywords with their order digits and suffix letters, a second test
 * tells which terms are kept out of that scan, and a third matcher maps model function names to
 * codes. Both matchers take a 1-based start position in the text and report where the argument
 * begins, also counted from the start of the whole text.
 */
#include "job/vocabulary/structure_function_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace miv {
namespace {

TEST(StructureKeywords, CodesAndSuffixes) {
  struct CASE {
    std::string term;
    bool match;
    i8 code, order, arg_start;
  };
  // The order column packs two things: the thousands stand for the suffix and the rest is the
  // order digit. So ar1v gives 1 + 1000 = 1001, corgh gives 2000 and usl 3000. The v of facv
  // belongs to the keyword itself and adds nothing. arg_start is the 1-based position after the
  // brace, 5 for "ar1(row)".
  const std::vector<CASE> cases = {
      {"arma1(x)", true, 3, 1, 7},   {"ar1(row)", true, 1, 1, 5},   {"ar1x(row)", false, 0, 0, 0},
      {"facv(trait)", true, 29, 0, 6}, {"fa3(trait)", true, 26, 3, 5}, {"ar1v(row)", true, 1, 1001, 6},
      {"corgh(a)", true, 6, 2000, 7}, {"idv(a)", true, 0, 1000, 5},  {"exp(x)", true, 10, 0, 5},
      {"arvv(x)", true, 1, 2000, 6},  {"usl(x)", true, 25, 3000, 5}, {"diagq(x)", true, 24, 4000, 7},
      {"coruc(x)", true, 4, 5000, 7},
      {"ard(x)", false, 0, 0, 0},    {"inv(x)", false, 0, 0, 0},   {"log(x)", false, 0, 0, 0},
      {"ar1", false, 0, 0, 0},       {"rr2(t)", true, 31, 2, 5},   {"mthr(t)", true, 25, 0, 6},
      {"grm1(id)", true, 21, 1, 6},  {"ped(a)", true, 20, 0, 5},   {"id(12)", true, 0, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    ERROR_HANDLER eh;
    STRUCTURE_MATCH m;
    // Two characters go in front so that matching starts at position 3. This shows that arg_start
    // counts from the start of the text: 5 in the table becomes 7 here.
    const std::string text = "x " + c.term;
    ASSERT_EQ(MATCH_STRUCTURE_KEYWORD(eh, text, 3, m), c.match);
    EXPECT_EQ(eh.n_messages, 0);
    // After a failed match the contents of m are not compared, so the zeros in those rows are mere
    // fillers.
    if (!c.match) continue;
    EXPECT_EQ(m.code, c.code);
    EXPECT_EQ(m.order, c.order);
    EXPECT_EQ(m.arg_start, c.arg_start + 2);
  }
  // ma1( is the moving-average structure of order 1, with a notice.
  ERROR_HANDLER eh;
  STRUCTURE_MATCH m;
  ASSERT_TRUE(MATCH_STRUCTURE_KEYWORD(eh, "ma1(x)", 1, m));
  EXPECT_EQ(m.code, 2);
  EXPECT_EQ(m.order, 1);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "Design function ma1(.) is now treated as a Variance Function");
  EXPECT_EQ(eh.message(1).etype, ETYPE_NOTICE);
  EXPECT_FALSE(eh.terminate);
}

// The name must be followed directly by the brace to be excluded. A digit in between, as in giv1(
// or xfa2(, leaves the term to the structure scan, and so does a bare name without a brace.
TEST(StructureKeywords, TermsReadOnlyAsFunctions) {
  for (const std::string t : {"lin(x)", "giv(x)", "grm(x)", "ide(x)", "and(x)", "dev(x)", "fac(x)", "ref(x)",
                              "xfa(x)", "hs(x)", "s(x)", "@(x)"})
    EXPECT_TRUE(KEYWORD_SCAN_EXCLUDED(t)) << t;
  for (const std::string t : {"giv1(x)", "xfa2(x)", "ar1(x)", "exp(x)", "at(x)", "lin"})
    EXPECT_FALSE(KEYWORD_SCAN_EXCLUDED(t)) << t;
}

TEST(ModelFunctionNames, EveryCode) {
  struct CASE {
    std::string name;
    i8 code;
  };
  // The codes as the name table lists them.
  const std::vector<CASE> table = {
      {"lin", 1},    {"con", -1},   {"ide", -2},   {"spl", -3},   {"smz", -1},   {"fac", -5},   {"ma1", -6},
      {"pol", -7},   {"giv", -2},   {"uni", -9},   {"dev", -10},  {"xfa", -11},  {"and", -12},  {"leg", -13},
      {"lnk", -14},  {"sat", -15},  {"sin", -16},  {"cos", -17},  {"sqr", -18},  {"exp", -19},  {"inv", -20},
      {"log", -21},  {"agt", -22},  {"alt", -23},  {"mbf", -24},  {"zzz", -25},  {"qtl", -26},  {"grm", -2},
      {"out", -28},  {"hel", -29},  {"pow", -30},  {"bis", -31},  {"vec", -32},  {"fam", -33},  {"mdz", -34},
      {"mdf", -35},  {"abs", -36},  {"grr", -38},  {"snp", -38},  {"ref", -44},
      // one-letter, two-letter and longer names
      {"l", 1},      {"c", -1},     {"i", -2},     {"s", -3},     {"z", -1},     {"d", -5},     {"m", -6},
      {"p", -7},     {"g", -2},     {"u", -9},     {"f", -10},    {"x", -11},    {"a", -12},    {"e", -19},
      {"q", -26},    {"o", -28},    {"h", -29},    {"@", -15},    {"at", -15},   {"gt", -22},   {"ge", -22},
      {"lt", -23},   {"le", -23},   {"hs", -42},   {"sqrt", -18}, {"vect", -32}, {"vecp", -32}, {"satv", -15},
  };
  for (const auto& c : table) {
    FUNCTION_MATCH m;
    const std::string text = c.name + "(x,2)";
    ASSERT_TRUE(MATCH_MODEL_FUNCTION(text, 1, m)) << c.name;
    EXPECT_EQ(m.code, c.code) << c.name;
    // The argument starts after the name and its brace, counted from 1: "lin(x,2)" gives 3 + 2 =
    // 5.
    EXPECT_EQ(m.arg_start, static_cast<i8>(c.name.size()) + 2) << c.name;
    // Code -2 is shared by ide, i, giv, grm and g, so the code alone cannot tell them apart.
    // giv_kind marks the last three.
    EXPECT_EQ(m.giv_kind, c.name == "giv" || c.name == "grm" || c.name == "g") << c.name;
  }
  // These must all be refused: letters and short names that are not in the table, a known name
  // with an extra letter (sqrtx), a structure keyword (ar1x) and a known name without its brace.
  for (const std::string t : {"t(x)", "b(x)", "ar(x)", "abc(x)", "sqrtx(x)", "lin", "ar1x(row)", "fooo(x)"}) {
    FUNCTION_MATCH m;
    EXPECT_FALSE(MATCH_MODEL_FUNCTION(t, 1, m)) << t;
  }
}

}  // namespace
}  // namespace miv
