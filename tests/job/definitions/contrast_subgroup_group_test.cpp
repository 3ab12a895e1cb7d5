// Contrasts, subsets and groups of factor levels defined by the job's
// "contrast" statements, read with the statement readers of this build.
#include "job/definitions/contrast_subgroup_group.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "../statement_model_fixture.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;
using job_test::STATEMENT_FIXTURE;
using job_test::VARIABLE;

// A job with one "contrast" key per statement, in order.
std::string job_of(const std::vector<std::string>& statements) {
  // The statements go into the JSON text unescaped, so a statement must hold no double quote or
  // backslash. {"!SUB 3"} gives {"model": {}, "contrast": "!SUB 3"}; several statements repeat the
  // same key, and an empty list leaves a job without one.
  std::string job = R"({"model": {})";
  for (const std::string& s : statements) job += R"(, "contrast": ")" + s + "\"";
  return job + "}";
}

// One run of the contrast reader over a fresh model. Trt, x and B are factors 1 to 3, extra
// variables follow from 4, and a definition takes the next number. SUBSETNO starts at -5, which no
// test expects back, so a result of 0 shows that the call set it.
struct RUN {
  STATEMENT_FIXTURE s;
  STATEMENT_READERS readers;
  i8 SUBSETNO = -5;

  // Trt with `levels` levels, x a variate, B with two levels.
  explicit RUN(i8 levels = 3, std::vector<VARIABLE> more = {}) : s(variables(levels, std::move(more))) {}
  // Static because the constructor calls it to initialise s, before the object is complete.
  static std::vector<VARIABLE> variables(i8 levels, std::vector<VARIABLE> more) {
    std::vector<VARIABLE> v = {{"Trt", levels}, {"x"}, {"B", 2}};
    v.insert(v.end(), more.begin(), more.end());
    return v;
  }
  void run(const std::vector<std::string>& statements) {
    DOC doc(job_of(statements));
    HANDLE_CONTRAST_SUBGROUP_GROUP(s.eh, doc.json, doc.top(), s.m, readers, SUBSETNO);
  }
  // The values of the known-matrix entry of factor k.
  std::vector<wp> values(i8 k) {
    // INTER(2, k) holds the number of the known-matrix entry, so k must be a factor made by a
    // definition. The entry is read from 1 to nrow.
    const AINV_MTX& e = s.known.entry(s.fx.t.INTER(2, k));
    std::vector<wp> v;
    for (i8 i = 1; i <= e.nrow; ++i) v.push_back(e.AINV(i));
    return v;
  }
};

