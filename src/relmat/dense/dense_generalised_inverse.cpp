// Holds SMIDENSE (declared in relmat/dense/dense_generalised_inverse.hpp).

#include "relmat/dense/dense_generalised_inverse.hpp"

#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/alloc/huge_pages.hpp"
#include "core/base/available_memory.hpp"
#include "core/base/processor_load.hpp"
#include "core/text/value_to_text.hpp"
#include "numeric/sparse/supernodal.hpp"
#include "numeric/sparse/supernodal_dense.hpp"

namespace miv {

namespace {

// Thresholds of the elimination (by the density of the last rows) and of
// the backward pass (by the row number).
constexpr i8 serial_below = 100;
constexpr i8 rows_parallel_up_to = 400;
constexpr i8 backward_blocks_from = 500;
constexpr i8 max_slots = 8;
constexpr i8 node_rows = 80;  // rows of a node of the factorisation, at most

// The threads of a row's parallel loop of `work` multiply-adds: a region is
// opened only from 2^17 of them (about a tenth of a millisecond on one
// thread), with no more threads than give each 2^15.  Waking the other
// threads for less costs more than it shares, and far more on a machine
// whose processors other programs keep busy, where a region waits for its
// slowest thread.  Which thread takes which rows or slots changes no result.
int row_threads(i8 work) {
  constexpr i8 region_from = i8{1} << 17, per_thread = i8{1} << 15;
  if (work < region_from) return 1;
  return static_cast<int>(std::clamp<i8>(work / per_thread, 1, omp_get_max_threads()));
}

// A vector of n reals from 1; false when it cannot be had.
template <class T>
bool make_vector(fvector<T>& v, i8 n) {
  std::vector<T> fresh;
  if (!try_allocate_elements(fresh, n)) return false;
  v.adopt(std::move(fresh), 1);
  return true;
}

// The walk's state of the factorisation: the density measure m, the row e
// below which the walk goes on, the counts and the log-determinant.
struct FACTOR_WALK {
  i8 m = 0;
  i8 e = 0;
  wp log_det = 0.0;
  i8 singular_rows = 0;
  i8 negative_pivots = 0;

  // The walk's own test of row k's pivot p (rk: the row, c and s of
  // SMIDENSE): a singular row is counted, zeroed and marked, false; an
  // accepted one gets c(k) = 1/p and its logarithm, and a negative one is
  // counted and marked, true.
  bool take_pivot(i8 k, wp p, wp* rk, wp* c, i8* s) {
    if (!(std::abs(p) >= c[k - 1])) {
      ++singular_rows;
      c[k - 1] = 0.0;
      std::fill(rk, rk + k, 0.0);
      s[k - 1] = k;
      return false;
    }
    c[k - 1] = 1.0 / p;
    log_det += std::log(std::abs(p));
    if (c[k - 1] < 0.0) {
      ++negative_pivots;
      s[k - 1] = -k;
    }
    return true;
  }
};

// The matrix as the two passes see it: row(i)[j - 1] = A(i, j), j <= i, and
// the node steps for that storage.  absorb_nodes is called for a row k the
// walk has accepted (c(k) = 1/p) when the node method is to follow; it goes
// on from there and leaves in w.e (and w.m) the next row the walk takes
// itself.  back_nodes likewise from a row k of the backward pass, leaving the
// last row it completed.
//
// The packed triangle itself: each row has its own start, so the node
// routines copy the blocks they multiply.
struct PACKED_ROWS {
  static constexpr bool square = false;
  std::span<wp> a;
  fvector<wp>& criterion;
  wp* row(i8 i) const { return a.data() + i * (i - 1) / 2; }
  bool absorb_nodes(ERROR_HANDLER& eh, i8 k, FACTOR_WALK& w, i8* /*s*/) const {
    i8 next_row = k, negatives = 0;
    const wp* c = criterion.data();
    if (k > node_rows) {
      DSMINODEABS(eh, k, next_row, a, criterion, k * (k - 1) / 2, negatives, c[k - 1], w.log_det);
      if (eh.terminate) return false;
    } else {
      // A node that would reach row 1 (after a run of singular rows) is more
      // than DSMINODEABS takes: row k alone, as in the parallel row step.
      const wp* rk = row(k);
      const wp p = rk[k - 1];
#pragma omp parallel for schedule(static) num_threads(row_threads(k * k / 2))
      for (i8 j = 1; j < k; ++j) {
        wp* rj = row(j);
        const wp L = rk[j - 1];
        if (L == 0.0) continue;
        const wp f = L / p;
        for (i8 i = 0; i < j; ++i) rj[i] -= rk[i] * f;
      }
      next_row = k - 1;
    }
    w.negative_pivots += negatives;
    w.e = w.m = next_row;
    return true;
  }
  bool back_nodes(ERROR_HANDLER& eh, i8 k, i8& last, i8 n) const {
    i8 kend = k;
    DSNODEBACKPASS(eh, 1, k, kend, n, a, criterion.span());
    if (eh.terminate) return false;
    last = kend;
    return true;
  }
};

// A square copy, row i of the triangle in column i of its upper triangle:
// every block has the leading dimension n, and the updates multiply the
// blocks where they lie, in groups of rows wider than a node
// (DENSE_GROUP_ABSORPTION).
struct SQUARE_ROWS {
  static constexpr bool square = true;
  wp* u;
  i8 n;
  wp* criterion;
  wp* row(i8 i) const { return u + (i - 1) * n; }

