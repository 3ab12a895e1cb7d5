// Autocovariances of stationary ARMA processes
//   y(k) = sum_i phi_i y(k-i) + e(k) - sum_j theta_j e(k-j),  var e = 1,
// from the moving-average weights psi of the process:
//   gamma_h = sum_j psi_j psi_(j+h),  psi_j = sum_i phi_i psi_(j-i) - theta_j,
// summed far enough that the omitted weights are below rounding for the
// processes of the tests (roots well inside the unit circle).  A scalar type
// of std::complex<double> gives derivatives by the complex step.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "dense_reference.hpp"

namespace miv::testref {

template <class T>
std::vector<T> arma_autocovariance(const std::vector<T>& phi, const std::vector<T>& theta, i8 lags,
                                   std::size_t terms = 4000) {
  std::vector<T> psi(terms + static_cast<std::size_t>(lags), T(0.0));
  for (std::size_t j = 0; j < psi.size(); ++j) {
    T v = j == 0 ? T(1.0) : T(0.0);
    if (j >= 1 && j <= theta.size()) v -= theta[j - 1];
    for (std::size_t i = 1; i <= phi.size() && i <= j; ++i) v += phi[i - 1] * psi[j - i];
    psi[j] = v;
  }
  std::vector<T> g(static_cast<std::size_t>(lags), T(0.0));
  for (std::size_t h = 0; h < g.size(); ++h)
    for (std::size_t j = 0; j < terms; ++j) g[h] += psi[j] * psi[j + h];
  return g;
}

// The symmetric Toeplitz matrix of a generator.
inline Dense toeplitz(const std::vector<wp>& g) {
  const i8 n = static_cast<i8>(g.size());
  Dense d(n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) d(i, j) = g[static_cast<std::size_t>(i > j ? i - j : j - i)];
  return d;
}

}  // namespace miv::testref
