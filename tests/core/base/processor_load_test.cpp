/*
 * Checks how many processors count as idle under the current load and how many threads a request
 * is then given. The parsing is tested on fixed texts, while the thread tests run against the real
 * machine and so mostly check bounds.
 */
#include "core/base/processor_load.hpp"

#include <gtest/gtest.h>
#include <omp.h>

namespace miv {
namespace {

TEST(ProcessorLoad, IdleProcessorsFromTheRunnableTasksOfOtherProcesses) {
  struct Case {
    const char* name;
    const char* loadavg;
    const char* own;  // state of each of this process's threads
    i8 processors, idle;
  };
  // Idle is the processor count less the runnable tasks of others, not below 0. In "8/812" with
  // seven own threads in state R, one task belongs to another process, so 8 - 1 = 7 are idle;
  // unreadable text gives -1.
  const Case cases[] = {
      {"only this thread runs", "0.10 0.20 0.30 1/812 4242\n", "R", 8, 8},
      {"two other tasks", "0.10 0.20 0.30 3/812 4242\n", "RS", 8, 6},
      {"this process's spinning workers are not others", "9.00 9.00 9.00 8/812 4242\n", "RRRRRRRS", 8, 7},
      {"as many busy programs as processors", "8.10 8.00 7.90 9/812 4242\n", "RSSS", 8, 0},
      {"more busy programs than processors", "20.0 19.0 18.0 21/812 4242\n", "R", 8, 0},
      {"own threads not listed", "1.00 1.00 1.00 2/812 4242\n", "", 4, 2},
      {"no runnable-task field", "0.10 0.20 0.30\n", "R", 8, -1},
      {"a malformed field", "0.10 0.20 0.30 x/812 4242\n", "R", 8, -1},
      {"no total", "0.10 0.20 0.30 3 4242\n", "R", 8, -1},
      {"empty", "", "R", 8, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(IDLE_PROCESSORS_FROM(c.loadavg, c.own, c.processors), c.idle) << c.name;
}

TEST(ProcessorLoad, ThreadsForLoadStayWithinTheRequest) {
  EXPECT_EQ(THREADS_FOR_LOAD(1), 1);
  EXPECT_EQ(THREADS_FOR_LOAD(0), 1);
  EXPECT_EQ(THREADS_FOR_LOAD(-4), 1);
  const i8 t = THREADS_FOR_LOAD(omp_get_num_procs());
  EXPECT_GE(t, 1);
  EXPECT_LE(t, omp_get_num_procs());
  // Whatever the load, this machine reports it (Linux).
  EXPECT_GE(IDLE_PROCESSORS(), 0);
}

TEST(ProcessorLoad, GrantedThreadsIgnoreTheLoadWhileTheGrantLives) {
  // More threads than processors: only a grant can give them all.
  const i8 many = 4 * omp_get_num_procs() + 3;
  EXPECT_LE(THREADS_FOR_LOAD(many), omp_get_num_procs());
  {
    const GRANT_REQUESTED_THREADS outer;
    {
      // Grants nest: when the inner one ends, the outer one must still hold, so ending a grant may
      // not simply switch the permission off.
      const GRANT_REQUESTED_THREADS inner;
      EXPECT_EQ(THREADS_FOR_LOAD(many), many);
    }
    EXPECT_EQ(THREADS_FOR_LOAD(many), many);
    EXPECT_EQ(THREADS_FOR_LOAD(0), 1);
    const LOAD_THREAD_CAP cap;
    EXPECT_EQ(cap.threads(), omp_get_max_threads());
  }
  EXPECT_LE(THREADS_FOR_LOAD(many), omp_get_num_procs());
}

}  // namespace
}  // namespace miv
