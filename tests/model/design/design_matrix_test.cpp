#include "model/design/design_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/ftext.hpp"
#include "job/vocabulary/term_kinds.hpp"

namespace miv {
namespace {

using Row = std::vector<std::pair<i8, wp>>;  // (column, value) of one design row

constexpr wp NA = MISSING_VALUE;

// A small job: the factor list, data records and the options of AIDSGN.
struct Job {
  struct FACTOR_ENTRY {
    std::string name;
    i8 flevel, nlev, i1, i2, i3, i4;
    wp c;
  };
  std::vector<FACTOR_ENTRY> factors;
  std::vector<std::vector<wp>> records;
  std::vector<i8> terms;
  std::vector<i8> response_factor = {1}, response_field = {1};
  std::vector<i8> tolerated;
  i8 nfields = 0;

  ERROR_HANDLER eh;
  COMMUNICATION comm;
  OUTPUT_TABLE_STORE store;
  DESIGN_MTX dm;
  DATA_STORE data;
  AINV_MTXS amtxs;
  BASIS_LINK_TABLE links;
  fvector<wp> weights;
  fvector<i8> NLEV, FLEVEL;
  fmatrix<i8> INTER;
  fvector<wp> FACONST;
  fixed_text_vector FACTOR{48};
  AIDSGN_ARGS a;
  i8 nrows = -1;

  Job() { comm.VARIABLE_NAME_MU = "mu"; }

  // Appends a factor; its number.
  i8 factor(std::string name, i8 flevel, i8 nlev, i8 i1, i8 i2, i8 i3, i8 i4, wp c = 0.0) {
    factors.push_back({std::move(name), flevel, nlev, i1, i2, i3, i4, c});
    return static_cast<i8>(factors.size());
  }
  // A data variable in field f: a factor of L levels or (L = 1) a covariate.
  i8 variable(std::string name, i8 L, i8 f) { return factor(std::move(name), L, 1, L, 0, f - 1, 0); }
  i8 mu() { return factor("mu", 1, 0, TERM_KIND_TRAIT, 0, 0, 0); }
  // An interaction node of a and b with `levels` columns.
  i8 node(i8 a, i8 b, i8 levels, i8 condition = 0) {
    return factor(factors[a - 1].name + "." + factors[b - 1].name, levels, 0, a, b, condition, 0);
  }

  void run(const std::function<void(AIDSGN_ARGS&)>& options = {}) {
    const i8 n = static_cast<i8>(factors.size());
    std::vector<i8> nlev, flevel, inter;
    std::vector<wp> faconst;
    FACTOR = fixed_text_vector(48);
    REALLOCATE_CHARACTER_FIXED_1D_OUT(eh, FACTOR, n);
    for (i8 k = 1; k <= n; ++k) {
      const FACTOR_ENTRY& f = factors[static_cast<std::size_t>(k - 1)];
      nlev.push_back(f.nlev);
      flevel.push_back(f.flevel);
      inter.insert(inter.end(), {f.i1, f.i2, f.i3, f.i4});
      faconst.push_back(f.c);
      FACTOR(k) = fixed_length(f.name, 48);
    }
    NLEV = fvector<i8>(nlev);
    FLEVEL = fvector<i8>(flevel);
    INTER = fmatrix<i8>(inter, 4, n);
    FACONST = fvector<wp>(faconst);
    for (const auto& r : records) nfields = std::max<i8>(nfields, static_cast<i8>(r.size()));
    DST_INITIALISE(data, eh);
    for (std::size_t r = 0; r < records.size(); ++r) {
      std::vector<wp> rec = records[r];
      rec.resize(static_cast<std::size_t>(nfields), 0.0);
      DST_WRITE_ROW(data, eh, rec, static_cast<i8>(r + 1), nfields);
    }
    a.comm = &comm;
    a.store = &store;
    a.dm = &dm;
    a.data = &data;
    a.amtxs = &amtxs;
    a.links = &links;
    a.nrecords = static_cast<i8>(records.size());
    a.ntraits = static_cast<i8>(response_factor.size());
    a.nfields = nfields;
    a.terms = terms;
    a.response_factor = response_factor;
    a.response_field = response_field;
    a.tolerated = tolerated;
    a.weights = &weights;
    a.NFACT = n;
    a.NLEV = &NLEV;
    a.INTER = &INTER;
    a.FLEVEL = &FLEVEL;
    a.FACONST = &FACONST;
    a.FACTOR = &FACTOR;
    a.missing_design = 1;
    if (options) options(a);
    AIDSGN(eh, a, nrows);
  }