TEST(ContrastSubgroupGroup, Definitions) {
  struct CASE {
    std::string statement;
    i8 trt_levels;
    std::string name;           // of factor 4; empty when none is defined
    std::vector<i8> inter;      // INTER(1, 4), INTER(4, 4); INTER(2) and (3) are checked apart
    i8 levels;                  // FLEVEL(4)
    i8 span;                    // NLEV(4)
    std::vector<wp> values;     // as read
    std::vector<std::string> messages;
    i8 base_levels = 0;         // the base's levels afterwards, when they change
  };
  // The first inter number follows the kind of statement: -25 for a contrast, -27 for a subset,
  // -37 for a group. The second is the number of coefficients for a contrast; for a subset it is
  // the number of levels kept once trailing zeros are dropped, negative when the list falls: 1 3 0
  // 0 gives 2, and 3 1 gives -2. The values keep the list as read, zeros included. A group takes
  // its levels from the largest code, so 2.5 1 has 2.
  const CASE cases[] = {
      {"!CON C1 Trt 1 -1 0", 3, "C1", {-25, 3}, 1, 1, {1, -1, 0}, {}},
      {"!CON C1 Trt 1 -1", 3, "C1", {-25, 2}, 1, 1, {1, -1},
       {"expected 3 coefficients in definition of contrast C1 based on factor Trt, found 2", "1.000 -1.000 "}},
      {"!CON C1 Trt 1 2 3 4 5 6 7 8 9 10 11 12", 3, "C1", {-25, 12}, 1, 1,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {"expected 3 coefficients in definition of contrast C1 based on factor Trt, found 12",
        "1.000 2.000 3.000 4.000 5.000 6.000 7.000 8.000 9.000 10.000 ", "11.000 12.000 "}},
      {"!CON C1 x 1 -1", 3, "C1", {-25, 2}, 1, 1, {1, -1}, {"contrast C1 is based on a covariate x"}},
      {"!CON C1 x 1", 3, "C1", {-25, 1}, 1, 1, {1},
       {"expected 1 coefficients in definition of contrast C1 based on factor x, found 1", "1.000 "}},
      {"!CON C1 B 1 -1 2", 3, "C1", {-25, 3}, 1, 1, {1, -1, 2}, {"contrast C1: B assigned 3 levels"}, 3},
      {"!SUB S1 Trt 1 3 0 0", 4, "S1", {-27, 2}, 2, 1, {1, 3, 0, 0}, {}},
      {"!SUB S1 Trt 1 3 0 0", 3, "S1", {-27, 2}, 2, 1, {1, 3, 0, 0},
       {"!SUBGROUP/!SUBSET list for S1 is longer than declared size of Trt"}},
      {"!SUB S1 Trt 3 1", 4, "S1", {-27, -2}, 2, 1, {3, 1}, {}},
      {"!SUB S1 Trt 2 0", 4, "S1", {-27, 1}, 1, 1, {2, 0}, {}},
      {"!SUBSET S1 Trt 1 2 3", 4, "S1", {-27, 3}, 3, 1, {1, 2, 3}, {}},
      // Ranges take plain steps of 1.
      {"!SUBSET S1 Trt 1 : 3", 4, "S1", {-27, 3}, 3, 1, {1, 2, 3}, {}},
      {"!CON C1 Trt 2 4 : 6", 4, "C1", {-25, 4}, 1, 1, {2, 4, 5, 6}, {}},
      {"!GRO G Trt 1 1 2 2 3", 5, "G", {-37, 5}, 3, 1, {1, 1, 2, 2, 3}, {}},
      {"!GROUP G Trt 2.5 1", 2, "G", {-37, 2}, 2, 1, {2.5, 1}, {}},
      {"C1 Trt 1 -1 0", 3, "", {}, 0, 0, {}, {}},
      {"!CON 1C Trt 1 -1 0", 3, "", {}, 0, 0, {}, {}},
      {"!CON C1", 3, "", {}, 0, 0, {}, {}},
      {"!CON C1 Trt 1 !X 2", 3, "", {}, 0, 0, {}, {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.statement + " over " + std::to_string(c.trt_levels));
    RUN r(c.trt_levels);
    const i8 trt_field = r.s.fx.t.INTER(3, 1);
    // The base is recognised by " x " or " B " with a blank on each side, so a new case over
    // either factor must write it that way; otherwise factor 1, Trt, is taken as the base.
    const i8 base = c.statement.find(" x ") != std::string::npos ? 2 : c.statement.find(" B ") != std::string::npos ? 3 : 1;
    r.run({c.statement});
    EXPECT_FALSE(r.s.eh.terminate) << messages(r.s.eh).back();
    EXPECT_EQ(messages(r.s.eh), c.messages);
    // A statement that names a factor leaves no subset number behind, even when it is a !SUB.
    EXPECT_EQ(r.SUBSETNO, 0);
    // The last four statements of the table do not form a definition. They are passed over without
    // a message, a factor or a known-matrix entry.
    if (c.name.empty()) {
      EXPECT_EQ(r.s.fx.NFACT, 3);
      EXPECT_EQ(r.s.known.MUSED, 0);
      continue;
    }
    // The checks below read entry 4, so the case must stop here when no factor was added.
    ASSERT_EQ(r.s.fx.NFACT, 4);
    EXPECT_EQ(r.s.fx.name(4), c.name);
    EXPECT_EQ((std::vector<i8>{r.s.fx.t.INTER(1, 4), r.s.fx.t.INTER(4, 4)}), c.inter);
    // The new factor reads the same data field as its base, whose own field has to stay as it was
    // (compared below with the value taken before the run).
    EXPECT_EQ(r.s.fx.t.INTER(3, 4), r.s.fx.t.INTER(3, base));
    EXPECT_EQ(r.s.fx.t.FLEVEL(4), c.levels);
    EXPECT_EQ(r.s.fx.t.NLEV(4), c.span);
    EXPECT_EQ(r.values(4), c.values);
    EXPECT_EQ(r.s.known.entry(r.s.fx.t.INTER(2, 4)).storage, storage_spline);
    EXPECT_EQ(r.s.fx.t.INTER(3, 1), trt_field);
    if (c.base_levels != 0) {
      EXPECT_EQ(r.s.fx.t.FLEVEL(base), c.base_levels);
    }
  }
}

TEST(ContrastSubgroupGroup, SubsetNumbers) {
  struct CASE {
    std::vector<std::string> statements;
    i8 subsetno;
  };
  // A !SUB without a factor sets the subset number: a missing number gives 0, and the last one
  // wins, so 2 followed by 7 ends at 7. The definition standing between them does not disturb
  // this.
  const CASE cases[] = {
      {{}, 0},
      {{"!SUB 3"}, 3},
      {{"!SUB"}, 0},
      {{"!CON !SUB 4"}, 4},
      {{"!SUB 2", "!CON C1 Trt 1 -1 0", "!SUB 7 !CON"}, 7},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.statements.empty() ? "none" : c.statements.front());
    RUN r;
    r.run(c.statements);
    // The streamed message is evaluated on failure alone, when there is at least one message for
    // front() to return.
    EXPECT_EQ(r.s.eh.n_messages, 0) << messages(r.s.eh).front();
    EXPECT_EQ(r.SUBSETNO, c.subsetno);
    // Only the full definition among them adds a factor.
    EXPECT_EQ(r.s.fx.NFACT, c.statements.size() == 3 ? 4 : 3);
  }
}

