/*
 * Checks two steps that work from a factor table and a term list: counting equations and random
 * terms for a list already in order, and turning residual terms into sections. The first half
 * fills an argument block with pointers to the fixture's own arrays, makes one call and reads the
 * results from both. The second half appends derived factors to a small data table and passes
 * their numbers as residual terms, or lets them be parsed from a JSON model node. Failures are
 * judged by what the error handler holds and by the counts left behind.
 */
#include "model/terms/term_setup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../job/factor_tables_fixture.hpp"
#include "../../job/job_test_support.hpp"
#include "core/base/ftext.hpp"
#include "model/variance_model/residual_sections.hpp"
#include "job/vocabulary/term_kinds.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::FACTOR_FIXTURE;
using job_test::messages;

// Terms of the model after ordering: (levels, gamma, kind) per position.
struct TermsInOrder {
  ERROR_HANDLER eh;
  std::vector<std::string> names;
  std::vector<i8> levels, inter;
  std::vector<wp> gammas;
  // work, GCODE and LEVELL are left empty here. The call gives them one entry per term, which the
  // tests check by comparing whole vectors.
  fvector<i8> NEWORD, FLEVEL, GMCSTR, work, GCODE, LEVELL;
  fmatrix<i8> INTER;
  fvector<wp> GAMMAS;
  fixed_text_vector FACTOR{48};
  // In/out: zero asks for a default step, another value is a step that was given. It must be set
  // before run().
  wp step = 0.0;
  MORE_AIDATA_SETUP_ARGS a;

  // A kind of 0 stores the level count in INTER(1), as for a plain factor; otherwise the kind code
  // goes there. i4 fills INTER(4).
  void term(std::string name, i8 l, wp gamma = 0.0, i8 kind = 0, i8 i4 = 0) {
    names.push_back(std::move(name));
    levels.push_back(l);
    gammas.push_back(gamma);
    inter.insert(inter.end(), {kind == 0 ? l : kind, 0, 0, i4});
  }
  // NEWORD becomes 1 to n, so position p is the p-th term() call and results can be read by that
  // number. The argument block keeps pointers into this object, so a copy made afterwards would
  // still refer to the arrays of the original.
  void run(i8 dense, i8 ntrt = 1, i8 family1 = 1, i8 maxit = -999, i8 gdense = 0) {
    const i8 n = static_cast<i8>(names.size());
    std::vector<i8> order;
    for (i8 k = 1; k <= n; ++k) order.push_back(k);
    NEWORD = fvector<i8>(order);
    FLEVEL = fvector<i8>(levels);
    GMCSTR = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(n), 1));
    INTER = fmatrix<i8>(inter, 4, n);
    GAMMAS = fvector<wp>(gammas);
    REALLOCATE_CHARACTER_FIXED_1D_OUT(eh, FACTOR, n);
    for (i8 k = 1; k <= n; ++k) FACTOR(k) = fixed_length(names[static_cast<std::size_t>(k - 1)], 48);
    a.NFACT = n;
    a.dense = dense;
    a.known_limit = 5;
    a.NTRT = ntrt;
    a.gdense = gdense;
    a.family1 = family1;
    a.NEWORD = &NEWORD;
    a.INTER = &INTER;
    a.FACTOR = &FACTOR;
    a.FLEVEL = &FLEVEL;
    a.GMCSTR = &GMCSTR;
    a.maxiterations = maxit;
    a.GAMMAS = &GAMMAS;
    a.step_size = &step;
    a.work = &work;
    a.GCODE = &GCODE;
    a.LEVELL = &LEVELL;
    MORE_AIDATA_SETUP(eh, a);
  }
};

