// Holds SCREEN_SUBSET_INDEX, SCREEN_SWAP_TERMS, SMIREV, SMIFWD.

#include "numeric/packed/regression_screen_steps.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "numeric/packed/packed_utilities.hpp"
#include "numeric/packed/packed_symmetric_inverse.hpp"

namespace miv {

namespace {

// Element t (from 1) of a term array.
inline i8& el(std::span<i8> v, i8 t) { return v[static_cast<std::size_t>(t - 1)]; }

// 0-based index of element (r, c) of a packed symmetric matrix, either order.
inline std::size_t pk(i8 r, i8 c) { return static_cast<std::size_t>(packed_position(r, c) - 1); }

// D(r, c) -= sum_b B'(r, b) T(c, b) over the lower triangle of the trailing
// block (rows and columns k+1 .. n), B' being the off-diagonal entries of
// the trailing rows and T (n - k) x k by rows.
void subtract_trailing_products(std::span<wp> a, const std::vector<wp>& T, i8 k, i8 n) {
  for (i8 r = k + 1; r <= n; ++r) {
    const wp* br = a.data() + pk(r, 1);
    for (i8 c = k + 1; c <= r; ++c) {
      const wp* tc = T.data() + (c - k - 1) * k;
      wp s = 0.0;
      for (i8 b = 1; b <= k; ++b) s += br[b - 1] * tc[b - 1];
      a[pk(r, c)] -= s;
    }
  }
}

// The subset of step 3 of the walk.  The leaving term is back in M; passes of
// doubling stride move the counters of the terms from `first` on (rising by
// one each pass) until the positive counters reach the minimum.
void too_small(i8& dropped, i8& added, i8& size, i8 f, i8 n, std::span<i8> C, std::span<i8> P, std::span<i8> M,
               i8 minimum) {
  if (dropped > 0) el(M, dropped) = dropped;
  i8 stride = 1;
  i8 first = f;
  i8 count = 0;
  while (true) {
    for (i8 u = std::max(first, f + 1); u <= n; ++u) {
      el(C, u) -= stride;
      if (el(C, u) <= -el(P, u)) el(C, u) += 2 * el(P, u);
    }
    count = f;
    for (i8 u = f + 1; u <= n; ++u) count += el(C, u) > 0 ? 1 : 0;
    // The Gray code is exhausted once the last term's counter is within half
    // its period of 0 (P(n)/2 is P(n-1) with two candidates or more).
    if (std::abs(el(C, n)) < el(P, n) / 2) {
      added = count;
      size = -1;
      return;
    }
    if (count >= minimum || stride > (i8{1} << 62) / 2) break;
    stride *= 2;
    ++first;
  }
  dropped = 0;
  added = 0;
  for (i8 u = f + 1; u <= n; ++u) {
    const bool in = el(C, u) > 0;
    if (in && el(M, u) == 0) {
      el(M, u) = u;
      added = u;
    } else if (!in && el(M, u) != 0) {
      el(M, u) = 0;
      dropped = u;
    }
  }
  size = minimum;
}

}  // namespace

void SCREEN_SUBSET_INDEX(i8& dropped, i8& added, i8& direction, i8& size, i8 maximum, i8 f, i8 n, std::span<i8> C,
                         std::span<i8> P, std::span<i8> M, i8& minimum) {
  // 1. Initialisation: P(i) = 2^(i-f) and C(i) = -P(i)/2 for the candidates
  //    (the state before the first step of the Gray code), then the counters
  //    moved on to the subset {1 .. s0}.
  if (size <= f) {
    const i8 s0 = added;
    size = s0;
    minimum = s0;
    for (i8 i = 1; i <= n; ++i) {
      el(M, i) = i <= s0 ? i : 0;
      if (i <= f + 1) {
        el(P, i) = 2;
        el(C, i) = -1;
      } else {
        el(P, i) = 2 * el(P, i - 1);
        el(C, i) = -el(P, i - 1);
      }
    }
    if (s0 > f && s0 <= n) {
      i8 T = 0;
      for (i8 i = s0; i >= f + 1; i -= 2) T += el(C, i);
      for (i8 i = 1; i <= n; ++i) {
        el(C, i) += T;
        if (i <= s0) el(C, i) = el(P, i) + el(C, i) % el(P, i);  // % keeps the dividend's sign
      }
    }
    const i8 parity = (maximum - f) % 2;
    direction = 1 - 2 * (parity < 0 ? -parity : parity);
    dropped = 0;
    added = 0;
    // Without candidates, or from the last subset of the code (the one
    // candidate already in), there is no further subset: stepping on would
    // revisit the start without end.
    if (f >= n || el(C, n) == el(P, n) / 2 + 1) {
      size = -1;
      return;
    }
  }
  dropped = 0;
  added = 0;

  // 2. One step of the Gray code: every counter falls by one; a term leaves
  //    at 0 and enters at -P.  At the maximum size an entry becomes the
  //    exchange of the nearest member in the walk's direction for its
  //    neighbour.
  for (i8 u = f + 1; u <= n; ++u) {
    el(C, u) -= 1;
    if (el(C, u) == 0) {
      dropped = u;
      added = 0;
      el(M, u) = 0;
      size -= 1;
    } else if (el(C, u) == -el(P, u)) {
      if (size < maximum) {
        added = u;
        dropped = 0;
        el(M, u) = u;
        el(C, u) = el(P, u);
        size += 1;
      } else {
        const i8 g = direction;
        i8 h = 1;
        while (u + h * g >= f + 1 && u + h * g <= n && el(M, u + h * g) == 0) ++h;
        if (u + h * g >= f + 1 && u + h * g <= n) {
          dropped = u + h * g;
          added = u + (h - 1) * g;
          el(M, added) = added;
          el(C, added) += 2 * el(P, added);
          size = maximum + 1;
        }
      }
    }
  }

  // 3. Too small: move on to the next subset that is large enough.
  if (size < minimum) {
    too_small(dropped, added, size, f, n, C, P, M, minimum);
    if (size < 0) return;
  }

  // 4. Too large: the exchanged member leaves and the counters are set to
  //    the state after the exchange.
  if (size > maximum && dropped > 0) {
    el(M, dropped) = 0;
    size -= 1;
    const i8 a = std::min(dropped, added > 0 ? added : dropped);
    for (i8 u = f + 1; u <= n; ++u) {
      el(C, u) += 1;
      if (u >= a) el(C, u) -= el(P, a);
    }
  }

  // 5. The last subset of the Gray code (P(n)/2 is P(n-1) when there are
  //    two candidates or more).
  if (el(C, n) == el(P, n) / 2 + 1) size = 0;
}

void SCREEN_SWAP_TERMS(std::span<wp> a, i8 i, i8 j, std::span<const i8> sizes, i8 order, i8& status) {
  if (i == 0) {
    status = SCREEN_SWAP_NO_TERM;
    return;
  }
  if (j < 0 || (j == 0 && i > 0)) {
    status = SCREEN_SWAP_BAD_TARGET;
    return;
  }
  status = SCREEN_SWAP_DONE;
  if (i == j || j == -i || j == -i - 1) return;
  const i8 k = i > 0 ? i : -i;
  const i8 far = std::max(k, j);
  if (far > static_cast<i8>(sizes.size())) {
    status = SCREEN_SWAP_BEYOND_ORDER;
    return;
  }
  // End positions (rows) of every block up to the farther one.
  std::vector<i8> end(static_cast<std::size_t>(far + 1), 0);
  for (i8 t = 1; t <= far; ++t) {
    const i8 s = sizes[static_cast<std::size_t>(t - 1)];
    if (s < 0) {
      status = SCREEN_SWAP_NEGATIVE_SIZE;
      return;
    }
    end[static_cast<std::size_t>(t)] = end[static_cast<std::size_t>(t - 1)] + s;
  }
  const auto e = [&](i8 t) { return end[static_cast<std::size_t>(t)]; };
  if (e(far) > order) {
    status = SCREEN_SWAP_BEYOND_ORDER;
    return;
  }
  if (e(k) == e(j)) {
    status = SCREEN_SWAP_SAME_END;
    return;
  }
  // Rows first .. last-1 become middle .. last-1 followed by first ..
  // middle-1, by single row exchanges in the runs of Euclid's algorithm.
  const auto rotate = [&](i8 first, i8 middle, i8 last) {
    if (first == middle || middle == last) return;
    i8 next = middle;
    while (first != next) {
      SWAP_PACKED_SYM_ROWS(a.data(), first++, next++, order);
      if (next == last) {
        next = middle;
      } else if (first == middle) {
        middle = next;
      }
    }
  };
  if (i > 0) {
    // Exchange: (A, between, B) -> (B, between, A).
    const i8 lo = std::min(i, j), hi = std::max(i, j);
    const i8 a0 = e(lo - 1) + 1, b0 = e(hi - 1) + 1, b1 = e(hi) + 1;
    rotate(a0, b0, b1);                     // B, A, between
    const i8 after_b = a0 + (b1 - b0);
    rotate(after_b, after_b + (e(lo) - e(lo - 1)), b1);  // B, between, A
  } else if (j > k) {
    rotate(e(k - 1) + 1, e(k) + 1, e(j) + 1);  // block k after block j
  } else {
    rotate(e(j) + 1, e(k - 1) + 1, e(k) + 1);  // block k before block j + 1
  }
}

void SMIREV(ERROR_HANDLER& eh, std::span<wp> a, wp& logdet, i8& count, i8 k, i8 n) {
  MIV_ROUTINE(eh, "SMIREV");
  // 1. The leading block inverted in place.
  std::vector<i8> rows, pivots;
  if (!try_allocate_elements(rows, k) || !try_allocate_elements(pivots, k)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = k});
    return;
  }
  count = 0;
  const i8 before = eh.n_messages;
  i8 rank = k, negative = 0;
  W7KSMI(eh, a, logdet, rows, pivots, count, k, rank, negative);
  if (eh.terminate || eh.n_messages != before || n <= k) return;

  // 2. T(r, a) = sum_b A^-1(a, b) B(b, r) for the trailing rows r.
  const i8 m = n - k;
  std::vector<wp> T;
  if (!try_allocate_elements(T, m * k)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = m * k});
    return;
  }
  const auto t_at = [&](i8 r, i8 c) -> wp& { return T[static_cast<std::size_t>((r - k - 1) * k + c - 1)]; };
  for (i8 r = k + 1; r <= n; ++r) {
    const wp* br = a.data() + pk(r, 1);  // B(1 .. k, r), contiguous in row r
    for (i8 c = 1; c <= k; ++c) {
      wp s = 0.0;
      for (i8 b = 1; b <= k; ++b) s += a[pk(c, b)] * br[b - 1];
      t_at(r, c) = s;
    }
  }
  // 3. D := D - B' T' over the lower triangle of the trailing block.
  subtract_trailing_products(a, T, k, n);
}

