// How many of the Wald passes' absorptions run side by side: bounded by the
// threads, by the passes and by half the memory available.
#include "engine/absorption/deferred_absorption.hpp"

#include <gtest/gtest.h>

namespace miv {
namespace {

TEST(WaldAbsorptionTeam, BoundedByThreadsPassesAndMemory) {
  struct Case {
    i8 threads, passes, bytes_each, available, team;
  };
  const Case cases[] = {
      {4, 3, 100, -1, 3},            // the passes
      {4, 10, 100, -1, 4},           // the threads; memory not known
      {4, 10, 100, 1'000'000, 4},    // memory to spare
      {4, 10, 100, 600, 3},          // half of 600 holds three
      {4, 10, 100, 399, 1},          // half of 399 holds one
      {4, 10, 100, 100, 1},          // not even one: one at a time
      {1, 10, 100, 1'000'000, 1},    // one thread
      {8, 10, 0, 50, 8},             // nothing to hold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.passes << " passes, " << c.bytes_each
                                    << " bytes each, " << c.available << " available");
    EXPECT_EQ(WALD_ABSORPTION_TEAM(c.threads, c.passes, c.bytes_each, c.available), c.team);
  }
}

}  // namespace
}  // namespace miv
