// Holds DSNODEBACKPASS_DENSE (declared in numeric/sparse/supernodal_dense.hpp).

#include "numeric/sparse/supernodal_dense.hpp"

#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace miv {

namespace {

// Rows of a group of the absorption: the width of the update its rows make
// at once to the rows below it.  Wide enough for that product to run near
// the processors' peak rather than at the speed of memory.
constexpr i8 group_rows = 256;
// Rows of a group decided between two block updates of the group's own
// columns; inside a panel each row takes the updates of the panel's rows
// above it by a matrix-vector product.
constexpr i8 panel_rows = 32;
// Rows of a block of the back pass.
constexpr i8 back_block_rows = 256;
// Every parallel region below gives each tile to one thread and sets that
// thread's own count to 1 first: the BLAS, which shares its work among the
// count in force, then runs the tile's product whole on it.
//
// Side of the square tiles in which the update of a group is shared among
// the threads: the same at every thread count, so that the update does not
// depend on it.
constexpr i8 update_tile = 256;
// Rows of the tiles in which the products of whole rows (the triangular
// solves, the back pass) are shared, at most: as there is one tile per row
// block only, the rows are dealt in a whole number of equal tiles per
// thread, and the tile's values depend on the thread count by the order of
// the additions only.
constexpr i8 row_tile = 1024;
// Width of the column strips of a row tile's share of a back block's own
// product.
constexpr i8 cross_strip = 64;
// Rows of a block whose inverse alone is formed by bordering one row at a
// time; larger blocks are split in two.
constexpr i8 bordered_rows = 32;

inline int I(i8 v) { return static_cast<int>(v); }

// Work storage of count reals whose every element is written before it is
// read, left uninitialised; false when the memory is refused or cannot be had.
bool take_work(std::unique_ptr<wp[]>& p, i8 count) {
  const auto n = static_cast<std::size_t>(std::max<i8>(count, 1));
  return try_gated_growth(n * sizeof(wp), [&] { p = std::make_unique_for_overwrite<wp[]>(n); });
}

// Row tiles of `rows` rows for the threads in force: a whole number per
// thread, each of at most row_tile rows.  Tile q starts at row
// q * rows / tiles (0-based).
i8 row_tiles(i8 rows) {
  const i8 threads = std::max(1, omp_get_max_threads());
  return std::max<i8>(1, threads * ((rows + threads * row_tile - 1) / (threads * row_tile)));
}
inline i8 tile_start(i8 q, i8 rows, i8 tiles) { return q * rows / tiles; }

// Tile (ti, tj), ti <= tj, of task q of the upper triangle counted column by
// column.
void upper_tile(i8 q, i8& ti, i8& tj) {
  tj = static_cast<i8>((std::sqrt(8.0 * static_cast<double>(q) + 1.0) - 1.0) / 2.0);
  while (tj * (tj + 1) / 2 > q) --tj;
  while ((tj + 1) * (tj + 2) / 2 <= q) ++tj;
  ti = q - tj * (tj + 1) / 2;
}

// The inverse of the rows of a block alone, into the upper triangle of x
// (b x b, leading dimension ldx): u (leading dimension ldu) holds in its
// strict upper triangle the multipliers u(i, e) = A(e, i) dd_e of the
// block's rows (its diagonal and lower triangle are not read), dd the
// reciprocal pivots (0 for a singular row, whose multipliers are 0).
// Bordering row e onto the inverse G of the rows before it gives
// x(i, e) = -(G l_e)(i) and x(e, e) = dd_e + l_e' G l_e.  A larger block is
// split in two, the second half bordered onto the first at once: with
// Y = u12 u22^-1 (u22 taken with a unit diagonal), x12 = -x11 Y and
// x22 = (the second half alone) + Y' x11 Y.  work: room for b * b / 2 reals.
void block_inverse(const wp* u, i8 ldu, const wp* dd, wp* x, i8 ldx, i8 b, wp* work) {
  if (b <= bordered_rows) {
    std::array<wp, bordered_rows> t{};
    for (i8 e = 0; e < b; ++e) {
      const wp* l = u + e * ldu;
      std::fill(t.begin(), t.begin() + e, 0.0);
      for (i8 j = 0; j < e; ++j) {
        const wp* g = x + j * ldx;  // g[i] = G(i, j), i <= j
        const wp lj = l[j];
        wp sum = 0.0;
        for (i8 i = 0; i < j; ++i) {
          sum += g[i] * l[i];
          t[static_cast<std::size_t>(i)] += g[i] * lj;
        }
        t[static_cast<std::size_t>(j)] += sum + g[j] * lj;
      }
      wp* xe = x + e * ldx;
      wp diagonal = dd[e];
      for (i8 i = 0; i < e; ++i) {
        xe[i] = -t[static_cast<std::size_t>(i)];
        diagonal += l[i] * t[static_cast<std::size_t>(i)];
      }
      xe[e] = diagonal;
    }
    return;
  }
  const i8 h = std::min(b - 1, (b / 2 + bordered_rows - 1) / bordered_rows * bordered_rows);
  const i8 r = b - h;
  block_inverse(u, ldu, dd, x, ldx, h, work);
  wp* y = work;  // h x r
  for (i8 j = 0; j < r; ++j) std::copy_n(u + (h + j) * ldu, h, y + j * h);
  cblas_dtrsm(CblasColMajor, CblasRight, CblasUpper, CblasNoTrans, CblasUnit, I(h), I(r), 1.0, u + h * ldu + h, I(ldu),
              y, I(h));
  wp* x12 = x + h * ldx;
  cblas_dsymm(CblasColMajor, CblasLeft, CblasUpper, I(h), I(r), -1.0, x, I(ldx), y, I(h), 0.0, x12, I(ldx));
  block_inverse(u + h * ldu + h, ldu, dd + h, x12 + h, ldx, r, work + h * r);
  cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, I(r), I(r), I(h), -1.0, y, I(h), x12, I(ldx), 1.0, x12 + h,
              I(ldx));
}

}  // namespace

