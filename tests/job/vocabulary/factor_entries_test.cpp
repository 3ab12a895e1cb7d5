#include "job/vocabulary/factor_entries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../factor_tables_fixture.hpp"
#include "../job_test_support.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::FACTOR_FIXTURE;
using job_test::messages;

// Entries: g (3 fields, 6 levels), x, f (5 levels), y (6 levels over 2
// fields), site (3 levels), animal (90 levels).
struct ENTRY_RUN {
  COMMUNICATION ct = job_test::model_settings();
  FACTOR_FIXTURE fx{{{"g", 6, 3}, {"x"}, {"f", 5}, {"y", 6, 2}, {"site", 3}, {"animal", 90}}};
  AINV_MTXS known;
  i8 NTRAIT = 2;
  ERROR_HANDLER eh;

  // A registry whose third entry is a matrix of the given order.
  explicit ENTRY_RUN(i8 order = 100) {
    for (int i = 0; i < 3; ++i) AMTXS_NEW_ID(known, eh);
    known.entry(3).nrow = order;
  }
  // Appends the entry of `term` with its arguments given as a JSON array.
  i8 add(const std::string& term, i8 code, i8 base, const std::string& args = "[]", i8 order = 0,
         std::string_view written = "") {
    DOC doc(args);
    NEW_MI_NEXTFACT(eh, ct, doc.json, {.arguments = doc.top(), .written = written, .term = term, .code = code,
                                       .base = base, .order = order},
                    fx.f, NTRAIT, known);
    return fx.NFACT;
  }
  // Completes an entry the caller appended and prepared (append false).
  i8 complete(const std::string& term, i8 code, i8 base, i8 inter4, wp faconst, const std::string& args = "[]",
              std::string_view written = "") {
    APPEND_FACTOR_ENTRY(eh, fx.f);
    const i8 F = fx.NFACT;
    fx.t.FACTOR(F) = fixed_length(term, 48);
    fx.t.INTER(4, F) = inter4;
    fx.t.FACONST(F) = faconst;
    DOC doc(args);
    NEW_MI_NEXTFACT(eh, ct, doc.json, {.arguments = doc.top(), .written = written, .term = term, .code = code,
                                       .base = base},
                    fx.f, NTRAIT, known, false);
    return F;
  }
};