TEST(TermSetup, EquationCountsAndRandomTerms) {
  TermsInOrder s;
  s.term("mu", 1);
  s.term("A", 10);
  s.term("R", 50, 0.1);
  s.run(12);
  ASSERT_FALSE(s.eh.terminate);
  // The levels 1 + 10 + 50 and one more equation give 62. RANDOM_TERM_COUNT is 2 with one random
  // term here and 1 with none below, so it is one more than the number of random terms.
  EXPECT_EQ(s.a.NEQR, 62);
  EXPECT_EQ(s.a.NEQD, 12);
  EXPECT_EQ(s.a.NEQ_DENSE_FIXED, 12);
  EXPECT_EQ(s.a.FIRST_RANDOM_TERM, 3);
  EXPECT_EQ(s.a.RANDOM_TERM_COUNT, 2);
  EXPECT_EQ(s.a.NFACTP, 3);
  EXPECT_EQ(s.LEVELL.vec(), (std::vector<i8>{1, 10, 50}));
  EXPECT_EQ(s.GCODE.vec(), (std::vector<i8>{1, 1, 1}));
  EXPECT_EQ(s.work.vec(), (std::vector<i8>{0, 0, 0}));
  // The default 0.316 is a single-precision constant widened to double. The comparison is exact,
  // so 0.316 written as a double would not be equal.
  EXPECT_EQ(s.step, 0.3160000145435333);

  TermsInOrder fixed;  // fixed terms only; an unset start is not random; the GRM levels join NEQD
  fixed.term("mu", 1);
  fixed.term("A", 10);
  fixed.term("U", 4, MISSING_VALUE);
  fixed.run(12, 1, 1, -999, 7);
  EXPECT_EQ(fixed.a.FIRST_RANDOM_TERM, 3);
  // With no random term in the list, the first random position falls back to the last term.
  EXPECT_EQ(fixed.a.FIRST_RANDOM_TERM, fixed.a.NFACTP);
  EXPECT_EQ(fixed.a.RANDOM_TERM_COUNT, 1);
  EXPECT_EQ(fixed.a.NEQD, 12 + 7);

  TermsInOrder con;  // a random con() term is fitted with INTER(4) 1; and() terms add no equations
  con.term("A", 6);
  con.term("and(B)", 6, 0.1, TERM_KIND_AND);
  con.term("con(C)", 3, 0.1, TERM_KIND_CON);
  con.run(801);
  ASSERT_FALSE(con.eh.terminate);
  // and(B) shares the equations of A, so its level count becomes 0 and its gamma of 0.1 is reset
  // to 0. The total is 6 + 0 + 3 + 1 = 10 equations.
  EXPECT_EQ(con.LEVELL.vec(), (std::vector<i8>{6, 0, 3}));
  EXPECT_EQ(con.GAMMAS(2), 0.0);
  EXPECT_EQ(con.INTER(4, 3), 1);
  EXPECT_EQ(con.a.NEQR, 10);
}

TEST(TermSetup, ErrorsEndTheWalk) {
  struct Case {
    std::string name;
    i8 levels;
    wp gamma;
    i8 kind, i4;
    std::string message;
  };
  // The faulty term comes first in each list: an and() term with nothing before it, a gamma on a
  // term without levels, and an IDE term that lacks its .giv file. The plain factor B follows, and
  // the walk must end with that one message and an NFACTP of 0.
  const Case cases[] = {
      {"and(b)", 5, 0.0, TERM_KIND_AND, 0, "invalid model term: and(b) [1, 5, 1]"},
      {"R", 0, 0.25, 0, 0, "R is null model term, with a non zero gamma, gamma = 0.25"},
      {"giv(id)", 8, 0.1, TERM_KIND_IDE, 5, "no .giv file for giv(id)"},
  };
  for (const Case& c : cases) {
    TermsInOrder s;
    s.term(c.name, c.levels, c.gamma, c.kind, c.i4);
    s.term("B", 3);
    s.run(801);
    ASSERT_TRUE(s.eh.terminate) << c.name;
    EXPECT_EQ(messages(s.eh), std::vector<std::string>{c.message});
    EXPECT_EQ(s.a.NFACTP, 0) << c.name;
  }
}

TEST(TermSetup, StepSizes) {
  struct Case {
    i8 ntrt, family1, maxit;
    wp given, expected;
  };
  // The rows show which setting wins. A limit of 1 or 2 iterations gives 1.0 even over a given
  // 0.5, a family1 of 2 gives 0.01 over both, and with 3 iterations the given 0.5 survives. With
  // none of these the default is 0.316 for one trait and 0.3 for two.
  const Case cases[] = {
      {1, 1, -999, 0.0, 0.3160000145435333},  {2, 1, -999, 0.0, 0.30000001192092896},
      {1, 1, 1, 0.0, 1.0},                    {1, 1, 2, 0.5, 1.0},
      {1, 2, -999, 0.0, 0.009999999776482582}, {1, 2, 1, 0.5, 0.009999999776482582},
      {1, 1, 3, 0.5, 0.5},
  };
  for (const Case& c : cases) {
    TermsInOrder s;
    s.term("mu", 1);
    s.step = c.given;
    s.run(801, c.ntrt, c.family1, c.maxit);
    EXPECT_EQ(s.step, c.expected) << c.ntrt << " " << c.family1 << " " << c.maxit;
  }
}

// ---------------------------------------------------------------------------
// Residual sections.

