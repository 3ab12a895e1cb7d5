#include "relmat/smidense.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/alloc/huge_pages.hpp"
#include "core/base/available_memory.hpp"
#include "core/base/processor_load.hpp"
#include "core/text/value_to_text.hpp"
#include "numeric/supernodal.hpp"
#include "numeric/supernodal_dense.hpp"

namespace miv {

namespace {

// Thresholds of the elimination (by the density of the last rows) and of
// the backward pass (by the row number).
constexpr i8 serial_below = 100;
constexpr i8 rows_parallel_up_to = 400;
constexpr i8 backward_blocks_from = 500;
constexpr i8 max_slots = 8;
constexpr i8 packed_node_width = 80;  // DSMINODEABS needs more rows than this

// A vector of n reals from 1; false when it cannot be had.
template <class T>
bool make_vector(fvector<T>& v, i8 n) {
  std::vector<T> fresh;
  if (!try_allocate_elements(fresh, n)) return false;
  v.adopt(std::move(fresh), 1);
  return true;
}

// The matrix as the two passes see it: row(i)[j - 1] = A(i, j), j <= i, and
// the node routines for that storage.
//
// The packed triangle itself: each row has its own start, so the node
// routines copy the blocks they multiply.
struct PACKED_ROWS {
  std::span<wp> a;
  fvector<wp>& criterion;
  wp* row(i8 i) const { return a.data() + i * (i - 1) / 2; }
  void absorb_node(ERROR_HANDLER& eh, i8 k, i8& next_row, i8& negatives, wp pivot_inverse, wp& log_det) const {
    if (k > packed_node_width) {
      DSMINODEABS(eh, k, next_row, a, criterion, k * (k - 1) / 2, negatives, pivot_inverse, log_det);
      return;
    }
    // A node that would reach row 1 (after a run of singular rows) is more
    // than DSMINODEABS takes: row k alone, as in the parallel row step.
    const wp* rk = row(k);
    const wp p = rk[k - 1];
#pragma omp parallel for schedule(static)
    for (i8 j = 1; j < k; ++j) {
      wp* rj = row(j);
      const wp L = rk[j - 1];
      if (L == 0.0) continue;
      const wp f = L / p;
      for (i8 i = 0; i < j; ++i) rj[i] -= rk[i] * f;
    }
    next_row = k - 1;
    negatives = 0;
  }
  void back_node(ERROR_HANDLER& eh, i8 k, i8& last, i8 n) const {
    DSNODEBACKPASS(eh, 1, k, last, n, a, criterion.span());
  }
};

// A square copy, row i of the triangle in column i of its upper triangle:
// every block has the leading dimension n, and the node routines multiply
// the blocks where they lie.
struct SQUARE_ROWS {
  wp* u;
  i8 n;
  wp* criterion;
  wp* row(i8 i) const { return u + (i - 1) * n; }
  void absorb_node(ERROR_HANDLER& eh, i8 k, i8& next_row, i8& negatives, wp pivot_inverse, wp& log_det) const {
    DSMINODEABS_DENSE(eh, k, next_row, u, n, criterion, negatives, pivot_inverse, log_det);
  }
  void back_node(ERROR_HANDLER& eh, i8 k, i8& last, i8 order) const {
    DSNODEBACKPASS_DENSE(eh, k, last, order, u, n, criterion);
  }
};

// The factorisation from the last row and, unless factor_only > 0, the
// backward pass from the first, with the counts, log_det, c and s of
// SMIDENSE; m is the density measure of the last row.  True when the passes
// ran to the end of the backward pass (the report follows), false after the
// factorisation alone or a failure that ends the routine.
template <class ROWS>
bool factorise_and_invert(ERROR_HANDLER& eh, const ROWS& rows, i8 n, i8 m, i8 T, std::vector<wp>& t, wp* c, i8* s,
                          wp& log_det, i8& singular_rows, i8& negative_pivots, i8 factor_only) {
  // Factorisation from the last row.
  i8 e = n;
  for (i8 k = n; k >= 1; --k) {
    if (k > e) continue;
    wp* rk = rows.row(k);
    const wp p = rk[k - 1];
    if (!(std::abs(p) >= c[k - 1])) {
      ++singular_rows;
      c[k - 1] = 0.0;
      std::fill(rk, rk + k, 0.0);
      s[k - 1] = k;
      continue;
    }
    c[k - 1] = 1.0 / p;
    log_det += std::log(std::abs(p));
    if (c[k - 1] < 0.0) {
      ++negative_pivots;
      s[k - 1] = -k;
    }
    if (k < 2) continue;
    const auto eliminate_row = [&](i8 j) {
      wp* rj = rows.row(j);
      const wp L = rk[j - 1];
      if (L == 0.0) return;
      const wp f = L / p;
      for (i8 i = 0; i < j; ++i) rj[i] -= rk[i] * f;
    };
    if (m < serial_below) {
      for (i8 j = 1; j < k; ++j) eliminate_row(j);
      continue;
    }
    const wp next = rows.row(k - 1)[k - 2] - rk[k - 2] * rk[k - 2] / p;
    if (m <= rows_parallel_up_to || std::abs(next) < c[k - 2]) {
#pragma omp parallel for schedule(static)
      for (i8 j = 1; j < k; ++j) eliminate_row(j);
      m = k;
      continue;
    }
    i8 next_row = k, block_negatives = 0;
    rows.absorb_node(eh, k, next_row, block_negatives, c[k - 1], log_det);
    if (eh.terminate) return false;
    negative_pivots += block_negatives;
    e = next_row;
    m = next_row;
  }
  if (factor_only > 0) return false;

  // Backward pass from the first row.
  if (n >= 1 && rows.row(1)[0] != 0.0) rows.row(1)[0] = 1.0 / rows.row(1)[0];
  std::vector<wp> slots;  // n x T, obtained at the first parallel step
  bool blocks_usable = true;
  e = 1;
  for (i8 k = 2; k <= n; ++k) {
    if (k <= e || c[k - 1] == 0.0) continue;
    if (k >= backward_blocks_from && k < n && c[k] != 0.0 && blocks_usable) {
      i8 last = k;
      rows.back_node(eh, k, last, n);
      if (!eh.terminate) {
        e = last;
        continue;
      }
      blocks_usable = false;  // the row is completed below instead
    }
    wp* rk = rows.row(k);
    // t = G r over the rows 1..k-1 of the inverse, G(j, i) = row(j)[i - 1].
    const auto add_rows = [&](wp* out, i8 first, i8 step) {
      for (i8 j = first; j < k; j += step) {
        if (c[j - 1] == 0.0) continue;
        const wp* g = rows.row(j);
        const wp rj = rk[j - 1];
        wp sum = 0.0;
        for (i8 i = 0; i < j - 1; ++i) {
          sum += g[i] * rk[i];
          out[i] += g[i] * rj;
        }
        out[j - 1] += sum + g[j - 1] * rj;
      }
    };
    std::fill(t.begin(), t.begin() + (k - 1), 0.0);
    if (k < serial_below) {
      add_rows(t.data(), 1, 1);
    } else {
      if (slots.empty() && !try_allocate_elements(slots, n * T)) {
        EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n * T});
        return false;
      }
#pragma omp parallel for schedule(static, 1) num_threads(static_cast<int>(T))
      for (i8 slot = 0; slot < T; ++slot) {
        wp* col = slots.data() + slot * n;
        std::fill(col, col + (k - 1), 0.0);
        add_rows(col, slot + 1, T);
      }
      for (i8 slot = 0; slot < T; ++slot) {
        const wp* col = slots.data() + slot * n;
        for (i8 i = 0; i < k - 1; ++i) t[static_cast<std::size_t>(i)] += col[i];
      }
    }
    const wp d = c[k - 1];
    wp delta = 0.0;
    for (i8 i = 0; i < k - 1; ++i) delta += rk[i] * t[static_cast<std::size_t>(i)];
    rk[k - 1] = (delta * d + 1.0) * d;
    for (i8 i = 0; i < k - 1; ++i) rk[i] = -t[static_cast<std::size_t>(i)] * d;
    c[k - 1] = rk[k - 1];
  }
  return true;
}

}  // namespace

