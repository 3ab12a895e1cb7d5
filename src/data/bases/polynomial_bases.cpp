// Holds ORTHOGONAL_POLYNOMIAL_STEP, POL_BASIS_COLUMNS, LEG_BASIS_COLUMNS.

#include "data/bases/polynomial_bases.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace miv {

namespace {

// The sum of squares above which a new polynomial is normalised: 1e-6 as a
// 32-bit real.
constexpr wp NULL_NORM_LIMIT = static_cast<wp>(1e-6f);

// True when two of the values are equal (a NaN equals nothing).
bool has_repeated_value(std::span<const wp> x) {
  std::vector<wp> sorted;
  sorted.reserve(x.size());
  for (const wp v : x)
    if (!std::isnan(v)) sorted.push_back(v);
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

// p / sqrt(sum p^2) when that sum is positive; false (p unchanged) otherwise.
bool normalise(std::span<wp> p) {
  wp s = 0.0;
  for (const wp v : p) s += v * v;
  if (!(s > 0.0)) return false;
  const wp norm = std::sqrt(s);
  for (wp& v : p) v /= norm;
  return true;
}

// The message of a basis array too small for the columns asked of it.
void basis_overflow(ERROR_HANDLER& eh) {
  EHT_ADD_MESSAGE(eh, {.message = "memory overflow calculating design matrix for spline",
                       .etype = ETYPE_INTERNAL,
                       .terminate = true});
}

}  // namespace

void ORTHOGONAL_POLYNOMIAL_STEP(i8 k, std::span<const wp> x, std::span<wp> p, std::span<wp> q, i8 n, wp& m,
                                i8& status) {
  status = OPS_OK;
  const std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 0;
  const std::span<const wp> xs = x.first(len);
  const std::span<wp> ps = p.first(len), qs = q.first(len);

  if (k <= 0) {
    const wp v = 1.0 / std::sqrt(static_cast<wp>(n));
    for (std::size_t i = 0; i < len; ++i) ps[i] = qs[i] = v;
    if (has_repeated_value(xs)) status = OPS_REPEATED_POINT;
    return;
  }

  if (k == 1) {
    wp sum = 0.0;
    for (const wp v : xs) sum += v;
    m = sum / static_cast<wp>(n);
    for (std::size_t i = 0; i < len; ++i) ps[i] = xs[i] - m;
    // A constant x (or no point at all) leaves nothing to normalise.
    if (!normalise(ps)) status = OPS_NULL_NORM;
    return;
  }

  wp alpha = 0.0, beta = 0.0;
  for (std::size_t i = 0; i < len; ++i) {
    const wp c = xs[i] - m;
    alpha += c * ps[i] * ps[i];
    beta += c * ps[i] * qs[i];
  }
  wp s = 0.0;
  for (std::size_t i = 0; i < len; ++i) {
    const wp r = (xs[i] - m - alpha) * ps[i] - beta * qs[i];
    qs[i] = ps[i];
    ps[i] = r;
    s += r * r;
  }
  if (s > NULL_NORM_LIMIT) {
    const wp norm = std::sqrt(s);
    for (wp& v : ps) v /= norm;
  } else {
    status = OPS_NULL_NORM;
  }
}

i8 POL_BASIS_COLUMNS(ERROR_HANDLER& eh, std::span<wp> B, i8 np, std::span<const i8> data_points, i8 g) {
  const i8 degree = std::abs(g);
  const i8 nd = static_cast<i8>(data_points.size());
  i8 nc = std::min(degree + 1, nd);
  if (np < 1 || nc < 1) return 0;
  if (static_cast<i8>(B.size()) < np * (nc + 3)) {
    basis_overflow(eh);
    return 0;
  }
  const auto n = static_cast<std::size_t>(np);
  auto column = [&](i8 c) { return B.subspan(n * static_cast<std::size_t>(c), n); };
  const std::span<const wp> x = B.first(n);
  const std::span<wp> p = column(nc + 1), q = column(nc + 2);
  // The sums of the recurrence run over the data points only; every design
  // point is evaluated by it.
  auto at_data = [&](i8 i) { return static_cast<std::size_t>(data_points[static_cast<std::size_t>(i)] - 1); };
  auto data_norm = [&](std::span<const wp> v) {
    wp sum = 0.0;
    for (i8 i = 0; i < nd; ++i) sum += v[at_data(i)] * v[at_data(i)];
    return sum;
  };

  std::fill_n(column(1).begin(), n, 1.0);
  const wp start = 1.0 / std::sqrt(static_cast<wp>(nd));
  std::fill(p.begin(), p.end(), start);
  std::fill(q.begin(), q.end(), start);
  const i8 shift = g < 0 ? 1 : 0;
  wp m = 0.0;
  for (i8 k = 1; k <= nc - 1; ++k) {
    if (k == 1) {
      wp sum = 0.0;
      for (i8 i = 0; i < nd; ++i) sum += x[at_data(i)];
      m = sum / static_cast<wp>(nd);
      for (std::size_t j = 0; j < n; ++j) p[j] = x[j] - m;
      const wp s = data_norm(p);
      if (s > 0.0)
        for (wp& v : p) v /= std::sqrt(s);
    } else {
      wp alpha = 0.0, beta = 0.0;
      for (i8 i = 0; i < nd; ++i) {
        const std::size_t j = at_data(i);
        const wp c = x[j] - m;
        alpha += c * p[j] * p[j];
        beta += c * p[j] * q[j];
      }
      for (std::size_t j = 0; j < n; ++j) {
        const wp r = (x[j] - m - alpha) * p[j] - beta * q[j];
        q[j] = p[j];
        p[j] = r;
      }
      const wp s = data_norm(p);
      if (s > NULL_NORM_LIMIT)
        for (wp& v : p) v /= std::sqrt(s);
    }
    // Scaled to magnitude 1 at the smallest data point, sign kept.
    const wp scale = std::abs(p[at_data(0)]);
    const std::span<wp> out = column(k + 1 - shift);
    for (std::size_t j = 0; j < n; ++j) out[j] = p[j] / scale;
  }
  if (g < 0) --nc;
  return nc;
}

i8 LEG_BASIS_COLUMNS(ERROR_HANDLER& eh, std::span<wp> B, i8 np, std::span<const i8> data_points, i8 g) {
  const i8 nd = static_cast<i8>(data_points.size());
  i8 nc = std::min(std::abs(g) + 1, nd);
  if (np < 1 || nc < 1) return 0;
  if (static_cast<i8>(B.size()) < np * (nc + 1)) {
    basis_overflow(eh);
    return 0;
  }
  const i8 k0 = g < 0 ? 1 : 0;
  const auto n = static_cast<std::size_t>(np);
  // The data range maps onto [-1, 1]; prediction points beyond it lie outside.
  const wp x1 = B[static_cast<std::size_t>(data_points.front() - 1)];
  const wp range = B[static_cast<std::size_t>(data_points.back() - 1)] - x1;

  for (std::size_t j = 0; j < n; ++j) {
    const wp t = nc > 1 ? 2.0 * (B[j] - x1) / range - 1.0 : 0.0;
    wp previous = 0.0, current = 1.0;  // P_{k-1}(t), P_k(t)
    for (i8 k = 0; k < nc; ++k) {
      // Scaled to unit norm on [-1, 1] by sqrt(k + 1/2).
      if (k >= k0) B[n * static_cast<std::size_t>(k - k0 + 1) + j] = current * std::sqrt(k + 0.5);
      const wp next = k == 0 ? t : ((2.0 * k + 1.0) * t * current - k * previous) / (k + 1.0);
      previous = current;
      current = next;
    }
  }
  if (g < 0) --nc;
  return nc;
}

}  // namespace miv