  // t(1 ... k-1) = G r, r = row k, G the inverse of rows 1 ... k-1 held by
  // its upper triangle, as one symmetric matrix-vector product (the rows of
  // G of singular rows are zero and add nothing) on the calling thread: of
  // order 500 at most, it takes a fraction of a millisecond there, and the
  // BLAS's own threads would spend more than that in waiting for each other.
  void inverse_product(i8 k, wp* t) const {
    const ONE_BLAS_THREAD one;
    cblas_dsymv(CblasColMajor, CblasUpper, static_cast<int>(k - 1), 1.0, u, static_cast<int>(n), row(k), 1, 0.0, t, 1);
  }

  // The walk goes on row by row as with the nodes: a node of up to 80 rows
  // from a row the walk accepted, each row after the first tested against
  // its criterion, the first failing row ending the node and going back to
  // the walk, which then tests it itself; rows accepted inside a node are
  // counted but not marked in s; after a node or a row step the measure m is
  // the next row.  Only the updates are made otherwise: the rows of a group
  // take each other's updates as they are decided and the rows below the
  // group take the group's at once, so each pivot is the one the node and
  // row steps would give.  It goes on while the walk would choose nodes or
  // the row step of a row whose next pivot fails, that is until a row is to
  // be taken by the walk with m <= 400.
  bool absorb_nodes(ERROR_HANDLER& eh, i8 k, FACTOR_WALK& w, i8* s) const {
    wp* const c = criterion;
    DENSE_GROUP_ABSORPTION g(u, n, c);
    g.pivot(eh, k);  // row k as the walk found it, accepted by the walk
    if (eh.terminate) return false;
    g.decide(k);
    i8 node_left = std::min(node_rows - 1, k - 1);  // rows of the node after k
    for (--k; k >= 1; --k) {
      if (node_left == 0 && w.m <= rows_parallel_up_to) break;
      const wp p = g.pivot(eh, k);
      if (eh.terminate) return false;
      if (node_left > 0) {
        if (std::abs(p) >= c[k - 1]) {
          c[k - 1] = 1.0 / p;
          w.log_det += std::log(std::abs(p));
          if (p < 0.0) ++w.negative_pivots;
          g.decide(k);
          if (--node_left == 0) w.m = k - 1;
          continue;
        }
        node_left = 0;  // the node ends at row k, which the walk takes
        w.m = k;
      }
      const bool accepted = w.take_pivot(k, p, row(k), c, s);
      g.decide(k);
      if (!accepted || k < 2) continue;
      const wp next = g.next_pivot(k);
      if (std::abs(next) < c[k - 2]) {
        w.m = k;  // the row step
      } else {
        node_left = std::min(node_rows - 1, k - 1);
      }
    }
    g.flush();
    w.e = k;
    return true;
  }

