// Dense reference computations for tests of packed and structure routines:
// packing, products, and LAPACK inverses, determinants and eigenvalues.
#pragma once

#include <lapack.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv::testref {

// A dense n x n matrix stored column by column.
struct Dense {
  i8 n = 0;
  std::vector<wp> v;
  explicit Dense(i8 order = 0) : n(order), v(static_cast<std::size_t>(order * order), 0.0) {}
  wp& operator()(i8 r, i8 c) { return v[static_cast<std::size_t>((c - 1) * n + (r - 1))]; }
  wp operator()(i8 r, i8 c) const { return v[static_cast<std::size_t>((c - 1) * n + (r - 1))]; }
};

// A dense rows x cols matrix stored column by column.
struct Mat {
  i8 r = 0, c = 0;
  std::vector<wp> v;
  Mat(i8 rows = 0, i8 cols = 0) : r(rows), c(cols), v(static_cast<std::size_t>(rows * cols), 0.0) {}
  wp& operator()(i8 i, i8 j) { return v[static_cast<std::size_t>((j - 1) * r + i - 1)]; }
  wp operator()(i8 i, i8 j) const { return v[static_cast<std::size_t>((j - 1) * r + i - 1)]; }
};

// Products skip the zero elements of their right factor: the incidence
// matrices and block-diagonal G of the references are mostly zeros.
inline Mat mul(const Mat& a, const Mat& b) {
  Mat p(a.r, b.c);
  for (i8 j = 1; j <= b.c; ++j)
    for (i8 k = 1; k <= a.c; ++k) {
      const wp bkj = b(k, j);
      if (bkj == 0.0) continue;
      for (i8 i = 1; i <= a.r; ++i) p(i, j) += a(i, k) * bkj;
    }
  return p;
}

// Kronecker product, a's index slowest.
inline Mat kron(const Mat& a, const Mat& b) {
  Mat k(a.r * b.r, a.c * b.c);
  for (i8 i = 1; i <= a.r; ++i)
    for (i8 j = 1; j <= a.c; ++j)
      for (i8 p = 1; p <= b.r; ++p)
        for (i8 q = 1; q <= b.c; ++q) k((i - 1) * b.r + p, (j - 1) * b.c + q) = a(i, j) * b(p, q);
  return k;
}

inline Mat identity(i8 n) {
  Mat m(n, n);
  for (i8 i = 1; i <= n; ++i) m(i, i) = 1.0;
  return m;
}

// The AR1 correlation matrix rho^|i-j| of order n, or its derivative in rho.
inline Mat ar1(i8 n, wp rho, bool derivative = false) {
  Mat m(n, n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) {
      const i8 l = i > j ? i - j : j - i;
      m(i, j) = derivative ? (l == 0 ? 0.0 : static_cast<wp>(l) * std::pow(rho, static_cast<wp>(l - 1)))
                           : std::pow(rho, static_cast<wp>(l));
    }
  return m;
}

inline wp trace(const Mat& m) {
  wp t = 0.0;
  for (i8 i = 1; i <= m.r; ++i) t += m(i, i);
  return t;
}

// The lower triangle by rows.
inline std::vector<wp> pack(const Mat& m) {
  std::vector<wp> p;
  for (i8 i = 1; i <= m.r; ++i)
    for (i8 j = 1; j <= i; ++j) p.push_back(m(i, j));
  return p;
}

inline Mat transpose(const Mat& a) {
  Mat t(a.c, a.r);
  for (i8 i = 1; i <= a.r; ++i)
    for (i8 j = 1; j <= a.c; ++j) t(j, i) = a(i, j);
  return t;
}

// The lower Cholesky factor L of a symmetric positive-definite a (a = L L').
inline Mat cholesky_lower(const Mat& a) {
  const i8 n = a.r;
  Mat L(n, n);
  for (i8 j = 1; j <= n; ++j) {
    wp d = a(j, j);
    for (i8 k = 1; k < j; ++k) d -= L(j, k) * L(j, k);
    L(j, j) = std::sqrt(d);
    for (i8 i = j + 1; i <= n; ++i) {
      wp s = a(i, j);
      for (i8 k = 1; k < j; ++k) s -= L(i, k) * L(j, k);
      L(i, j) = s / L(j, j);
    }
  }
  return L;
}

inline Dense unpack(const std::vector<wp>& p, i8 n) {
  Dense d(n);
  for (i8 r = 1; r <= n; ++r)
    for (i8 c = 1; c <= r; ++c) d(r, c) = d(c, r) = p[static_cast<std::size_t>(r * (r - 1) / 2 + c - 1)];
  return d;
}

inline std::vector<wp> pack(const Dense& d) {
  std::vector<wp> p;
  for (i8 r = 1; r <= d.n; ++r)
    for (i8 c = 1; c <= r; ++c) p.push_back(d(r, c));
  return p;
}

inline Dense multiply(const Dense& a, const Dense& b) {
  Dense c(a.n);
  for (i8 j = 1; j <= a.n; ++j)
    for (i8 k = 1; k <= a.n; ++k) {
      const wp bkj = b(k, j);
      if (bkj == 0.0) continue;
      for (i8 i = 1; i <= a.n; ++i) c(i, j) += a(i, k) * bkj;
    }
  return c;
}

