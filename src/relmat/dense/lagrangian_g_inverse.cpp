// Holds W7KSMISG (declared in relmat/dense/lagrangian_g_inverse.hpp).

#include "relmat/dense/lagrangian_g_inverse.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/alloc/huge_pages.hpp"
#include "core/text/value_to_text.hpp"
#include "numeric/sparse/supernodal.hpp"

namespace miv {

namespace {

constexpr wp missing_value = -1e-37;

// The bordered matrix of order 2n (packed lower triangle by rows, 1-based
// element access) and the records of its second-block rows.
struct BORDERED {
  i8 n = 0;
  std::vector<wp> b;
  std::vector<i8> first_column;  // by position - n; 0 marks an empty row
  std::vector<i8> source_row;    // by position - n

  wp& at(i8 i, i8 j) { return b[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)]; }
  i8& fc(i8 pos) { return first_column[static_cast<std::size_t>(pos - n - 1)]; }
  i8& src(i8 pos) { return source_row[static_cast<std::size_t>(pos - n - 1)]; }
  // A row's lowest column that can be nonzero (an empty row: any column).
  i8 low(i8 pos) { return std::max<i8>(fc(pos), 1); }
};

// Exchanges rows and columns a and b (both in the second block) of the
// packed symmetric matrix of order m, with their records.  Left of the lower
// first column both rows hold zeros.
void L_SWAP_ROWS(BORDERED& B, i8 a, i8 b, i8 m) {
  const i8 lo = std::min(a, b), hi = std::max(a, b);
  if (lo == hi) return;
  std::swap(B.at(lo, lo), B.at(hi, hi));
  for (i8 k = std::min(B.low(lo), B.low(hi)); k < lo; ++k) std::swap(B.at(hi, k), B.at(lo, k));
  for (i8 k = lo + 1; k < hi; ++k) std::swap(B.at(hi, k), B.at(k, lo));
  for (i8 k = hi + 1; k <= m; ++k) std::swap(B.at(k, lo), B.at(k, hi));
  std::swap(B.fc(lo), B.fc(hi));
  std::swap(B.src(lo), B.src(hi));
}

// Absorbs row w with pivot d into the leading rows.
void absorb(BORDERED& B, i8 w, wp d) {
  const i8 p0 = B.low(w);
  const i8 n = B.n;
  const wp* roww = &B.at(w, 1);
  for (i8 c = p0; c < w; ++c) {
    const wp L = roww[c - 1];
    if (L == 0.0) continue;
    const wp f = L / d;
    wp* rowc = &B.at(c, 1);
    for (i8 m = p0; m <= c; ++m) rowc[m - 1] -= roww[m - 1] * f;
    if (c > n && B.fc(c) != 0 && p0 < B.fc(c)) B.fc(c) = p0;
  }
}

// Rows absorbed together by the node routine, at most.
constexpr i8 node_rows = 80;

}  // namespace

