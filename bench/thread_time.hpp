// CPU time of the calling thread, and the best of repeated timings.
#pragma once

#include <time.h>

#include <algorithm>

namespace miv_bench {

inline double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The smallest of `repeats` timings f() returns; negative as soon as one is
// (a run that failed).
template <class F>
double best_time(F f, int repeats) {
  double b = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const double t = f();
    if (t < 0.0) return -1.0;
    b = std::min(b, t);
  }
  return b;
}

}  // namespace miv_bench
