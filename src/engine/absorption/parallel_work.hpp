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
// When a loop is worth a parallel region: PARALLEL_STRANDS, SMALL_BLAS_CALL
#pragma once

#include <omp.h>

#include <algorithm>

#include "core/base/kinds.hpp"

namespace miv {

inline constexpr i8 PARALLEL_MIN_WORK = i8{1} << 17;

// The strands of a loop of `work` elementary updates on at most `threads`
// threads: 1 (no region) below the threshold `least` (PARALLEL_MIN_WORK
// unless said), and no more strands than give each a quarter of it.
inline i8 PARALLEL_STRANDS(i8 work, i8 threads, i8 least = PARALLEL_MIN_WORK) {
  if (threads < 2 || work < least) return 1;
  return std::clamp<i8>(work / (least / 4), 1, threads);
}

// The BLAS share a call among the runtime's current thread count and start
// a parallel region for it from sizes (a matrix-vector product of ten
// thousand elements) far below what repays waking sleeping threads; the
// sparse inverse and the absorption make thousands of such calls in a pass.
// While a SMALL_BLAS_CALL lives, a call of fewer than `least` multiply-adds
// (PARALLEL_MIN_WORK unless said) runs on the calling thread: the count is
// lowered to one and restored afterwards.  Larger calls, and calls inside a
// region (which the BLAS run on the calling thread anyway), are left alone.
//
// A shared matrix-matrix product keeps its threads in step by yielding the
// processor in a loop until the slowest has done its share; with some
// processors busy the yields cost more than the product saves.  Measured
// (bench/blas_threads_bench, a product of 80 rows, least of many calls, at a
// load of 18 on 8 processors): 2^19 multiply-adds 3.8x slower on three
// threads than on one, 2^21 1.9x, 2^23 1.4x, 2^25 0.96x.  Matrix products
// therefore go to the threads only from BLAS_PRODUCT_MIN_WORK.
inline constexpr i8 BLAS_PRODUCT_MIN_WORK = i8{1} << 25;

class SMALL_BLAS_CALL {
 public:
  explicit SMALL_BLAS_CALL(i8 work, i8 least = PARALLEL_MIN_WORK)
      : saved_(work < least && !omp_in_parallel() ? omp_get_max_threads() : 1) {
    if (saved_ > 1) omp_set_num_threads(1);
  }
  ~SMALL_BLAS_CALL() {
    if (saved_ > 1) omp_set_num_threads(saved_);
  }
  SMALL_BLAS_CALL(const SMALL_BLAS_CALL&) = delete;
  SMALL_BLAS_CALL& operator=(const SMALL_BLAS_CALL&) = delete;

 private:
  int saved_;
};

}  // namespace miv