TEST(FunctionEntries, LevelsAndColumnsByCode) {
  ENTRY_RUN r;
  // lin(x, 2.5): one level, the field offset of x, the constant.
  i8 F = r.add("lin(x,2.5)", 1, 2, R"(["x",2.5])");
  EXPECT_EQ(r.fx.t.FLEVEL(F), 1);
  EXPECT_EQ(r.fx.inter(F), (std::vector<i8>{1, 0, 3, 0}));
  EXPECT_EQ(r.fx.t.FACONST(F), 2.5);
  EXPECT_EQ(r.fx.t.GMCSTR(F), 1);
  // con(f) on 5 levels.
  F = r.add("con(f)", -1, 3);
  EXPECT_EQ(r.fx.t.FLEVEL(F), 4);
  EXPECT_EQ(r.fx.inter(F), (std::vector<i8>{4, 0, 4, -1}));
  EXPECT_EQ(r.fx.t.NLEV(F), 1);
  // pol(x,3,5): the caller stores the degree in INTER(4); a third argument above 0 is INTER(2).
  F = r.complete("pol(x,3,5)", -7, 2, 3, 3.0, R"(["x",3,5])");
  EXPECT_EQ(r.fx.inter(F), (std::vector<i8>{-7, 5, 3, 3}));
  F = r.complete("pol(x,3,0)", -7, 2, 3, 3.0, R"(["x",3,0])");
  EXPECT_EQ(r.fx.inter(F), (std::vector<i8>{-7, 0, 3, 3}));
  // uni(f) without a third argument.
  F = r.add("uni(f)", -9, 3, R"(["f"])");
  EXPECT_EQ(r.fx.t.FLEVEL(F), 0);
  // xfa over 10 levels: o = 2 gives 12, o = 0 gives 11.
  r.fx.t.FLEVEL(3) = 10;
  F = r.add("xfa2(f)", -11, 3, "[]", 2);
  EXPECT_EQ(r.fx.t.FLEVEL(F), 12);
  EXPECT_EQ(r.fx.t.FACONST(F), 2.0);
  EXPECT_EQ(r.fx.inter(F), (std::vector<i8>{5, 0, 4, 2}));
  F = r.add("xfa(f)", -11, 3);
  EXPECT_EQ(r.fx.t.FLEVEL(F), 11);
  // vec(y): 6 levels over 2 fields give 3; vecp takes the trait count.
  F = r.add("vec(y)", -32, 4);
  EXPECT_EQ(r.fx.t.FLEVEL(F), 3);
  EXPECT_EQ(r.fx.inter(F), (std::vector<i8>{-32, 6, 5, 0}));
  EXPECT_EQ(r.fx.t.NLEV(F), 0);
  F = r.add("vecp(y)", -32, 4);
  EXPECT_EQ(r.fx.t.FLEVEL(F), 2);
  // and(f): the base's levels, INTER(2) the base.
  F = r.add("and(f)", -12, 3);
  EXPECT_EQ(r.fx.inter(F), (std::vector<i8>{-12, 3, 0, 0}));
  // spl(x): a derived factor.
  F = r.add("spl(x)", -3, 2);
  EXPECT_EQ(r.fx.t.FLEVEL(F), -3);
  EXPECT_EQ(r.fx.inter(F), (std::vector<i8>{-3, 0, 3, 0}));
  // pow(x,0.5) with no constant stored becomes a log entry; with 0.5 stored, INTER(4) 500.
  F = r.add("pow(x,0.5)", -30, 2, R"(["x",0,0.5])");
  EXPECT_EQ(r.fx.inter(F), (std::vector<i8>{-21, 1, 3, 0}));
  EXPECT_EQ(r.fx.t.FACONST(F), 0.5);
  F = r.complete("pow(x,0.5)", -30, 2, 0, 0.5, R"(["x",0,0.25])");
  EXPECT_EQ(r.fx.inter(F), (std::vector<i8>{-30, 0, 3, 500}));
  EXPECT_EQ(r.fx.t.FACONST(F), 0.25);
  // agt written ge lowers the constant by 2e-10; written gt it stays.
  F = r.complete("ge(x,0)", -22, 2, 0, 0.0, "[]", "ge");
  EXPECT_EQ(r.fx.t.FACONST(F), -2e-10);
  F = r.complete("gt(x,0)", -22, 2, 0, 0.0, "[]", "gt");
  EXPECT_EQ(r.fx.t.FACONST(F), 0.0);
  F = r.complete("le(x,0)", -23, 2, 0, 1.0, "[]", "le");
  EXPECT_EQ(r.fx.t.FACONST(F), 1.0 + 2e-10);
  // A level given by name stays missing, for the data summary to read it.
  for (const char* w : {"ge", "le"}) {
    F = r.complete(std::string(w) + "(x,B)", std::string(w) == "ge" ? -22 : -23, 2, 1, -1e-37, "[]", w);
    EXPECT_EQ(r.fx.t.FACONST(F), -1e-37) << w;
  }
  EXPECT_EQ(r.fx.t.FLEVEL(F), 1);
  EXPECT_EQ(messages(r.eh), std::vector<std::string>{});
}

