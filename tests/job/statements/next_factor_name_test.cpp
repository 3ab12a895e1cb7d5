/*
 * Drives MI_NEXTFACT, which turns one parsed term into one slot of the factor tables, and two text
 * helpers, NEXT_NONBLANK_POSITION and MI_OPTION. The NEXTFACT fixture owns the tables, the message
 * handler, the known matrices and the statement line. Its add method fills in what the call
 * expects to find, makes the call and returns the slot number, after which a test reads back the
 * entry, the constant, the failure flag and the messages. The fixture starts with six variables,
 * so the first added term lands in slot 7.
 */
#include "job/statements/next_factor_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "../factor_tables_fixture.hpp"
#include "job/vocabulary/factor_information.hpp"
#include "job/statements/qualifier_reader.hpp"
#include "../job_test_support.hpp"
#include "job/vocabulary/term_kinds.hpp"

namespace miv {
namespace {

using job_test::FACTOR_FIXTURE;
using job_test::messages;

// Data variables: A (2 levels), B (3), C (5), x (a variate), G (a group of 3
// columns), z (a variate in field 8).  `add` prepares slot NFACT + 1 as the term parser does and calls
// MI_NEXTFACT.
struct NEXTFACT {
  // The order fixes the numbers used in the tests: G is entry 5 and takes fields 5 to 7, so z is
  // entry 6 but field 8.
  FACTOR_FIXTURE fx{{{"A", 2}, {"B", 3}, {"C", 5}, {"x"}, {"G", 6, 3}, {"z"}}};
  COMMUNICATION ct = job_test::model_settings();
  ERROR_HANDLER eh;
  AINV_MTXS known;
  std::string line;
  // Starts at -1 so that an expected 0 shows the call has set the flag itself.
  i8 failed = -1;