// The direct product a (x) b, a outermost.
inline Dense kron(const Dense& a, const Dense& b) {
  Dense k(a.n * b.n);
  for (i8 i = 1; i <= a.n; ++i)
    for (i8 j = 1; j <= a.n; ++j)
      for (i8 p = 1; p <= b.n; ++p)
        for (i8 q = 1; q <= b.n; ++q) k((i - 1) * b.n + p, (j - 1) * b.n + q) = a(i, j) * b(p, q);
  return k;
}

// Largest |a(i,j) - b(i,j)|.
inline wp max_abs_diff(const Dense& a, const Dense& b) {
  wp m = 0.0;
  for (std::size_t k = 0; k < a.v.size(); ++k) m = std::max(m, std::abs(a.v[k] - b.v[k]));
  return m;
}

inline wp max_abs(const Dense& a) {
  wp m = 0.0;
  for (wp x : a.v) m = std::max(m, std::abs(x));
  return m;
}

// Eigenvalues ascending (LAPACK DSYEV); empty on failure.
inline std::vector<wp> eigenvalues(const Dense& a) {
  if (a.n == 0) return {};
  Dense w = a;
  std::vector<wp> ev(static_cast<std::size_t>(a.n));
  lapack_int n = static_cast<lapack_int>(a.n), lwork = -1, info = 0;
  wp q = 0.0;
  LAPACK_dsyev("N", "L", &n, w.v.data(), &n, ev.data(), &q, &lwork, &info);
  lwork = static_cast<lapack_int>(q);
  std::vector<wp> work(static_cast<std::size_t>(lwork));
  LAPACK_dsyev("N", "L", &n, w.v.data(), &n, ev.data(), work.data(), &lwork, &info);
  if (info != 0) return {};
  return ev;
}

// Inverse of a general nonsingular matrix (LAPACK DGETRF/DGETRI).
inline Dense inverse(const Dense& a) {
  Dense w = a;
  lapack_int n = static_cast<lapack_int>(a.n), info = 0, lwork = static_cast<lapack_int>(64 * a.n + 1);
  std::vector<lapack_int> ipiv(static_cast<std::size_t>(a.n));
  std::vector<wp> work(static_cast<std::size_t>(lwork));
  LAPACK_dgetrf(&n, &n, w.v.data(), &n, ipiv.data(), &info);
  LAPACK_dgetri(&n, w.v.data(), &n, ipiv.data(), work.data(), &lwork, &info);
  return w;
}

// Inverse of a symmetric positive definite matrix (LAPACK DPOTRF/DPOTRI),
// both triangles filled; the log-determinant in *logdet when given.  Empty
// when the matrix is not positive definite.
inline Dense spd_inverse(const Dense& a, wp* logdet = nullptr) {
  Dense w = a;
  lapack_int n = static_cast<lapack_int>(a.n), info = 0;
  const char lower = 'L';
  LAPACK_dpotrf(&lower, &n, w.v.data(), &n, &info);
  if (info != 0) return Dense();
  if (logdet) {
    *logdet = 0.0;
    for (i8 i = 1; i <= a.n; ++i) *logdet += 2.0 * std::log(w(i, i));
  }
  LAPACK_dpotri(&lower, &n, w.v.data(), &n, &info);
  if (info != 0) return Dense();
  for (i8 j = 1; j <= a.n; ++j)
    for (i8 i = 1; i < j; ++i) w(i, j) = w(j, i);
  return w;
}

// The same matrix as a Mat.
inline Mat mat_of(const Dense& d) {
  Mat m(d.n, d.n);
  m.v = d.v;
  return m;
}

// Inverse of a square nonsingular Mat.
inline Mat inverse(const Mat& a) {
  Dense d(a.r);
  d.v = a.v;
  Mat o(a.r, a.r);
  o.v = inverse(d).v;
  return o;
}

// ln|det a| from an LU factorisation (LAPACK DGETRF).
inline wp log_abs_det(const Dense& a) {
  Dense w = a;
  lapack_int n = static_cast<lapack_int>(a.n), info = 0;
  std::vector<lapack_int> ipiv(static_cast<std::size_t>(a.n));
  LAPACK_dgetrf(&n, &n, w.v.data(), &n, ipiv.data(), &info);
  wp s = 0.0;
  for (i8 k = 1; k <= a.n; ++k) s += std::log(std::abs(w(k, k)));
  return s;
}

// Eliminates a positive definite matrix from its first equation on (LAPACK
// DPOTRF): the pivots (the squared diagonal of its Cholesky factor) and, when
// rhs is given, the solution of a x = rhs in its place (DPOTRS).  Empty
// pivots when the factorisation fails.
inline std::vector<wp> cholesky_pivots(const Dense& a, std::vector<wp>* rhs = nullptr) {
  Dense w = a;
  lapack_int n = static_cast<lapack_int>(a.n), info = 0, one = 1;
  LAPACK_dpotrf("L", &n, w.v.data(), &n, &info);
  if (info != 0) return {};
  std::vector<wp> p;
  for (i8 k = 1; k <= a.n; ++k) p.push_back(w(k, k) * w(k, k));
  if (rhs) LAPACK_dpotrs("L", &n, &one, w.v.data(), &n, rhs->data(), &n, &info);
  return p;
}

inline wp trace_product(const Dense& a, const Dense& b) {
  wp s = 0.0;
  for (i8 i = 1; i <= a.n; ++i)
    for (i8 k = 1; k <= a.n; ++k) s += a(i, k) * b(k, i);
  return s;
}

}  // namespace miv::testref