TEST(FunctionEntries, BaseFactorChecks) {
  {
    // pol on the intercept (no fields, kind -8) refers to it; on an interaction it fails.
    ENTRY_RUN r;
    r.fx.t.NLEV(5) = 0;
    r.fx.t.INTER(1, 5) = -8;
    const i8 F = r.add("pol(mu)", -7, 5);
    EXPECT_EQ(r.eh.n_messages, 0);
    EXPECT_EQ(r.fx.t.INTER(3, F), -6);
    r.fx.t.NLEV(3) = 0;
    r.add("pol(f:x)", -7, 3);
    EXPECT_EQ(messages(r.eh), std::vector<std::string>{"invalid function call in model"});
    EXPECT_TRUE(r.eh.terminate);
  }
  {
    ENTRY_RUN r;
    r.fx.t.NLEV(4) = 4;
    r.complete("vec(y)", -32, 4, 0, 0.0);
    EXPECT_EQ(messages(r.eh), (std::vector<std::string>{"invalid argument for vec(y)", "y does not contain 2 variables."}));
    EXPECT_TRUE(r.eh.terminate);
  }
  struct LEVEL_CASE {
    i8 base, level;
    std::string message;
  };
  // sat over site (3 levels, one field), over a 2-level base and over the trait entry.
  for (const LEVEL_CASE& c : {LEVEL_CASE{5, 5, "check definition for model term sat(b,5) 5 is outside [0, 3"},
                              LEVEL_CASE{5, 2, ""}, LEVEL_CASE{5, -1, "check definition for model term sat(b,5) -1 is outside [0, 3"},
                              LEVEL_CASE{7, 5, ""}, LEVEL_CASE{8, 5, "check definition for model term sat(b,5) 5 is outside [0, 3"},
                              LEVEL_CASE{9, 5, ""}}) {
    ENTRY_RUN r;
    r.fx.f.NFACT = 6;
    APPEND_FACTOR_ENTRY(r.eh, r.fx.f);  // 7: two levels, one field
    r.fx.t.FLEVEL(7) = 2;
    r.fx.t.NLEV(7) = 1;
    APPEND_FACTOR_ENTRY(r.eh, r.fx.f);  // 8: the trait entry with 3 traits
    r.fx.t.FLEVEL(8) = 3;
    r.fx.t.NLEV(8) = 0;
    r.fx.t.INTER(1, 8) = -8;
    APPEND_FACTOR_ENTRY(r.eh, r.fx.f);  // 9: a base of 3 levels over 2 fields
    r.fx.t.FLEVEL(9) = 3;
    r.fx.t.NLEV(9) = 2;
    r.fx.t.INTER(1, 9) = 3;
    const i8 F = r.complete("sat(b,5)", -15, c.base, c.level, 0.0);
    EXPECT_EQ(r.eh.n_messages, c.message.empty() ? 0 : 1) << c.base << " " << c.level;
    if (!c.message.empty()) {
      EXPECT_EQ(r.eh.message(1).message, c.message);
      EXPECT_EQ(r.eh.message(1).etype, ETYPE_WARNING);
      EXPECT_FALSE(r.eh.terminate);
    }
    EXPECT_EQ(r.fx.t.FLEVEL(F), 1);
    EXPECT_EQ(r.fx.t.INTER(2, F), r.fx.t.FLEVEL(c.base));
  }
  {
    // sin of a base of several fields draws the warning and is completed.
    ENTRY_RUN r;
    const i8 F = r.complete("sin(g)", -16, 1, 0, 0.0);
    EXPECT_EQ(messages(r.eh), std::vector<std::string>{"check definition for model term sin(g)"});
    EXPECT_EQ(r.fx.t.FLEVEL(F), 3);
  }
}

