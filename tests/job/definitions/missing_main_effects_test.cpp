#include "job/definitions/missing_main_effects.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"
#include "../factor_columns_fixture.hpp"
#include "../job_test_support.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

using FACTORS = job_test::FACTOR_COLUMNS;
using job_test::vec;

// 1 A, 2 B, 3 C, 4 x (a variate), 5 P (pedigree), 6 A2 (A's data column),
// 7 A.B, 8 (A.B).C, 9 f derived from x (row 4 as given), 10 f.A, 11 A.f,
// 12 A2.B, 13 P.B, 14 x.A, 15 idv(A), 16 idv(A).x, 17 ar1(C), 18 id(B),
// 19 ar1(C).id(B), 20-22 at(A, 1 ... 3), 23-25 at(A, v).B, 26 diag(A).B,
// 27 x.B, 28 giv(A,1), 29-31 covariate-file factors keyed by A (mbf, its
// sparse and its !FAC form; row 4 their column count).
FACTORS model(i8 use_base) {
  return FACTORS({{"A", 1, 3, 0, 0, 0, 0},
                  {"B", 1, 4, 0, 0, 1, 0},
                  {"C", 1, 2, 0, 0, 2, 0},
                  {"x", 1, 1, 0, 0, 3, 0},
                  {"P", 1, -1, 0, 0, 4, 0},
                  {"A2", 1, 3, 0, 0, 0, 0},
                  {"A.B", 0, 12, 1, 2, 3, 4},
                  {"A.B.C", 0, 24, 7, 3, 12, 2},
                  {"f", 1, -3, -3, 0, 3, use_base},
                  {"f.A", 0, 9, 9, 1, 3, 3},
                  {"A.f", 0, 9, 1, 9, 3, 3},
                  {"A2.B", 0, 12, 6, 2, 3, 4},
                  {"P.B", 0, 12, 5, 2, 3, 4},
                  {"x.A", 0, 3, 4, 1, 1, 3},
                  {"idv(A)", 1, 3, -40, 24, 1, 0},
                  {"idv(A).x", 0, 3, 15, 4, 3, 1},
                  {"ar1(C)", 1, 2, -40, 1, 3, 1},
                  {"id(B)", 1, 4, -40, 0, 2, 0},
                  {"ar1(C).id(B)", 0, 8, 17, 18, 2, 4},
                  {"at(A,1)", 1, 1, -15, 3, 0, 1},
                  {"at(A,2)", 1, 1, -15, 3, 0, 2},
                  {"at(A,3)", 1, 1, -15, 3, 0, 3},
                  {"at(A,1).B", 0, 4, 20, 2, 1, 4},
                  {"at(A,2).B", 0, 4, 21, 2, 1, 4},
                  {"at(A,3).B", 0, 4, 22, 2, 1, 4},
                  {"diag(A).B", 0, 12, 15, 2, 3, 4},
                  {"x.B", 0, 4, 4, 2, 1, 4},
                  {"giv(A,1)", 1, 3, -2, 0, 0, 2},
                  {"mbf(A,3)", 1, 3, -24, 1, 0, 3},
                  {"mbf(A,2)", 1, -34, -34, 2, 0, 2},
                  {"mbf(A,4)", 1, 4, -35, 3, 0, 4}});
}