// Data variables y, site (3 levels), row, col (4 levels each), id (one per
// record: 12), units-like derived factors added by each test.
struct Residual {
  // These become factors 1 to 5 in this order, so the first factor added later gets number 6.
  // Expected term lists rely on that.
  FACTOR_FIXTURE fx{{{"y", 1}, {"site", 3}, {"row", 4}, {"col", 4}, {"id", 12}}};
  COMMUNICATION ct = job_test::model_settings();
  ERROR_HANDLER eh;
  RESIDUAL_SECTIONS r;
  i8 varscale = 0, mv = 0;

  // The tables must grow before the new column is written. inter needs four values, as the loop
  // reads that many without a check.
  i8 add(const std::string& name, i8 levels, std::vector<i8> inter, i8 nlev = 0) {
    const i8 n = fx.NFACT + 1;
    REALLOCATE_FACTOR_INFORMTAION(eh, n, fx.t.FLEVEL, fx.t.FACTOR, fx.t.NLEV, fx.t.INTER, &fx.t.FACONST,
                                  &fx.t.GMCSTR);
    fx.NFACT = n;
    fx.t.FACTOR(n) = fixed_length(name, 48);
    fx.t.FLEVEL(n) = levels;
    fx.t.NLEV(n) = nlev;
    for (i8 i = 1; i <= 4; ++i) fx.t.INTER(i, n) = inter[static_cast<std::size_t>(i - 1)];
    return n;
  }
  // at(site, k): a -15 entry picking level k from the site column.
  i8 at(i8 k) { return add("at(site," + std::to_string(k) + ")", 1, {TERM_KIND_SAT, 0, 1, k}, 1); }
  // Joins two factors into one with 12 levels, one per record. When both arguments are themselves
  // calls that add factors, C++ does not say which runs first, so their numbers may come out
  // either way round; the tests use the returned numbers instead of literal ones.
  i8 node(i8 a, i8 b) { return add(fx.name(a) + ":" + fx.name(b), 12, {a, b, 1, 12}); }
  i8 structure(const std::string& name) { return add(name, 12, {TERM_KIND_STRUCTURE, 1, 2, 0}); }
  std::vector<i8> list() const { return r.list.vec(); }
  // Empty links mean that no term is linked. varscale and mv are passed as members because the
  // routine may change them: a test sets them before the call and reads them after it.
  void set(std::vector<i8> terms, i8 ntrt = 1, std::vector<i8> links = {}) {
    SET_RESIDUAL_SECTIONS(eh, ct, std::move(terms), std::move(links), r, 12, fx.f, ntrt, varscale, mv);
  }
};

TEST(ResidualSections, FromTheModelNode) {
  {  // no residual formula
    Residual t;
    DOC doc(R"({"model":{"fixed":{"terms":["mu"]}}})");
    i8 ntrait = 1;
    MODEL_TERM_CONTEXT c{t.fx.f, ntrait};
    NEW_GETRCOV(t.eh, t.ct, doc.json, doc.at("model"), t.r, 12, c, 1, t.varscale, t.mv);
    EXPECT_FALSE(t.r.RESIDUAL_GIVEN);
    EXPECT_EQ(t.r.NSECT, 0);
    EXPECT_EQ(t.r.NSPAT, 0);
    EXPECT_TRUE(t.r.list.allocated());
    EXPECT_EQ(t.mv, 0);
  }
  {  // units alone: one section, one-way, no message; the mv term number becomes -1
    Residual t;
    DOC doc(R"({"model":{"residual":{"terms":["units"]}}})");
    i8 ntrait = 1;
    MODEL_TERM_CONTEXT c{t.fx.f, ntrait};
    NEW_GETRCOV(t.eh, t.ct, doc.json, doc.at("model"), t.r, 12, c, 1, t.varscale, t.mv);
    EXPECT_EQ(messages(t.eh), std::vector<std::string>{});
    EXPECT_TRUE(t.r.RESIDUAL_GIVEN);
    EXPECT_EQ(t.r.NSECT, 1);
    EXPECT_EQ(t.r.NSPAT, 1);
    // The list starts with its own length, then the number of terms, then the term numbers: 3
    // entries, 1 term, factor 6. Parsing the formula appended units behind the five data factors.
    EXPECT_EQ(t.list(), (std::vector<i8>{3, 1, 6}));
    EXPECT_EQ(t.fx.name(6), "units");
    EXPECT_EQ(t.mv, -1);
  }
  {  // a data factor with fewer levels than records: refused with its padded name
    Residual t;
    DOC doc(R"({"model":{"residual":{"terms":["site"]}}})");
    i8 ntrait = 1;
    MODEL_TERM_CONTEXT c{t.fx.f, ntrait};
    NEW_GETRCOV(t.eh, t.ct, doc.json, doc.at("model"), t.r, 12, c, 1, t.varscale, t.mv);
    ASSERT_TRUE(t.eh.terminate);
    EXPECT_EQ(messages(t.eh), std::vector<std::string>{"unacceptable residual term: " + fixed_length("site", 48)});
    EXPECT_EQ(t.r.NSECT, 0);
  }
}