void SMIDENSE(ERROR_HANDLER& eh, std::span<wp> a, i8 n, wp& log_det, fvector<wp>& criterion, fvector<i8>& status,
              i8& zero_rows, i8& singular_rows, i8& negative_pivots, i8 factor_only, i8 precision) {
  MIV_ROUTINE(eh, "SMIDENSE");
  n = std::max<i8>(n, 0);
  // Both passes open parallel regions for every row (their own and those of
  // the supernodal blocks), so on a machine whose processors other programs
  // keep busy each region would wait for its slowest thread: they use no more
  // threads than the idle processors, and the caller's count comes back on
  // return.
  const LOAD_THREAD_CAP cap;
  const i8 T = std::clamp<i8>(omp_get_max_threads(), 1, max_slots);
  std::vector<wp> t;
  const auto fits = [n](const auto& v) { return v.size() == n && v.lbound() == 1; };
  if (!try_allocate_elements(t, n) || (!fits(criterion) && !make_vector(criterion, n)) ||
      (!fits(status) && !make_vector(status, n))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  zero_rows = singular_rows = negative_pivots = 0;
  log_det = 0.0;

  const wp mu = precision <= 0 ? 1e-10
                : precision <= 4 ? 1e-4
                                 : 1.0 / static_cast<wp>(std::pow(10.0f, static_cast<float>(precision)));

  const PACKED_ROWS packed{.a = a, .criterion = criterion};
  wp* const c = criterion.data();  // c[k - 1] = c(k)
  i8* const s = status.data();

  for (i8 k = 1; k <= n; ++k) {
    const wp* rk = packed.row(k);
    s[k - 1] = 0;
    c[k - 1] = std::abs(rk[k - 1]) * mu + 1e-10;
    if (rk[k - 1] == 0.0 && std::all_of(rk, rk + k, [](wp v) { return v == 0.0; }) &&
        (k == n || packed.row(k + 1)[k - 1] == 0.0)) {
      ++zero_rows;
      s[k - 1] = k;
    }
  }

  i8 m = 0;
  if (n >= 3) {
    const wp* rn = packed.row(n);
    m = std::count_if(rn + 1, rn + n - 1, [](wp v) { return v != 0.0; });
  }

  // Where the node routines will run, the passes work on a square copy,
  // whose blocks the matrix products take in place; when the memory for it
  // cannot be had, or would take more than half of what the system has left
  // (a request the system grants may still be more than it can back), they
  // work on the packed triangle itself.  The copy's strict lower triangle is
  // zeroed: the node updates write scratch there.
  HUGE_PAGE_ARRAY<wp> square;
  const bool nodes_expected = m >= serial_below || (factor_only <= 0 && n > backward_blocks_from);
  const i8 square_bytes = n * n * static_cast<i8>(sizeof(wp));
  const auto room_for_square = [square_bytes] {
    const i8 available = AVAILABLE_MEMORY_BYTES();
    return available < 0 || square_bytes <= available / 2;
  };
  const bool use_square = nodes_expected && n * n > 0 && room_for_square() &&
                          try_gated_growth(static_cast<std::size_t>(square_bytes),
                                           [&] { square.allocate(static_cast<std::size_t>(n * n)); });
  bool report = false;
  if (use_square) {
    const SQUARE_ROWS rows{.u = square.data(), .n = n, .criterion = c};
#pragma omp parallel for schedule(static)
    for (i8 i = 1; i <= n; ++i) {
      wp* u = rows.row(i);
      std::copy_n(packed.row(i), i, u);
      std::fill(u + i, u + n, 0.0);
    }
    report = factorise_and_invert(eh, rows, n, m, T, t, c, s, log_det, singular_rows, negative_pivots, factor_only);
#pragma omp parallel for schedule(static, 16)
    for (i8 i = 1; i <= n; ++i) std::copy_n(rows.row(i), i, packed.row(i));
  } else {
    report = factorise_and_invert(eh, packed, n, m, T, t, c, s, log_det, singular_rows, negative_pivots, factor_only);
  }
  if (!report) return;

  if (singular_rows + negative_pivots > 0) {
    EHT_ADD_MESSAGE(eh, {.message = "with singularity criterion " + REAL_WP_TO_STRING(mu) + ", " +
                                    INTEGER_I8B_TO_STRING(singular_rows) + " Singular and " +
                                    INTEGER_I8B_TO_STRING(negative_pivots) + " negative",
                         .etype = ETYPE_CONTINUATION});
    i8 front = 0;
    for (i8 k = 0; k < n; ++k)
      if (s[k] != 0) s[front++] = s[k];
  }
}

}  // namespace miv
