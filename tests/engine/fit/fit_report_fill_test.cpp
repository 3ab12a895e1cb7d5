// What the fit hands its reports after the last pass: the inverse AI matrix
// with the parameters' positions, the design rows of the records and the
// reductions of the terms, on a hand-made last pass.
#include "engine/fit/fit_report_fill.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "../../support/fvector_of.hpp"
#include "engine/fit/fit_state.hpp"
#include "engine/pass/reml_iteration.hpp"

namespace miv {
namespace {

template <class T>
std::vector<T> values(const fvector<T>& v) {
  return std::vector<T>(v.span().begin(), v.span().end());
}

struct LastPass {
  W7KITR_FIT_RECORDS rec;
  AIWORK_FIT fit;
  ERROR_HANDLER eh;
  LastPass() {
    rec.link();
    W7KITR_ARGS& a = rec.args;
    // Four parameters; the update's list holds 2, 4 and 1 at positions 1 to
    // 3 (parameter 3 left out, e.g. fixed); (1, g) is the stale row 1.
    fit.NGAMMA = 4;
    a.n = 3;
    a.parameter_list = fvector_of<i8>({3, 2, 0, 4, 9, 1, 2, 0});
    // The packed inverse of order 3, then the n extra values of the AI list.
    a.AI = fvector_of<wp>({4.0, 0.5, 3.0, -0.25, 0.125, 2.0, 7.0, 7.0, 7.0});
    // Records 1 to 3: the response, then items; record 3's items out of
    // order; record 2's response missing; record 4 without a response entry.
    fit.NROWS = 4;
    a.design_values = fvector_of<wp>({5.0, 1.0, 1.0, MISSING_VALUE, 1.0, 1.0, 7.0, 3.0, 2.0, 0.5, 0.0});
    a.design_eqns = fvector_of<i8>({1, 2, 5, 1, 2, 4, 1, 6, 2, 4, 0});
    a.row_first = fvector_of<i8>({1, 4, 7, 0});
    fit.NFACT = 2;
    rec.absorption.reduction = fvector_of<wp>({10.5, 3.25});
    a.df_counts = fvector_of<i8>({1, 3});
    fit.EQUATIONS = &a;
  }
};

TEST(AiworkReportFill, TakesTheLastPassIntoTheReportRecord) {
  LastPass t;
  AIWORK_REPORT_FILL(t.eh, t.fit);
  ASSERT_FALSE(t.eh.terminate);
  const AIWORK_REPORT_INPUTS& r = t.fit.REPORT;
  EXPECT_EQ(r.AI_ORDER, 3);
  EXPECT_EQ(values(r.AI_VARIANCE), (std::vector<wp>{4.0, 0.5, 3.0, -0.25, 0.125, 2.0}));
  EXPECT_EQ(values(r.AI_POSITIONS), (std::vector<i8>{3, 1, 0, 2}));
  // Record 3's items sorted by equation, with their values; record 4 points
  // at a missing response appended after the rows.
  EXPECT_EQ(values(r.DESIGN_EQUATIONS), (std::vector<i8>{1, 2, 5, 1, 2, 4, 1, 2, 4, 6, 0, 1}));
  EXPECT_EQ(values(r.DESIGN_VALUES),
            (std::vector<wp>{5.0, 1.0, 1.0, MISSING_VALUE, 1.0, 1.0, 7.0, 2.0, 0.5, 3.0, 0.0, MISSING_VALUE}));
  EXPECT_EQ(values(r.RECORD_STARTS), (std::vector<i8>{1, 4, 7, 12}));
  EXPECT_EQ(values(r.NUMERATOR_DF), (std::vector<i8>{1, 3}));
  EXPECT_EQ(values(r.INCREMENTAL_SS), (std::vector<wp>{10.5, 3.25}));
  // The absorption was not asked for the Wald term table: none is handed on.
  EXPECT_FALSE(r.MARGINALITY_TABLE.allocated());
}

// The Wald term table the absorption formed reaches the Wald tests whole;
// one still marked -113 (never formed) does not.
TEST(AiworkReportFill, HandsOnTheWaldTermTableOnceFormed) {
  LastPass t;
  t.rec.absorption.term_ranks = fmatrix<i8>(std::vector<i8>{1, 2, 0, 3}, 2, 2);
  AIWORK_REPORT_FILL(t.eh, t.fit);
  ASSERT_FALSE(t.eh.terminate);
  const fmatrix<i8>& m = t.fit.REPORT.MARGINALITY_TABLE;
  ASSERT_TRUE(m.allocated());
  EXPECT_EQ(m.rows(), 2);
  EXPECT_EQ(m.columns(), 2);
  EXPECT_EQ(m(1, 1), 1);
  EXPECT_EQ(m(2, 1), 2);
  EXPECT_EQ(m(2, 2), 3);
  LastPass asked;
  asked.rec.absorption.term_ranks = fmatrix<i8>(std::vector<i8>{-113, 0}, 2, 1);
  AIWORK_REPORT_FILL(asked.eh, asked.fit);
  EXPECT_FALSE(asked.fit.REPORT.MARGINALITY_TABLE.allocated());
}

// Without the iteration's records, or with a pass that left no AI matrix,
// the parts stay unallocated so that the reports name what they miss.
TEST(AiworkReportFill, LeavesMissingPartsUnallocated) {
  LastPass t;
  t.rec.args.AI.release();
  t.rec.args.row_first.release();
  AIWORK_REPORT_FILL(t.eh, t.fit);
  EXPECT_FALSE(t.eh.terminate);
  EXPECT_FALSE(t.fit.REPORT.AI_VARIANCE.allocated());
  EXPECT_FALSE(t.fit.REPORT.AI_POSITIONS.allocated());
  EXPECT_FALSE(t.fit.REPORT.RECORD_STARTS.allocated());
  EXPECT_TRUE(t.fit.REPORT.NUMERATOR_DF.allocated());
  LastPass none;
  none.fit.EQUATIONS = nullptr;
  AIWORK_REPORT_FILL(none.eh, none.fit);
  EXPECT_FALSE(none.eh.terminate);
  EXPECT_FALSE(none.fit.REPORT.DESIGN_VALUES.allocated());
}

}  // namespace
}  // namespace miv
