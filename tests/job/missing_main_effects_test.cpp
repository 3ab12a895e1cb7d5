#include "job/missing_main_effects.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/string_utilities.hpp"
#include "job_test_support.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

// Factor tables: each factor's record fields (NLEV), levels (FLEVEL) and
// INTER column.
struct FACTORS {
  fvector<i8> NLEV, FLEVEL;
  fmatrix<i8> INTER;
  fixed_text_vector FACTOR{48};

  struct F {
    const char* name;
    i8 nlev, flevel, i1, i2, i3, i4;
  };
  explicit FACTORS(const std::vector<F>& fs) {
    ERROR_HANDLER eh;
    const i8 n = static_cast<i8>(fs.size());
    REALLOCATE_INTEGER_I8B_1D(eh, NLEV, {.new_size = n});
    REALLOCATE_INTEGER_I8B_1D(eh, FLEVEL, {.new_size = n});
    REALLOCATE_INTEGER_I8B_2D(eh, INTER, {.new_rows = 4, .new_columns = n});
    REALLOCATE_CHARACTER_FIXED_1D_OUT(eh, FACTOR, n);
    for (i8 j = 1; j <= n; ++j) {
      const F& f = fs[static_cast<std::size_t>(j - 1)];
      NLEV(j) = f.nlev;
      FLEVEL(j) = f.flevel;
      INTER(1, j) = f.i1;
      INTER(2, j) = f.i2;
      INTER(3, j) = f.i3;
      INTER(4, j) = f.i4;
      FACTOR(j) = JUSTIFY_STRING(f.name, 48);
    }
  }
};

using job_test::vec;

// 1 A, 2 B, 3 C, 4 x (a variate), 5 P (pedigree), 6 A2 (A's data column),
// 7 A.B, 8 (A.B).C, 9 f derived from x (row 4 as given), 10 f.A, 11 A.f,
// 12 A2.B, 13 P.B, 14 x.A.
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
                  {"x.A", 0, 3, 4, 1, 1, 3}});
}

TEST(MissingMainEffects, AppendsTheFactorsThatTermsUse) {
  struct CASE {
    std::vector<i8> terms;
    i8 use_base;
    std::vector<i8> expected;
  };
  const CASE cases[] = {
      {{7}, 1, {7, 1, 2}},            // A.B
      {{1, 7}, 1, {1, 7, 2}},         // A, A.B
      {{8}, 1, {8, 1, 2, 3}},         // (A.B).C
      {{10}, 1, {10, 4, 1}},          // f.A, f used through x
      {{10}, 0, {10, 1}},             // f.A, f not followed: A still appended when last
      {{10, 3}, 0, {10, 3, 1}},       // ... and within its own term, before the next
      {{11}, 0, {11, 1}},             // A.f
      {{11}, 1, {11, 1, 4}},
      {{12}, 1, {12, 1, 2}},          // the earlier factor of A2's data column
      {{13}, 1, {13, 2}},             // a pedigree factor is never appended
      {{14}, 1, {14, 4, 1}},          // a variate in an interaction is
      {{7, 8, 1}, 1, {7, 8, 1, 2, 3}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.terms) + " row 4 " + std::to_string(c.use_base));
    const FACTORS f = model(c.use_base);
    ERROR_HANDLER eh;
    i8 nterms = static_cast<i8>(c.terms.size());
    fvector<i8> NEWORD = vec(c.terms), marks = vec(std::vector<i8>(c.terms.size(), 0)),
                second = vec(std::vector<i8>(c.terms.size(), 5));
    fvector<wp> reals = vec(std::vector<wp>(c.terms.size(), 2.5));
    CHECK_FOR_INTERACTION_NO_MAIN(eh, nterms, f.NLEV, f.FLEVEL, f.INTER, NEWORD, marks, second, reals);
    EXPECT_FALSE(eh.terminate);
    ASSERT_EQ(nterms, static_cast<i8>(c.expected.size()));
    for (i8 t = 1; t <= nterms; ++t) {
      const bool appended = t > static_cast<i8>(c.terms.size());
      EXPECT_EQ(NEWORD(t), c.expected[static_cast<std::size_t>(t - 1)]) << t;
      EXPECT_EQ(marks(t), appended ? 1 : 0) << t;
      EXPECT_EQ(second(t), appended ? 0 : 5) << t;
      EXPECT_EQ(reals(t), appended ? 0.0 : 2.5) << t;
    }
  }
}

TEST(MissingMainEffects, TrailingDroppedTerms) {
  const FACTORS f = model(1);
  ERROR_HANDLER eh;
  i8 nterms = 4;
  fvector<i8> NEWORD = vec<i8>({1, 2, 3, 6}), marks = vec<i8>({0, -1, -1, 0}), second = vec<i8>({0, 0, 0, 0});
  fvector<wp> reals = vec<wp>({0, 0, 0, 0});
  CHECK_FOR_INTERACTION_NO_MAIN(eh, nterms, f.NLEV, f.FLEVEL, f.INTER, NEWORD, marks, second, reals);
  EXPECT_FALSE(eh.terminate);
  ASSERT_EQ(nterms, 2);
  EXPECT_EQ(NEWORD(1), 1);
  EXPECT_EQ(NEWORD(2), 6);
  EXPECT_EQ(NEWORD(3), 0);
  EXPECT_EQ(NEWORD(4), 0);
  EXPECT_EQ(marks(2), 0);
}

// Pedigree terms 1, 2, 3 whose known matrices are the entries 2, 3, 4.
struct HIGH {
  FACTORS f = FACTORS({{"P1", 1, -1, -1, -1, 0, 0}, {"P2", 1, -1, -1, -2, 1, 0}, {"P3", 1, -1, -1, -3, 2, 0},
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
  // The marking of the equations is not in this build.
  ASSERT_EQ(h.eh.n_messages, 3);
  EXPECT_EQ(h.eh.message(3).ecode, ehc_not_implemented);
  EXPECT_TRUE(h.eh.terminate);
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
