// Walking the cells of prediction tables: NEXT_NONEMPTY_CELL, NEXT_CELL_LEVEL_CODES, LOOKUP_SORTED_PAIRS

#include "results/prediction/prediction_cell_walk.hpp"

#include <algorithm>
#include <cstdlib>

namespace miv {

namespace {

// Copies the n values of level L of the factor whose block starts at o into
// positions key ... key + n - 1 (0-based) of `out`; values or positions
// beyond the arrays are left out.
void copy_level_values(std::span<wp> out, i8 key, std::span<const wp> values, i8 o, i8 L, i8 n) {
  // Source positions count from 1 and targets from 0: with o = 5, L = 2 and n = 3, values 11, 12
  // and 13 go to out[key] ... out[key + 2]. Each value is tested by itself, so a block that runs
  // over an edge is copied in part.
  for (i8 v = 0; v < n; ++v) {
    const i8 from = o + L * n + v;  // 1-based
    const i8 to = key + v;          // 0-based
    if (from < 1 || from > static_cast<i8>(values.size()) || to < 0 || to >= static_cast<i8>(out.size())) continue;
    out[static_cast<std::size_t>(to)] = values[static_cast<std::size_t>(from - 1)];
  }
}

}  // namespace

i8 prediction_factor_width(const fmatrix<i8>& PRDFAC, i8 j) {
  const i8 r = PRDFAC(5, j) < 0 ? -PRDFAC(5, j) : 1;
  // At least 1, because r is 1 or more in both branches; callers divide block lengths by it. Row 4
  // = -3 with row 5 = 0 gives 3.
  return std::max(-PRDFAC(4, j), r);
}

void copy_prediction_values(std::span<wp> point, const fmatrix<i8>& PRDFAC, i8 base, i8 j, i8 k,
                            std::span<const wp> values) {
  // The data key and the width come from the factor's column j in block 0, the block start from
  // the statement's column base + j.
  copy_level_values(point, PRDFAC(2, j), values, PRDFAC(2, base + j), k, prediction_factor_width(PRDFAC, j));
}

void NEXT_CELL_LEVEL_CODES(i8 g, i4& done, std::span<const wp> values, fmatrix<i8>& PRDFAC, i8 b, i8 m,
                           std::span<wp> row, i8 nf, i4& zero_count) {
  if (m >= 0) std::fill(row.begin(), row.begin() + std::min<i8>(m + 1, static_cast<i8>(row.size())), 0.0);
  done = -1;
  zero_count = 0;
  const i8 base = nf * g;
  // Row 3 counts values, not levels: a block of 12 values with n = 3 has 4 levels.
  auto levels_of = [&](i8 f, i8 n) { return n > 0 ? PRDFAC(3, base + f) / n : 0; };

  // Factors moving together wrap independently, and done stays -1 only when all of them wrap in
  // the same call. With 2 and 3 levels that is the sixth call.
  if (b == -1) {
    for (i8 i = 1; i <= nf; ++i) {
      const i8 c = base + i;
      i8& counter = PRDFAC(6, c);
      if (counter < 0) continue;
      const i8 n = prediction_factor_width(PRDFAC, i);
      copy_prediction_values(row, PRDFAC, base, i, counter, values);
      if (++counter >= levels_of(i, n))
        counter = 0;
      else
        done = 0;
    }
    return;
  }

  // Product of the level counts of the numbering factors; a single factor without levels makes it
  // 0, which is what the test after the loop looks for.
  i8 w = 1;
  bool carrying = true;
  for (i8 i = nf; i >= 1; --i) {
    const i8 f = PRDFAC(8, base + i);
    if (f < 1 || f > nf) continue;
    const i8 c = base + f;
    const i8 mark = PRDFAC(7, c);
    if (mark >= -97 && mark <= -1) continue;
    i8& counter = PRDFAC(6, c);
    if (counter < 0) continue;
    const i8 n = prediction_factor_width(PRDFAC, f);
    copy_prediction_values(row, PRDFAC, base, f, counter, values);
    // Runs before the counter is advanced below, so the associated factors receive the same level
    // position as b itself in this combination.
    if (f == b)
      for (i8 j = 1; j <= nf; ++j)
        if (PRDFAC(7, base + j) < 0) copy_prediction_values(row, PRDFAC, base, j, counter, values);
    const i8 levels = levels_of(f, n);
    if (PRDFAC(1, c) > 0) w *= levels;
    // Only the advance stops after the first counter that does not wrap; slower factors still have
    // their values written. With 2 slow and 3 fast levels, counters (0, 2) become (1, 0) and done
    // is 0, while (1, 2) wraps to (0, 0) and leaves done at -1.
    if (carrying) {
      if (++counter >= levels) {
        counter = 0;
      } else {
        done = 0;
        carrying = false;
      }
    }
  }
  if (w == 0) zero_count = 1;
}

void NEXT_NONEMPTY_CELL(std::span<wp> point, std::span<const COUNT_PAIR> table, i8& p, i8 n,
                        std::span<const PRESENT_FACTOR> entries, i8 n_entries, const fmatrix<i8>& PRDFAC,
                        i8 state_base, i8& accumulator, i8& stride, std::span<const wp> values, bool second) {
  const i8 q = p;
  // The position moves on even when nothing is decoded, so a one-pair table entered at 0 is left
  // at 1, which PREDICT_NEXT_CELL_SET reads as used up.
  p = q + 1;
  if (n == 1 || q >= n) return;
  n = std::min(n, static_cast<i8>(table.size()));
  if (q >= n) return;

  i8 cell = 0;
  if (table[0].count == DIRECT_TABLE_MARK) {
    i8 k = q + 1;
    while (k <= n && table[static_cast<std::size_t>(k - 1)].key == 0) ++k;
    p = k;
    if (k > n) return;
    cell = k;
  } else {
    // Pair q + 1 is taken as it stands, with no search for a filled one, so a sorted table must
    // have had its holes removed by W7KPRDT.
    cell = table[static_cast<std::size_t>(q)].key;
  }

  const i8 count = std::min(n_entries, static_cast<i8>(entries.size()));
  for (i8 e = 0; e < count; ++e) {
    const PRESENT_FACTOR& entry = entries[static_cast<std::size_t>(e)];
    const bool selected = second ? entry.mark < -100 : (entry.mark < 0 && entry.mark >= -100);
    if (!selected || entry.place <= 0) continue;
    // The remainder of cell is handed to the next record, so selected records must come with
    // falling place values. Cell 6 with places 3 and 1 gives C = 1 (level 2), leaves cell 3, then
    // C = 2 (level 3).
    const i8 C = (cell - 1) / entry.place;
    const i8 x = C + 1;
    const i8 j = entry.column;
    const i8 key = PRDFAC(2, j);
    if (key >= 0 && key < static_cast<i8>(point.size())) point[static_cast<std::size_t>(key)] = static_cast<wp>(x);
    cell -= C * entry.place;

    const i8 c = state_base + j;
    if (PRDFAC(1, c) > 0) {
      const i8 E = PRDFAC(3, c);
      const i8 o = PRDFAC(2, c);
      // Dividing before use turns the span of the whole list into this factor's own place value: a
      // stride of 6 with lengths 2 and 3 becomes 3, then 1.
      if (E > 0) stride /= E;
      i8 F = 0;
      for (i8 jj = std::min(C, E - 1); jj >= 1; --jj) {
        const i8 at = o + jj;
        if (at >= 1 && at <= static_cast<i8>(values.size()) &&
            static_cast<wp>(x) <= values[static_cast<std::size_t>(at - 1)]) {
          F = jj;
          break;
        }
      }
      accumulator += F * stride;
    }
  }
}

void LOOKUP_SORTED_PAIRS(i8& result, std::span<const COUNT_PAIR> pairs, i8 n, i8 key) {
  result = 0;
  n = std::min(n, static_cast<i8>(pairs.size()));
  if (n < 1) return;
  auto key_at = [&](i8 i) { return pairs[static_cast<std::size_t>(i - 1)].key; };
  if (key < key_at(1) || key > key_at(n)) return;
  // Bisection down to a short window, then a scan of it.
  i8 lo = 1, hi = n;
  // Keeps key_at(lo) <= key <= key_at(hi), which the range test above established. For a key at
  // position 7 of 20 the window goes 1-20, 1-10, 5-10, and the last six pairs are scanned.
  while (hi - lo > 5) {
    const i8 mid = (lo + hi) / 2;
    if (key <= key_at(mid))
      hi = mid;
    else
      lo = mid;
  }
  for (i8 i = lo; i <= std::max(lo, hi); ++i)
    if (key_at(i) == key) {
      result = pairs[static_cast<std::size_t>(i - 1)].count;
      return;
    }
}

}  // namespace miv