  std::vector<Row> rows() const {
    std::vector<Row> out;
    for (i8 i = 1; i <= nrows; ++i) {
      const i8 first = dm.NROW(i) + 1, last = i < nrows ? dm.NROW(i + 1) : dm.entry_count;
      Row r;
      for (i8 k = first; k <= last; ++k) r.emplace_back(dm.KEYD(k), dm.LYXZ(k));
      out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> m;
    for (i8 i = 1; i <= eh.n_messages; ++i) m.push_back(eh.message(i).message);
    return m;
  }
  i8 type(i8 i) const { return eh.message(i).etype; }
};

// y in field 1, A (3 levels) in field 2, x in field 3; terms mu, A, x.
Job basic(std::vector<std::vector<wp>> records) {
  Job j;
  const i8 y = j.variable("y", 1, 1), A = j.variable("A", 3, 2), x = j.variable("x", 1, 3);
  j.response_factor = {y};
  j.terms = {j.mu(), A, x};
  j.records = std::move(records);
  return j;
}

TEST(DesignMatrixRows, OneRowPerRecordWithTheResponseFirst) {
  Job j = basic({{10.5, 2, 0.25}, {11.0, 3, -1.0}, {9.0, 1, 0.0}});
  j.run();
  ASSERT_FALSE(j.eh.terminate) << j.messages()[0];
  EXPECT_EQ(j.nrows, 3);
  EXPECT_EQ(j.rows(), (std::vector<Row>{{{1, 10.5}, {2, 1.0}, {4, 1.0}, {6, 0.25}},
                                        {{1, 11.0}, {2, 1.0}, {5, 1.0}, {6, -1.0}},
                                        {{1, 9.0}, {2, 1.0}, {3, 1.0}}}));
  EXPECT_EQ(j.weights.vec(), (std::vector<wp>{1.0, 1.0, 1.0}));
  EXPECT_EQ(j.eh.n_messages, 0);
}

TEST(DesignMatrixRows, MissingResponseDroppedKeptOrGivenAnMvLevel) {
  const std::vector<std::vector<wp>> recs = {{1.0, 1, 0.5}, {NA, 2, 0.5}, {3.0, 3, 0.5}};
  {  // dropped: the notice is given although no design value was missing
    Job j = basic(recs);
    j.run();
    ASSERT_FALSE(j.eh.terminate);
    EXPECT_EQ(j.nrows, 2);
    EXPECT_EQ(j.rows()[1][0], (std::pair<i8, wp>{1, 3.0}));
    EXPECT_EQ(j.messages(),
              std::vector<std::string>{"1 analysis records were dropped because the response variable was missing"});
    EXPECT_EQ(j.type(1), ETYPE_NOTICE);
  }
  {  // kept
    Job j = basic(recs);
    j.run([](AIDSGN_ARGS& a) { a.missing_response = -1; });
    ASSERT_EQ(j.nrows, 3);
    EXPECT_EQ(j.rows()[1], (Row{{1, NA}, {2, 1.0}, {4, 1.0}, {6, 0.5}}));
    EXPECT_EQ(j.eh.n_messages, 0);
  }
  {  // an mv level: the mv term codes -1.0 at the row's level
    Job j = basic({{1.0, 1, 0.5}, {NA, 2, 0.5}, {NA, 3, 0.5}, {4.0, 1, 0.5}});
    const i8 mv = j.factor("mv", 2, 0, TERM_KIND_MV, 0, 0, 0);
    j.terms.push_back(mv);
    j.run([mv](AIDSGN_ARGS& a) { a.missing_response = mv; });
    ASSERT_FALSE(j.eh.terminate);
    ASSERT_EQ(j.nrows, 4);
    EXPECT_EQ(j.rows()[1], (Row{{1, NA}, {2, 1.0}, {4, 1.0}, {6, 0.5}, {7, -1.0}}));
    EXPECT_EQ(j.rows()[2], (Row{{1, NA}, {2, 1.0}, {5, 1.0}, {6, 0.5}, {8, -1.0}}));
    EXPECT_EQ(j.rows()[3], (Row{{1, 4.0}, {2, 1.0}, {3, 1.0}, {6, 0.5}}));
  }
  {  // more missing responses than mv levels
    Job j = basic({{1.0, 1, 0.5}, {NA, 2, 0.5}, {NA, 3, 0.5}});
    const i8 mv = j.factor("mv", 1, 0, TERM_KIND_MV, 0, 0, 0);
    j.terms.push_back(mv);
    j.run([mv](AIDSGN_ARGS& a) { a.missing_response = mv; });
    ASSERT_TRUE(j.eh.terminate);
    EXPECT_EQ(j.messages().back(), "missing value miscount forming the design matrix (2, 1, 5, 1)");
  }
}

TEST(DesignMatrixRows, MissingDesignValuesByOption) {
  const std::vector<std::vector<wp>> recs = {{1.0, 1, 0.5}, {2.0, 2, NA}, {3.0, 3, 0.25}};
  {  // removed: the next row starts where the withdrawn one started
    Job j = basic(recs);
    j.run([](AIDSGN_ARGS& a) { a.missing_design = -1; });
    ASSERT_FALSE(j.eh.terminate);
    ASSERT_EQ(j.nrows, 2);
    EXPECT_EQ(j.dm.NROW(2), 4);
    EXPECT_EQ(j.rows()[1], (Row{{1, 3.0}, {2, 1.0}, {5, 1.0}, {6, 0.25}}));
    EXPECT_EQ(j.messages(), (std::vector<std::string>{
                                "1 missing value(s) detected in the design variables: x",
                                "the analysis records involved have been excluded from analysis",
                                "1 records were dropped because of missing values in design variables"}));
    EXPECT_EQ(j.type(1), ETYPE_NOTICE);
    EXPECT_EQ(j.type(3), ETYPE_WARNING);
  }
  {  // taken as zero
    Job j = basic(recs);
    j.run();
    ASSERT_FALSE(j.eh.terminate);
    EXPECT_EQ(j.rows()[1], (Row{{1, 2.0}, {2, 1.0}, {4, 1.0}}));
    EXPECT_EQ(j.messages(), (std::vector<std::string>{
                                "1 missing value(s) detected in the design variables: x",
                                "they were treated as zeros, this may be reasonable if all covariates involved are "
                                "centred"}));
  }
  {  // fails the job
    Job j = basic(recs);
    j.run([](AIDSGN_ARGS& a) { a.missing_design = 0; });
    ASSERT_TRUE(j.eh.terminate);
    EXPECT_EQ(j.type(1), ETYPE_ERROR);
    EXPECT_EQ(j.messages().back(),
              "you should set the missing value options if you wish missing values handled differently");
  }
}

// One missing value of x read by two terms (x and a second factor of the
// same field, as x and spl(x)) is one missing value; the message names the
// data variables.
TEST(DesignMatrixRows, AMissingFieldReadByTwoTermsCountsOnce) {
  Job j = basic({{1.0, 1, 0.5}, {2.0, 2, NA}, {3.0, 3, 0.25}});
  j.terms.push_back(j.variable("x2", 1, 3));
  j.run();
  ASSERT_FALSE(j.eh.terminate);
  ASSERT_FALSE(j.messages().empty());
  EXPECT_EQ(j.messages()[0], "1 missing value(s) detected in the design variables: x");
}

TEST(DesignMatrixRows, TwoTraitsRemovalOfFirstTraitRowsIsUneven) {
  // Responses y1, y2 in fields 1 and 2; a trait-conditional x (trait 1 only)
  // missing in records 1 and 2.
  Job j;
  const i8 y1 = j.variable("y1", 1, 1), y2 = j.variable("y2", 1, 2), x = j.variable("x", 1, 3);
  const i8 trait = j.factor("Trait", 2, 0, TERM_KIND_TRAIT, 0, 0, 0);
  j.response_factor = {y1, y2};
  j.response_field = {1, 2};
  j.terms = {trait, j.node(trait, x, 1, -1)};
  j.records = {{1.0, 2.0, NA}, {3.0, 4.0, NA}, {5.0, 6.0, 1.5}};
  j.run([](AIDSGN_ARGS& a) { a.missing_design = -1; });
  ASSERT_FALSE(j.eh.terminate);
  EXPECT_EQ(j.nrows, 4);
  EXPECT_EQ(j.rows(), (std::vector<Row>{{{1, 2.0}, {3, 1.0}},
                                        {{1, 4.0}, {3, 1.0}},
                                        {{1, 5.0}, {2, 1.0}, {4, 1.5}},
                                        {{1, 6.0}, {3, 1.0}}}));
  const std::vector<std::string> m = j.messages();
  ASSERT_GE(m.size(), 6u);
  EXPECT_EQ(m[0], "2 missing value(s) detected in the design variables: x");
  EXPECT_EQ(m[3], "it is not safe to remove missing values with a multivariate analysis because the residual "
                  "structure (units.Traits) may be destroyed");
  EXPECT_EQ(m[5], "dropped records were not evenly distributed across the traits");
  EXPECT_EQ(m[6], "this will miss-align the residuals to any multivariate R structure that might be fitted [1]");
  EXPECT_EQ(m.size(), 7u);
}

TEST(DesignMatrixRows, WeightsDenseBlockAndRowCounts) {
  {  // weight field 4; a missing weight gives 0
    Job j = basic({{1.0, 1, 0.5, 2.5}, {2.0, 2, 0.5, NA}});
    j.run([](AIDSGN_ARGS& a) {
      a.weight_field = 4;
      a.weights_per_row = 2;
    });
    ASSERT_FALSE(j.eh.terminate);
    EXPECT_EQ(j.weights.vec(), (std::vector<wp>{0.0, 2.5, 0.0, 0.0}));
  }
  {  // a dense block of width 3 merged with the entries in its columns
    Job j = basic({{1.0, 3, 0.5}, {2.0, 1, 0.5}});
    j.run([](AIDSGN_ARGS& a) {
      a.dense_block[0] = 1;
      a.dense_block[1] = 2;
    });
    ASSERT_FALSE(j.eh.terminate);
    EXPECT_EQ(j.rows(), (std::vector<Row>{{{1, 1.0}, {2, 1.0}, {3, 0.0}, {4, 0.0}, {5, 1.0}, {6, 0.5}},
                                          {{1, 2.0}, {2, 1.0}, {3, 1.0}, {4, 0.0}, {6, 0.5}}}));
  }
  {
    Job j = basic({{1.0, 3, 0.5}});
    j.run();
    ASSERT_TRUE(j.eh.terminate);
    EXPECT_EQ(j.messages().back(), "only 1 record included in the design matrix");
  }
  {
    Job j = basic({{NA, 3, 0.5}, {NA, 1, 1.0}});
    j.run();
    ASSERT_TRUE(j.eh.terminate);
    EXPECT_EQ(j.messages().back(), "no records included in the design matrix");
  }
}

TEST(DesignMatrixRows, ResponseTransformationsKeepMissingValues) {
  // abs, dev and log of a missing response leave it missing, so the record is
  // dropped; the others are transformed (dev from the mean 2 of field 1).
  struct Case {
    i8 kind;
    wp first, last;
  };
  const Case cases[] = {{TERM_KIND_ABS, 3.0, 5.0}, {TERM_KIND_DEV, 5.0 / 3.0, 1.0}, {TERM_KIND_LOG, std::log(-2.0 + 1.0 + 3.0), std::log(6.0)}};
  for (const Case& c : cases) {
    Job j;
    j.variable("y", 1, 1);
    const i8 t = j.factor("f(y)", 1, 1, c.kind, 0, 0, 0, 1.0);
    const i8 A = j.variable("A", 3, 2);
    j.response_factor = {t};
    j.terms = {A};
    j.records = {{c.kind == TERM_KIND_LOG ? 1.0 : -3.0, 1}, {NA, 2}, {5.0, 3}};
    fmatrix<wp> summaries(std::vector<wp>{0.0, 2.0, 9.0, 0.0, 0.0, 0.0}, 3, 2);
    j.run([&](AIDSGN_ARGS& a) { a.summaries = &summaries; });
    ASSERT_FALSE(j.eh.terminate) << c.kind;
    ASSERT_EQ(j.nrows, 2) << c.kind;
    EXPECT_EQ(j.rows()[0][0].second, c.first) << c.kind;
    EXPECT_EQ(j.rows()[1][0].second, c.last) << c.kind;
  }
}

// One term over the records: the term's entries of each row (the response
// and the mu column left out), with the columns counted from the term's start.
struct TermCase {
  Job job;
  i8 term = 0;
  std::vector<Row> entries() const {
    std::vector<Row> out;
    for (const Row& r : job.rows()) {
      Row t;
      for (std::size_t e = 2; e < r.size(); ++e) t.emplace_back(r[e].first - 2, r[e].second);
      out.push_back(t);
    }
    return out;
  }
};

TEST(DesignMatrixColumns, InteractionsFollowTheKroneckerOrder) {
  Job j;
  j.variable("y", 1, 1);
  const i8 A = j.variable("A", 3, 2), B = j.variable("B", 5, 3), C = j.variable("C", 4, 4);
  const i8 BC = j.node(B, C, 20), ABC = j.node(A, BC, 60), AB = j.node(A, B, 15);
  j.terms = {j.mu(), AB, ABC};
  j.records = {{1.0, 2, 4, 3}, {2.0, 3, 1, 4}};
  j.run();
  ASSERT_FALSE(j.eh.terminate) << j.messages()[0];
  // A.B at (2, 4): column 4 + 5 (2 - 1) = 9 of the term, which starts after mu (column 2).
  // A.B.C at (i, j, k): k + 4 (j - 1) + 20 (i - 1), after the 15 columns of A.B.
  const auto abc = [](i8 i, i8 jj, i8 k) { return 2 + 15 + k + 4 * (jj - 1) + 20 * (i - 1); };
  EXPECT_EQ(j.rows(), (std::vector<Row>{{{1, 1.0}, {2, 1.0}, {2 + 9, 1.0}, {abc(2, 4, 3), 1.0}},
                                        {{1, 2.0}, {2, 1.0}, {2 + 1 + 10, 1.0}, {abc(3, 1, 4), 1.0}}}));
}

// A variance-structure function inside an interaction is coded by the factor
// it wraps, but spans the function's own columns: an extended factor-analytic
// function of B spans B's levels and then one per factor, so a component
// after it steps by that count; other functions span their factor's levels.
TEST(DesignMatrixColumns, StructureFunctionsSpanTheirOwnColumns) {
  Job j;
  j.variable("y", 1, 1);
  const i8 A = j.variable("A", 3, 2), B = j.variable("B", 4, 3);
  const i8 xfa = j.factor("xfa(B,1)", 5, 0, TERM_KIND_STRUCTURE, 31, B, 1);
  const i8 diag = j.factor("diag(B)", 4, 0, TERM_KIND_STRUCTURE, 0, B, 0);
  const i8 A_xfa = j.node(A, xfa, 15), xfa_A = j.node(xfa, A, 15), A_diag = j.node(A, diag, 12);
  j.terms = {j.mu(), A_xfa, xfa_A, A_diag};
  j.records = {{1.0, 2, 3}, {2.0, 3, 4}};
  j.run();
  ASSERT_FALSE(j.eh.terminate) << j.messages()[0];
  // A.xfa(B) at (a, b): b + 5 (a - 1) after mu; xfa(B).A: a + 3 (b - 1)
  // after those 15; A.diag(B): b + 4 (a - 1) after 30 more.
  const auto row = [](i8 a, i8 b) {
    return Row{{2, 1.0}, {2 + b + 5 * (a - 1), 1.0}, {17 + a + 3 * (b - 1), 1.0}, {32 + b + 4 * (a - 1), 1.0}};
  };
  Row r1 = row(2, 3), r2 = row(3, 4);
  r1.insert(r1.begin(), {1, 1.0});
  r2.insert(r2.begin(), {1, 2.0});
  EXPECT_EQ(j.rows(), (std::vector<Row>{r1, r2}));
}

TEST(DesignMatrixColumns, ConditionsAndComparisons) {
  {  // at(A, 2).x: records at another level of A give nothing, and their missing x is not counted
    Job j;
    j.variable("y", 1, 1);
    const i8 A = j.variable("A", 3, 2), x = j.variable("x", 1, 3);
    const i8 at = j.factor("at(A,2)", 1, 1, TERM_KIND_SAT, 0, 1, 2);
    j.terms = {j.mu(), j.node(at, x, 1)};
    (void)A;
    j.records = {{1.0, 2, 0.5}, {2.0, 1, NA}, {3.0, 2, 0.25}};
    j.run([](AIDSGN_ARGS& a) { a.missing_design = 0; });
    ASSERT_FALSE(j.eh.terminate) << j.messages()[0];
    EXPECT_EQ(j.rows(), (std::vector<Row>{{{1, 1.0}, {2, 1.0}, {3, 0.5}}, {{1, 2.0}, {2, 1.0}},
                                          {{1, 3.0}, {2, 1.0}, {3, 0.25}}}));
    EXPECT_EQ(j.eh.n_messages, 0);
  }
  {  // alt and agt write an explicit 0.0; ref at its reference level gives nothing;
     // a plain factor above its levels gives -1.0 in every column
    Job j;
    j.variable("y", 1, 1);
    const i8 x = j.variable("x", 1, 2), A = j.variable("A", 3, 3);
    const i8 alt = j.factor("alt(x,1)", 1, 1, TERM_KIND_ALT, 0, 1, 0, 1.0);
    const i8 agt = j.factor("agt(x,1)", 1, 1, TERM_KIND_AGT, 0, 1, 0, 1.0);
    const i8 ref = j.factor("ref(A,2)", 3, 1, TERM_KIND_REF, 0, 2, 2);
    j.terms = {alt, agt, ref, A};
    (void)x;
    j.records = {{1.0, 0.5, 2}, {2.0, 1.5, 4}};
    j.run();
    ASSERT_FALSE(j.eh.terminate) << j.messages()[0];
    EXPECT_EQ(j.rows(), (std::vector<Row>{{{1, 1.0}, {2, 1.0}, {3, 0.0}, {8, 1.0}},
                                          {{1, 2.0}, {2, 0.0}, {3, 1.0}, {4, -1.0}, {5, -1.0}, {6, -1.0},
                                           {7, -1.0}, {8, -1.0}, {9, -1.0}}}));
  }
}

TEST(DesignMatrixColumns, FunctionsOutsideTheirDomain) {
  Job j;
  j.variable("y", 1, 1);
  j.variable("x", 1, 2);
  const i8 p = j.factor("pow(x,0.5,1)", 1, 1, TERM_KIND_POW, 0, 1, 500, 1.0);
  const i8 e = j.factor("exp(x)", 1, 1, TERM_KIND_EXP, 0, 1, 0, 0.0);
  j.terms = {j.mu(), p, e};
  j.records = {{1.0, -1.0}, {2.0, 35.0}, {3.0, 35.000001}, {4.0, 3.0}};
  j.run();
  ASSERT_FALSE(j.eh.terminate) << j.messages()[0];
  const std::vector<Row> r = j.rows();
  EXPECT_EQ(r[0], (Row{{1, 1.0}, {2, 1.0}, {4, std::exp(-1.0)}}));
  EXPECT_EQ(r[1], (Row{{1, 2.0}, {2, 1.0}, {3, std::pow(36.0, 0.5)}, {4, std::exp(35.0)}}));
  EXPECT_EQ(r[2], (Row{{1, 3.0}, {2, 1.0}, {3, std::pow(36.000001, 0.5)}}));
  EXPECT_EQ(r[3], (Row{{1, 4.0}, {2, 1.0}, {3, 2.0}, {4, std::exp(3.0)}}));
  EXPECT_EQ(j.messages(), (std::vector<std::string>{
                              "1 missing value(s) detected in the design variables: x", "they were treated as zeros",
                              "in 1 instances the pow() terms have generated missing values which are treated as zero"}));
}

TEST(DesignMatrixColumns, UnitsLevelsAndOtherFailures) {
  {
    Job j;
    j.variable("y", 1, 1);
    const i8 u = j.factor("units", 2, 1, TERM_KIND_UNI, 0, 1, 0);
    j.variable("id", 3, 2);
    j.terms = {j.mu(), u};
    j.records = {{1.0, 1}, {2.0, 2}, {3.0, 3}};
    j.run();
    ASSERT_TRUE(j.eh.terminate);
    EXPECT_EQ(j.messages(), (std::vector<std::string>{
                                "misspecification of model term " + fixed_length("units", 48) +
                                    ", actual number of levels exceeds the number declared [2]",
                                "after processing 3 of 3 records"}));
  }
  {  // a pedigree-coded factor beyond the pedigree
    Job j;
    j.variable("y", 1, 1);
    const i8 id = j.factor("id", 5, 1, 5, -1, 1, 0);
    j.terms = {id};
    j.records = {{1.0, 2}, {2.0, 6}};
    j.run([](AIDSGN_ARGS& a) { a.max_pedigree = 5; });
    ASSERT_TRUE(j.eh.terminate);
    EXPECT_EQ(j.messages().back(), "recoded pedigree identifier 6 in data record 2 exceeds maximum (5)");
  }
  {  // a factor over two fields of 2 levels each: level 3 in the second runs past its 4 columns
    Job j;
    j.variable("y", 1, 1);
    const i8 G = j.factor("G", 4, 2, 4, 0, 1, 0);
    j.terms = {G};
    j.records = {{1.0, 1, 2}, {2.0, 1, 3}};
    j.run();
    ASSERT_TRUE(j.eh.terminate);
    EXPECT_EQ(j.messages(), (std::vector<std::string>{
                                "misspecification of model term " + fixed_length("G", 48) +
                                    ", actual number of levels exceeds the number declared [4]",
                                "after processing 2 of 2 records"}));
  }
}

TEST(DesignMatrixColumns, AndTermsShareAndScaleThePrecedingColumns) {
  Job j;
  j.variable("y", 1, 1);
  const i8 A = j.variable("A", 3, 2), B = j.variable("B", 3, 3);
  const i8 andB = j.factor("and(B,0.5)", 3, 0, TERM_KIND_AND, B, 5, 1);
  const i8 x = j.variable("x", 1, 4);
  j.terms = {j.mu(), A, andB, x};
  j.records = {{1.0, 1, 3, 0.5}, {2.0, 2, 2, 0.25}};
  j.run([](AIDSGN_ARGS& a) { a.design_output = true; });
  ASSERT_FALSE(j.eh.terminate) << j.messages()[0];
  EXPECT_EQ(j.rows(), (std::vector<Row>{{{1, 1.0}, {2, 1.0}, {3, 1.0}, {5, 0.5}, {6, 0.5}},
                                        {{1, 2.0}, {2, 1.0}, {4, 1.5}, {6, 0.25}}}));
  // The design matrix handed to the output store: one table row per entry.
  const i8 t = OTST_FIND_TABLE(j.store, "TABLE_DESIGN_MTX");
  ASSERT_GT(t, 0);
  const OUTPUT_TABLE& table = *j.store.table(t);
  ASSERT_EQ(table.nrows, 9);
  EXPECT_EQ(table.integer_col(1, 6), 2);  // row of the sixth entry
  EXPECT_EQ(table.integer_col(2, 8), 4);  // its column
  EXPECT_EQ(table.real_col(1, 8), 1.5);
}

TEST(DesignMatrixColumns, SingleColumnVecNotesMissingValues) {
  Job j;
  j.variable("y", 1, 1);
  j.variable("x", 1, 2);
  const i8 v = j.factor("vec(x)", 1, 0, TERM_KIND_VEC, 0, 0, 0);
  const i8 s = j.factor("slot", 1, 0, TERM_KIND_EMPTY_SLOT, 0, 1, 0);
  j.terms = {j.mu(), v, s};
  // vec reads field INTER(3) + trait: field 2 for trait 1.
  j.factors[v - 1].i3 = 1;
  j.records = {{1.0, 0.5}, {2.0, NA}, {3.0, 0.25}};
  j.run([](AIDSGN_ARGS& a) { a.missing_design = -1; });
  ASSERT_FALSE(j.eh.terminate) << j.messages()[0];
  // The record with x missing is removed; the empty slot adds nothing.
  EXPECT_EQ(j.rows(), (std::vector<Row>{{{1, 1.0}, {2, 1.0}, {3, 0.5}}, {{1, 3.0}, {2, 1.0}, {3, 0.25}}}));
  EXPECT_EQ(j.messages()[0], "1 missing value(s) detected in the design variables: x");
}

}  // namespace
}  // namespace miv
