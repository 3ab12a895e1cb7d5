// The reference inversion of the benchmarks: a symmetric positive-definite
// matrix of order n, column-major and full, inverted in place by LAPACK's
// Cholesky factorisation and inverse (the lower triangle of w receives it).
#pragma once

#include <lapack.h>

#include <vector>

namespace miv_bench {

// LAPACK's info: 0 when the matrix was inverted.
inline lapack_int cholesky_inverse(std::vector<double>& w, long n) {
  const char uplo = 'L';
  const lapack_int order = static_cast<lapack_int>(n);
  lapack_int info = 0;
  LAPACK_dpotrf(&uplo, &order, w.data(), &order, &info);
  if (info == 0) LAPACK_dpotri(&uplo, &order, w.data(), &order, &info);
  return info;
}

}  // namespace miv_bench
