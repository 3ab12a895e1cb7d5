// The model statement reader: statements rewritten and read into term lists
// on a small factor list (A, B, C, D and site of 3 levels).
#include "job/definitions/model_statement.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/fileio/file_names.hpp"
#include "core/fileio/units.hpp"
#include "../statement_model_fixture.hpp"

namespace miv {
namespace {

using job_test::messages;
using job_test::padded;
using job_test::STATEMENT_FIXTURE;
using job_test::VARIABLE;

// The order fixes the factor codes the tests rely on: A is 1, B is 2 and site is 5, so the first
// term a statement adds to the factor list gets code 6.
std::vector<VARIABLE> factors(i8 site_levels = 3) {
  return {{"A", 4}, {"B", 3}, {"C", 2}, {"D", 5}, {"site", site_levels}};
}

// Outcome of one read, copied out of the fixture, the term list and the listing file so that a
// test can compare plain values.
struct READ {
  std::vector<std::string> names;  // the factor names of the terms, in order
  std::vector<i8> groups;
  std::vector<std::string> messages;
  std::vector<i8> types;
  std::vector<std::string> listing;  // lines of the main listing
  std::string text;                  // the text as the reader left it
  i8 failed = 0;
  i8 random = READMD_FIXED;
  bool terminated = false;
};

// Reads `statement` (20 blanks appended) with the main listing caught.
READ read(STATEMENT_FIXTURE& s, const std::string& statement, i8 random = READMD_FIXED) {
  // The process id keeps test processes that run at the same time from writing to one another's
  // listing.
  const std::string listing_file =
      (std::filesystem::temp_directory_path() / ("miv_readmd_" + std::to_string(::getpid()) + ".miv")).string();
  // Opening has its own handler, so that nothing it reports mixes with the reader's messages,
  // which the tests compare exactly.
  ERROR_HANDLER open_eh;
  OPEN_AND_CHECK_FILE(open_eh, {.unitno = UNIT_LISTING, .stem = listing_file, .position = "ASIS"});
  EXPECT_FALSE(open_eh.terminate);
  READ r;
  r.random = random;
  r.text = padded(statement);
  READMD_TERMS terms;
  // The text, the random setting and the failure flag are passed as variables of the result, which
  // therefore holds them as they stand after the call.
  READMD(s.eh, s.m, r.text, terms, r.random, r.failed);
  // The unit is closed before the file is opened for reading, so that the listing is complete on
  // disk.
  UNIT_CLOSE(UNIT_LISTING);
  std::ifstream in(listing_file);
  for (std::string l; std::getline(in, l);) r.listing.push_back(l);
  // Later reads in this process use the same file name, so a listing left behind could show up in
  // the next test's lines.
  std::filesystem::remove(listing_file);
  for (i8 i = 1; i <= terms.count; ++i) {
    const i8 code = terms.codes(i);
    // A code outside the factor list becomes a name such as "?-3", which fails the comparison
    // visibly instead of indexing outside the list. NFACT is taken after the read, so interactions
    // added by the statement have names too.
    r.names.push_back(code >= 1 && code <= s.fx.NFACT ? s.fx.name(code) : "?" + std::to_string(code));
    r.groups.push_back(terms.groups(i));
  }
  // Messages and the terminate flag belong to the fixture's handler, and terms stay in its factor
  // list. That is why the tests build a new fixture for each read.
  r.messages = messages(s.eh);
  for (i8 i = 1; i <= s.eh.n_messages; ++i) r.types.push_back(s.eh.message(i).etype);
  r.terminated = s.eh.terminate;
  return r;
}

using NAMES = std::vector<std::string>;

// The leading word, x or !FOWN, gives no term. A crossing lists the single factors first, then the
// pairs, then the higher interactions: A*B*C*D gives 4 + 6 + 4 + 1 = 15 terms.
TEST(Readmd, RewritingGivesTheTermsInOrder) {
  struct CASE {
    std::string text;
    NAMES terms;
  };
  const CASE cases[] = {
      {"!FOWN A*B C", {"A", "B", "A.B", "C"}},
      {"x A*B*C", {"A", "B", "C", "A.B", "A.C", "B.C", "A.B.C"}},
      {"x A*B*C*D",
       {"A", "B", "C", "D", "A.B", "A.C", "A.D", "B.C", "B.D", "C.D", "A.B.C", "A.B.D", "A.C.D", "B.C.D",
        "A.B.C.D"}},
      {"x A:B C", {"A.B", "C"}},
      {"x A/B", {"A", "A.B"}},
      {"x A/B C", {"A", "A.B", "C"}},
      {"x A+B+C", {"A", "B", "C"}},
      {"x A,B", {"A", "B"}},
      {"x A,c(B C)", {"A", "B", "C"}},
      {"x A.(B,C)", {"A.B", "A.C"}},
      {"x A.(B C) D", {"A.B", "A.C", "D"}},
      {"x fixed=A B", {"A", "B"}},
      {"x str(A B) C", {"A", "B", "C"}},
      {"x str(A*B) C", {"A", "B", "A.B", "C"}},  // the crossing inside the bracket
      {"x A~B", {"A", "B"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    STATEMENT_FIXTURE s(factors());
    const READ r = read(s, c.text);
    EXPECT_EQ(r.failed, 0);
    // The streamed front() is evaluated when the expectation fails, that is when there is a
    // message, so it does not touch an empty vector.
    EXPECT_TRUE(r.messages.empty()) << r.messages.front();
    EXPECT_EQ(r.names, c.terms);
    // A statement read to its end leaves an empty string, without even the padding blanks. Reads
    // that stop early leave text behind, as later tests check.
    EXPECT_EQ(r.text, "");
  }
}

// The comma inside the brackets must not split the operand: the result is the at() term, B and
// their interaction, three terms in all.
TEST(Readmd, CrossingOfAnArgumentListTakesItWhole) {
  STATEMENT_FIXTURE s(factors());
  const READ r = read(s, "x at(site,1)*B");
  EXPECT_EQ(r.failed, 0);
  ASSERT_EQ(r.names.size(), 3u);
  EXPECT_EQ(r.names[1], "B");
  // The interaction joins the whole at() term with B.
  EXPECT_EQ(r.names[2].substr(0, 2), "at");
  EXPECT_NE(r.names[2].find(".B"), std::string::npos);
}

// Four factors still expand in the cases above; a fifth is refused. The refusal goes to the main
// listing and the failure flag, not to the error handler, hence the empty messages.
TEST(Readmd, FiveFactorCrossingFails) {
  STATEMENT_FIXTURE s(factors());
  const READ r = read(s, "x A*B*C*D*site");
  EXPECT_EQ(r.failed, 1);
  EXPECT_TRUE(r.names.empty());
  EXPECT_TRUE(r.messages.empty());
  // The first line has fixed letters, with E standing where this statement has site; the second
  // shows the crossing as it was written.
  EXPECT_EQ(r.listing, (NAMES{" A*B*C*D*E interaction cannot be expanded: simplify", "A*B*C*D*site"}));
}

TEST(Readmd, StarBeforeADigitExpandsNothing) {
  STATEMENT_FIXTURE s(factors());
  std::string text = padded("x A*2 B*C");
  // The first '*' is followed by a digit: no crossing is expanded, so the
  // term reader meets A*2 as written.
  READMD_TERMS terms;
  i8 random = READMD_FIXED, failed = 0;
  READMD(s.eh, s.m, text, terms, random, failed);
  // An expansion would have replaced B*C by B, C and B.C, so finding it unchanged shows that the
  // later crossing was left alone too.
  EXPECT_NE(text.find("B*C"), std::string::npos);
}

// Outside brackets a colon joins factors, so A:B becomes A.B; inside at() it is a range. That
// makes 1 + 3 = 4 terms.
TEST(Readmd, RangeColonStays) {
  STATEMENT_FIXTURE s(factors());
  const READ r = read(s, "x A:B at(site,1:3)");
  EXPECT_EQ(r.failed, 0);
  ASSERT_EQ(r.names.size(), 4u);
  EXPECT_EQ(r.names[0], "A.B");
  EXPECT_EQ(r.names[1], "at(site,1)");
  EXPECT_EQ(r.names[3], "at(site,3)");
}

TEST(Readmd, SectionKeywordBlanksGo) {
  STATEMENT_FIXTURE s(factors());
  // The keyword, the equals sign and the tilde all vanish once the blanks around "=" are gone,
  // leaving A as the single term.
  const READ r = read(s, "x random = ~ A");
  EXPECT_EQ(r.names, NAMES{"A"});
  EXPECT_TRUE(r.messages.empty());
}

TEST(Readmd, DistributionWithMinusAndFailures) {
  {
    // A leading '-' negates the term, and negative codes are not entered.
    STATEMENT_FIXTURE s(factors());
    const READ r = read(s, "x A.(B C -D)");
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.names, (NAMES{"A.B", "A.C"}));
  }
  // An empty bracket and one that is not closed both fail without entering any term, not even A.B
  // from the second text.
  for (const std::string text : {"x A.()", "x A.(B C"}) {
    SCOPED_TRACE(text);
    STATEMENT_FIXTURE s(factors());
    const READ r = read(s, text);
    EXPECT_EQ(r.failed, 1);
    EXPECT_TRUE(r.names.empty());
    ASSERT_EQ(r.listing.size(), 1u);
    // The first 13 and last 26 columns are the fixed wording of the report. The term quoted
    // between them is not compared.
    EXPECT_EQ(r.listing[0].substr(0, 13), " Model term \"");
    EXPECT_EQ(r.listing[0].substr(r.listing[0].size() - 26), "\" is not valid/recognised.");
  }
}

TEST(Readmd, BracketFunctionNeedsABlankAfterIt) {
  STATEMENT_FIXTURE s(factors());
  const READ r = read(s, "x str(A B)C");
  EXPECT_EQ(r.failed, 1);
  ASSERT_EQ(r.listing.size(), 3u);
  // The comparison stops after 39 columns, before the character position that follows.
  EXPECT_EQ(r.listing[0].substr(0, 39), " Failed to parse   str(..) at character");
  EXPECT_EQ(r.listing[1], "A space is required after the closing parenthesis.");
  EXPECT_NE(r.listing[2].find("is not valid/recognised."), std::string::npos);

  STATEMENT_FIXTURE t(factors());
  std::string text = padded("x str(A B) C");
  READMD_TERMS terms;
  i8 random = READMD_FIXED, failed = 0;
  READMD(t.eh, t.m, text, terms, random, failed);
  EXPECT_EQ(failed, 0);
  ASSERT_EQ(terms.count, 3);
  // A and B come from the same bracket and share group 1; C stands outside it and has group 0.
  EXPECT_EQ(std::vector<i8>(terms.groups.begin(), terms.groups.begin() + 3), (std::vector<i8>{1, 1, 0}));
}

// Of the repeated A the first is kept in its place, so A B A reads as A, B.
TEST(Readmd, RepeatsDroppedUnlessTheTextStartsRe) {
  STATEMENT_FIXTURE s(factors());
  EXPECT_EQ(read(s, "!FOWN A B A").names, (NAMES{"A", "B"}));
  STATEMENT_FIXTURE t(factors());
  EXPECT_EQ(read(t, "Re!FOWN A B A").names, (NAMES{"A", "B", "A"}));
}

// Group 0 means outside any bracket, and a second bracket counts on to 2. A "|" or ";" opens a
// group that needs no closing sign: in A | B C both B and C are in group 1.
TEST(Readmd, BracketGroups) {
  struct CASE {
    std::string text;
    NAMES terms;
    std::vector<i8> groups;
  };
  const CASE cases[] = {
      {"!FOWN A ![ B C !] D", {"A", "B", "C", "D"}, {0, 1, 1, 0}},
      {"!FOWN A | B C", {"A", "B", "C"}, {0, 1, 1}},
      {"!FOWN A ; B", {"A", "B"}, {0, 1}},
      {"!FOWN A [ B ] [ C ] D", {"A", "B", "C", "D"}, {0, 1, 2, 0}},
      {"!FOWN A !{ B !}", {"A", "B"}, {0, 1}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    STATEMENT_FIXTURE s(factors());
    const READ r = read(s, c.text);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.names, c.terms);
    EXPECT_EQ(r.groups, c.groups);
  }
}

// Without a level list at(site) gives one term per level of site; a list or range picks the levels
// named.
TEST(Readmd, AtTermsOnePerLevel) {
  struct CASE {
    std::string text;
    i8 site_levels;
    NAMES terms;
  };
  const CASE cases[] = {
      {"!FOWN at(site).A", 3, {"at(site,1).A", "at(site,2).A", "at(site,3).A"}},
      {"!FOWN at(site,2:4)", 4, {"at(site,2)", "at(site,3)", "at(site,4)"}},
      {"!FOWN at(site,1,3)", 3, {"at(site,1)", "at(site,3)"}},
      {"!FOWN at(site,2)", 3, {"at(site,2)"}},
      {"!FOWN at(site) B", 12, {}},  // filled below: zero-padded levels
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    STATEMENT_FIXTURE s(factors(c.site_levels));
    const READ r = read(s, c.text);
    EXPECT_EQ(r.failed, 0);
    EXPECT_TRUE(r.messages.empty()) << r.messages.front();
    if (c.site_levels == 12) {
      // Twelve at() terms and B make 13. With 12 levels the numbers are two digits wide, so the
      // first is 01 and index 9 holds level 10.
      ASSERT_EQ(r.names.size(), 13u);
      EXPECT_EQ(r.names[0], "at(site,01)");
      EXPECT_EQ(r.names[9], "at(site,10)");
      EXPECT_EQ(r.names[12], "B");
    } else {
      EXPECT_EQ(r.names, c.terms);
    }
  }
}

// A factor of 2 levels is still expanded, but the reader says that it assumed the count. With 3 or
// 12 levels the cases above expect no message.
TEST(Readmd, AtTermOfATwoLevelFactorGivesTheNotice) {
  STATEMENT_FIXTURE s(factors(2));
  const READ r = read(s, "!FOWN at(site).A");
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(r.names, (NAMES{"at(site,1).A", "at(site,2).A"}));
  EXPECT_EQ(r.messages, (NAMES{"in expanding at(site), site is assumed to have 2 levels",
                               "if more, specify the number in the variable definition for site"}));
  EXPECT_EQ(r.types, (std::vector<i8>{ETYPE_NOTICE, ETYPE_CONTINUATION}));
}

// The refusal is a failed term in the listing, with nothing entered. AIMSTRIP treats a descending
// range differently: there at(site,4:2) becomes at(site,4).
TEST(Readmd, RangesThatCannotBeWrittenOutAreRefused) {
  // A range whose end lies below its start never reaches its end; one with
  // more levels than the model has room for terms (up to the largest 8-byte
  // integer) would be written out without bound.
  for (const std::string term : {"satv(site,4:2)", "satv(site,1:999999999999)", "satv(site,1:9223372036854775807)"}) {
    SCOPED_TRACE(term);
    STATEMENT_FIXTURE s(factors());
    const READ r = read(s, "!FOWN " + term);
    EXPECT_EQ(r.failed, 1);
    EXPECT_TRUE(r.names.empty());
    ASSERT_EQ(r.listing.size(), 1u);
    EXPECT_EQ(r.listing[0], " Model term \"" + term + "\" is not valid/recognised.");
  }
}

TEST(Readmd, Qualifiers) {
  {
    STATEMENT_FIXTURE s(factors());
    const READ r = read(s, "!FOWN A !GU");
    EXPECT_EQ(r.names, NAMES{"A"});
    // GMCSTR is indexed by factor code, not by the term's position in the statement.
    EXPECT_EQ(s.fx.t.GMCSTR(1), 3);
  }
  {
    // F and U reach the earlier terms of an at() expansion, P only the last.
    STATEMENT_FIXTURE s(factors());
    const READ r = read(s, "!FOWN at(site) !GF B !GP");
    ASSERT_EQ(r.names.size(), 4u);
    // The three at() terms were appended to the factor list after site, as codes 6 to 8, and all
    // of them carry the value of F.
    for (i8 j = 6; j <= 8; ++j) EXPECT_EQ(s.fx.t.GMCSTR(j), 4) << s.fx.name(j);
    // B is the fourth term but has factor code 2, so its value is found there.
    EXPECT_EQ(s.fx.t.GMCSTR(2), 1);
  }
  {
    STATEMENT_FIXTURE s(factors());
    // The 3 belongs to the qualifier and must not be read as a term between A and B.
    const READ r = read(s, "!FOWN A !SM 3 B");
    EXPECT_EQ(r.names, (NAMES{"A", "B"}));
    EXPECT_TRUE(r.messages.empty());
  }
  {
    STATEMENT_FIXTURE s(factors());
    // A statement of qualifiers alone is valid: it gives no terms and no failure, and the text is
    // used up.
    const READ r = read(s, "!FOWN !r !f");
    EXPECT_EQ(r.failed, 0);
    EXPECT_TRUE(r.names.empty());
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(r.text, "");
  }
}

// These errors go through the handler and set its terminate flag, unlike the refused terms above,
// which are reported in the listing. Exactly one message is expected, and the unread text remains.
TEST(Readmd, TerminatingMessages) {
  struct CASE {
    std::string text;
    std::string message;
    i8 type;
  };
  const std::string internal = "was not expecting to have to read a new line in READMD";
  const CASE cases[] = {
      // Only the first '=' loses its blanks: the second stays and is refused.
      {"x random = ~ A fixed = B", "Unexpected \"=\" in model specification", ETYPE_ERROR},
      {"!FOWN A !HD", "not handling HGLM models anymore", ETYPE_ERROR},
      {"!FOWN A !HL B", "not handling HGLM models anymore", ETYPE_ERROR},
      {"!FOWN A B ,", internal, ETYPE_INTERNAL},
      {"!FOWN A B +", internal, ETYPE_INTERNAL},  // a last '+' announces a new line too
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    STATEMENT_FIXTURE s(factors());
    const READ r = read(s, c.text);
    EXPECT_EQ(r.messages, NAMES{c.message});
    EXPECT_EQ(r.types, std::vector<i8>{c.type});
    EXPECT_TRUE(r.terminated);
    EXPECT_NE(r.text, "");
  }
}

TEST(Readmd, FactorLimit) {
  // A term that takes the factor list beyond 7499 entries is not read.
  std::vector<VARIABLE> vars = factors();
  // Numbering starts after the five named factors, so the list ends up holding exactly
  // READMD_MAX_FACTORS entries.
  for (i8 i = static_cast<i8>(vars.size()) + 1; i <= READMD_MAX_FACTORS; ++i)
    vars.push_back({"v" + std::to_string(i), 2});
  {
    STATEMENT_FIXTURE s(vars);
    // A and B are in the list already and need no new entry, so a full list does not hinder them.
    const READ r = read(s, "!FOWN A B");
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.names, (NAMES{"A", "B"}));
  }
  STATEMENT_FIXTURE s(vars);
  const READ r = read(s, "!FOWN A.B C");
  EXPECT_EQ(r.failed, 1);
  // The entry for A.B has been added by the time the limit is checked, so the count stays one
  // above it although the term is refused.
  EXPECT_EQ(s.fx.NFACT, READMD_MAX_FACTORS + 1);
  ASSERT_FALSE(r.listing.empty());
  EXPECT_NE(r.listing.back().find("is not valid/recognised."), std::string::npos);
}

TEST(Readmd, UnknownNameGivesTheTermReport) {
  STATEMENT_FIXTURE s(factors());
  const READ r = read(s, "!FOWN A nothere B");
  EXPECT_EQ(r.failed, 1);
  EXPECT_NE(r.text, "");
  // The test must stop here on an empty listing, because back() on an empty vector is undefined.
  ASSERT_FALSE(r.listing.empty());
  EXPECT_EQ(r.listing.back(), " Model term \"nothere\" is not valid/recognised.");
}

}  // namespace
}  // namespace miv
