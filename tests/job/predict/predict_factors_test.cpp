/*
 * Checks how the factors available to predictions are derived from the terms of a model. A table
 * of small models is run through FIND_BASE_FACTORS, and the resulting columns of block 0 of
 * PRDFAC, the messages and the table sizes are compared. A second test makes an allocation fail
 * and expects an error with no factors registered.
 */
#include "job/predict/predict_factors.hpp"

#include <gtest/gtest.h>

#include "../predict_model_fixture.hpp"

namespace miv {
namespace {

using job_test::ENTRY;
using job_test::messages;
using job_test::PREDICT_MODEL_FIXTURE;
using job_test::prdfac_column;
using job_test::TERM;
using COLUMNS = std::vector<std::vector<i8>>;

TEST(FindBaseFactors, PredictionFactorsOfModelTerms) {
  const ENTRY A{"A", 0, 0, 0, 0, 1, 3}, B{"B", 0, 0, 1, 0, 1, 4};
  // A TERM gives an entry's position from 1, a flag that is nonzero for a random term, and
  // optionally a section. Row 1 of a column is the entry number and row 2 the entry's third number
  // plus 1, so B on field 1 gives 2, P on field 4 gives 5 and Trait at -1 gives 0. Trait2 has the
  // same key 0 and adds no column.
  struct CASE {
    const char* what;
    std::vector<ENTRY> entries;
    std::vector<TERM> terms;
    i8 section;
    COLUMNS columns;  // block 0, rows 1 to 8
    std::vector<std::string> messages;
  } cases[] = {
      {"a main effect, an interaction and a fac term on one factor: one column, empty rows filled",
       {A, B, {"A:B", 1, 2, 0, 0, 0, 12}, {"fac(A)", -5, 0, 0, 0, 1, 3}},
       {{1, 0}, {3, 5}, {4, 0}},
       0,
       {{1, 1, 0, 1, 1, 0, 0, 0}, {2, 2, 0, 0, 2, 0, 0, 0}},
       {}},
      {"a term of another section gives nothing", {A}, {{1, 0, 2}}, 1, {}, {}},
      {"a term of the section being fitted", {A}, {{1, 0, 1}}, 1, {{1, 1, 0, 1, 0, 0, 0, 0}}, {}},
      {"-12 after a random term: row 5",
       {A, B, {"and(B)", -12, 2, 0, 0, 0, 4}},
       {{1, 7}, {3, 0}},
       0,
       {{1, 1, 0, 0, 1, 0, 0, 0}, {2, 2, 0, 0, 2, 0, 0, 0}},
       {}},
      {"-12 after a fixed term: row 4, whatever its own flag",
       {A, B, {"and(B)", -12, 2, 0, 0, 0, 4}},
       {{1, 0}, {3, 7}},
       0,
       {{1, 1, 0, 1, 0, 0, 0, 0}, {2, 2, 0, 2, 0, 0, 0, 0}},
       {}},
      {"a ref registers its target; a ref to nothing ends the term",
       {A, {"ref(A)", -40, 0, 1, 0, 0, 3}, {"ref()", -40, 0, 0, 0, 0, 1}},
       {{2, 0}, {3, 0}},
       0,
       {{1, 1, 0, 1, 0, 0, 0, 0}},
       {}},
      {"-8: a level-count factor with data key 0",
       {A, {"Trait", -8, 0, -1, 0, 0, 2}, {"Trait2", -8, 0, -1, 0, 0, 1}},
       {{2, 0}, {3, 0}},
       0,
       {{2, 0, 1, 2, 0, 0, 0, 0}},
       {}},
      {"a field-less entry that is no interaction",
       {A, {"odd", -20, 0, 5, 0, 0, 2}},
       {{2, 0}, {1, 0}},
       0,
       {{1, 1, 0, 1, 0, 0, 0, 0}},
       {"odd is ignored for prediction"}},
      {"a fac term on two fields registers both factors",
       {{"P", 0, 0, 4, 0, 1, 3}, {"Q", 0, 0, 7, 0, 1, 2}, {"fac(P,Q)", -5, 0, 2004, 0, 1, 6}},
       {{3, 0}},
       0,
       {{1, 5, 0, 3, 0, 0, 0, 0}, {2, 8, 0, 2, 0, 0, 0, 0}},
       {}},
      {"a covariate, its spline, a multi-field term and a qtl entry inside it",
       {{"x", 0, 0, 2, 0, 1, 1}, {"spl(x)", -3, 1, 2, 3, 0, 5}, {"M", 0, 0, 4, 0, 3, 3},
        {"qtl(M,2)", -26, 0, 5, 0, 1, 1}},
       {{1, 0}, {2, 1}, {3, 1}, {4, 0}},
       0,
       {{1, 3, 1, 0, 0, 2, 0, 0}, {3, 5, 4, 0, -3, 0, 0, 0}},
       {}},
  };
  for (const CASE& c : cases) {
    PREDICT_MODEL_FIXTURE f(c.entries, c.terms);
    f.section = c.section;
    ERROR_HANDLER eh;
    PREDICTION_TABLES p;
    p.NPRED = 2;
    FIND_BASE_FACTORS(eh, p, f.model());
    EXPECT_FALSE(eh.terminate) << c.what;
    EXPECT_EQ(messages(eh), c.messages) << c.what;
    for (i8 i = 1; i <= eh.n_messages; ++i) {
      EXPECT_EQ(eh.message(i).etype, ETYPE_WARNING);
      EXPECT_EQ(eh.message(i).ecode, ehc_invalid_syntax);
    }
    COLUMNS got;
    for (i8 j = 1; j <= p.NPFAC; ++j) got.push_back(prdfac_column(p.PRDFAC, j));
    EXPECT_EQ(got, c.columns) << c.what;
    const i8 n = std::max<i8>(static_cast<i8>(c.entries.size()), static_cast<i8>(c.terms.size()));
    // Block 0 and one block for each of the two statements, n columns apiece: the first case has 4
    // entries and 3 terms, so 4 * 3 = 12 columns.
    EXPECT_EQ(p.PRDFAC.columns(), n * 3) << c.what;
    EXPECT_EQ(p.IVALS.size(), n) << c.what;
  }
}

TEST(FindBaseFactors, AllocationFailure) {
  PREDICT_MODEL_FIXTURE f({{"A", 0, 0, 0, 0, 1, 3}}, {{1, 0}});
  bool failed = false;
  // The failing allocation is moved on until the call reports an error, with fresh tables in each
  // round so that nothing is left over from the last.
  for (std::int64_t nth = 1; nth <= 4 && !failed; ++nth) {
    ERROR_HANDLER eh;
    PREDICTION_TABLES p;
    p.NPRED = 4;
    inject_allocation_failure(nth);
    FIND_BASE_FACTORS(eh, p, f.model());
    // Switched off at once, so that the checks below can allocate.
    inject_allocation_failure(0);
    if (!eh.terminate) continue;
    failed = true;
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    // The message carries the requested size: with n = 1 and NPRED = 4 that is 1 for IVALS, or 8
    // rows * 1 * 5 blocks = 40 for PRDFAC.
    EXPECT_TRUE(eh.message(1).iv == 1 || eh.message(1).iv == 40) << eh.message(1).iv;
    EXPECT_EQ(p.NPFAC, 0);
  }
  // Without this the test would pass even if no round had failed.
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace miv