  i8 add(const std::string& name, MI_NEXTFACT_TERM t, i8 preset4 = 0, wp faconst = 0.0) {
    // Taken before the call, since MI_NEXTFACT raises NFACT. The tables must be grown to n before
    // the name and presets are written there.
    const i8 n = fx.NFACT + 1;
    REALLOCATE_FACTOR_INFORMTAION(eh, n, fx.t.FLEVEL, fx.t.FACTOR, fx.t.NLEV, fx.t.INTER, &fx.t.FACONST);
    fx.t.FACTOR(n) = fixed_length(name, 48);
    fx.t.INTER(4, n) = preset4;
    fx.t.FACONST(n) = faconst;
    // A test that needs text after the term sets line first. On a second add in the same fixture
    // the earlier text stays, so only the name in FACTOR changes.
    if (line.empty()) line = name;
    MI_NEXTFACT(eh, ct, line, t, fx.NFACT, fx.t.NLEV, fx.t.INTER, fx.t.FLEVEL, fx.t.FACONST, fx.t.FACTOR, known,
                failed);
    return n;
  }
  std::vector<i8> entry(i8 n) const {
    return {fx.t.FLEVEL(n), fx.t.NLEV(n), fx.t.INTER(1, n), fx.t.INTER(2, n), fx.t.INTER(3, n), fx.t.INTER(4, n)};
  }
};

TEST(MiNextfact, EntriesByKind) {
  struct CASE {
    std::string name;
    MI_NEXTFACT_TERM t;
    i8 preset4;
    wp preset_c;
    std::vector<i8> entry;  // FLEVEL, NLEV, INTER(1..4)
    wp faconst;
  };
  // The levels follow from the base: A:B has 2 * 3 = 6, con(C) has 5 - 1 = 4 and xfa(C,2) has 5 +
  // 2 = 7. For pow the preset exponent 0.5 moves to INTER(4) as 500 and FACONST is replaced by R,
  // here 1.0.
  const std::vector<CASE> cases = {
      {"A:B", {.K = 0, .L = 1, .S = 2}, 0, 0.0, {6, 0, 1, 2, 2, 3}, 0.0},
      {"con(C)", {.K = TERM_KIND_CON, .L = 3}, 0, 0.0, {4, 1, 4, 0, 2, -1}, 0.0},
      {"hel(C)", {.K = TERM_KIND_HEL, .L = 3}, 0, 0.0, {4, 1, 4, 0, 2, -29}, 0.0},
      {"xfa(C,2)", {.K = TERM_KIND_XFA, .L = 3, .S = 2}, 0, 0.0, {7, 1, 5, 0, 2, 2}, 2.0},
      {"lin(x)", {.K = TERM_KIND_LIN, .L = 4, .R = 2.5}, 0, 0.0, {1, 1, 1, 0, 3, 0}, 2.5},
      {"lin(z)", {.K = TERM_KIND_LIN, .L = 6}, 0, 0.0, {1, 1, 1, 0, 7, 0}, 0.0},  // the base's field, not L - 1
      {"and(B)", {.K = TERM_KIND_AND, .L = 2}, 0, 0.0, {3, 0, -12, 2, 0, 0}, 0.0},
      {"sin(x)", {.K = TERM_KIND_SIN, .L = 4}, 0, 0.0, {1, 1, -16, 0, 3, 0}, 1.0},
      {"G[2]", {.K = TERM_KIND_GROUP_OF_FIELDS, .L = 5, .S = 2}, 0, 0.0, {2, 3, -27, 0, 4, 2}, 0.0},
      {"pow(x,0.5)", {.K = TERM_KIND_POW, .L = 4, .F = 1, .R = 1.0}, 0, 0.5, {1, 1, -30, 0, 3, 500}, 1.0},
      {"units(10)", {.K = TERM_KIND_UNI, .L = 4, .C = 10}, 0, 0.0, {10, 1, -9, 0, 3, 0}, 0.0},
  };
  for (const CASE& c : cases) {
    NEXTFACT t;
    const i8 n = t.add(c.name, c.t, c.preset4, c.preset_c);
    EXPECT_EQ(t.eh.n_messages, 0) << c.name;
    EXPECT_EQ(t.failed, 0) << c.name;
    EXPECT_EQ(t.fx.NFACT, 7) << c.name;
    EXPECT_EQ(t.entry(n), c.entry) << c.name;
    EXPECT_EQ(t.fx.t.FACONST(n), c.faconst) << c.name;
  }
  NEXTFACT alt;  // alt over a name holding "e(" at position p: the constant moves up by p 1e-10
  const i8 n = alt.add("alt(e(x),1)", {.K = TERM_KIND_ALT, .L = 4}, 0, 1.0);
  // In "alt(e(x),1)" the "e(" starts at column 5, so the preset 1.0 gains 5e-10.
  EXPECT_EQ(alt.fx.t.FACONST(n), 1.0 + 5 * 1e-10);
}

TEST(MiNextfact, KnownMatrixStructures) {
  struct CASE {
    i8 levels, order;
    i8 flevel;
    std::vector<std::string> messages;
  };
  // The entry ends with the larger of the factor's levels and the matrix order: 8 and 10 give 10,
  // 8 and 6 give 8. A factor of 2 levels against order 10 is widened without a message.
  const CASE cases[] = {
      {8, 10, 10, {"GRM structure seems larger than model factor for term giv(id)"}},
      {2, 10, 10, {}},
      {8, 0, 8, {"GRM structure not defined for model term giv(id)"}},
      {8, 6, 8, {"GRM structure is smaller than model factor for term giv(id)"}},
  };
  for (const CASE& c : cases) {
    NEXTFACT t;
    t.fx.t.FLEVEL(2) = c.levels;
    t.known.M.resize(3);
    // The preset structure number 1 is answered by store entry 3, so the order has to be set
    // there. INTER(4) then ends as 2, not as the preset 1.
    t.known.entry(3).nrow = c.order;
    const i8 n = t.add("giv(id)", {.K = TERM_KIND_IDE, .L = 2}, 1);
    EXPECT_EQ(messages(t.eh), c.messages) << c.levels << " " << c.order;
    EXPECT_EQ(t.fx.t.FLEVEL(n), c.flevel);
    EXPECT_EQ(t.fx.t.INTER(4, n), 2);
    // A size mismatch is reported but does not stop the run, unlike the structure number outside
    // the store below.
    EXPECT_FALSE(t.eh.terminate);
  }
  NEXTFACT t;  // a structure number past the store
  t.add("giv(id)", {.K = TERM_KIND_IDE, .L = 2}, 4);
  EXPECT_TRUE(t.eh.terminate);
  EXPECT_EQ(messages(t.eh), std::vector<std::string>{"unexpected array sizes for GRM structure for model term giv(id)"});
}

TEST(MiNextfact, ChecksOfArguments) {
  for (const i8 level : {7, -1}) {  // sat outside the levels of C
    NEXTFACT t;
    const std::string name = "at(C," + std::to_string(level) + ")";
    t.add(name, {.K = TERM_KIND_SAT, .L = 3}, level);
    EXPECT_EQ(messages(t.eh), std::vector<std::string>{"check definition for model term " + name + " " +
                                                       std::to_string(level) + " is outside [0, 5"});
    EXPECT_EQ(t.eh.message(1).etype, ETYPE_WARNING);
  }
  {  // vec over 3 columns of a 7-level factor
    NEXTFACT t;
    t.fx.t.FLEVEL(5) = 7;
    t.add("vec(G)", {.K = TERM_KIND_VEC, .L = 5, .V = 3});
    EXPECT_TRUE(t.eh.terminate);
    EXPECT_EQ(messages(t.eh), std::vector<std::string>{"invalid argument for vec(G), G does not contain 3 variables"});
  }
  {  // pol over a base without columns: the failure flag and no message
    NEXTFACT t;
    // The interaction has NLEV 0, which is what leaves pol without columns to work on. It must be
    // added first, because its slot number is the base of the second term.
    const i8 ab = t.add("A:B", {.K = 0, .L = 1, .S = 2});
    t.add("pol(A:B,2)", {.K = TERM_KIND_POL, .L = ab, .C = 2});
    EXPECT_EQ(t.failed, 1);
    EXPECT_EQ(t.eh.n_messages, 0);
  }
  {  // a variable number outside the group
    NEXTFACT t;
    t.add("G[4]", {.K = TERM_KIND_GROUP_OF_FIELDS, .L = 5, .S = 4});
    EXPECT_EQ(t.failed, 1);
  }
  {  // transforms of a group of columns are checked
    NEXTFACT t;
    t.add("log(G)", {.K = TERM_KIND_LOG, .L = 5});
    EXPECT_EQ(messages(t.eh), std::vector<std::string>{"check definition for model term log(G)"});
  }
}

TEST(MiNextfact, RenamesBasisTermsAndFindsNonBlanks) {
  NEXTFACT t;
  // The name after !REN replaces the term's own name. The qualifier and its name are blanked in
  // place, so "rest" keeps its column.
  t.line = "mbf(x) !REN newx rest";
  const i8 n = t.add("mbf(x)", {.K = TERM_KIND_MBF, .L = 4, .C = 3});
  EXPECT_EQ(t.eh.n_messages, 0);
  EXPECT_EQ(trim(t.fx.t.FACTOR(n)), "newx");
  EXPECT_EQ(t.line, "mbf(x)           rest");
  EXPECT_EQ(t.fx.NFACT, n);
  // The slot after the new entry receives text although NFACT does not count it. The size is
  // asserted first because the next line reads that slot.
  ASSERT_GE(t.fx.t.FACTOR.size(), n + 1);
  EXPECT_EQ(trim(t.fx.t.FACTOR(n + 1)), "mbf(newx");
  EXPECT_EQ(t.entry(n), (std::vector<i8>{-24, 1, -24, 3, 3, 0}));

  bool past = false;
  EXPECT_EQ(NEXT_NONBLANK_POSITION("ab  cd  ", 3), 5);
  EXPECT_EQ(NEXT_NONBLANK_POSITION("ab  cd  ", 3, std::nullopt, &past), 5);
  EXPECT_FALSE(past);
  // With nothing but blanks left, a caller that passes the flag gets its start column 7 back and
  // the flag set; a caller without it gets 0.
  EXPECT_EQ(NEXT_NONBLANK_POSITION("ab  cd  ", 7, std::nullopt, &past), 7);
  EXPECT_TRUE(past);
  EXPECT_EQ(NEXT_NONBLANK_POSITION("ab  cd  ", 7), 0);
  EXPECT_EQ(NEXT_NONBLANK_POSITION("ab  cd  ", 3, 4), 0);  // the end clips the search
  EXPECT_EQ(NEXT_NONBLANK_POSITION("ab  cd", 1, 99), 1);
}

TEST(MiOption, LongDigitRunsAndSeparators) {
  ERROR_HANDLER eh;
  // A value is still found behind 13 blanks; behind 14 the default 9 is returned, without a
  // message.
  std::string line = "!SKI" + std::string(13, ' ') + "5";
  EXPECT_EQ(MI_OPTION(eh, line, "!SKI!ski", 4, 9), 5);
  line = "!SKI" + std::string(14, ' ') + "5";
  EXPECT_EQ(MI_OPTION(eh, line, "!SKI!ski", 4, 9), 9);
  EXPECT_EQ(eh.n_messages, 0);
  line = "!FIL name";
  MI_OPTION(eh, line, "!FIL!fil", 4, 1);
  EXPECT_EQ(messages(eh), std::vector<std::string>{"not expecting to have to pick a column in mi_option"});
  // A fresh handler, since eh already holds the message of the case before.
  ERROR_HANDLER big;
  line = "!SKIP 1234567890123456789012345 x";
  EXPECT_EQ(MI_OPTION(big, line, "!SKI!ski", 4, 0), INT64_MAX);
  EXPECT_TRUE(big.terminate);
  EXPECT_EQ(messages(big),
            std::vector<std::string>{"integer too large parsing: !SKI 1234567890123456789012345"});
  // The whole number is blanked even though it was clamped: 6 characters of "!SKIP " and 25 digits
  // make 31.
  EXPECT_EQ(line, std::string(31, ' ') + " x");
}

}  // namespace
}  // namespace miv
