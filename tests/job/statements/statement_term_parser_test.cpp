// The model-term reader of the statement syntax and the lookup of abbreviated
// names, on small factor lists.
#include "job/statements/statement_term_parser.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "job/vocabulary/term_kinds.hpp"
#include "../statement_model_fixture.hpp"

namespace miv {
namespace {

using job_test::messages;
using job_test::padded;
using job_test::STATEMENT_FIXTURE;
using job_test::VARIABLE;

// Gives each name two levels, since the lookup tests depend on the names and their order only.
std::vector<VARIABLE> names(const std::vector<std::string>& n) {
  std::vector<VARIABLE> v;
  for (const std::string& s : n) v.push_back({s, 2});
  return v;
}

// Lists the types in message order, so the result lines up with that of messages().
std::vector<i8> message_types(const ERROR_HANDLER& eh) {
  std::vector<i8> t;
  for (i8 i = 1; i <= eh.n_messages; ++i) t.push_back(eh.message(i).etype);
  return t;
}

TEST(LFindModelFactor, ExactNamesAbbreviationsAndExclusions) {
  struct CASE {
    std::vector<std::string> entries;
    i8 mode;
    std::string text;
    i8 found;
    std::vector<std::string> warnings;
  };
  const std::string ambiguous = "ambiguous model term \"va\" is taken as \"variety\" and not \"vargroup\"";
  // The result is the 1-based entry number, or 0 for none. An exact name wins wherever it stands,
  // as "va" does after "vara" and "varb"; otherwise the first entry that the text begins is taken,
  // with a warning if a second one fits. Case counts, and the function term "lin(x)" is not
  // reached by "lin". In mode -1 "a.b" finds a.bc.d when bc is entry 3, the same as the
  // interaction's last factor, but not when bc is entry 2 and the last factor is 3.
  const CASE cases[] = {
      {{"variety", "var"}, 4, "var", 2, {}},
      {{"var", "variety"}, 4, "var", 1, {}},
      {{"variety", "var"}, 4, "vari", 1, {}},
      {{"variety", "vargroup"}, 4, "va", 1, {ambiguous}},
      {{"vara", "varb", "va"}, 4, "va", 3, {}},  // an exact name after the ambiguous pair
      {{"block", "block.site"}, 4, "block", 1, {}},
      {{"block", "block.site"}, 4, "block.s", 0, {}},
      {{"mus"}, 4, "mu", 0, {}},
      {{"mvx"}, 4, "mv", 0, {}},
      {{"lin(x)"}, 4, "lin", 0, {}},
      {{"Site"}, 4, "site", 0, {}},
      // An interaction that the text begins: found in modes 0 and 4; on a model
      // line only when the text's last part begins no earlier entry than the
      // interaction's last factor.
      {{"col", "row.col", "rowx"}, 4, "row", 2, {}},
      {{"col", "row.col", "rowx"}, 0, "row", 2, {}},
      {{"col", "row.col", "rowx"}, -1, "row", 3, {}},
      {{"col", "row.col"}, -1, "row", 0, {}},
      {{"a", "d", "bc", "a.bc.d"}, -1, "a.b", 4, {}},
      {{"a", "bc", "d", "a.bc.d"}, -1, "a.b", 0, {}},
      {{"a", "bc", "d", "a.bc.d"}, 4, "a.b", 4, {}},
      {{"a", "bc", "d", "a.bc.d"}, -1, "a.bc.d)", 0, {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text + " mode " + std::to_string(c.mode));
    STATEMENT_FIXTURE s(names(c.entries));
    for (i8 j = 1; j <= s.fx.NFACT; ++j) {
      const std::string n = s.fx.name(j);
      if (n.find('.') == std::string::npos) continue;
      // An interaction of the entries its parts name.
      s.fx.t.NLEV(j) = 0;
      s.fx.t.INTER(1, j) = j + 10;  // a left part (not walked)
      // Set by position, not by name: for a.bc.d in slot 4 it is entry 3, which is bc in one case
      // and d in the others. Reordering a case's entries therefore changes its meaning.
      s.fx.t.INTER(2, j) = j - 1;   // its last factor: the entry before it
    }
    EXPECT_EQ(L_FIND_MODEL_FACTOR(s.eh, s.m, c.mode, c.text), c.found);
    EXPECT_EQ(messages(s.eh), c.warnings);
    if (!c.warnings.empty()) { EXPECT_EQ(message_types(s.eh), std::vector<i8>{ETYPE_WARNING}); }
    EXPECT_EQ(s.fx.NFACT, static_cast<i8>(c.entries.size()));
  }

  STATEMENT_FIXTURE s(names({"mvar", "mv_estimates"}));
  // The kind, not the name, makes this entry answer to "mv". Without it "mvx" was not found above,
  // and here "mvar" is passed over although it comes first.
  s.fx.t.INTER(1, 2) = KIND_MV_FACTOR;
  EXPECT_EQ(L_FIND_MODEL_FACTOR(s.eh, s.m, 4, "mv"), 2);
}

TEST(LFindModelFactor, UnitsAndTraitEntriesOnFirstUse) {
  STATEMENT_FIXTURE s({});
  ASSERT_EQ(L_FIND_MODEL_FACTOR(s.eh, s.m, 0, "units"), 1);
  EXPECT_EQ(s.fx.NFACT, 1);
  EXPECT_EQ(s.fx.name(1), "units");
  // The entry is made by the lookup itself. Its negative kind stands both in FLEVEL and in
  // INTER(1), -9 for units and -8 for trait.
  EXPECT_EQ(s.fx.t.FLEVEL(1), -9);
  EXPECT_EQ(s.fx.t.NLEV(1), 0);
  EXPECT_EQ(s.fx.inter(1), (std::vector<i8>{-9, 0, 0, 0}));
  EXPECT_EQ(s.fx.t.GMCSTR(1), 1);
  ASSERT_EQ(L_FIND_MODEL_FACTOR(s.eh, s.m, 0, "trait"), 2);
  EXPECT_EQ(s.fx.t.FLEVEL(2), -8);
  EXPECT_EQ(s.fx.inter(2), (std::vector<i8>{-8, 0, -1, 0}));
  // A second lookup returns the entries already made, so NFACT stays at 2.
  EXPECT_EQ(L_FIND_MODEL_FACTOR(s.eh, s.m, 0, "units"), 1);
  EXPECT_EQ(L_FIND_MODEL_FACTOR(s.eh, s.m, 0, "trait"), 2);
  EXPECT_EQ(s.fx.NFACT, 2);
  EXPECT_EQ(s.eh.n_messages, 0);

  // Whichever table cannot grow, nothing is counted that the tables do not hold.
  bool failed_once = false;
  for (std::int64_t nth = 1; nth <= 12; ++nth) {
    SCOPED_TRACE(nth);
    STATEMENT_FIXTURE f({});
    // Set after the fixture is built, so that the failure strikes the lookup and not the setup,
    // and cleared again right after the call, before the checks run.
    inject_allocation_failure(nth);
    const i8 j = L_FIND_MODEL_FACTOR(f.eh, f.m, 0, "units");
    inject_allocation_failure(0);
    failed_once = failed_once || f.eh.terminate;
    // A failed lookup returns 0 and leaves NFACT at 0; a good one returns 1 and counts one entry.
    // Tables that had grown before the failure may be longer than NFACT, but not shorter.
    EXPECT_EQ(j, f.eh.terminate ? 0 : 1);
    EXPECT_EQ(f.fx.NFACT, j);
    for (const fvector<i8>* a : {&f.fx.t.FLEVEL, &f.fx.t.NLEV, &f.fx.t.GMCSTR}) { EXPECT_GE(a->size(), j); }
    EXPECT_GE(f.fx.t.FACTOR.size(), j);
    EXPECT_GE(f.fx.t.FACONST.size(), j);
    EXPECT_GE(f.fx.t.INTER.columns(), j);
  }
  // Without this the loop would also pass if none of the twelve tries had hit an allocation.
  EXPECT_TRUE(failed_once);
}

TEST(LGroupEnd, StopsAtBlankCommaOrClosingBracketOutsideInnerBrackets) {
  // The second argument is the column of the opening bracket and the result is the last column
  // inside the group. Here the bracket is at 4 and "row" ends at 7. In the next case the inner
  // bracket pair is stepped over, so the group ends at 9, before the comma. A group that is not
  // closed ends with the text.
  EXPECT_EQ(L_GROUP_END("ar1(row) x", 4), 7);
  EXPECT_EQ(L_GROUP_END("at(lin(x),2)", 3), 9);
  EXPECT_EQ(L_GROUP_END("f(a b)", 2), 3);
  EXPECT_EQ(L_GROUP_END("f(abc", 2), 5);
}

// The factor list of the term tests: 1 site (4 levels), 2 block (3), 3 row
// (5), 4 x (a variate), 5 grp (a factor over 3 fields), 6 ped (a pedigree
// factor), 7 y (a variate).
const std::vector<VARIABLE> FACTORS{{"site", 4}, {"block", 3}, {"row", 5}, {"x", 1},
                                    {"grp", 3, 3}, {"ped", 10}, {"y", 1}};

// Gathers what one MI_PICKDS call hands back: the signed entry or number, the column where reading
// ended, the flag for text that is no term, and the line as the call left it.
struct PICKED {
  i8 result = 0, position = 0, not_a_term = 0;
  std::string line;
};

// The line is made afresh for each call, padded with 20 blanks, while the tables in s carry over.
// A test that picks twice on one fixture therefore sees the entries of the first pick.
PICKED pick(STATEMENT_FIXTURE& s, const std::string& text, i8 mode = MI_PICKDS_QUALIFIER, bool reals = false,
            i8 from = 1) {
  PICKED p{.position = from, .line = padded(text)};
  MI_PICKDS(s.eh, s.m, p.line, p.result, p.position, mode, reals, p.not_a_term);
  return p;
}

struct TERM_FIXTURE : STATEMENT_FIXTURE {
  // The -1 marks ped as the pedigree factor that nrm() asks for. With seven variables in the list,
  // the first entry a test creates is number 8.
  TERM_FIXTURE() : STATEMENT_FIXTURE(FACTORS) { fx.t.INTER(1, 6) = -1; }
};

TEST(MiPickds, NumbersInPlaceOfTerms) {
  struct CASE {
    std::string line;
    bool reals;
    i8 result, position, not_a_term;
    wp real;
  };
  const i8 top = std::numeric_limits<i8>::max();
  // The column ends on the last character of the number, 7 for "1.25d-2,". With reals set the
  // value goes to real_value and the result is 0; otherwise the result is the whole number,
  // clamped to the i8 limits when it has too many digits.
  const CASE cases[] = {
      {"+ 3", false, 3, 3, 0, 0.0},
      {"-2.5e1", true, 0, 6, 0, -25.0},
      {"1.25d-2,", true, 0, 7, 0, 0.0125},
      {"-17 x", false, -17, 3, 0, 0.0},
      {"99999999999999999999999", false, top, 23, 0, 0.0},
      {"-99999999999999999999999", false, std::numeric_limits<i8>::min(), 24, 0, 0.0},
      {"(x)", false, 0, 1, 1, 0.0},
      {".e5", true, 0, 1, 1, 0.0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.line);
    TERM_FIXTURE s;
    // Cleared first, so the 0.0 expected of the whole-number cases shows that real_value was left
    // alone.
    s.real_value = 0.0;
    const PICKED p = pick(s, c.line, MI_PICKDS_QUALIFIER, c.reals);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.not_a_term, c.not_a_term);
    if (c.not_a_term == 0) { EXPECT_EQ(p.position, c.position); }
    EXPECT_DOUBLE_EQ(s.real_value, c.real);
    EXPECT_EQ(s.eh.n_messages, 0);
    EXPECT_EQ(s.fx.NFACT, 7);
  }
  TERM_FIXTURE s;
  const PICKED p = pick(s, "+ 3");
  // The leading plus is blanked in the line, and the number keeps its column.
  EXPECT_EQ(p.line.substr(0, 3), "  3");

  // A point or an exponent where only whole numbers are read.
  for (const std::string& line : {std::string("2.5"), std::string("x 12.75e3 y")}) {
    TERM_FIXTURE t;
    const PICKED q = pick(t, line, MI_PICKDS_QUALIFIER, false, line == "2.5" ? 1 : 3);
    EXPECT_EQ(q.result, 0);
    ASSERT_TRUE(t.eh.terminate);
    // The quoted text starts at the first column of the line even when reading starts at 3, and in
    // the short case it takes in some of the padding.
    const std::string shown = line == "2.5" ? "2.5   " : "x 12.75e3";
    EXPECT_EQ(messages(t.eh),
              std::vector<std::string>{"unexpected value [" + shown + "], maybe !r is missing from the model line"});
    EXPECT_EQ(t.eh.message(1).ecode, ehc_invalid_syntax);
  }
}

TEST(MiPickds, ExtentLengthAndBrackets) {
  // 48 characters are read, 49 are refused.
  const std::string name48(48, 'q');
  {
    TERM_FIXTURE s;
    const PICKED p = pick(s, name48 + " site", MI_PICKDS_MODEL_LINE);
    // A name of the full length passes the length check and fails only as an unknown variable,
    // which is a warning and does not stop the run.
    EXPECT_EQ(p.not_a_term, 1);
    EXPECT_EQ(messages(s.eh), std::vector<std::string>{"Variable " + name48 + " not yet defined"});
    EXPECT_FALSE(s.eh.terminate);
  }
  {
    TERM_FIXTURE s;
    const PICKED p = pick(s, name48 + "q");
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(messages(s.eh), std::vector<std::string>{"model term name \"" + name48 + "q\" is too long"});
    EXPECT_TRUE(s.eh.terminate);
  }
  {
    // Blanks inside brackets belong to the term: it may not grow past 48 characters either.
    TERM_FIXTURE s;
    // 8 characters, 40 blanks and the closing "2)" make 50, which is over the limit although the
    // term has few visible characters.
    const std::string term = "at(site," + std::string(40, ' ') + "2)";
    const PICKED p = pick(s, term);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(messages(s.eh), std::vector<std::string>{"model term name \"" + term + "\" is too long"});
    EXPECT_TRUE(s.eh.terminate);
    EXPECT_EQ(s.fx.NFACT, 7);
  }
  struct CASE {
    std::string line;
    i8 mode;
    std::string message;
    // Tells the refusals apart, as they share one error code: 1 and 2 for a bracket left open, 3
    // for a closing bracket too many, 5 for seven nested functions or seven interaction parts.
    i8 iv;
  };
  const CASE bad[] = {
      {"ar1(row", MI_PICKDS_MODEL_LINE, "\"ar1(row\" is not a valid/complete model term", 1},
      {"at(lin(x)", MI_PICKDS_MODEL_LINE, "\"at(lin(x)\" is not a valid/complete model term", 2},
      {"at(site)x)", MI_PICKDS_MODEL_LINE, "\"at(site)x)\" is not a valid/complete model term", 3},
      {"log(inv(sqr(sin(cos(log(inv(x)))))))", MI_PICKDS_QUALIFIER,
       "\"log(inv(sqr(sin(cos(log(inv(x)))))))\" is not a valid/complete model term", 5},
      {"at(a.b.c.d.e.f.g)", MI_PICKDS_QUALIFIER, "\"at(a.b.c.d.e.f.g)\" is not a valid/complete model term", 5},
  };
  for (const CASE& c : bad) {
    SCOPED_TRACE(c.line);
    TERM_FIXTURE s;
    const PICKED p = pick(s, c.line, c.mode);
    EXPECT_EQ(p.result, 0);
    ASSERT_TRUE(s.eh.terminate);
    EXPECT_EQ(messages(s.eh), std::vector<std::string>{c.message});
    EXPECT_EQ(s.eh.message(1).iv, c.iv);
    EXPECT_EQ(s.eh.message(1).ecode, ehc_invalid_syntax);
    EXPECT_EQ(s.fx.NFACT, 7);
  }
  // Six levels are read; blanks inside brackets belong to the term, a blank
  // that separates two arguments becoming a comma.
  {
    TERM_FIXTURE s;
    const PICKED p = pick(s, "log(inv(sqr(sin(cos(log(x)))))) site");
    // The entries are made from the inside out, one for each function: log(x) becomes 8 and the
    // outermost log becomes 13. The message after << is evaluated only when the check fails.
    ASSERT_EQ(p.result, 13) << messages(s.eh).front();
    EXPECT_EQ(s.fx.name(13), "log(inv(sqr(sin(cos(log(x))))))");
    EXPECT_EQ(s.fx.name(8), "log(x)");
    EXPECT_EQ(p.position, 31);
  }
  {
    TERM_FIXTURE s;
    const PICKED p = pick(s, "at(site 2) block");
    ASSERT_EQ(p.result, 8);
    EXPECT_EQ(p.position, 10);
    // The comma overwrites the blank, so the line keeps its length and the column 10 still points
    // at the closing bracket.
    EXPECT_EQ(p.line.substr(0, 16), "at(site,2) block");
    EXPECT_EQ(s.fx.t.INTER(4, 8), 2);
  }
  {
    TERM_FIXTURE s;
    const PICKED p = pick(s, "at(site, 2)");
    ASSERT_EQ(p.result, 8);
    // A blank that follows a comma separates nothing and stays, both in the line and in the stored
    // name.
    EXPECT_EQ(p.line.substr(0, 11), "at(site, 2)");
    EXPECT_EQ(s.fx.name(8), "at(site, 2)");
  }
  {
    // Outside model lines an unbalanced term is read as far as it goes.
    TERM_FIXTURE s;
    const PICKED p = pick(s, "ar1(row))", MI_PICKDS_QUALIFIER);
    EXPECT_EQ(p.result, 8);
  }
}

TEST(MiPickds, TopLevelFullStopAndSlashEndTheTerm) {
  for (const std::string& line : {std::string("site.block"), std::string("site/block")}) {
    TERM_FIXTURE s;
    // Only "site" is taken and the column stays on its last letter, so the separator and "block"
    // are left for the caller.
    const PICKED p = pick(s, line, MI_PICKDS_MODEL_LINE);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.position, 4);
    EXPECT_EQ(s.fx.NFACT, 7);
  }
  TERM_FIXTURE s;  // a known interaction is found whole
  // This pick makes two entries, the interaction as 8 and the at() term as 9. That is why
  // "site.block" is afterwards found whole as 8 and nothing is added.
  ASSERT_EQ(pick(s, "at(site.block,1)").result, 9);
  EXPECT_EQ(pick(s, "site.block").result, 8);
  EXPECT_EQ(s.fx.NFACT, 9);
}

TEST(MiPickds, StructureTerms) {
  TERM_FIXTURE s;
  PICKED p = pick(s, "ar1(row) site");
  ASSERT_EQ(p.result, 8);
  EXPECT_EQ(p.position, 8);
  EXPECT_EQ(s.fx.name(8), "ar1(row)");
  // INTER(1) is -40 for a structure, INTER(2) tells which one, INTER(3) is the entry of its
  // argument, here row as 3, and INTER(4) is the order 1 from the name.
  EXPECT_EQ(s.fx.inter(8), (std::vector<i8>{-40, 1, 3, 1}));
  EXPECT_EQ(s.fx.t.FLEVEL(8), 5);
  EXPECT_EQ(s.fx.t.NLEV(8), 1);
  // The same term again gives the same entry, and NFACT does not move.
  EXPECT_EQ(pick(s, "ar1(row)").result, 8);
  EXPECT_EQ(s.fx.NFACT, 8);

  // fa(trait,2) and fa2(trait): the trait entry, then two entries alike but for their names.
  ASSERT_EQ(pick(s, "fa(trait,2)").result, 10);
  EXPECT_EQ(s.fx.name(9), "trait");
  EXPECT_EQ(s.fx.inter(9), (std::vector<i8>{-8, 0, -1, 0}));
  ASSERT_EQ(pick(s, "fa2(trait)").result, 11);
  EXPECT_EQ(s.fx.inter(10), (std::vector<i8>{-40, 26, 9, 2}));
  // The order may stand in the name or after the comma; both end as 2 in INTER(4). The trait entry
  // made for the first term serves the second as well.
  EXPECT_EQ(s.fx.inter(11), s.fx.inter(10));
  EXPECT_EQ(s.fx.name(11), "fa2(trait)");

  // A number as argument gives the levels directly, so there is no base entry and INTER(3) is 0.
  // For xfa2(12) the order is added to it: 12 + 2 = 14 levels.
  ASSERT_EQ(pick(s, "id(12)").result, 12);
  EXPECT_EQ(s.fx.t.FLEVEL(12), 12);
  EXPECT_EQ(s.fx.inter(12), (std::vector<i8>{-40, 0, 0, 0}));
  ASSERT_EQ(pick(s, "xfa2(12)").result, 13);
  EXPECT_EQ(s.fx.t.FLEVEL(13), 14);
  EXPECT_EQ(s.fx.inter(13), (std::vector<i8>{-40, 31, 0, 2}));
  ASSERT_EQ(pick(s, "corgh(site)").result, 14);
  EXPECT_EQ(s.fx.inter(14), (std::vector<i8>{-40, 6, 1, 2000}));
  EXPECT_EQ(s.eh.n_messages, 0);

  // An abbreviation of the trait name makes the trait entry.
  TERM_FIXTURE t;
  ASSERT_EQ(pick(t, "us(tr)").result, 9);
  EXPECT_EQ(t.fx.name(8), "trait");
  EXPECT_EQ(t.fx.inter(9), (std::vector<i8>{-40, 25, 8, 0}));

  // ma1 is the ma structure, with a notice.
  TERM_FIXTURE m;
  ASSERT_EQ(pick(m, "ma1(row)").result, 8);
  EXPECT_EQ(m.fx.inter(8), (std::vector<i8>{-40, 2, 3, 1}));
  EXPECT_EQ(messages(m.eh), std::vector<std::string>{"Design function ma1(.) is now treated as a Variance Function"});
  EXPECT_EQ(message_types(m.eh), std::vector<i8>{ETYPE_NOTICE});

  // Relationship structures ask for a pedigree factor.
  TERM_FIXTURE r;
  ASSERT_EQ(pick(r, "nrm(ped)").result, 8);
  // Unlike the structures above, nrm() takes over the pedigree factor's INTER column instead of a
  // -40 entry.
  EXPECT_EQ(r.fx.inter(8), r.fx.inter(6));
  EXPECT_EQ(r.fx.t.NLEV(8), 1);
  EXPECT_EQ(r.fx.t.FLEVEL(8), 10);
  EXPECT_EQ(pick(r, "nrm(site)").result, 0);
  EXPECT_EQ(messages(r.eh), std::vector<std::string>{"nrm() may only be used on a factor defined with  !P; not site"});
  EXPECT_TRUE(r.eh.terminate);

  // rr with its extra levels after a comma makes the xfa entry, marked 31.
  TERM_FIXTURE x;
  ASSERT_EQ(pick(x, "rr(site,2)").result, 8);
  // The 4 levels of site and the 2 extra ones.
  EXPECT_EQ(x.fx.t.FLEVEL(8), 6);
  EXPECT_EQ(x.fx.t.INTER(2, 8), 31);
  EXPECT_EQ(x.fx.t.FACONST(8), 2.0);

  TERM_FIXTURE u;
  EXPECT_EQ(pick(u, "ar1(rows)").result, 0);
  // An argument may shorten a known name but not lengthen it: "rows" does not match row, and no
  // entry is left behind.
  EXPECT_EQ(messages(u.eh), std::vector<std::string>{"Unrecognised argument in ar1(rows)"});
  EXPECT_EQ(u.fx.NFACT, 7);
}

TEST(MiPickds, ModelFunctions) {
  TERM_FIXTURE s;
  // All picks of this test share one fixture, so each expected number counts on the entries made
  // before it. A new pick in the middle shifts those that follow.
  ASSERT_EQ(pick(s, "lin(x)").result, 8);
  EXPECT_EQ(s.fx.t.INTER(1, 8), TERM_KIND_LIN);
  EXPECT_EQ(s.fx.name(8), "lin(x)");
  // The minus is carried by the sign of the result; the entry is the one already made for lin(x).
  EXPECT_EQ(pick(s, "-lin(x)").result, -8);

  // Levels given by number or by name.
  ASSERT_EQ(pick(s, "at(site,3)").result, 9);
  EXPECT_EQ(s.fx.inter(9), (std::vector<i8>{-15, 4, 0, 3}));
  EXPECT_EQ(s.fx.t.FACONST(9), 3.0);
  ASSERT_EQ(pick(s, "at(site,Melb)").result, 10);
  EXPECT_EQ(s.fx.t.INTER(4, 10), 1);
  // For a level given by name the constant is -1e-37 and INTER(4) is 1, while a level given by
  // number stands in both places, as the 3 does above.
  EXPECT_EQ(s.fx.t.FACONST(10), -1e-37);

  // and(): the weight as an integer and a power of ten.
  ASSERT_EQ(pick(s, "and(site,0.5)").result, 11);
  // The weight is INTER(3) divided by ten to the power INTER(4): 50000000 / 10^8 = 0.5. Without a
  // weight the pair is 1 and 0, which gives 1.
  EXPECT_EQ(s.fx.t.INTER(4, 11), 8);
  EXPECT_EQ(s.fx.t.INTER(3, 11), 50000000);
  EXPECT_EQ(s.fx.t.INTER(2, 11), 1);
  ASSERT_EQ(pick(s, "and(block)").result, 12);
  EXPECT_EQ(s.fx.t.INTER(3, 12), 1);
  EXPECT_EQ(s.fx.t.INTER(4, 12), 0);

  // out(n[,m]).
  ASSERT_EQ(pick(s, "out(5)").result, 13);
  // The first argument goes to INTER(4). INTER(2) is 1 when the second argument is left out and
  // takes its value when given, as the 2 in out(5,2).
  EXPECT_EQ(s.fx.inter(13), (std::vector<i8>{-28, 1, 0, 5}));
  EXPECT_EQ(s.fx.t.FLEVEL(13), 1);
  ASSERT_EQ(pick(s, "out(5,2)").result, 14);
  EXPECT_EQ(s.fx.inter(14), (std::vector<i8>{-28, 2, 0, 5}));

  // A third argument names an entry by any beginning of its name.
  ASSERT_EQ(pick(s, "fac(x,2,bl)").result, 15);
  EXPECT_EQ(s.fx.t.INTER(2, 15), 2);
  EXPECT_EQ(s.fx.t.INTER(4, 15), 2);

  // Interactions of plain names inside brackets, then the function over them.
  ASSERT_EQ(pick(s, "at(site.block,2)").result, 17);
  EXPECT_EQ(s.fx.name(16), "site.block");
  // Entries 1 and 2 are followed by their levels 4 and 3, and FLEVEL is the product 12. The
  // interaction gets its slot before the at() term that uses it, hence 16 and 17.
  EXPECT_EQ(s.fx.inter(16), (std::vector<i8>{1, 2, 4, 3}));
  EXPECT_EQ(s.fx.t.FLEVEL(16), 12);
  // and a chain: site with block.row.
  ASSERT_EQ(pick(s, "at(site.block.row,1)").result, 20);
  // A chain is built from the right: block.row comes first with 3 * 5 = 15 levels, then site is
  // joined to it as entry 18, and at() takes the third new slot, 20.
  EXPECT_EQ(s.fx.name(18), "block.row");
  EXPECT_EQ(s.fx.name(19), "site.block.row");
  EXPECT_EQ(s.fx.inter(19), (std::vector<i8>{1, 18, 4, 15}));

  // grp[2]: the second variable of a group of fields.
  ASSERT_EQ(pick(s, "grp[2]").result, 21);
  EXPECT_EQ(s.fx.t.INTER(1, 21), TERM_KIND_GROUP_OF_FIELDS);
  EXPECT_EQ(s.fx.t.INTER(4, 21), 2);
  EXPECT_EQ(s.eh.n_messages, 0) << messages(s.eh).front();
  EXPECT_EQ(s.fx.NFACT, 21);
}

TEST(MiPickds, TermsThatAreRefusedOrNotTerms) {
  struct CASE {
    std::string line;
    i8 mode;
    std::vector<std::string> messages;
    std::vector<i8> types;
    bool terminate;
    i8 not_a_term, iv;
  };
  const std::string weight = "the weight must be a number whose size lies between 1e-11 and 1e9";
  // There are three outcomes: a refusal that stops the run, text that is no term, which sets
  // not_a_term, and nothing at all for a blank rest or "~". The mode decides between the first two
  // for an unknown name: "z" is a warning in mode -1 and an error in mode 0. The weights 1e12 and
  // 1e-12 fall just outside the two limits, and grp[5] asks for a fifth field where there are
  // three.
  const CASE cases[] = {
      {"   ", 4, {}, {}, false, 0, 0},  // a blank rest: nothing, and no flag
      {"~site", 4, {}, {}, false, 0, 0},
      {"lin(z)", 4, {"Variable z not yet defined"}, {ETYPE_WARNING}, false, 1, 0},
      {"z", -1, {"Variable z not yet defined"}, {ETYPE_WARNING}, false, 1, 0},
      {"Lin(x)",
       4,
       {"unrecognised function in model term Lin(x)", "model functions are all lower case!"},
       {ETYPE_WARNING, ETYPE_CONTINUATION},
       false,
       1,
       0},
      {"ar1x(row)", 4, {"unrecognised function in model term ar1x(row)"}, {ETYPE_WARNING}, false, 1, 0},
      {"HSx", 4, {}, {}, false, 1, 0},
      {"z", 0, {"z not successfully parsed"}, {ETYPE_ERROR}, true, 0, 1},
      {"site.block", 0, {"site.block not successfully parsed"}, {ETYPE_ERROR}, true, 0, 1},
      {"and(site,0)", 4, {"and(site,0) not successfully parsed", weight}, {ETYPE_ERROR, ETYPE_CONTINUATION}, true, 0, 3},
      {"and(site,block)", 4, {"and(site,block) not successfully parsed", weight}, {ETYPE_ERROR, ETYPE_CONTINUATION},
       true, 0, 3},
      {"and(site,1e12)", 4, {"and(site,1e12) not successfully parsed", weight}, {ETYPE_ERROR, ETYPE_CONTINUATION},
       true, 0, 3},
      {"and(site,1e-12)", 4, {"and(site,1e-12) not successfully parsed", weight}, {ETYPE_ERROR, ETYPE_CONTINUATION},
       true, 0, 3},
      {"lin(z.x)", 4, {"z.x not successfully parsed", "you need to predefine z.x"}, {ETYPE_ERROR, ETYPE_CONTINUATION},
       true, 0, 4},
      {"grp[5]", 4, {"grp[5] not successfully parsed"}, {ETYPE_ERROR}, true, 0, 3},
      {"lin()", 4, {"unrecognised factor lin()"}, {ETYPE_ERROR}, true, 0, 0},
      {"lin(,2)", 4, {"unrecognised factor lin(,2)"}, {ETYPE_ERROR}, true, 0, 0},
      {"at(lin(z).site)", 4, {"Variable z not yet defined"}, {ETYPE_WARNING}, false, 1, 0},
      {"at(zz.x.site)", 4, {"Cannot find zz to form zz.x.site"}, {ETYPE_ERROR}, true, 0, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.line);
    TERM_FIXTURE s;
    const PICKED p = pick(s, c.line, c.mode);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(messages(s.eh), c.messages);
    EXPECT_EQ(message_types(s.eh), c.types);
    EXPECT_EQ(s.eh.terminate, c.terminate);
    EXPECT_EQ(p.not_a_term, c.not_a_term);
    // A 0 in the table means that the case makes no claim about iv or the error code.
    if (c.iv != 0) {
      EXPECT_EQ(s.eh.message(1).iv, c.iv);
      EXPECT_EQ(s.eh.message(1).ecode, ehc_invalid_syntax);
    }
    // Text that is no term leaves the column where it was, so the caller can read the same text in
    // another way.
    if (c.not_a_term != 0) { EXPECT_EQ(p.position, 1); }
  }
  // The level name of at() is not looked up; another function's second argument is.
  TERM_FIXTURE s;
  EXPECT_EQ(pick(s, "pol(x,Foo)").not_a_term, 1);
  EXPECT_EQ(s.eh.n_messages, 0);
}

TEST(MiPickds, SpecialNames) {
  TERM_FIXTURE s;
  ASSERT_EQ(pick(s, "mv").result, 8);
  EXPECT_EQ(s.fx.name(8), "mv_estimates");
  EXPECT_EQ(s.fx.inter(8), (std::vector<i8>{-4, 0, 0, 0}));
  EXPECT_EQ(s.fx.t.FLEVEL(8), 0);
  // The entry is stored as "mv_estimates", and the short name finds it again instead of making a
  // second one.
  EXPECT_EQ(pick(s, "mv").result, 8);

  ASSERT_EQ(pick(s, "mu").result, 9);
  // The same INTER column as the trait entry, but with 1 level where trait has -8 in FLEVEL.
  EXPECT_EQ(s.fx.inter(9), (std::vector<i8>{-8, 0, -1, 0}));
  EXPECT_EQ(s.fx.t.FLEVEL(9), 1);
  EXPECT_EQ(s.NTRAIT, 1);

  ASSERT_EQ(pick(s, "zero(3)").result, 10);
  EXPECT_EQ(s.fx.t.INTER(1, 10), -39);
  EXPECT_EQ(s.fx.t.FLEVEL(10), 3);
  ASSERT_EQ(pick(s, "zero").result, 11);
  EXPECT_EQ(s.fx.t.FLEVEL(11), 1);
  ASSERT_EQ(pick(s, "ma1").result, 12);
  // Without brackets ma1 is an entry of its own under this name, with -6 in both FLEVEL and
  // INTER(1). With an argument, as in ma1(row), it is a structure term.
  EXPECT_EQ(s.fx.name(12), "Moving Average");
  EXPECT_EQ(s.fx.t.FLEVEL(12), -6);
  EXPECT_EQ(s.fx.t.INTER(1, 12), -6);
  for (i8 j = 8; j <= 12; ++j) EXPECT_EQ(s.fx.t.GMCSTR(j), 1);

  // Known-factor mode accepts units and the trait name, whose entries the lookup makes.
  ASSERT_EQ(pick(s, "units", MI_PICKDS_KNOWN_FACTOR).result, 13);
  EXPECT_EQ(s.fx.t.FLEVEL(13), -9);
  ASSERT_EQ(pick(s, "trait", MI_PICKDS_KNOWN_FACTOR).result, 14);
  EXPECT_EQ(s.fx.t.FLEVEL(14), -8);
  EXPECT_EQ(s.eh.n_messages, 0);

  // With the trait count naming the new slot, the mu entry keeps the count.
  TERM_FIXTURE t;
  // Seven variables make 8 the slot that "mu" is about to take. NTRAIT then moves on to 9, past
  // the new entry.
  t.NTRAIT = 8;
  ASSERT_EQ(pick(t, "mu").result, 8);
  EXPECT_EQ(t.NTRAIT, 9);
  EXPECT_EQ(t.fx.t.FLEVEL(8), 1);
}

// Scraps of terms in every mode: the reader stays within the line and the
// tables, counts only entries the tables hold and ends each call either with
// a result or without one, never both a result and a stop.
TEST(MiPickds, ScrapsOfTermsStayWithinLineAndTables) {
  const std::string pieces[] = {"site", "x", "ar1(", "lin(", "at(", "fa(", "id(", "and(", "zero(", "mu", "mv", "trait",
                                "units", ")", "(", ",", ".", "/", " ", "[", "]", "2", "0.5", "-", "+", "~", "e3", "grp"};
  // The seed is fixed, so a failing scrap comes up again on the next run. The distributions may
  // draw differently under another standard library, so trial numbers need not agree between
  // platforms.
  std::mt19937 gen(141);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1), count(1, 9);
  for (int trial = 0; trial < 3000; ++trial) {
    std::string text;
    for (std::size_t k = count(gen); k > 0; --k) text += pieces[piece(gen)];
    // The mode changes in steps of three and the reals flag in steps of two, so six trials in a
    // row cover every pairing.
    const i8 mode = trial % 3 == 0 ? MI_PICKDS_MODEL_LINE : trial % 3 == 1 ? MI_PICKDS_KNOWN_FACTOR : MI_PICKDS_QUALIFIER;
    SCOPED_TRACE(text + " mode " + std::to_string(mode));
    TERM_FIXTURE s;
    const PICKED p = pick(s, text, mode, trial % 2 == 0);
    // The reader may overwrite characters but not change the line's length, which is the text plus
    // the 20 blanks of padding. The column limit below is measured against that length.
    ASSERT_EQ(p.line.size(), text.size() + 20);
    EXPECT_GE(s.fx.NFACT, 7);
    // A count above a table's size would mean an entry that was counted before its storage
    // existed.
    EXPECT_LE(s.fx.NFACT, s.fx.t.FLEVEL.size());
    EXPECT_LE(s.fx.NFACT, s.fx.t.INTER.columns());
    EXPECT_LE(s.fx.NFACT, s.fx.t.GMCSTR.size());
    EXPECT_GE(p.position, 1);
    EXPECT_LE(p.position, static_cast<i8>(p.line.size()));
    // Only this direction is checked: a result of 0 may come with a stop, with the flag or with
    // neither.
    if (p.result != 0) {
      EXPECT_FALSE(s.eh.terminate);
      EXPECT_EQ(p.not_a_term, 0);
    }
  }
}

}  // namespace
}  // namespace miv