  // Blocks of rows from k to the last row; a singular row is no end.
  bool back_nodes(ERROR_HANDLER& eh, i8 k, i8& last, i8 order) const {
    DENSE_BACK_WORK storage;
    for (last = k - 1; last < order;) {
      i8 kend = last;
      DSNODEBACKPASS_DENSE(eh, last + 1, kend, order, u, n, criterion, storage);
      if (eh.terminate) return false;
      last = kend;
    }
    return true;
  }
};

// The factorisation from the last row and, unless factor_only > 0, the
// backward pass from the first, with the counts, log_det, c and s of
// SMIDENSE; w.m is the density measure of the last row.  True when the
// passes ran to the end of the backward pass (the report follows), false
// after the factorisation alone or a failure that ends the routine.
template <class ROWS>
bool factorise_and_invert(ERROR_HANDLER& eh, const ROWS& rows, i8 n, FACTOR_WALK& w, i8 T, std::vector<wp>& t, wp* c,
                          i8* s, i8 factor_only) {
  // Factorisation from the last row.
  w.e = n;
  for (i8 k = n; k >= 1; --k) {
    if (k > w.e) continue;
    wp* rk = rows.row(k);
    const wp p = rk[k - 1];
    if (!w.take_pivot(k, p, rk, c, s) || k < 2) continue;
    const auto eliminate_row = [&](i8 j) {
      wp* rj = rows.row(j);
      const wp L = rk[j - 1];
      if (L == 0.0) return;
      const wp f = L / p;
      for (i8 i = 0; i < j; ++i) rj[i] -= rk[i] * f;
    };
    if (w.m < serial_below) {
      for (i8 j = 1; j < k; ++j) eliminate_row(j);
      continue;
    }
    const wp next = rows.row(k - 1)[k - 2] - rk[k - 2] * rk[k - 2] / p;
    if (w.m <= rows_parallel_up_to || std::abs(next) < c[k - 2]) {
#pragma omp parallel for schedule(static) num_threads(row_threads(k * k / 2))
      for (i8 j = 1; j < k; ++j) eliminate_row(j);
      w.m = k;
      continue;
    }
    if (!rows.absorb_nodes(eh, k, w, s)) return false;
  }
  if (factor_only > 0) return false;

  // Backward pass from the first row.
  if (n >= 1 && rows.row(1)[0] != 0.0) rows.row(1)[0] = 1.0 / rows.row(1)[0];
  std::vector<wp> slots;  // n x T, obtained at the first parallel step
  bool blocks_usable = true;
  i8 e = 1;
  for (i8 k = 2; k <= n; ++k) {
    if (k <= e || c[k - 1] == 0.0) continue;
    if (k >= backward_blocks_from && k < n && c[k] != 0.0 && blocks_usable) {
      i8 last = k - 1;
      if (!rows.back_nodes(eh, k, last, n)) blocks_usable = false;
      if (last >= k) {
        e = last;
        continue;
      }  // otherwise the row is completed below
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
    } else if constexpr (ROWS::square) {
      rows.inverse_product(k, t.data());
    } else {
      if (slots.empty() && !try_allocate_elements(slots, n * T)) {
        EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n * T});
        return false;
      }
#pragma omp parallel for schedule(static, 1) num_threads(std::min<int>(static_cast<int>(T), row_threads(k * k)))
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

  FACTOR_WALK w;
  if (n >= 3) {
    const wp* rn = packed.row(n);
    w.m = std::count_if(rn + 1, rn + n - 1, [](wp v) { return v != 0.0; });
  }

  // Where the node routines will run, the passes work on a square copy,
  // whose blocks the matrix products take in place; when the memory for it
  // cannot be had, or would take more than half of what the system has left
  // (a request the system grants may still be more than it can back), they
  // work on the packed triangle itself.  The copy's strict lower triangle is
  // scratch, never read for a value, and left as the allocation gives it.
  HUGE_PAGE_ARRAY<wp> square;
  const bool nodes_expected = w.m >= serial_below || (factor_only <= 0 && n > backward_blocks_from);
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
    for (i8 i = 1; i <= n; ++i) std::copy_n(packed.row(i), i, rows.row(i));
    report = factorise_and_invert(eh, rows, n, w, T, t, c, s, factor_only);
#pragma omp parallel for schedule(static, 16)
    for (i8 i = 1; i <= n; ++i) std::copy_n(rows.row(i), i, packed.row(i));
  } else {
    report = factorise_and_invert(eh, packed, n, w, T, t, c, s, factor_only);
  }
  log_det = w.log_det;
  singular_rows = w.singular_rows;
  negative_pivots = w.negative_pivots;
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