void SMIFWD(ERROR_HANDLER& eh, std::span<wp> a, wp& logdet, i8& count, i8 k, i8 n) {
  MIV_ROUTINE(eh, "SMIFWD");
  count = 0;
  const i8 m = n - k;
  // 1. T = D B' (T(r, a) for trailing r and leading a).
  std::vector<wp> T;
  if (!try_allocate_elements(T, k * (m + 1))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = k * (m + 1)});
    return;
  }
  const auto t_at = [&](i8 r, i8 c) -> wp& { return T[static_cast<std::size_t>((r - k - 1) * k + c - 1)]; };
  for (i8 r = k + 1; r <= n; ++r) {
    for (i8 c = 1; c <= k; ++c) {
      wp s = 0.0;
      for (i8 q = k + 1; q <= n; ++q) s += a[pk(r, q)] * a[pk(q, c)];
      t_at(r, c) = s;
    }
  }
  // 2. A := A - B T over the lower triangle of the leading block.
  for (i8 r = 1; r <= k; ++r) {
    for (i8 c = 1; c <= r; ++c) {
      wp s = 0.0;
      for (i8 q = k + 1; q <= n; ++q) s += a[pk(q, r)] * t_at(q, c);
      a[pk(r, c)] -= s;
    }
  }
  // 3. A' = (A - B D B')^-1.
  std::vector<i8> rows, pivots;
  if (!try_allocate_elements(rows, k) || !try_allocate_elements(pivots, k)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = k});
    return;
  }
  const i8 before = eh.n_messages;
  i8 rank = k, negative = 0;
  W7KSMI(eh, a, logdet, rows, pivots, count, k, rank, negative);
  if (eh.terminate || eh.n_messages != before) return;
  // 4. B' := -T A' in the trailing rows.
  for (i8 r = k + 1; r <= n; ++r) {
    wp* br = a.data() + pk(r, 1);
    for (i8 c = 1; c <= k; ++c) {
      wp s = 0.0;
      for (i8 b = 1; b <= k; ++b) s += t_at(r, b) * a[pk(b, c)];
      br[c - 1] = -s;
    }
  }
  // 5. D := D - B'(new) T' = D + T A' T'.
  subtract_trailing_products(a, T, k, n);
}

}  // namespace miv