TEST(FunctionEntries, StructureOrderOfIdentityTerms) {
  struct CASE {
    bool sa_like;
    i8 levels, order;
    std::vector<std::string> messages;
  };
  const std::vector<CASE> cases = {
      {false, 100, 100, {}},
      {false, 90, 100,
       {"there is a discrepancy between the number of levels for animal and the structure order",
        "number of levels = 90, structure order = 100"}},
      {true, 90, 100, {"structure seems larger than model factor, structure order: 100, factor levels: 90"}},
      {true, 2, 100, {}},
      {true, 100, 100, {}},
      {true, 120, 100, {"structure is smaller than model factor, structure order: 100, factor levels: 120"}},
      {true, 90, 0, {"structure not defined for model term"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + (c.sa_like ? " sa" : ""));
    ENTRY_RUN r(c.order);
    r.ct.SA_LIKE = c.sa_like;
    r.fx.t.FLEVEL(6) = c.levels;
    const i8 F = r.complete("giv1(animal)", -2, 6, 1, 0.0);
    EXPECT_EQ(messages(r.eh), c.messages);
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.fx.t.FLEVEL(F), c.order);
    EXPECT_EQ(r.fx.t.INTER(4, F), 2);
  }
  ENTRY_RUN r;
  const i8 F = r.complete("giv2(animal)", -2, 6, 2, 0.0);
  EXPECT_EQ(messages(r.eh), std::vector<std::string>{"unable to find any information on the structure, check that "
                                                     "the associated matrices have been supplied"});
  EXPECT_TRUE(r.eh.terminate);
  EXPECT_EQ(r.fx.t.FLEVEL(F), 90);
  // No structure number: no check.
  ENTRY_RUN s;
  const i8 G = s.complete("ide(animal)", -2, 6, 0, 0.0);
  EXPECT_EQ(s.eh.n_messages, 0);
  EXPECT_EQ(s.fx.t.FLEVEL(G), 90);
}

TEST(FunctionEntries, DerivedFactorAndTableGrowth) {
  ENTRY_RUN r;
  const std::string name48(48, 'n');
  r.fx.t.INTER(4, 2) = 9;
  ADD_DERIVED_FACTOR(r.eh, name48, r.fx.f, 4, std::nullopt, 7);
  ASSERT_EQ(r.fx.NFACT, 7);
  EXPECT_EQ(r.fx.t.FACTOR(7), name48);
  EXPECT_EQ(r.fx.t.FLEVEL(7), -3);
  EXPECT_EQ(r.fx.t.NLEV(7), 2);
  EXPECT_EQ(r.fx.inter(7), (std::vector<i8>{-3, 0, 5, 7}));
  EXPECT_EQ(r.fx.t.GMCSTR(7), 1);
  EXPECT_EQ(r.fx.t.FACONST(7), 0.0);

  // Growth for the statement parsers: nothing when long enough, else at least n, contents kept.
  fvector<i8> flags(std::vector<i8>(7, 1));
  std::vector<i8> before = r.fx.t.FLEVEL.vec();
  L_GROW_FACTOR_TABLES(r.eh, 5, r.fx.t.NLEV, r.fx.t.FACTOR, r.fx.t.FLEVEL, r.fx.t.INTER, flags, r.fx.t.FACONST);
  EXPECT_EQ(r.fx.t.FLEVEL.vec(), before);
  EXPECT_EQ(flags.size(), 7);
  const i8 size = r.fx.t.FLEVEL.size();
  PREPARE_TENTATIVE_FACTOR_ENTRY(r.eh, size, r.fx.t.NLEV, r.fx.t.FACTOR, r.fx.t.FLEVEL, r.fx.t.INTER, flags,
                                 r.fx.t.FACONST, "lin(x)");
  EXPECT_EQ(r.eh.n_messages, 0);
  for (auto* a : {&r.fx.t.NLEV, &r.fx.t.FLEVEL, &flags}) EXPECT_GE(a->size(), size + 1);
  EXPECT_GE(r.fx.t.INTER.columns(), size + 1);
  EXPECT_EQ(r.fx.t.FACTOR(size + 1), fixed_length("lin(x)", 48));
  EXPECT_EQ(flags(size + 1), 1);
  EXPECT_EQ(r.fx.t.FLEVEL(7), -3);
  EXPECT_EQ(r.fx.t.FACTOR(7), name48);
  EXPECT_EQ(r.fx.NFACT, 7);
}

}  // namespace
}  // namespace miv
