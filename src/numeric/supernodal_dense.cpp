#include "numeric/supernodal_dense.hpp"

#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace miv {

namespace {

constexpr i8 node_width = 80;       // equations of an absorbed node, at most
constexpr i8 back_node_width = 40;  // equations of a back-pass node, at most
// Every parallel region below gives each tile or chunk to one thread and
// sets that thread's own count to 1 first: the BLAS, which shares its work
// among the count in force, then runs the tile's product whole on it, the same
// way at every thread count.
//
// Side of the square tiles in which the update of a node is shared among the
// threads: large enough for the matrix product to run near its peak, small
// enough for the tiles of a few hundred rows to feed every thread.
constexpr i8 update_tile = 192;
// Rows of the tiles in which the products of whole rows (the triangular solve
// of an absorbed node, the back pass) are shared: smaller, as there is one
// tile per row block only and the thread that gets the last one sets the
// time.
constexpr i8 row_tile = 128;

inline int I(i8 v) { return static_cast<int>(v); }

// Work storage of count reals whose every element is written before it is
// read, left uninitialised; false when the memory is refused or cannot be had.
bool take_work(std::unique_ptr<wp[]>& p, i8 count) {
  const auto n = static_cast<std::size_t>(std::max<i8>(count, 1));
  return try_gated_growth(n * sizeof(wp), [&] { p = std::make_unique_for_overwrite<wp[]>(n); });
}

}  // namespace

void DSMINODEABS_DENSE(ERROR_HANDLER& eh, i8 k0, i8& kstop, wp* U, i8 ld, wp* pivots, i8& negative, wp pivot_inverse_k0,
                       wp& logdet) {
  MIV_ROUTINE(eh, "DSMINODEABS_DENSE");
  negative = 0;
  kstop = k0;
  if (k0 < 1) return;
  const auto col = [&](i8 j) { return U + (j - 1) * ld; };  // col(j)[i - 1] = A(j, i), i <= j
  const i8 W = std::min(node_width, k0);
  const i8 lo = k0 - W + 1;               // the node's lowest equation
  std::array<wp, node_width> piv{}, w{};  // piv[c - 1]: 1/d of equation lo + c - 1
  piv[static_cast<std::size_t>(W - 1)] = pivot_inverse_k0;

  // The node's equations from the top, left-looking over the node's own
  // rows: equation k takes the updates of the accepted node equations j
  // above it, A(k, i) -= A(j, i) w_j with w_j = A(j, k) / d_j, just before
  // its pivot is tested; here for i = lo ... k-1, below for i < lo.
  kstop = lo - 1;
  i8 c0 = 1;  // the node's first accepted column
  for (i8 c = W - 1; c >= 1; --c) {
    const i8 k = lo + c - 1;
    wp* ak = col(k);
    wp d = ak[k - 1];
    for (i8 j = c + 1; j <= W; ++j) {
      const wp u = col(lo + j - 1)[k - 1];
      w[static_cast<std::size_t>(j - 1)] = u * piv[static_cast<std::size_t>(j - 1)];
      d -= u * w[static_cast<std::size_t>(j - 1)];
    }
    if (std::abs(d) < pivots[k - 1]) {
      kstop = k;
      c0 = c + 1;
      break;
    }
    ak[k - 1] = d;
    logdet += std::log(std::abs(d));
    if (d < 0.0) ++negative;
    piv[static_cast<std::size_t>(c - 1)] = pivots[k - 1] = 1.0 / d;
    for (i8 j = c + 1; j <= W; ++j) {
      const wp f = w[static_cast<std::size_t>(j - 1)];
      const wp* aj = col(lo + j - 1);
      for (i8 i = lo; i <= k - 1; ++i) ak[i - 1] -= aj[i - 1] * f;
    }
  }

  // Columns 1 ... lo-1 of the accepted equations' rows at once: as columns
  // of U, each is its start less the later ones times their w, so with
  // Y = U(1 ... lo-1, first ... k0),
  //   Y (I + L) = its start,  L(j, c) = A(k_j, k_c) / d_j for j > c,
  // a triangular solve by tiles of rows.  Then rows and columns 1 ... m
  // receive the node:
  //   U(1 ... m, 1 ... m) -= P D P',  P = U(1 ... m, first ... k0),
  // D the reciprocal pivots, as square tiles of the upper triangle (the
  // diagonal tiles also write the scratch below the diagonal).  Each tile is
  // one product on the thread that owns it, so a tile's values do not depend
  // on the thread count.
  const i8 m = kstop;
  const i8 na = W + 1 - c0;
  const i8 first = lo + c0 - 1;
  const i8 below = lo - 1;
  if (m < 1) return;
  std::unique_ptr<wp[]> scaled;  // P D, m x na
  std::vector<wp> lower;         // L, na x na
  if (!take_work(scaled, m * na) || !try_allocate_elements(lower, na * na)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = m * na});
    return;
  }
  for (i8 c = 1; c <= na; ++c)
    for (i8 j = c + 1; j <= na; ++j)
      lower[static_cast<std::size_t>((c - 1) * na + j - 1)] =
          col(first + j - 1)[first + c - 2] * piv[static_cast<std::size_t>(c0 + j - 2)];
  const i8 solve_tiles = (below + row_tile - 1) / row_tile;
  const i8 tiles = (m + update_tile - 1) / update_tile;
  const i8 tasks = tiles * (tiles + 1) / 2;
  // With a single update tile (the last nodes, near row 1) the work is too
  // small to wake the other threads for.
