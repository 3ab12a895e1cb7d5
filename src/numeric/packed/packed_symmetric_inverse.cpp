// Holds W7KSMI (declared in numeric/packed/packed_symmetric_inverse.hpp).

#include "numeric/packed/packed_symmetric_inverse.hpp"

#include <cmath>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "numeric/packed/packed_utilities.hpp"

namespace miv {

namespace {

// 0-based index of element (r, c), c <= r, both from 1.
inline std::size_t at(i8 r, i8 c) { return static_cast<std::size_t>(r * (r - 1) / 2 + c - 1); }

}  // namespace

// Two arguments change meaning during the call: n_rank enters as the order and leaves as the rank
// (the order again in generalised mode), and mode_dropped enters as the mode and leaves as the
// dropped count. Both must be set again before a repeat call.
void W7KSMI(ERROR_HANDLER& eh, std::span<wp> a, wp& logdet, std::span<i8> rows, std::span<i8> pivots,
            i8& mode_dropped, i8 /*declared*/, i8& n_rank, i8& negative) {
  MIV_ROUTINE(eh, "W7KSMI");
  const i8 n = n_rank;
  if (n <= 0) {
    logdet = 0.0;
    mode_dropped = 0;
    negative = 0;
    return;
  }

  // Row buffer: u(1 .. n-1) then l(1 .. n-1) and d.
  std::vector<wp> buf;
  if (!try_allocate_elements(buf, 2 * n - 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  wp* u = buf.data();
  wp* l = buf.data() + (n - 1);

  wp m0 = 1.0;
  for (i8 k = 1; k <= n; ++k) {
    const wp v = std::abs(a[at(k, k)]);
    // Diagonals 4, 0.01 and 0 give m0 = 0.01 and tol = 1e-9; without one between 1e-7 and 1, m0
    // stays 1.
    if (v > 1e-7 && v < m0) m0 = v;
    rows[static_cast<std::size_t>(k - 1)] = k;
  }
  const wp tol = 1e-7 * m0;

  logdet = 0.0;
  const i8 mode = mode_dropped;
  mode_dropped = 0;
  i8 c = 0;
  bool interchanged = false;
  i8 r = n;

  for (i8 i = 1; i <= n; ++i) {
    i8 t = i;
    bool accepted = false;
    while (true) {
      // Row i against the accepted rows 1 .. i-1.
      wp d = a[at(i, i)];
      for (i8 k = 1; k < i; ++k) {
        wp s = a[at(i, k)];
        const std::size_t rk = at(k, 1);
        for (i8 p = 1; p < k; ++p) s -= a[rk + static_cast<std::size_t>(p - 1)] * u[p - 1];
        // u holds l times pivot, so the elimination needs no further multiplication by the pivots.
        u[k - 1] = s;
        const wp lk = s / a[at(k, k)];
        l[k - 1] = lk;
        d -= lk * s;
      }
      if (std::abs(d) > tol) {
        logdet += std::log(std::abs(d));
        if (d < 0.0) ++c;
        const std::size_t ri = at(i, 1);
        // Stored only on acceptance: a rejected row must keep its input values, because it is
        // swapped down and may be tried again at a later i.
        for (i8 k = 1; k < i; ++k) a[ri + static_cast<std::size_t>(k - 1)] = l[k - 1];
        a[at(i, i)] = d;
        accepted = true;
        break;
      }
      // The search resumes after the last position tried, so the loop ends; a NaN diagonal fails
      // the test and is passed over.
      i8 j = t + 1;
      while (j <= n && !(std::abs(a[at(j, j)]) > tol)) ++j;
      if (j > n) break;
      SWAP_PACKED_SYM_ROWS(a.data(), i, j, n);
      std::swap(rows[static_cast<std::size_t>(i - 1)], rows[static_cast<std::size_t>(j - 1)]);
      interchanged = true;
      t = j;
    }
    if (!accepted) {
      r = i - 1;
      break;
    }
  }
  const i8 m = n - r;
  mode_dropped = m;
  n_rank = r;
  // The sign flags an interchange and the offset keeps zero distinct: c = 0 gives -1, c = 2 gives
  // -3.
  negative = interchanged ? -(c + 1) : c;

  if (mode == W7KSMI_FACTORS) return;

  // Kept indices follow the m dropped ones; copied now because the final sort reorders rows.
  for (i8 k = 1; k <= r; ++k) pivots[static_cast<std::size_t>(m + k - 1)] = rows[static_cast<std::size_t>(k - 1)];

  // L^-1 and 1/d, column by column.
  for (i8 k = 1; k <= r; ++k) {
    a[at(k, k)] = 1.0 / a[at(k, k)];
    for (i8 j = k + 1; j <= r; ++j) {
      const std::size_t rj = at(j, 1);
      wp x = -a[rj + static_cast<std::size_t>(k - 1)];
      // Row j right of column k still holds L, while column k above row j is already inverted: l21
      // = 0.5, l31 = 3, l32 = 2 give x31 = -3 - 2(-0.5) = -2.
      for (i8 p = k + 1; p < j; ++p) x -= a[rj + static_cast<std::size_t>(p - 1)] * a[at(p, k)];
      a[rj + static_cast<std::size_t>(k - 1)] = x;
    }
  }
  if (mode == W7KSMI_INVERTED_FACTORS) return;

  // X' E X, column by column; columns right of k still hold X and e.
  for (i8 k = 1; k < r; ++k) {
    wp s = a[at(k, k)];
    for (i8 j = k + 1; j <= r; ++j) {
      const wp x = a[at(j, k)];
      const wp e = a[at(j, j)];
      s += e * x * x;
      a[at(j, k)] = e * x;
    }
    a[at(k, k)] = s;
    for (i8 j = k + 1; j <= r; ++j) {
      wp v = a[at(j, k)];
      // Ascending j keeps the elements below it as plain e * x until they are used.
      for (i8 p = j + 1; p <= r; ++p) v += a[at(p, j)] * a[at(p, k)];
      a[at(j, k)] = v;
    }
  }

  if (m > 0) {
    for (i8 k = 1; k <= m; ++k) pivots[static_cast<std::size_t>(k - 1)] = rows[static_cast<std::size_t>(r + k - 1)];
    for (std::size_t q = static_cast<std::size_t>(r * (r + 1) / 2); q < static_cast<std::size_t>(n * (n + 1) / 2); ++q)
      a[q] = 0.0;
  }
  // With the full order restored, the sort also carries the zeroed rows back to their input
  // positions; otherwise the result stays a compact r x r triangle.
  if (mode == W7KSMI_GENERALISED) n_rank = r + m;

  // Back to input order by insertion over the current order.
  const i8 nn = n_rank;
  for (i8 q = 2; q <= nn; ++q) {
    for (i8 p = q; p > 1 && rows[static_cast<std::size_t>(p - 2)] > rows[static_cast<std::size_t>(p - 1)]; --p) {
      std::swap(rows[static_cast<std::size_t>(p - 2)], rows[static_cast<std::size_t>(p - 1)]);
      SWAP_PACKED_SYM_ROWS(a.data(), p - 1, p, nn);
    }
  }
}

}  // namespace miv
