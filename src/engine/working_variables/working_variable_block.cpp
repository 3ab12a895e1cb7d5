// A dense chain of equations absorbed into the working variables: W7KWVABLOCK, SCATTER_WV_ROW

#include "engine/working_variables/working_variable_block.hpp"

#include <algorithm>
#include <cmath>

#include "engine/working_variables/working_variable_rows.hpp"

namespace miv {

void SCATTER_WV_ROW(WV_BLOCK_WORK& work, const fvector<LINKED_ROW_NODE>& cells, i8 head, i8 m) {
  std::fill_n(&work.b(1, m), work.ncols, 0.0);
  for (i8 k = head; k != 0; k = cells(k).link) {
    const LINKED_ROW_NODE& cell = cells(k);
    if (cell.value == 0.0 || cell.column < 1 || cell.column > work.ncols) continue;
    work.b(cell.column, m) = cell.value;
    work.present[static_cast<std::size_t>(cell.column - 1)] = 1;
  }
}

namespace {

// Size of the block ending at X.
i8 block_size(const SPARSE_MTX_LLIST& factor, const fvector<i8>& colend, const fvector<wp>& piv, i8 X, i8 c,
              i8 len) {
  if (c < 3) return 1;
  // Below equation 225 a block holds at most two equations: only test 0
  // can add to it.
  const i8 tests = X < 225 ? std::min<i8>(c - 2, 1) : c - 2;
  const i8 first = colend(X - 1);
  const i8 last = colend(X);
  i8 d = 1;
  for (i8 j = 0; j < tests; ++j) {
    const i8 e = X - 2 - j;
    const i8 p = first + 2 + j;
    const i8 r = X - 1 - j;
    if (e < 1 || piv(e) == 0.0 || p > last || factor.IX(1, p) != r || r == len) break;
    ++d;
  }
  return d;
}

}  // namespace

void W7KWVABLOCK(ERROR_HANDLER& eh, const SPARSE_MTX_LLIST& factor, fvector<wp>& W,
                 fvector<LINKED_ROW_NODE>& cells, i8& lx, i8& mx, i8 c, i8 len, i8 ncols, const fvector<i8>& colend,
                 i8& X, const fvector<wp>& piv) {
  MIV_ROUTINE(eh, "W7KWVABLOCK");
  const i8 d = block_size(factor, colend, piv, X, c, len);
  const i8 F = X - d + 1;

  WV_BLOCK_WORK work;
  work.ncols = ncols;
  std::vector<i8> list, cursor;
  std::vector<wp> t, s;
  if (!try_allocate_elements(work.B, d * ncols) || !try_allocate_elements(work.present, ncols) ||
      !try_allocate_elements(list, ncols) || !try_allocate_elements(cursor, d) || !try_allocate_elements(t, d) ||
      !try_allocate_elements(s, ncols)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = d * ncols});
    return;
  }
  auto eq = [X](i8 m) { return X - m + 1; };  // equation of block column m
  auto e = [&cursor](i8 m) -> i8& { return cursor[static_cast<std::size_t>(m - 1)]; };
  auto row = [&factor](i8 p) { return factor.IX(1, p); };
  auto value = [&factor](i8 p) { return factor.X(p); };

  // Gather the rows of the block equations; cursors on their diagonals.
  for (i8 m = 1; m <= d; ++m) {
    SCATTER_WV_ROW(work, cells, eq(m), m);
    e(m) = colend(eq(m) - 1) + 1;
  }

  // Keep only the columns present: row q of B belongs to column list[q-1].
  i8 np = 0;
  for (i8 col = 1; col <= ncols; ++col) {
    if (!work.present[static_cast<std::size_t>(col - 1)]) continue;
    ++np;
    list[static_cast<std::size_t>(np - 1)] = col;
    if (np != col) {
      for (i8 m = 1; m <= d; ++m) work.b(np, m) = work.b(col, m);
    }
  }

  if (np > 0) {
    // Eliminations inside the block, each equation in turn.
    for (i8 k = 2; k <= d; ++k) {
      for (i8 m = 1; m < k; ++m) {
        e(m) += 1;
        t[static_cast<std::size_t>(m - 1)] = value(e(m)) * piv(eq(m));
      }
      wp* bk = &work.b(1, k);
      for (i8 m = 1; m < k; ++m) {
        const wp tm = t[static_cast<std::size_t>(m - 1)];
        if (tm == 0.0) continue;
        const wp* bm = &work.b(1, m);
        for (i8 q = 0; q < np; ++q) bk[q] -= bm[q] * tm;
      }
    }

    // W loses sum_m piv(m) r_m r_m'; B is left holding the scaled rows.
    // Sums run over the block columns in order, accumulated column by
    // column of B so that the inner loops are contiguous.
    for (i8 p = 1; p <= np; ++p) {
      for (i8 m = 1; m <= d; ++m) t[static_cast<std::size_t>(m - 1)] = work.b(p, m);
      for (i8 m = 1; m <= d; ++m) work.b(p, m) *= piv(eq(m));
      std::fill_n(s.begin(), p, 0.0);
      for (i8 m = 1; m <= d; ++m) {
        const wp tm = t[static_cast<std::size_t>(m - 1)];
        const wp* bm = &work.b(1, m);
        for (i8 q = 0; q < p; ++q) s[static_cast<std::size_t>(q)] += bm[q] * tm;
      }
      const i8 lp = list[static_cast<std::size_t>(p - 1)];
      for (i8 q = 1; q <= p; ++q) {
        const i8 lq = list[static_cast<std::size_t>(q - 1)];
        W(lp * (lp - 1) / 2 + lq) -= s[static_cast<std::size_t>(q - 1)];
      }
    }

    // The later equations of column F, rows increasing.
    auto take = [&]() { return wv_detail::take_from_end(eh, cells, lx, mx); };
    for (i8 m = 1; m <= d; ++m) e(m) = colend(eq(m));
    for (i8 pos = colend(F); pos >= colend(F - 1) + 2; --pos) {
      const i8 r = row(pos);
      if (r < 1 || piv(r) == 0.0) continue;
      std::fill(s.begin(), s.end(), 0.0);
      for (i8 m = 1; m <= d; ++m) {
        const i8 diagonal = colend(eq(m) - 1) + 1;
        while (e(m) > diagonal && row(e(m)) < r) e(m) -= 1;
        if (row(e(m)) != r) continue;
        const wp fm = value(e(m));
        const wp* bm = &work.b(1, m);
        for (i8 q = 0; q < np; ++q) s[static_cast<std::size_t>(q)] += bm[q] * fm;
      }
      i8 cur = r;
      for (i8 q = 1; q <= np; ++q) {
        const wp sq = s[static_cast<std::size_t>(q - 1)];
        if (std::abs(sq) < 1.0e-12) continue;
        if (!wv_detail::merge_into_row(cells, cur, list[static_cast<std::size_t>(q - 1)], -sq, take)) return;
      }
    }
  }
  X = F;
}

}  // namespace miv