#pragma omp parallel if (tasks > 1)
  {
    omp_set_num_threads(1);
#pragma omp for schedule(static)
    for (i8 q = 0; q < solve_tiles; ++q) {
      const i8 r0 = q * row_tile, mr = std::min(row_tile, below - r0);
      cblas_dtrsm(CblasColMajor, CblasRight, CblasLower, CblasNoTrans, CblasUnit, I(mr), I(na), 1.0, lower.data(),
                  I(na), col(first) + r0, I(ld));
    }
#pragma omp for schedule(static)
    for (i8 j = 0; j < na; ++j) {
      const wp f = piv[static_cast<std::size_t>(c0 - 1 + j)];
      const wp* from = col(first + j);
      wp* to = scaled.get() + j * m;
      for (i8 i = 0; i < m; ++i) to[i] = from[i] * f;
    }
#pragma omp for schedule(static, 1)
    for (i8 q = 0; q < tasks; ++q) {
      // Task q is tile (ti, tj), ti <= tj, counted column by column.
      i8 tj = static_cast<i8>((std::sqrt(8.0 * static_cast<double>(q) + 1.0) - 1.0) / 2.0);
      while (tj * (tj + 1) / 2 > q) --tj;
      while ((tj + 1) * (tj + 2) / 2 <= q) ++tj;
      const i8 ti = q - tj * (tj + 1) / 2;
      const i8 i0 = ti * update_tile, j0 = tj * update_tile;  // 0-based
      const i8 mi = std::min(update_tile, m - i0), nj = std::min(update_tile, m - j0);
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, I(mi), I(nj), I(na), -1.0, scaled.get() + i0, I(m),
                  col(first) + j0, I(ld), 1.0, col(j0 + 1) + i0, I(ld));
    }
  }
}

void DSNODEBACKPASS_DENSE(ERROR_HANDLER& eh, i8 k, i8& kend, i8 n, wp* U, i8 ld, wp* d) {
  MIV_ROUTINE(eh, "DSNODEBACKPASS_DENSE");
  const auto col = [&](i8 j) { return U + (j - 1) * ld; };

  // The node ends before its first singular equation after k.
  kend = std::min(k + back_node_width - 1, n);
  for (i8 e = k + 1; e <= kend; ++e)
    if (d[e - 1] == 0.0) {
      kend = e - 1;
      break;
    }
  const i8 nn = kend - k + 1;
  const i8 lm = kend;
  const i8 b = k - 1;  // the inverse built so far
  // MULT(i, j) = A(e, i) d_e for i < e, e = k + j - 1; PRODUCT = G MULT over
  // the inverse G as it grows; CROSS = PRODUCT' MULT over rows 1 ... k-1.
  std::unique_ptr<wp[]> mult, product;
  std::vector<wp> cross;
  if (!take_work(mult, nn * lm) || !take_work(product, nn * lm) || !try_allocate_elements(cross, nn * nn)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nn * kend});
    return;
  }
  const auto M = [&](i8 i, i8 j) -> wp& { return mult[static_cast<std::size_t>((j - 1) * lm + i - 1)]; };
  const auto NP = [&](i8 i, i8 j) -> wp& { return product[static_cast<std::size_t>((j - 1) * lm + i - 1)]; };
  const auto C = [&](i8 i, i8 j) -> wp& { return cross[static_cast<std::size_t>((j - 1) * nn + i - 1)]; };
  for (i8 j = 1; j <= nn; ++j) {
    const i8 e = k + j - 1;
    const wp* ae = col(e);
    const wp de = d[e - 1];
    for (i8 i = 1; i <= e - 1; ++i) M(i, j) = ae[i - 1] * de;
    for (i8 i = e; i <= kend; ++i) M(i, j) = 0.0;  // never read; kept defined
  }

  if (b > 0) {
    // Rows 1 ... k-1 of PRODUCT in tiles of rows, each on one thread:
    //   first over the inverse G of 1 ... k-1 alone (in three products, as G
    //   is stored by its upper triangle), a singular equation's row left 0;
    //   then with the node's own equations bordered in: the new row e adds
    //   A(e, i) MULT(e, jj) to every later column jj, where A(e, i) =
    //   -PRODUCT(i, j), so PRODUCT (I + T) = the product over G, T the strict
    //   upper triangle of MULT(k ... kend, 1 ... nn);
    //   the tile's share of CROSS, summed in tile order below;
    //   and the new rows' columns 1 ... k-1, -PRODUCT.
    const i8 tiles = (b + row_tile - 1) / row_tile;
    std::vector<wp> shares;
    if (!try_allocate_elements(shares, tiles * nn * nn)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = tiles * nn * nn});
      return;
    }
