/*
 * Checks STARTE, which computes variances and covariances between traits from data with missing
 * values and writes scaled start values as a lower triangle closed by an end marker. The starte
 * helper lays out the records, runs STARTE and returns the start vector, the messages and the
 * terminate flag as an Outcome. The tests cover the arithmetic, the warnings for weak or missing
 * data, and a failed allocation, which is run without the helper because the output must be
 * inspected after a second call.
 */
#include "model/variance_model/multivariate_start_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {
namespace {

constexpr wp M = MISSING_VALUE;

struct Msg {
  i8 etype;
  std::string text;
  bool operator==(const Msg&) const = default;
};

struct Outcome {
  std::vector<wp> start;
  std::vector<Msg> msgs;
  bool terminated = false;
};

// Records of T values each, stored in reverse so that the index table matters.
Outcome starte(const std::vector<wp>& cells, i8 t, i8 n, i8 family = 1, wp k = 0.7, wp l = 0.5) {
  std::vector<wp> values(cells.rbegin(), cells.rend());
  std::vector<i8> index(cells.size());
  // Undoes the reversal with indices from 0: cells {1, 3} are stored as {3, 1} with index {1, 0},
  // so values[index[c]] is cells[c].
  for (std::size_t c = 0; c < cells.size(); ++c) index[c] = static_cast<i8>(cells.size() - 1 - c);
  COMMUNICATION comm;
  comm.VARIABLE_NAME_TRAIT = "Trait  ";
  ERROR_HANDLER eh;
  Outcome r;
  // Room for the triangle and the marker: 2 traits need 3 + 1 places, no traits just 1. The 99.0
  // exposes a place that was never written.
  r.start.assign(static_cast<std::size_t>(t * (t + 1) / 2 + 1), 99.0);
  STARTE(eh, comm, {values, index}, r.start, t, n, k, l, family);
  for (i8 m = 1; m <= eh.n_messages; ++m) r.msgs.push_back({eh.message(m).etype, eh.message(m).message});
  r.terminated = eh.terminate;
  return r;
}

TEST(Starte, StartValuesAndMarker) {
  // Variance 1 with divisor n, start 0.7.
  Outcome r = starte({1, 3}, 1, 2);
  EXPECT_NEAR(r.start[0], 0.7, 1e-15);
  EXPECT_EQ(r.start[1], STARTE_END_MARKER);
  EXPECT_TRUE(r.msgs.empty());

  // No traits: the marker alone.
  r = starte({}, 0, 0);
  ASSERT_EQ(r.start.size(), 1U);
  EXPECT_EQ(r.start[0], -0.000919191);

  // Pairwise deletion: var1 over records 1-3, cov over 1 and 3, var2 over 1, 3, 4.
  r = starte({1, 2, 3, M, 5, 6, M, 8}, 2, 4);
  EXPECT_NEAR(r.start[0], 0.7 * 8.0 / 3.0, 1e-14);
  EXPECT_NEAR(r.start[1], 0.5 * 4.0, 1e-14);
  EXPECT_NEAR(r.start[2], 0.7 * 56.0 / 9.0, 1e-14);
  EXPECT_EQ(r.start[3], STARTE_END_MARKER);

  // Proportions out of range: O = 0.9, P = 0.9 O (single-precision 0.9).
  r = starte({1, 1, 3, 5}, 2, 2, 1, 0.3, 0.05);
  const wp o = 0.8999999761581421;
  EXPECT_NEAR(r.start[0], o * 1.0, 1e-15);
  EXPECT_NEAR(r.start[1], o * o * 2.0, 1e-15);
  EXPECT_NEAR(r.start[2], o * 4.0, 1e-15);
}

TEST(Starte, WarningsOnSmallVariancesAndMissingTraits) {
  const Msg small{ETYPE_WARNING, "variance of Trait 1 is 0.00000, the analysis is likely to fail"};
  const Msg adjusted{ETYPE_WARNING,
                     "variance of Trait 1 adjusted for other traits is 0.00000, standard multivariate analysis may fail"};
  Outcome r = starte({2, 2}, 1, 2);
  EXPECT_EQ(r.start[0], 1e-5);
  EXPECT_EQ(r.msgs, (std::vector<Msg>{small, adjusted}));
  // Family 9 drops the warning about the adjusted variance but keeps the one about the variance
  // itself.
  r = starte({2, 2}, 1, 2, 9);
  EXPECT_EQ(r.msgs, (std::vector<Msg>{small}));

  // A trait without data: variance warning, then the Error, which does not
  // terminate; the other rows and the marker are still written.
  r = starte({1, M, 3, M}, 2, 2);
  EXPECT_NEAR(r.start[0], 0.7, 1e-15);
  EXPECT_EQ(r.start[1], 0.0);
  EXPECT_EQ(r.start[2], 1e-5);
  EXPECT_EQ(r.start[3], STARTE_END_MARKER);
  EXPECT_FALSE(r.terminated);
  EXPECT_EQ(r.msgs, (std::vector<Msg>{
                        {ETYPE_WARNING, "variance of Trait 2 is 0.00000, the analysis is likely to fail"},
                        {ETYPE_ERROR, "all data is missing for trait 2"},
                        {ETYPE_WARNING, "variance of Trait 2 adjusted for other traits is 0.00000, standard "
                                        "multivariate analysis may fail"},
                    }));

  // A trait that is a multiple of another vanishes once adjusted.
  r = starte({1, 2, 2, 4, 4, 8}, 2, 3);
  ASSERT_EQ(r.msgs.size(), 1U);
  EXPECT_EQ(r.msgs[0].text.rfind("variance of Trait 1 adjusted for other traits is ", 0), 0U);
  EXPECT_TRUE(starte({1, 2, 2, 4, 4, 8}, 2, 3, 9).msgs.empty());
}

TEST(Starte, RecordCountThresholdIsOnePerCent) {
  // One per cent of 1000 records is 10, and 10 is still enough: the warning needs fewer than that.
  for (i8 seen : {9, 10}) {
    std::vector<wp> cells;
    for (i8 r = 1; r <= 1000; ++r) {
      cells.push_back(static_cast<wp>(r % 7));
      cells.push_back(r <= seen ? static_cast<wp>(r) : M);
    }
    const Outcome run = starte(cells, 2, 1000);
    if (seen == 9) {
      EXPECT_EQ(run.msgs, (std::vector<Msg>{{ETYPE_WARNING, "for trait 2 only 9 records have data"}}));
    } else {
      EXPECT_TRUE(run.msgs.empty());
    }
  }
}

TEST(Starte, AllocationFailureLeavesTheOutput) {
  ERROR_HANDLER eh;
  COMMUNICATION comm;
  const std::vector<wp> values{1, 3};
  const std::vector<i8> index{0, 1};
  std::vector<wp> start(2, 99.0);
  STARTE(eh, comm, {values, index}, start, 1, 2, 0.7, 0.5, 1);  // sets the handler up
  // The first call has overwritten start, so it is refilled to prove that the failing call writes
  // nothing.
  start.assign(2, 99.0);
  inject_allocation_failure(1);
  STARTE(eh, comm, {values, index}, start, 1, 2, 0.7, 0.5, 1);
  // Switched off before the checks, so that the injected failure cannot reach later allocations.
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(eh.n_messages).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(eh.n_messages).iv, 2);
  EXPECT_EQ(start, (std::vector<wp>{99.0, 99.0}));
}

}  // namespace
}  // namespace miv