// A group is opened at its first row and decided downwards in panels.  When
// a panel begins, its columns (rows bottom ... panel top) take at once the
// updates of the group's rows decided above it; each of its rows then takes
// those of the panel's rows above it just before its pivot is given.  A
// decided row's column from the group's lowest row up is then final, and so
// is every pivot; the columns below the group are brought up to date when
// the group is left (see flush).
void DENSE_GROUP_ABSORPTION::start_panel(i8 k) {
  panel_top_ = k;
  panel_bottom_ = std::max(bottom_, k - panel_rows + 1);
  panel_above_ = top_ - k;
  if (panel_above_ == 0) return;
  const i8 width = k - panel_bottom_ + 1, above = panel_above_;
  // panel_scaled_(j, s) = U(panel_bottom + s, k + 1 + j) times the reciprocal
  // pivot: the multiplier of the decided row k + 1 + j for the panel's row
  // panel_bottom + s.
  wp* const scaled = panel_scaled_.get();
  for (i8 j = 0; j < above; ++j) {
    const wp* from = col(k + 1 + j) + panel_bottom_ - 1;
    const wp f = piv_[k + j];
    for (i8 s = 0; s < width; ++s) scaled[s * above + j] = from[s] * f;
  }
  const ONE_BLAS_THREAD one;
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, I(k - bottom_ + 1), I(width), I(above), -1.0,
              col(k + 1) + bottom_ - 1, I(ld_), scaled, I(above), 1.0, col(panel_bottom_) + bottom_ - 1, I(ld_));
}

// The work storage, for the first group and every later one (whose updates
// reach fewer rows): the scaled rows of a group over the rows below it, its
// unit lower triangle and a panel's multipliers.
bool DENSE_GROUP_ABSORPTION::take_storage(ERROR_HANDLER& eh, i8 k) {
  const i8 below = std::max<i8>(k - 1, 1) * group_rows;
  if (!take_work(scaled_, below) || !take_work(lower_, group_rows * group_rows) ||
      !take_work(panel_scaled_, panel_rows * group_rows)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = below + (group_rows + panel_rows) * group_rows});
    return false;
  }
  return true;
}

