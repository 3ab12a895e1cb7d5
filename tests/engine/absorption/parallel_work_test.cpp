// Which loops and BLAS calls are worth the runtime's threads.
#include <gtest/gtest.h>
#include <omp.h>

#include "engine/absorption/parallel_work.hpp"

namespace miv {
namespace {

TEST(ParallelWork, StrandsOnlyFromTheThresholdAndAtMostTheThreads) {
  struct CASE {
    i8 work, threads, strands, least = PARALLEL_MIN_WORK;
  };
  for (const CASE& c : {CASE{PARALLEL_MIN_WORK - 1, 8, 1}, CASE{PARALLEL_MIN_WORK, 1, 1},
                        CASE{PARALLEL_MIN_WORK, 8, 4}, CASE{PARALLEL_MIN_WORK * 100, 8, 8},
                        CASE{BLAS_PRODUCT_MIN_WORK - 1, 8, 1, BLAS_PRODUCT_MIN_WORK},
                        CASE{BLAS_PRODUCT_MIN_WORK, 8, 4, BLAS_PRODUCT_MIN_WORK},
                        CASE{BLAS_PRODUCT_MIN_WORK * 2, 8, 8, BLAS_PRODUCT_MIN_WORK}})
    EXPECT_EQ(PARALLEL_STRANDS(c.work, c.threads, c.least), c.strands) << c.work << " " << c.threads;
}

// A small BLAS call sees one thread while the guard lives; the caller's count
// comes back afterwards; a large call and a call inside a region keep theirs.
TEST(ParallelWork, SmallBlasCallsRunOnTheCallingThread) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(4);
  {
    const SMALL_BLAS_CALL small(PARALLEL_MIN_WORK - 1);
    EXPECT_EQ(omp_get_max_threads(), 1);
  }
  EXPECT_EQ(omp_get_max_threads(), 4);
  {
    const SMALL_BLAS_CALL large(PARALLEL_MIN_WORK);
    EXPECT_EQ(omp_get_max_threads(), 4);
  }
  int inside = 0;
#pragma omp parallel num_threads(2)
  {
#pragma omp single
    {
      omp_set_num_threads(3);  // this task's own count
      const SMALL_BLAS_CALL nested(1);
      inside = omp_get_max_threads();
    }
  }
  EXPECT_EQ(inside, 3);
  EXPECT_EQ(omp_get_max_threads(), 4);
  omp_set_num_threads(before);
}

// A matrix product goes to the threads only from its own, higher threshold:
// a product of PARALLEL_MIN_WORK multiply-adds stays on the calling thread.
TEST(ParallelWork, MatrixProductsShareOnlyFromTheirOwnThreshold) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(4);
  struct CASE {
    i8 work;
    int seen;
  };
  for (const CASE& c : {CASE{PARALLEL_MIN_WORK, 1}, CASE{BLAS_PRODUCT_MIN_WORK - 1, 1}, CASE{BLAS_PRODUCT_MIN_WORK, 4}}) {
    {
      const SMALL_BLAS_CALL product(c.work, BLAS_PRODUCT_MIN_WORK);
      EXPECT_EQ(omp_get_max_threads(), c.seen) << c.work;
    }
    EXPECT_EQ(omp_get_max_threads(), 4);
  }
  omp_set_num_threads(before);
}

}  // namespace
}  // namespace miv
