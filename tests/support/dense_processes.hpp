// Autocovariances of stationary ARMA processes
//   y(k) = sum_i phi_i y(k-i) + e(k) - sum_j theta_j e(k-j),  var e = 1,
// from the moving-average weights psi of the process:
//   gamma_h = sum_j psi_j psi_(j+h),  psi_j = sum_i phi_i psi_(j-i) - theta_j,
// summed far enough that the omitted weights are below rounding for the
// processes of the tests (roots well inside the unit circle).  A scalar type
// of std::complex<double> gives derivatives by the complex step.  Also the
// correlation matrix of such a process as a factor of a G structure.
#pragma once

#include <complex>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "dense_g_terms.hpp"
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


// The AR and MA coefficients of a process at its parameters.
using ProcessCoefficients = std::function<std::pair<std::vector<std::complex<wp>>, std::vector<std::complex<wp>>>(
    const std::vector<std::complex<wp>>&)>;

// The autocorrelations (lags 0 ... n-1) of a process at its parameters, and
// with a complex step of h in parameter k their derivatives in it.
inline std::vector<wp> process_correlations(const ProcessCoefficients& process, const std::vector<wp>& parameters,
                                            i8 n, std::ptrdiff_t k = -1) {
  std::vector<std::complex<wp>> at(parameters.begin(), parameters.end());
  const wp h = 1e-20;
  if (k >= 0) at[static_cast<std::size_t>(k)] += std::complex<wp>(0.0, h);
  const auto [phi, theta] = process(at);
  const std::vector<std::complex<wp>> g = arma_autocovariance(phi, theta, n);
  std::vector<wp> r;
  for (const std::complex<wp>& x : g) r.push_back(k >= 0 ? (x / g[0]).imag() / h : (x / g[0]).real());
  return r;
}

// The correlation matrix of a process on n levels in level order, its
// parameters gamma[first], ..., gamma[first + count - 1].
inline GFactor process_factor(i8 n, ProcessCoefficients process, std::size_t first, std::size_t count) {
  const auto parameters = [first, count](const std::vector<wp>& g) {
    return std::vector<wp>(g.begin() + static_cast<std::ptrdiff_t>(first),
                           g.begin() + static_cast<std::ptrdiff_t>(first + count));
  };
  const auto as_mat = [n](const std::vector<wp>& generator) {
    const Dense d = toeplitz(generator);
    Mat m(n, n);
    m.v = d.v;
    return m;
  };
  return {n, [=](const std::vector<wp>& g) { return as_mat(process_correlations(process, parameters(g), n)); },
          [=](const std::vector<wp>& g, std::size_t j) {
            if (j < first || j >= first + count) return Mat(n, n);
            return as_mat(process_correlations(process, parameters(g), n, static_cast<std::ptrdiff_t>(j - first)));
          }};
}

}  // namespace miv::testref