wp DENSE_GROUP_ABSORPTION::pivot(ERROR_HANDLER& eh, i8 k) {
  if (top_ == 0 || k < bottom_) {
    flush();
    if (!scaled_ && !take_storage(eh, k)) return 0.0;
    top_ = k;
    bottom_ = std::max<i8>(1, k - group_rows + 1);
    decided_ = k + 1;
    panel_top_ = 0;
  }
  if (panel_top_ == 0 || k < panel_bottom_) start_panel(k);
  const i8 inside = panel_top_ - k;  // the panel's decided rows above k
  if (inside > 0) {
    std::array<wp, panel_rows> w{};
    for (i8 j = 0; j < inside; ++j) w[static_cast<std::size_t>(j)] = col(k + 1 + j)[k - 1] * piv_[k + j];
    const ONE_BLAS_THREAD one;
    cblas_dgemv(CblasColMajor, CblasNoTrans, I(k - bottom_ + 1), I(inside), -1.0, col(k + 1) + bottom_ - 1, I(ld_),
                w.data(), 1, 1.0, col(k) + bottom_ - 1, 1);
  }
  return col(k)[k - 1];
}

wp DENSE_GROUP_ABSORPTION::next_pivot(i8 k) {
  const i8 r = k - 1;
  if (r < 1) return 0.0;
  if (top_ == 0 || r < bottom_) {
    flush();
    return col(r)[r - 1];
  }
  // Row r's diagonal has taken the updates of the rows above its panel when
  // it lies in the panel being decided, none of the group's otherwise.
  const i8 upto = r >= panel_bottom_ ? panel_top_ : top_;
  wp d = col(r)[r - 1];
  for (i8 j = r + 1; j <= upto; ++j) {
    const wp v = col(j)[r - 1];
    d -= v * v * piv_[j - 1];
  }
  return d;
}

// Leaving a group whose rows kd ... top are decided: their columns below the
// group, Y = U(1 ... bottom-1, kd ... top), are as the group found them,
// short of the updates of the group's rows above each; as the final columns
// satisfy Y (I + L) = their start, L(j, c) = A(row j, row c) / d_j for the
// row j above row c, they come by a triangular solve by tiles of rows.  Then
// rows and columns 1 ... m = kd - 1 receive the group:
//   U(1 ... m, 1 ... m) -= P D P',  P = U(1 ... m, kd ... top),
// D the reciprocal pivots, as square tiles of the upper triangle (the
// diagonal tiles also write the scratch below the diagonal).
void DENSE_GROUP_ABSORPTION::flush() {
  if (top_ == 0) return;
  const i8 kd = decided_, top = top_, bottom = bottom_;
  top_ = 0;
  if (kd > top) return;
  // A walk that ends inside a panel leaves the panel's undecided columns
  // with the updates of the rows above the panel, which the group's update
  // below brings again: they are taken back first.
  if (panel_above_ > 0 && kd > panel_bottom_) {
    const ONE_BLAS_THREAD one;
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, I(kd - bottom), I(kd - panel_bottom_), I(panel_above_), 1.0,
                col(panel_top_ + 1) + bottom - 1, I(ld_), panel_scaled_.get(), I(panel_above_), 1.0,
                col(panel_bottom_) + bottom - 1, I(ld_));
  }
  const i8 m = kd - 1;
  const i8 na = top - kd + 1;
  const i8 below = bottom - 1;
  if (m < 1) return;
  wp* const lower = lower_.get();  // strict lower triangle, leading dimension na
  for (i8 c = 0; c < na; ++c)
    for (i8 j = c + 1; j < na; ++j) lower[c * na + j] = col(kd + j)[kd + c - 1] * piv_[kd + j - 1];
  wp* const scaled = scaled_.get();
  const i8 solve_tiles = below > 0 ? row_tiles(below) : 0;
  const i8 tiles = (m + update_tile - 1) / update_tile;
  const i8 tasks = tiles * (tiles + 1) / 2;
