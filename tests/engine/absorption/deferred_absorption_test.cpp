// How many of the Wald passes' absorptions run side by side: bounded by the
// threads, by the passes and by half the memory available, and none side by
// side when one absorption's work does not repay a parallel region.
#include "engine/absorption/deferred_absorption.hpp"

#include <gtest/gtest.h>

#include "engine/absorption/parallel_work.hpp"

namespace miv {
namespace {

TEST(WaldAbsorptionTeam, BoundedByThreadsPassesMemoryAndWork) {
  struct Case {
    i8 threads, passes, bytes_each, available, work_each, team;
  };
  constexpr i8 W = PARALLEL_MIN_WORK;
  const Case cases[] = {
      {4, 3, 100, -1, W, 3},              // the passes
      {4, 10, 100, -1, W, 4},             // the threads; memory not known
      {4, 10, 100, 1'000'000, W, 4},      // memory to spare
      {4, 10, 100, 600, W, 3},            // half of 600 holds three
      {4, 10, 100, 399, W, 1},            // half of 399 holds one
      {4, 10, 100, 100, W, 1},            // not even one: one at a time
      {1, 10, 100, 1'000'000, W, 1},      // one thread
      {8, 10, 0, 50, W, 8},               // nothing to hold
      {8, 10, 100, -1, W - 1, 1},         // too little work for a region
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.passes << " passes, " << c.bytes_each
                                    << " bytes each, " << c.available << " available, " << c.work_each << " work");
    EXPECT_EQ(WALD_ABSORPTION_TEAM(c.threads, c.passes, c.bytes_each, c.available, c.work_each), c.team);
  }
}

}  // namespace
}  // namespace miv