#pragma omp parallel
    {
      omp_set_num_threads(1);
#pragma omp for schedule(static, 1)
      for (i8 ti = 0; ti < tiles; ++ti) {
        const i8 i0 = ti * row_tile, mi = std::min(row_tile, b - i0),
                 i1 = i0 + mi;  // rows i0+1 ... i1
        wp* np = product.get() + i0;
        const wp* g = col(i0 + 1) + i0;  // G(i0+1, i0+1)
        if (i0 > 0)
          cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, I(mi), I(nn), I(i0), 1.0, col(i0 + 1), I(ld), mult.get(),
                      I(lm), 0.0, np, I(lm));
        cblas_dsymm(CblasColMajor, CblasLeft, CblasUpper, I(mi), I(nn), 1.0, g, I(ld), mult.get() + i0, I(lm),
                    i0 > 0 ? 1.0 : 0.0, np, I(lm));
        if (i1 < b)
          cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, I(mi), I(nn), I(b - i1), 1.0, col(i1 + 1) + i0, I(ld),
                      mult.get() + i1, I(lm), 1.0, np, I(lm));
        for (i8 i = i0 + 1; i <= i1; ++i)
          if (d[i - 1] == 0.0)
            for (i8 j = 1; j <= nn; ++j) NP(i, j) = 0.0;
        cblas_dtrsm(CblasColMajor, CblasRight, CblasUpper, CblasNoTrans, CblasUnit, I(mi), I(nn), 1.0, &M(k, 1), I(lm),
                    np, I(lm));
        cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, I(nn), I(nn), I(mi), 1.0, np, I(lm), mult.get() + i0,
                    I(lm), 0.0, shares.data() + ti * nn * nn, I(nn));
        for (i8 j = 1; j <= nn; ++j) {
          wp* ae = col(k + j - 1);
          for (i8 i = i0; i < i1; ++i) ae[i] = -np[(j - 1) * lm + i - i0];
        }
      }
    }
    for (i8 ti = 0; ti < tiles; ++ti)
      for (i8 q = 0; q < nn * nn; ++q)
        cross[static_cast<std::size_t>(q)] += shares[static_cast<std::size_t>(ti * nn * nn + q)];
  }

  // The node's equations in order, over their own columns k ... e.
  for (i8 j = 1; j <= nn; ++j) {
    const i8 e = k + j - 1;
    wp* ae = col(e);
    wp diagonal = d[e - 1] + (b > 0 ? C(j, j) : 0.0);
    for (i8 i = k; i <= e - 1; ++i) {
      ae[i - 1] = -NP(i, j);
      diagonal += NP(i, j) * M(i, j);
    }
    ae[e - 1] = d[e - 1] = diagonal;
    for (i8 jj = j + 1; jj <= nn; ++jj) {
      const wp f = M(e, jj);
      wp sum = b > 0 ? -C(j, jj) : 0.0;
      for (i8 i = k; i <= e - 1; ++i) {
        NP(i, jj) += ae[i - 1] * f;
        sum += ae[i - 1] * M(i, jj);
      }
      NP(e, jj) = sum + ae[e - 1] * M(e, jj);
    }
  }
}

}  // namespace miv
