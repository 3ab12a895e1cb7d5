/*
 * Takes the four tables PRDCTL, PRDFAC, PVALS and IVALS through their life: allocation, reset of
 * one statement column, growth while values are stored, the finishing step and release. The marks
 * LPVALS and LIVALS are set by hand here. PST_FINISH checks them against the tables and gives each
 * table that is still missing an empty allocation, so it belongs after the storing calls.
 */
#include "run/prediction_tables_type.hpp"

#include <gtest/gtest.h>

namespace miv {
namespace {

TEST(PredictionTables, StartingValuesOfAColumn) {
  // Row 11 keeps a link of 2 or more as it is and turns a smaller one into 0, so 7 stays 7 and 1
  // becomes 0.
  for (const i8 link : {0, 1, 2, 7}) {
    ERROR_HANDLER eh;
    PREDICTION_TABLES p;
    PST_ALLOCATE_STATEMENTS(eh, p, 2);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(p.NPRED, 2);
    EXPECT_EQ(p.PRDCTL.rows(), PRDCTL_ROWS);
    // Filled with 5 so that a row the reset passes over would show. Column 1 is left alone, to
    // prove that the reset keeps to its own column.
    for (i8 r = 1; r <= PRDCTL_ROWS; ++r) p.PRDCTL(r, 2) = 5;
    RESET_PREDICT_STATEMENT(p, 2, link);
    for (i8 r = 1; r <= PRDCTL_ROWS; ++r) {
      const i8 want = r == 1 ? -1 : r == 11 ? (link >= 2 ? link : 0) : r == 13 ? 1 : 0;
      EXPECT_EQ(p.PRDCTL(r, 2), want) << r << " " << link;
      EXPECT_EQ(p.PRDCTL(r, 1), 0);
    }
  }
}

TEST(PredictionTables, EndRulesLeaveEveryTableAllocated) {
  struct CASE {
    // A mark without its table goes back to 0 in every case. A mark of 1 does so silently, while 2
    // and 3 are reported.
    i8 lpvals, livals;
    std::vector<std::string> messages;
  } cases[] = {
      {0, 0, {}},
      {1, 1, {}},
      {3, 0, {"expected LPVALS to be zero as PVALS is not allocated, LPVALS = 3"}},
      {3, 2,
       {"expected LPVALS to be zero as PVALS is not allocated, LPVALS = 3",
        "expected LIVALS to be zero as IVALS is not allocated, LIVALS = 2"}},
  };
  for (const CASE& c : cases) {
    ERROR_HANDLER eh;
    PREDICTION_TABLES p;
    p.LPVALS = c.lpvals;
    p.LIVALS = c.livals;
    PST_FINISH(eh, p);
    std::vector<std::string> got;
    for (i8 i = 1; i <= eh.n_messages; ++i) {
      got.push_back(eh.message(i).message);
      EXPECT_EQ(eh.message(i).etype, ETYPE_INTERNAL);
    }
    EXPECT_EQ(got, c.messages);
    EXPECT_FALSE(eh.terminate);  // processing goes on
    EXPECT_EQ(p.LPVALS, 0);
    EXPECT_EQ(p.LIVALS, 0);
    EXPECT_TRUE(p.PRDCTL.allocated() && p.PRDFAC.allocated() && p.PVALS.allocated() && p.IVALS.allocated());
    EXPECT_EQ(p.PRDCTL.columns(), 0);
    EXPECT_EQ(p.PRDFAC.columns(), 0);
    EXPECT_EQ(p.PRDFAC.rows(), PRDFAC_ROWS);
    EXPECT_EQ(p.PVALS.size(), 0);
    EXPECT_EQ(p.IVALS.size(), 0);
  }
  // Allocated tables and their marks are kept.
  ERROR_HANDLER eh;
  PREDICTION_TABLES p;
  const std::vector<wp> v{1.5, 2.5};
  PST_STORE_VALUES(eh, p, 1, v);
  p.LPVALS = 3;
  PST_GROW_IVALS(eh, p, 4);
  p.LIVALS = 4;
  PST_FINISH(eh, p);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(p.LPVALS, 3);
  EXPECT_EQ(p.LIVALS, 4);
  EXPECT_EQ(p.PVALS(2), 2.5);

  // Release: everything back to nothing.
  PST_RELEASE(p);
  EXPECT_FALSE(p.PVALS.allocated() || p.IVALS.allocated() || p.PRDCTL.allocated() || p.PRDFAC.allocated());
  EXPECT_EQ(p.LPVALS + p.LIVALS + p.NPRED + p.NPFAC, 0);
}

TEST(PredictionTables, GrowthKeepsContentsAndFailuresAreReported) {
  ERROR_HANDLER eh;
  PREDICTION_TABLES p;
  std::vector<wp> many(300);
  for (std::size_t k = 0; k < many.size(); ++k) many[k] = static_cast<wp>(k) + 0.5;
  PST_STORE_VALUES(eh, p, 1, std::span<const wp>(many).first(3));
  // The 300 values start at position 4 and so end at 303, where many[299] is 299.5. Position 3
  // still holds many[2], 2.5, from before the growth.
  PST_STORE_VALUES(eh, p, 4, many);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(p.PVALS(3), 2.5);
  EXPECT_EQ(p.PVALS(4), 0.5);
  EXPECT_EQ(p.PVALS(303), 299.5);

  // An injected failure of PRDCTL: the -999 message with the elements asked.
  bool failed = false;
  // The test does not fix which allocation belongs to PRDCTL, so the failure is moved along until
  // one ends the call. If none of the first four does, the check after the loop fails.
  for (std::int64_t nth = 1; nth <= 4 && !failed; ++nth) {
    ERROR_HANDLER bad;
    PREDICTION_TABLES q;
    inject_allocation_failure(nth);
    PST_ALLOCATE_STATEMENTS(bad, q, 5);
    inject_allocation_failure(0);
    if (!bad.terminate) continue;
    failed = true;
    ASSERT_EQ(bad.n_messages, 1);
    EXPECT_EQ(bad.message(1).ecode, ehc_alloc_fail);
    // 90 elements for 5 statements make 18 rows to a column.
    EXPECT_EQ(bad.message(1).message, "Memory allocation failure, failed to allocate memory of size 90");
    EXPECT_FALSE(q.PRDCTL.allocated());
    EXPECT_EQ(q.NPRED, 0);
    // The handler already has terminate set, and the finishing step must still leave PRDCTL in its
    // empty form.
    PST_FINISH(bad, q);
    EXPECT_EQ(q.PRDCTL.columns(), 0);
  }
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace miv