TEST(MissingMainEffects, AppendsTheFactorsThatTermsUse) {
  struct CASE {
    std::vector<i8> terms;
    i8 use_base;
    std::vector<i8> expected;
  };
  const CASE cases[] = {
      // An interaction of factors spans its factors' columns: appending
      // one would alias it.
      {{7}, 1, {7}},                  // A.B
      {{1, 7}, 1, {1, 7}},            // A, A.B
      {{8}, 1, {8}},                  // (A.B).C
      {{12}, 1, {12}},                // A2.B: A2 reads A's column
      {{13}, 1, {13}},                // P.B: a pedigree factor spans B too
      {{26}, 1, {26}},                // diag(A).B: the structure codes A's levels
      // A variate does not: the factor beside it is appended, the variate not.
      {{14}, 1, {14, 1}},             // x.A
      {{27}, 1, {27, 2}},             // x.B
      {{16}, 1, {16}},                // idv(A).x: nothing for A, x spanned
      // A derived factor leads to its variable, and spans nothing.
      {{10}, 1, {10, 4, 1}},          // f.A, f used through x
      {{10}, 0, {10, 1}},             // f.A, f not followed: A still appended when last
      {{10, 3}, 0, {10, 3, 1}},       // ... and within its own term, before the next
      {{11}, 0, {11, 1}},             // A.f
      {{11}, 1, {11, 1, 4}},
      // A variance structure of a factor is that factor's own term.
      {{15}, 1, {15}},                // idv(A)
      {{19}, 1, {19}},                // ar1(C).id(B)
      {{15, 14}, 1, {15, 14}},        // x.A beside idv(A): A is held
      // So is a term taking the factor's levels through a known matrix.
      {{28}, 1, {28}},                // giv(A,1)
      {{28, 14}, 1, {28, 14}},        // x.A beside giv(A,1): A is held
      // at(A, v).B spans B only when the model holds it for every level of A.
      {{23, 24, 25}, 1, {23, 24, 25, 1}},
      {{23, 24}, 1, {23, 24, 1, 2}},
      {{7, 8, 1}, 1, {7, 8, 1}},
      // The key of a covariate file picks a record's row of the file: it is
      // no effect of the model, whatever the file's column count.
      {{29}, 1, {29}},
      {{30}, 1, {30}},
      {{31}, 1, {31}},
      {{29, 27}, 1, {29, 27, 2}},     // beside x.B, B alone is appended
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.terms) + " row 4 " + std::to_string(c.use_base));
    const FACTORS f = model(c.use_base);
    ERROR_HANDLER eh;
    i8 nterms = static_cast<i8>(c.terms.size());
    fvector<i8> NEWORD = vec(c.terms), marks = vec(std::vector<i8>(c.terms.size(), 0)),
                second = vec(std::vector<i8>(c.terms.size(), 5));
    fvector<wp> reals = vec(std::vector<wp>(c.terms.size(), 2.5));
    CHECK_FOR_INTERACTION_NO_MAIN(eh, nterms, f.NLEV, f.FLEVEL, f.INTER, NEWORD, marks, second, reals, &f.FACTOR);
    EXPECT_FALSE(eh.terminate);
    ASSERT_EQ(nterms, static_cast<i8>(c.expected.size()));
    const i8 appended = nterms - static_cast<i8>(c.terms.size());
    // Each appended term is announced, naming it.
    ASSERT_EQ(eh.n_messages, appended);
    for (i8 t = 1; t <= nterms; ++t) {
      const bool added = t > static_cast<i8>(c.terms.size());
      EXPECT_EQ(NEWORD(t), c.expected[static_cast<std::size_t>(t - 1)]) << t;
      EXPECT_EQ(marks(t), added ? 1 : 0) << t;
      EXPECT_EQ(second(t), added ? 0 : 5) << t;
      EXPECT_EQ(reals(t), added ? 0.0 : 2.5) << t;
      if (added) {
        const ERROR_MESSAGE& m = eh.message(t - static_cast<i8>(c.terms.size()));
        EXPECT_EQ(m.etype, ETYPE_NOTE);
        EXPECT_NE(m.message.find("main effect " + trim(f.FACTOR(NEWORD(t))) + " added to the model as a fixed term"),
                  std::string::npos)
            << m.message;
      }
    }
  }
}

TEST(MissingMainEffects, AnnouncesTheTermAndTheTermThatUsesIt) {
  const FACTORS f = model(1);
  ERROR_HANDLER eh;
  i8 nterms = 1;
  fvector<i8> NEWORD = vec<i8>({14}), marks = vec<i8>({0}), second = vec<i8>({0});
  fvector<wp> reals = vec<wp>({0.1});
  CHECK_FOR_INTERACTION_NO_MAIN(eh, nterms, f.NLEV, f.FLEVEL, f.INTER, NEWORD, marks, second, reals, &f.FACTOR);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "main effect A added to the model as a fixed term (x.A uses it)");
  // Without the names the pass appends the same term silently.
  ERROR_HANDLER quiet;
  nterms = 1;
  CHECK_FOR_INTERACTION_NO_MAIN(quiet, nterms, f.NLEV, f.FLEVEL, f.INTER, NEWORD, marks, second, reals);
  EXPECT_EQ(nterms, 2);
  EXPECT_EQ(quiet.n_messages, 0);
}

