// When a loop of the absorption or of the inversion of the absorbed
// equations is worth a parallel region.
//
// Starting a region costs the OpenMP runtime a few microseconds while its
// worker threads are still awake and tens of microseconds once they sleep,
// and on a machine whose processors other programs keep busy a region waits
// for its slowest thread to get a processor again (a region of eight threads
// measured between 0.1 and 50 ms at a load average of 21 on eight
// processors).  A loop therefore runs in parallel only when its work is at
// least PARALLEL_MIN_WORK elementary updates (a multiply-add with its
// indexing: about a tenth of a millisecond on one thread), and with no more
// strands than give each a quarter of that.  Which strand does what never
// changes a result beyond the order of the additions inside a strand's
// partial sums, where the loop has them.
#pragma once

#include <algorithm>

#include "core/base/kinds.hpp"

namespace miv {

inline constexpr i8 PARALLEL_MIN_WORK = i8{1} << 17;

// The strands of a loop of `work` elementary updates on at most `threads`
// threads: 1 (no region) below the threshold.
inline i8 PARALLEL_STRANDS(i8 work, i8 threads) {
  if (threads < 2 || work < PARALLEL_MIN_WORK) return 1;
  return std::clamp<i8>(work / (PARALLEL_MIN_WORK / 4), 1, threads);
}

}  // namespace miv