#pragma omp parallel if (tasks > 1 || solve_tiles > 1)
  {
    omp_set_num_threads(1);
#pragma omp for schedule(static)
    for (i8 q = 0; q < solve_tiles; ++q) {
      const i8 r0 = tile_start(q, below, solve_tiles), mr = tile_start(q + 1, below, solve_tiles) - r0;
      cblas_dtrsm(CblasColMajor, CblasRight, CblasLower, CblasNoTrans, CblasUnit, I(mr), I(na), 1.0, lower, I(na),
                  col(kd) + r0, I(ld_));
      // A singular row's column stays zero.
      for (i8 j = 0; j < na; ++j)
        if (piv_[kd + j - 1] == 0.0) std::fill_n(col(kd + j) + r0, mr, 0.0);
    }
#pragma omp for schedule(static)
    for (i8 j = 0; j < na; ++j) {
      const wp f = piv_[kd + j - 1];
      const wp* from = col(kd + j);
      wp* to = scaled + j * m;
      for (i8 i = 0; i < m; ++i) to[i] = from[i] * f;
    }
#pragma omp for schedule(static, 1)
    for (i8 q = 0; q < tasks; ++q) {
      i8 ti = 0, tj = 0;
      upper_tile(q, ti, tj);
      const i8 i0 = ti * update_tile, j0 = tj * update_tile;  // 0-based
      const i8 mi = std::min(update_tile, m - i0), nj = std::min(update_tile, m - j0);
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, I(mi), I(nj), I(na), -1.0, scaled + i0, I(m),
                  col(kd) + j0, I(ld_), 1.0, col(j0 + 1) + i0, I(ld_));
    }
  }
}

// The block K = k ... kend after the rows P = 1 ... k-1 of the inverse G:
// with the multipliers M = U(P, K) D_K and u = the block's own multipliers
// (unit upper triangular), Y = M u^-1, the inverse gains
//   X(P, K) = -G Y,  X(K, K) = (the block alone) + Y' G Y = X0 - Y' X(P, K),
// X0 the inverse of the block's rows alone.  Y by tiles of rows; then, by
// the same tiles, G Y (G stored by its upper triangle: the columns above the
// tile's diagonal block, the block, the rows to its right) and the tile's
// share of Y' X(P, K), the shares summed in tile order by columns.
void DSNODEBACKPASS_DENSE(ERROR_HANDLER& eh, i8 k, i8& kend, i8 n, wp* U, i8 ld, wp* d, DENSE_BACK_WORK& storage) {
  MIV_ROUTINE(eh, "DSNODEBACKPASS_DENSE");
  const auto col = [&](i8 j) { return U + (j - 1) * ld; };
  kend = std::min(k + back_block_rows - 1, n);
  const i8 nb = kend - k + 1;
  const i8 b = k - 1;
  const i8 tiles = b > 0 ? row_tiles(b) : 0;
  // Taken at the first block for all (the largest block of the order: the
  // last rows after all the others, in the most tiles), and again for a
  // block that does not follow.  Then the inverses of the rows of each block
  // alone are formed at once, one block on each thread: they depend on the
  // absorbed rows of the block only.
  const i8 square = back_block_rows * back_block_rows;
  const auto multipliers = [&](i8 kb, i8 rows, wp* to) {  // the block's own, unit upper triangular
    for (i8 j = 0; j < rows; ++j) {
      const wp* from = col(kb + j) + kb - 1;
      const wp dj = d[kb + j - 1];
      for (i8 i = 0; i < j; ++i) to[j * rows + i] = from[i] * dj;
    }
  };
  const i8 after_first = k - storage.first;
  const bool foreseen = storage.order == n && storage.tiles >= tiles && after_first >= 0 &&
                        after_first % back_block_rows == 0 && after_first / back_block_rows < storage.blocks;
  if (!foreseen) {
    const i8 most = std::max(tiles, row_tiles(std::max<i8>(n - 1, 1)));
    const i8 blocks = (n - k + back_block_rows) / back_block_rows;
    const i8 threads = std::clamp<i8>(omp_get_max_threads(), 1, blocks);
    storage = DENSE_BACK_WORK{};
    if (!take_work(storage.y, n * back_block_rows) || !take_work(storage.own, threads * square) ||
        !take_work(storage.alone, blocks * square) || !take_work(storage.shares, most * square) ||
        !take_work(storage.work, threads * square)) {
      storage = DENSE_BACK_WORK{};
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail,
                           .iv = (n + (most + blocks + 2 * threads) * back_block_rows) * back_block_rows});
      return;
    }
    storage.order = n;
    storage.tiles = most;
    storage.first = k;
    storage.blocks = blocks;