TEST(ResidualSections, VarianceScaleNotices) {
  struct Case {
    std::string name;
    i8 varscale;
    bool sa_like;
    std::vector<std::string> messages;
    i8 varscale_after;
  };
  // idv(units) draws the advice when varscale is 0, and SA_LIKE drops the mention of varscale from
  // it. For diag(units) a varscale of -1 is changed to 1 with a message, while 0 is left alone.
  const Case cases[] = {
      {"idv(units)", 0, false, {"specify Sigma parameterization via the options, by setting varscale to 1.0"}, 0},
      {"idv(units)", 0, true, {"specify Sigma parameterization via the options"}, 0},
      {"idv(units)", 1, false, {}, 1},
      {"diag(units)", -1, false, {"gamma scale cannot be used when there are multiple error variances"}, 1},
      {"diag(units)", 0, false, {}, 0},
  };
  for (const Case& c : cases) {
    Residual t;
    t.ct.SA_LIKE = c.sa_like;
    t.varscale = c.varscale;
    t.set({t.structure(c.name)});
    EXPECT_EQ(messages(t.eh), c.messages) << c.name << " " << c.varscale;
    EXPECT_EQ(t.varscale, c.varscale_after);
    EXPECT_EQ(t.r.NSPAT, 1);
    EXPECT_EQ(t.r.NSECT, 1);
  }
  Residual two;  // several terms: varscale 1 silently when the first names a scale
  two.set({two.structure("us(units)"), two.structure("units2")});
  EXPECT_EQ(two.varscale, 1);
}

TEST(ResidualSections, SectionsInOrderAndTheWays) {
  {
    Residual t;
    const i8 ar = t.node(t.structure("ar1(row)"), t.structure("ar1(col)"));
    const i8 s3 = t.node(t.at(3), ar), s1 = t.node(t.at(1), ar), s2 = t.node(t.at(2), ar);
    // The sections are given for site levels 3, 1, 2 and sorted to 1, 2, 3. The link of 2 belongs
    // to s1, so s1 is the negated entry, and the list is 2 + 3 = 5 entries long.
    t.set({s3, s1, s2}, 1, {0, 2, 0});
    EXPECT_EQ(messages(t.eh), std::vector<std::string>{});
    EXPECT_EQ(t.list(), (std::vector<i8>{5, 3, -s1, s2, s3}));  // the linked term negated, moved with its group
    // ar1(row) and ar1(col) are the two ways; at() picks the records of a section and does not
    // count as one.
    EXPECT_EQ(t.r.NSPAT, 2);
    EXPECT_EQ(t.r.NSECT, 3);
  }
  {  // units as the second section
    Residual t;
    const i8 units = t.add("units", -9, {TERM_KIND_UNI, 0, 0, 0});
    const i8 s1 = t.node(t.at(1), units);
    t.set({s1, units});
    // units names no site level, so its place among the sections cannot be confirmed. The counts
    // are still set.
    EXPECT_EQ(messages(t.eh), std::vector<std::string>{"failed to verify order of sections"});
    EXPECT_EQ(t.r.NSPAT, 1);
    EXPECT_EQ(t.r.NSECT, 2);
  }
  {  // units in a two-way residual
    Residual t;
    const i8 units = t.add("units", -9, {TERM_KIND_UNI, 0, 0, 0});
    const i8 rc = t.node(t.structure("ar1(row)"), t.structure("ar1(col)"));
    t.set({rc, units});
    ASSERT_TRUE(t.eh.terminate);
    EXPECT_EQ(messages(t.eh),
              std::vector<std::string>{"you may not mix 1-way and 2-way R structures: units is not permitted"});
    // After the refusal no section is counted, and the list keeps a length entry of 1, not the 2 +
    // 2 = 4 of a full list for two terms.
    EXPECT_EQ(t.r.NSECT, 0);
    EXPECT_EQ(t.r.list(1), 1);
  }
  {  // every term is examined before the routine stops
    Residual t;
    const i8 units = t.add("units", -9, {TERM_KIND_UNI, 0, 0, 0});
    const i8 rc = t.node(t.structure("ar1(row)"), t.structure("ar1(col)"));
    // Factor 2 is site, with 3 levels for 12 records, a second fault behind units. Two messages
    // mean that the walk did not stop at the first.
    t.set({rc, units, 2});
    EXPECT_EQ(t.eh.n_messages, 2);
  }
}

}  // namespace
}  // namespace miv
