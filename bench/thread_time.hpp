// CPU time of the calling thread, the best of repeated timings, and paired
// timings of a small and a large case over windows of like length.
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

// Times of a small case and a large one that does `runs` times its work,
// compared over windows of like length.  On a machine whose speed drifts
// over fractions of a second (a shared virtual machine) the fastest of a few
// short runs catches a quiet moment that a run ten times longer never has
// throughout, so a ratio of single runs overstates the growth.  Here each of
// `rounds` rounds times `runs` small runs in a row, then one large run, so
// both sides sample the same stretches of time at about the same length;
// `small` is the best round's small total over `runs`, `large` the best
// large run, and `small_fastest` the fastest single small run (for
// comparison).  All three negative as soon as a run fails.
struct WINDOW_TIMES {
  double small = -1.0, large = -1.0, small_fastest = -1.0;
};

template <class S, class L>
WINDOW_TIMES window_times(S small, L large, int runs, int rounds) {
  WINDOW_TIMES w;
  double best_small = 1e300, best_large = 1e300, fastest = 1e300;
  for (int r = 0; r < rounds; ++r) {
    double total = 0.0;
    for (int k = 0; k < runs; ++k) {
      const double t = small();
      if (t < 0.0) return w;
      total += t;
      fastest = std::min(fastest, t);
    }
    const double t = large();
    if (t < 0.0) return w;
    best_small = std::min(best_small, total);
    best_large = std::min(best_large, t);
  }
  w.small = best_small / runs;
  w.large = best_large;
  w.small_fastest = fastest;
  return w;
}

}  // namespace miv_bench