TEST(MissingMainEffects, TrailingDroppedTerms) {
  struct CASE {
    std::vector<i8> marks;
    std::vector<i8> kept;
  };
  // Terms marked -1 at the end go, the last first; a marked term before an
  // unmarked last term stays, and one term always stays.
  const CASE cases[] = {
      {{0, 0, -1, -1}, {1, 2}},
      {{0, -1, -1, 0}, {1, 2, 3, 6}},
      {{0, 0, 0, -1}, {1, 2, 3}},
      {{-1, -1, -1, -1}, {1}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.marks));
    const FACTORS f = model(1);
    ERROR_HANDLER eh;
    i8 nterms = 4;
    fvector<i8> NEWORD = vec<i8>({1, 2, 3, 6}), marks = vec(c.marks), second = vec<i8>({0, 0, 0, 0});
    fvector<wp> reals = vec<wp>({0, 0, 0, 0});
    CHECK_FOR_INTERACTION_NO_MAIN(eh, nterms, f.NLEV, f.FLEVEL, f.INTER, NEWORD, marks, second, reals);
    EXPECT_FALSE(eh.terminate);
    ASSERT_EQ(nterms, static_cast<i8>(c.kept.size()));
    for (i8 t = 1; t <= 4; ++t)
      EXPECT_EQ(NEWORD(t), t <= nterms ? c.kept[static_cast<std::size_t>(t - 1)] : 0) << t;
  }
}

// Pedigree terms 1, 2, 3 (10, 20 and 30 levels) whose known matrices are the
// entries 2, 3, 4, after B (4 levels) in the model.
struct HIGH {
  FACTORS f = FACTORS({{"P1", 1, 10, -1, -1, 0, 0}, {"P2", 1, 20, -1, -2, 1, 0}, {"P3", 1, 30, -1, -3, 2, 0},
                       {"B", 1, 4, 0, 0, 3, 0}});
  AINV_MTXS store;
  fvector<i8> NEWORD = vec<i8>({4, 1, 2, 3});
  fvector<i8> high_terms = vec<i8>({9});
  fmatrix<i8> EQHIGH;
  ERROR_HANDLER eh;

  explicit HIGH(std::vector<i8> counts) {
    store.M.resize(4);
    for (std::size_t i = 0; i < counts.size(); ++i) store.M[i + 1].aux_int = counts[i];
  }
  void run(i8 matrix_count) {
    HANDLE_HIGH(eh, store, matrix_count, 2, NEWORD, f.INTER, 4, f.FACTOR, f.FLEVEL, f.NLEV, high_terms, EQHIGH);
  }
  std::vector<i8> table() const {
    std::vector<i8> t;
    for (i8 c = 1; c <= 3; ++c) t.insert(t.end(), {EQHIGH(1, c), EQHIGH(2, c)});
    return t;
  }
};

TEST(LastQualifier, AtMostTwoPedigreeTermsWithTheirCounts) {
  HIGH h({2, 3, 4});
  h.run(1);
  EXPECT_EQ(h.table(), (std::vector<i8>{1, 2, 2, 3, 0, 0}));
  ASSERT_GE(h.eh.n_messages, 2);
  EXPECT_EQ(h.eh.message(1).message, "LAST P1 2 qualifier assumed");
  EXPECT_EQ(h.eh.message(1).etype, ETYPE_NOTE);
  EXPECT_EQ(h.eh.message(2).message, "LAST P2 3 qualifier assumed");
  EXPECT_EQ(h.eh.n_messages, 2);
  EXPECT_FALSE(h.eh.terminate);
  // Equations count from 2: the first 2 of P1 (after B's 4), the first 3 of P2.
  EXPECT_EQ(std::vector<i8>(h.high_terms.begin(), h.high_terms.end()), (std::vector<i8>{6, 7, 16, 17, 18}));
}

TEST(LastQualifier, NothingWithoutACountOrMatrices) {
  for (const i8 matrix_count : {1, 0}) {
    HIGH h(matrix_count == 1 ? std::vector<i8>{0, 3, 4} : std::vector<i8>{2, 3, 4});
    h.run(matrix_count);
    EXPECT_EQ(h.table(), (std::vector<i8>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(h.eh.n_messages, 0);
    EXPECT_FALSE(h.eh.terminate);
    EXPECT_EQ(h.high_terms.size(), 0);
  }
  // A count on the first term only: one column, then the list stops.
  HIGH h({2, 0, 4});
  h.run(1);
  EXPECT_EQ(h.table(), (std::vector<i8>{1, 2, 3, 4, 0, 0}));
}

}  // namespace
}  // namespace miv