TEST(ContrastSubgroupGroup, DefinitionsFollowEachOtherAndAnErrorStopsTheWalk) {
  RUN r;
  // The fourth statement is valid by itself and would make a sixth factor if the walk went on
  // after the refusal. NFACT is therefore 3 variables plus C1 and S1. S1 is based on C1 but must
  // end up with the field of Trt, passed on through C1.
  r.run({"!CON C1 Trt 1 -1 0", "!SUB S1 C1 1 2", "!CON C.1 Trt 1 -1 0", "!CON C3 Trt 1 1 1"});
  // The second definition may use the first; the third is refused and ends
  // the walk; its factor is not counted.
  ASSERT_EQ(r.s.fx.NFACT, 5);
  EXPECT_EQ(r.s.fx.name(4), "C1");
  EXPECT_EQ(r.s.fx.name(5), "S1");
  EXPECT_EQ(r.s.fx.t.INTER(3, 5), r.s.fx.t.INTER(3, 1));
  EXPECT_EQ(messages(r.s.eh), (std::vector<std::string>{"issue processing contrast",
                                                        "issue occurred trying to process path: contrast",
                                                        "character . is not permitted in this name: C.1"}));
  EXPECT_TRUE(r.s.eh.terminate);
}

TEST(ContrastSubgroupGroup, Refusals) {
  // A list of 1001 coefficients, one of the refused cases below.
  std::string long_list = "!CON C1 Trt";
  for (int i = 0; i < 1001; ++i) long_list += " 1";
  struct CASE {
    std::string statement;
    std::vector<std::string> messages;  // the first ones
  };
  const CASE cases[] = {
      {"!CON C1 Foo 1 -1", {"Variable Foo not yet defined", "issue processing contrast"}},
      {"!GRO G Trt !SUB 2", {"issue processing group"}},
      {"!SUB S-1 Trt 1 2", {"issue processing subset", "issue occurred trying to process path: contrast",
                            "character - is not permitted in this name: S-1"}},
      {long_list, {"issue processing contrast"}},
      // A base that only a model term would define (the entries its reading
      // made go again), and a list that leaves no level.
      {"!CON C diag(Trt):B 1 2 3", {"issue processing contrast", "issue occurred trying to process path: contrast",
                                    "contrast C is based on diag(Trt):B, which is not a factor of the data"}},
      {"!SUB S Trt 2 -1*5", {"issue processing subset", "issue occurred trying to process path: contrast",
                             "subset S holds no levels"}},
      {"!GRO G Trt 3 -1*4", {"issue processing group", "issue occurred trying to process path: contrast",
                             "group G holds no levels"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.statement.substr(0, 40));
    RUN r;
    // A valid definition follows each refused one, so a count that stays at 3 shows both that the
    // refused factor was taken back and that the walk ended.
    r.run({c.statement, "!CON C2 Trt 1 -1 0"});
    EXPECT_TRUE(r.s.eh.terminate);
    const std::vector<std::string> m = messages(r.s.eh);
    // Just the leading messages are compared. Without this length check the iterator range below
    // could run past the end of m.
    ASSERT_GE(m.size(), c.messages.size());
    EXPECT_EQ(std::vector<std::string>(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(c.messages.size())),
              c.messages);
    EXPECT_EQ(r.s.fx.NFACT, 3);
  }
}

TEST(ContrastSubgroupGroup, ListsOverTheTraitFactorSetItsLevels) {
  struct CASE {
    std::string statement;
    i8 trait_levels;
    i8 inter4, levels;  // of the new factor
  };
  // The trait factor gets its levels from the list: the larger of the last value and the number of
  // values. For 2 4 that is 4, while the subset itself has 2 levels; for 1 -1 the count of 2 wins
  // over -1.
  const CASE cases[] = {
      {"!CON C1 trait 1 -1", 2, 2, 1},
      {"!SUB S1 trait 1 2 3", 3, 3, 3},
      {"!SUB S1 trait 2 4", 4, 2, 2},
      // The last value is below the count: the count sets the levels and a
      // group drops its trailing zeros.
      {"!GRO G trait 1 2 0 0", 4, 2, 2},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.statement);
    // The extra variable makes trait entry 4, so the new factor is entry 5 here and not 4 as in
    // the tests above. Its declared size of -8 has to be replaced by the list's count.
    RUN r(3, {{"trait", -8}});
    r.run({c.statement});
    ASSERT_EQ(r.s.eh.n_messages, 0) << messages(r.s.eh).front();
    ASSERT_EQ(r.s.fx.NFACT, 5);
    EXPECT_EQ(r.s.fx.t.FLEVEL(4), c.trait_levels);
    EXPECT_EQ(r.s.fx.t.INTER(4, 5), c.inter4);
    EXPECT_EQ(r.s.fx.t.FLEVEL(5), c.levels);
  }
}

}  // namespace
}  // namespace miv