#pragma omp parallel for schedule(static, 1) num_threads(static_cast<int>(threads))
    for (i8 j = 0; j < blocks; ++j) {
      omp_set_num_threads(1);
      const i8 kb = k + j * back_block_rows, rows = std::min(back_block_rows, n - kb + 1);
      const i8 t = omp_get_thread_num();
      wp* const own = storage.own.get() + t * square;
      multipliers(kb, rows, own);
      wp* const alone = storage.alone.get() + j * square;
      block_inverse(own, rows, d + kb - 1, alone, rows, rows, storage.work.get() + t * square);
    }
  }
  wp* const yy = storage.y.get();
  wp* const own = storage.own.get();
  wp* const shares = storage.shares.get();
  const wp* dk = d + k - 1;
  multipliers(k, nb, own);
  const wp* const alone = storage.alone.get() + (k - storage.first) / back_block_rows * square;  // X0
  // X(K, K), upper triangle, into the block's own columns and d.
  const auto block_column = [&](i8 j) {
    wp* to = col(k + j) + k - 1;
    const wp* a0 = alone + j * nb;
    for (i8 i = 0; i <= j; ++i) {
      wp v = a0[i];
      for (i8 t = 0; t < tiles; ++t) v -= shares[static_cast<std::size_t>((t * nb + j) * nb + i)];
      to[i] = v;
    }
    d[k + j - 1] = to[j];
  };
  if (b == 0) {
    for (i8 j = 0; j < nb; ++j) block_column(j);
    return;
  }

  wp* const xpk = col(k);  // X(P, K): rows 1 ... b of columns k ... kend
#pragma omp parallel
  {
    omp_set_num_threads(1);
#pragma omp for schedule(static, 1)
    for (i8 ti = 0; ti < tiles; ++ti) {
      const i8 i0 = tile_start(ti, b, tiles), mi = tile_start(ti + 1, b, tiles) - i0;
      for (i8 j = 0; j < nb; ++j) {
        const wp* from = col(k + j) + i0;
        wp* to = yy + j * b + i0;
        for (i8 i = 0; i < mi; ++i) to[i] = from[i] * dk[j];
      }
      cblas_dtrsm(CblasColMajor, CblasRight, CblasUpper, CblasNoTrans, CblasUnit, I(mi), I(nb), 1.0, own, I(nb),
                  yy + i0, I(b));
    }
#pragma omp for schedule(static, 1)
    for (i8 ti = 0; ti < tiles; ++ti) {
      const i8 i0 = tile_start(ti, b, tiles), i1 = tile_start(ti + 1, b, tiles), mi = i1 - i0;  // rows i0+1 ... i1
      wp* out = xpk + i0;
      if (i0 > 0)
        cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, I(mi), I(nb), I(i0), -1.0, col(i0 + 1), I(ld), yy, I(b),
                    0.0, out, I(ld));
      cblas_dsymm(CblasColMajor, CblasLeft, CblasUpper, I(mi), I(nb), -1.0, col(i0 + 1) + i0, I(ld), yy + i0, I(b),
                  i0 > 0 ? 1.0 : 0.0, out, I(ld));
      if (i1 < b)
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, I(mi), I(nb), I(b - i1), -1.0, col(i1 + 1) + i0, I(ld),
                    yy + i1, I(b), 1.0, out, I(ld));
      // A singular row of G gives a zero row.
      for (i8 i = i0; i < i1; ++i)
        if (d[i] == 0.0)
          for (i8 j = 0; j < nb; ++j) out[j * ld + i - i0] = 0.0;
      // The share of Y' X(P, K) over the tile's rows, its upper triangle in
      // column strips.
      wp* share = shares + ti * nb * nb;
      for (i8 s0 = 0; s0 < nb; s0 += cross_strip) {
        const i8 w = std::min(cross_strip, nb - s0);
        cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, I(s0 + w), I(w), I(mi), 1.0, yy + i0, I(b), out + s0 * ld,
                    I(ld), 0.0, share + s0 * nb, I(nb));
      }
    }
#pragma omp for schedule(static)
    for (i8 j = 0; j < nb; ++j) block_column(j);
  }
}

}  // namespace miv