void W7KSMISG(ERROR_HANDLER& eh, AINV_MTX& entry, i8& negative_pivots, i8& empty_rows_seen, i8 empty_rows,
              wp tolerance, i8& added_rows, i8& negative_pivots_reported) {
  MIV_ROUTINE(eh, "W7KSMISG");
  added_rows = 0;
  negative_pivots_reported = 0;
  const i8 n = std::max<i8>(entry.nrow, 0);
  BORDERED B;
  B.n = n;
  const i8 size = 2 * n * n + n;
  std::vector<wp> tolerances;
  // The bordered matrix is large (2n² + n): taken on huge pages, whose first
  // touch, in the zero fill, costs far less than that of small pages.
  if (!try_allocate_on_huge_pages(B.b, size) || !try_allocate_elements(B.first_column, n) ||
      !try_allocate_elements(B.source_row, n) || !try_allocate_elements(tolerances, 2 * n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = size});
    return;
  }

  // The bordered matrix: zero first block (1 on an empty row's diagonal),
  // identity off-diagonal block, -A in the second block.
  const wp* a = entry.AINV.data();
  for (i8 i = 1; i <= n; ++i) {
    const i8 pos = n + i;
    B.at(pos, i) = 1.0;
    B.src(pos) = i;
    const wp* rowa = a + i * (i - 1) / 2;
    if (rowa[i - 1] == missing_value) {
      B.at(i, i) = 1.0;
      B.fc(pos) = 0;
    } else {
      for (i8 k = 1; k <= i; ++k) B.at(pos, n + k) = -rowa[k - 1];
      B.fc(pos) = i;
    }
  }

  // Empty rows down to positions n+1.., in the order of their rows in A.
  i8 e = n;
  for (i8 i = 1; i <= n; ++i) {
    if (B.fc(n + i) != 0) continue;
    ++e;
    if (e < n + i) L_SWAP_ROWS(B, e, n + i, 2 * n);
  }

  // Absorption from the last row.  Rows n+1..e are parked (never absorbed),
  // rows e+1..w active.  An empty row is never absorbed.
  negative_pivots = 0;
  wp log_det = 0.0;
  const auto usable = [&](i8 r, bool strict) {
    if (B.fc(r) == 0) return false;
    const wp d = std::abs(B.at(r, r));
    return strict ? d > tolerance : d >= tolerance;
  };
  bool ended = false;
  const i8 stop = n + std::clamp<i8>(empty_rows, 0, n);
  // Runs of rows whose pivots pass are absorbed as nodes (a panel and one
  // matrix-product update of the leading rows); the node ends at the first
  // small pivot, which the scalar steps below then handle.  A node stays
  // within the active rows above the caller's empty rows.
  std::fill(tolerances.begin(), tolerances.end(), std::nextafter(tolerance, 2 * tolerance + 1.0));
  fvector<wp> node_tolerances(std::move(tolerances));
  for (i8 w = 2 * n; w > stop; --w) {
    wp d = B.at(w, w);
    const bool empty = B.fc(w) == 0;
    if (empty || (d > -tolerance && d <= tolerance)) {
      i8 r = 0;
      for (i8 q = std::max(e, n) + 1; q <= w; ++q)
        if (usable(q, false)) {
          r = q;
          break;
        }
      if (r != 0) {
        // Active rows e+1..r (after the exchange) all have small pivots.
        if (r != w) L_SWAP_ROWS(B, r, w, w);
        e = r == w ? w - 1 : r;
      } else {
        for (i8 q = n + 1; q < w; ++q)
          if (usable(q, true)) {
            r = q;
            break;
          }
        if (r == 0) {
          e = w;
          ended = true;
          break;
        }
        L_SWAP_ROWS(B, r, w, w);
      }
      d = B.at(w, w);
    }
    if (d > tolerance) ++negative_pivots;
    log_det += std::log(std::abs(d));
    if (w > node_rows && w - node_rows >= std::max(e, stop)) {
      i8 next = w, block_negatives = 0;
      DSMINODEABS(eh, w, next, B.b, node_tolerances, w * (w - 1) / 2, block_negatives, 1.0 / d, log_det);
      if (eh.terminate) return;
      // The node's pivots are pivots of -A: those below zero are positive in A.
      negative_pivots += (w - 1 - next) - block_negatives;
      i8 low = B.low(w);
      for (i8 r = next + 1; r < w; ++r) low = std::min(low, B.low(r));
      for (i8 c = n + 1; c <= next; ++c)
        if (B.fc(c) != 0 && low < B.fc(c)) B.fc(c) = low;
      w = next + 1;
      continue;
    }
    absorb(B, w, d);
    e = std::min(e, w - 1);
  }
  if (!ended) e = std::max(e, stop);

  if (e > n || negative_pivots >= 1) {
    EHT_ADD_MESSAGE(eh, {.message = INTEGER_I8B_TO_STRING(e - n) + " singularities and " +
                                    INTEGER_I8B_TO_STRING(negative_pivots) +
                                    " negative pivots found inverting the GRM matrix, " +
                                    "the inverse matrix has been augmented to order " + INTEGER_I8B_TO_STRING(e),
                         .etype = ETYPE_NOTICE});
    if (empty_rows > 0)
      EHT_ADD_MESSAGE(eh, {.message = "includes the " + INTEGER_I8B_TO_STRING(empty_rows) + " empty rows",
                           .etype = ETYPE_CONTINUATION});
    EHT_ADD_MESSAGE(eh, {.message = "singularity declared when |pivot| < " + REAL_WP_TO_STRING(tolerance, "e8.1"),
                         .etype = ETYPE_CONTINUATION});
    added_rows = e - n;
    negative_pivots_reported = negative_pivots;
    for (i8 p = n * (n + 1) / 2; p < e * (e + 1) / 2; ++p)
      if (std::abs(B.b[static_cast<std::size_t>(p)]) < tolerance) B.b[static_cast<std::size_t>(p)] = 0.0;
  } else if (empty_rows > 0) {
    empty_rows_seen = empty_rows;
  }

  AMTX_DEFINE(entry, eh, {.extra_order = e, .relative = false});
  if (eh.terminate) return;
  entry.nrow = e;
  std::copy_n(B.b.begin(), e * (e + 1) / 2, entry.AINV.data());
  entry.logdet = log_det;
}

}  // namespace miv
