// Last steps of the working-variable absorption: W7KWVI, W7KWVK

#include "engine/working_variables/working_variable_final.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/text/value_to_text.hpp"
#include "numeric/sorting/index_sort.hpp"
#include "numeric/packed/em_packed_kernels.hpp"
#include "numeric/sparse/sparse_cell_routines.hpp"

namespace miv {

namespace {

// Offset (0-based) of element (i, j), i <= j, of a packed upper triangle.
inline std::size_t at(i8 i, i8 j) { return static_cast<std::size_t>(j * (j - 1) / 2 + i - 1); }

}  // namespace

void W7KWVK(ERROR_HANDLER& eh, fvector<wp>& out, const fvector<wp>& q, const fvector<LINKED_ROW_NODE>& cells,
            i8 ncols, const fvector<wp>& W, i8 len, i8 r) {
  MIV_ROUTINE(eh, "W7KWVK");
  out.release();
  const i8 a = ncols + len;
  std::vector<wp> M, u, s;
  if (!try_allocate_elements(M, a * (a + 1) / 2) || !try_allocate_elements(u, a) || !try_allocate_elements(s, a)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail});
    return;
  }
  auto m = [&M](i8 i, i8 j) -> wp& { return M[at(i, j)]; };
  auto qq = [&q](i8 i, i8 j) { return q.data()[at(i, j)]; };
  auto w = [&W](i8 i, i8 j) { return W.data()[at(i, j)]; };
  std::copy_n(W.data(), ncols * (ncols + 1) / 2, M.begin());

  // Leading columns in elimination form; equation 1 stays out.
  for (i8 e = 2; e <= len; ++e) {
    const wp t = qq(e, e);
    if (!(t > 1.0e-10)) continue;
    const i8 col = ncols + e;
    for (i8 k = e; k != 0; k = cells(k).link) {
      const i8 c = cells(k).column;
      if (c >= 1 && c <= ncols) m(c, col) = cells(k).value / t;
    }
    for (i8 i = 2; i < e; ++i) m(ncols + i, col) = qq(i, e) / t;
    m(col, col) = 1.0 / t;
  }

  // The working-variable block, from the last variable down.
  for (i8 k = ncols; k >= 2; --k) {
    const wp tol = std::max(1.0e-8 * w(k, k), 1.0e-12);
    if (m(k, k) >= tol) {
      const wp p = 1.0 / m(k, k);
      for (i8 i = 1; i < k; ++i) u[static_cast<std::size_t>(i - 1)] = m(i, k) * p;
      for (i8 j = 1; j < k; ++j) {
        const wp mjk = m(j, k);
        for (i8 i = 1; i <= j; ++i) m(i, j) -= u[static_cast<std::size_t>(i - 1)] * mjk;
      }
      for (i8 i = 1; i < k; ++i) m(i, k) = u[static_cast<std::size_t>(i - 1)];
      m(k, k) = p;
    } else {
      for (i8 i = 1; i <= k; ++i) m(i, k) = 0.0;
    }
  }
  if (ncols >= 1) {
    wp& m11 = m(1, 1);
    m11 = m11 <= 1.0e-10 * w(1, 1) ? 0.0 : 1.0 / m11;
  }

  // Complete the inverse column by column: with u the elimination column j
  // and S the inverse already formed for 1 ... j-1, s = S u, M(j, j) +=
  // u's, M(i, j) = -s(i).
  for (i8 j = 2; j <= a; ++j) {
    const wp* col = &M[at(1, j)];
    PACKED_SYM_MATVEC(M.data(), col, s.data(), j - 1);
    wp us = 0.0;
    for (i8 i = 0; i < j - 1; ++i) us += col[i] * s[static_cast<std::size_t>(i)];
    m(j, j) += us;
    for (i8 i = 1; i < j; ++i) m(i, j) = -s[static_cast<std::size_t>(i - 1)];
  }

  const i8 filled = len * (len + 1) / 2;
  const i8 size = std::max(r, filled);
  std::vector<wp> result;
  if (!try_allocate_elements(result, size)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = r});
    return;
  }
  for (i8 e = 1; e <= len; ++e) {
    result[at(1, e)] = qq(1, e);
    for (i8 i = 2; i <= e; ++i) result[at(i, e)] = m(ncols + i, ncols + e);
  }
  out.adopt(std::move(result), 1);
}

namespace {

// The renumbered rows of W7KWVI laid out one after another, each in its own
// run of slots (its entries from the other equations' columns, then room for
// its own and its diagonal), in columns of the narrowest integer that holds
// every equation number: the sparse inverse is renumbered beside the
// factor's own storage, at half its size or less.
template <class Column>
struct RENUMBERED_ROWS {
  std::vector<Column> column;
  std::vector<wp> value;
};

// The slots of the renumbered rows: inv(k) becomes the elimination position
// of equation k, next(k) the first slot of output row k's run (its entries
// from the other equations' columns, then one slot for its diagonal) and
// next(N + 1) the count of slots.  Returns the longest run without its
// diagonal.  `next` comes cleared.
i8 lay_out_renumbered_rows(const SPARSE_MTX_LLIST& S, i8 len, i8 N, const fmatrix<i8>& equations,
                           const fvector<i8>& colend, std::vector<i8>& inv, std::vector<i8>& next) {
  auto link = [&equations](i8 i) { return equations(2, i); };
  auto z = [](i8 i) { return static_cast<std::size_t>(i); };
  for (i8 i = len + 1; i <= N; ++i) inv[z(link(i))] = i;
  for (i8 c = len + 1; c <= N; ++c) {
    const i8 k = link(c);
    for (i8 p = colend(c); p >= colend(c - 1) + 1; --p) {
      const i8 j = link(std::max<i8>(S.IX(1, p), 1));
      if (j != k) ++next[z(std::max(j, k) + 1)];
    }
  }
  i8 longest = 0;
  next[z(len + 1)] = 0;
  for (i8 k = len + 1; k <= N; ++k) {
    longest = std::max(longest, next[z(k + 1)]);
    next[z(k + 1)] += next[z(k)] + 1;
  }
  return longest;
}

template <class Column>
bool renumber_rows(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& T, SPARSE_MTX_LLIST& S, i8 len, i8 N,
                   const fmatrix<i8>& equations, fvector<i8>& colend, i8 t, bool rows_wanted, std::vector<i8>& inv,
                   std::vector<i8>& next, std::vector<i8>& count, i8& used) {
  auto mark = [&equations](i8 i) { return equations(1, i); };
  auto link = [&equations](i8 i) { return equations(2, i); };
  auto z = [](i8 i) { return static_cast<std::size_t>(i); };

  // Output row k (equation k) holds the lower triangle: its diagonal and
  // every column j < k that the absorbed equations pair with k.  An entry
  // (row j, column c) of column c's elimination equation k goes to output
  // row max(j, k) at column min(j, k), an entry of row k itself (the
  // diagonal) to the diagonal.  Counting first lays the runs out: next(k) is
  // the first slot of row k's run, one more slot a row for its diagonal.
  const i8 longest = lay_out_renumbered_rows(S, len, N, equations, colend, inv, next);
  const i8 slots = next[z(N + 1)];  // = the linked rows' cells: N - len heads and the runs
  RENUMBERED_ROWS<Column> out;
  std::vector<std::pair<i8, wp>> row;
  std::vector<i8> start;  // the first slot of each row's run, kept for the linked rows
  if (!try_allocate_elements(out.column, slots) || !try_allocate_elements(out.value, slots) ||
      !try_allocate_elements(row, longest + 1) || !try_allocate_elements(start, N + 2)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = slots});
    return false;
  }
  for (i8 k = len + 1; k <= N + 1; ++k) start[z(k)] = next[z(k)];

  // Output equations in order: the entries of equation k's column reach the
  // rows of later equations (in increasing column, since k grows) and row k
  // itself, which is then complete: its entries are ordered by column (the
  // earlier equations' entries are in order already, k's own are sorted and
  // merged in), a column met twice gathers its values in one slot, and its
  // diagonal follows them; count(k) is then the row's length.
  for (i8 k = len + 1; k <= N; ++k) {
    const i8 c = inv[z(k)];
    const i8 own = next[z(k)];
    wp dk = 0.0;
    for (i8 p = colend(c); p >= colend(c - 1) + 1; --p) {
      const i8 j = link(std::max<i8>(S.IX(1, p), 1));
      if (mark(k) < 0 || mark(j) < 0) S.X(p) = 0.0;
      const wp v = S.X(p);
      if (j == k) {
        dk += v;
        continue;
      }
      const i8 slot = next[z(std::max(j, k))]++;
      out.column[z(slot)] = static_cast<Column>(std::min(j, k));
      out.value[z(slot)] = v;
    }
    const i8 first = start[z(k)];
    const i8 run = next[z(k)] - first;
    for (i8 i = 0; i < run; ++i) row[z(i)] = {out.column[z(first + i)], out.value[z(first + i)]};
    const auto by_column = [](const std::pair<i8, wp>& a, const std::pair<i8, wp>& b) { return a.first < b.first; };
    std::sort(row.begin() + (own - first), row.begin() + run, by_column);
    std::inplace_merge(row.begin(), row.begin() + (own - first), row.begin() + run, by_column);
    i8 m = 0;
    for (i8 i = 0; i < run; ++i) {
      if (m > 0 && row[z(m - 1)].first == row[z(i)].first) {
        row[z(m - 1)].second += row[z(i)].second;
      } else {
        row[z(m++)] = row[z(i)];
      }
    }
    row[z(m)] = {k, dk};
    for (i8 i = 0; i <= m; ++i) {
      out.column[z(first + i)] = static_cast<Column>(row[z(i)].first);
      out.value[z(first + i)] = row[z(i)].second;
    }
    used += m + 1;
    count[z(k)] = m + 1;
  }

  // The linked rows, when asked for: the head of row k at cell k - len (its
  // smallest column), the rest chained along a run of cells of its own.
  if (rows_wanted) {
    T.SPMT_RESERVE(eh, std::max({colend(N), t, slots}), {.more = false, .kind = sm_linked_list, .with_values = true});
    if (eh.terminate) return false;
    for (i8 k = len + 1; k <= N; ++k) {
      const i8 first = start[z(k)];
      const i8 length = count[z(k)];
      const i8 cell0 = first - (k - len - 1) + (N - len) + 1;  // the run's first cell after the N - len heads
      const i8 head = k - len;
      T.IX(1, head) = static_cast<i8>(out.column[z(first)]);
      T.X(head) = out.value[z(first)];
      T.IX(2, head) = length > 1 ? cell0 : 0;
      for (i8 i = 1; i < length; ++i) {
        const i8 cell = cell0 + i - 1;
        T.IX(1, cell) = static_cast<i8>(out.column[z(first + i)]);
        T.X(cell) = out.value[z(first + i)];
        T.IX(2, cell) = i + 1 < length ? cell + 1 : 0;
      }
    }
    T.LX = slots;
  }

  // Back into S, in compressed-reverse storage from the last row down: each
  // row from its smallest column, so that its diagonal lands at its lowest
  // position.
  S.SPMT_RESET(false);
  S.SPMT_RESERVE(eh, used, {.more = false});
  if (eh.terminate) return false;
  for (i8 k = N; k >= len + 1; --k) {
    const i8 first = start[z(k)];
    for (i8 i = 0; i < count[z(k)]; ++i) {
      const i8 p = S.SIZE - S.LX;
      ++S.LX;
      S.IX(1, p) = static_cast<i8>(out.column[z(first + i)]);
      S.X(p) = out.value[z(first + i)];
    }
    colend(k) = count[z(k)];
  }
  return true;
}


// A 64-bit digest of the factor's rows at cells first ... last, in order:
// four interleaved chains of a strong mix (each step a function of the chain
// so far, the row and, through the chain, its place), folded at the end.
std::uint64_t rows_digest(const SPARSE_MTX_LLIST& S, i8 first, i8 last) {
  const auto mix = [](std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9u;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebu;
    return x ^ (x >> 31);
  };
  std::uint64_t h[4] = {0x9e3779b97f4a7c15u, 0x7f4a7c159e3779b9u, 0x3c6ef372fe94f82bu, 0xa54ff53a5f1d36f1u};
  const i8* ix = last >= first ? &S.IX(1, first) : nullptr;  // IX(1, p) at ix[2 (p - first)]
  const i8 n = last - first + 1;
  i8 k = 0;
  for (; k + 4 <= n; k += 4)
    for (int l = 0; l < 4; ++l) h[l] = mix(h[l] + static_cast<std::uint64_t>(ix[2 * (k + l)]));
  for (; k < n; ++k) h[0] = mix(h[0] + static_cast<std::uint64_t>(ix[2 * k]));
  return mix(mix(mix(h[0] ^ static_cast<std::uint64_t>(n)) + h[1]) + h[2]) + h[3];
}

// The record's input is the one at hand: the same sizes, factor pattern (by
// its digest: the rows themselves would take a copy as large as the
// factor's cells), output numbers and marks.
bool same_input(const INVERSE_RENUMBERING& r, const SPARSE_MTX_LLIST& S, i8 len, i8 N, const fmatrix<i8>& equations,
                const fvector<i8>& colend) {
  if (!r.valid || r.len != len || r.N != N) return false;
  for (i8 c = len; c <= N; ++c)
    if (r.colend[static_cast<std::size_t>(c - len)] != colend(c) - colend(len)) return false;
  if (r.rows_digest != rows_digest(S, colend(len) + 1, colend(N))) return false;
  for (i8 i = 1; i <= N; ++i) {
    if (r.link[static_cast<std::size_t>(i - 1)] != equations(2, i)) return false;
    if (r.marked[static_cast<std::size_t>(i - 1)] != static_cast<char>(equations(1, i) < 0)) return false;
  }
  return true;
}

// Records the renumbering of S (the same counting, scatter, sort and merge as
// renumber_rows, carrying each cell's factor position in place of its value)
// and its input.  False: no record (an allocation failed, or positions or
// equation numbers beyond the record's integers); the caller then renumbers
// in full.
bool record_renumbering(INVERSE_RENUMBERING& r, const SPARSE_MTX_LLIST& S, i8 len, i8 N,
                        const fmatrix<i8>& equations, const fvector<i8>& colend) {
  r.valid = false;
  constexpr std::uint32_t more = 0x80000000u;
  constexpr i8 widest = std::numeric_limits<std::int32_t>::max();
  if (N >= widest || colend(N) - colend(len) >= widest) return false;
  auto mark = [&equations](i8 i) { return equations(1, i); };
  auto link = [&equations](i8 i) { return equations(2, i); };
  auto z = [](i8 i) { return static_cast<std::size_t>(i); };
  const i8 first_position = colend(len) + 1;
  std::vector<i8> inv, next, start, diag_first;
  std::vector<std::int32_t> column;
  std::vector<std::uint32_t> source, diag;
  std::vector<std::pair<std::int32_t, std::uint32_t>> row;
  if (!try_allocate_elements(r.colend, N - len + 1) ||
      !try_allocate_elements(r.link, N) || !try_allocate_elements(r.marked, N) ||
      !try_allocate_elements(inv, N + 1) || !try_allocate_elements(next, N + 2) ||
      !try_allocate_elements(diag_first, N + 2))
    return false;
  r.len = len;
  r.N = N;
  for (i8 c = len; c <= N; ++c) r.colend[z(c - len)] = colend(c) - colend(len);
  for (i8 p = first_position; p <= colend(N); ++p)
    if (S.IX(1, p) > widest || S.IX(1, p) < -widest) return false;
  r.rows_digest = rows_digest(S, first_position, colend(N));
  for (i8 i = 1; i <= N; ++i) {
    if (link(i) > widest || link(i) < -widest) return false;
    r.link[z(i - 1)] = static_cast<std::int32_t>(link(i));
    r.marked[z(i - 1)] = static_cast<char>(mark(i) < 0);
  }

  // The slots of each output row, as renumber_rows lays them out, and the
  // factor cells summed into the rows' own diagonals, counted first: about
  // one a row, where the slots are as many as the factor's cells.
  const i8 longest = lay_out_renumbered_rows(S, len, N, equations, colend, inv, next);
  const i8 slots = next[z(N + 1)];
  i8 diagonal_cells = 0;
  for (i8 c = len + 1; c <= N; ++c)
    for (i8 p = colend(c - 1) + 1; p <= colend(c); ++p)
      diagonal_cells += link(std::max<i8>(S.IX(1, p), 1)) == link(c);
  if (!try_allocate_elements(diag, diagonal_cells) || !try_allocate_elements(column, slots) ||
      !try_allocate_elements(source, slots) || !try_allocate_elements(start, N + 2) ||
      !try_allocate_elements(row, longest + 1) || !try_allocate_elements(r.count, N - len) ||
      !try_allocate_elements(r.diagonal_cells, N - len))
    return false;
  std::copy(next.begin(), next.end(), start.begin());

  // Row by row as renumber_rows completes them: a slot's sources are its
  // first cell in the merged row and the cells of the same column after it;
  // the row's own diagonal cells go to `diag`.
  i8 diagonals = 0;
  for (i8 k = len + 1; k <= N; ++k) {
    const i8 c = inv[z(k)];
    const i8 own = next[z(k)];
    diag_first[z(k)] = diagonals;
    for (i8 p = colend(c); p >= colend(c - 1) + 1; --p) {
      const i8 j = link(std::max<i8>(S.IX(1, p), 1));
      const std::uint32_t src = mark(k) < 0 || mark(j) < 0 ? 0u : static_cast<std::uint32_t>(p - colend(len));
      if (j == k) {
        diag[z(diagonals++)] = src;
        continue;
      }
      const i8 slot = next[z(std::max(j, k))]++;
      column[z(slot)] = static_cast<std::int32_t>(std::min(j, k));
      source[z(slot)] = src;
    }
    const i8 first = start[z(k)];
    const i8 run = next[z(k)] - first;
    for (i8 i = 0; i < run; ++i) row[z(i)] = {column[z(first + i)], source[z(first + i)]};
    const auto by_column = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::sort(row.begin() + (own - first), row.begin() + run, by_column);
    std::inplace_merge(row.begin(), row.begin() + (own - first), row.begin() + run, by_column);
    i8 m = 0;
    for (i8 i = 0; i < run; ++i) {
      const bool opens = i == 0 || row[z(i - 1)].first != row[z(i)].first;
      if (opens) ++m;
      column[z(first + i)] = row[z(i)].first;
      source[z(first + i)] = row[z(i)].second | (opens ? 0u : more);
    }
    r.count[z(k - len - 1)] = m + 1;
  }
  diag_first[z(N + 1)] = diagonals;
  for (i8 k = len + 1; k <= N; ++k)
    r.diagonal_cells[z(k - len - 1)] = static_cast<std::int32_t>(diag_first[z(k + 1)] - diag_first[z(k)]);

  // Laid out in the order S is refilled: the last row first.  The columns
  // are laid out first and the slots' columns released before the sources
  // take their storage: each of these arrays is as large as the factor's
  // cells.
  i8 used = 0, cells = 0;
  for (i8 k = len + 1; k <= N; ++k) {
    used += r.count[z(k - len - 1)];
    cells += next[z(k)] - start[z(k)] + diag_first[z(k + 1)] - diag_first[z(k)];
  }
  // The columns take two bytes each where every equation number fits them
  // (the record is kept for the whole fit, beside the factor).
  const bool narrow = N <= std::numeric_limits<std::uint16_t>::max();
  r.column = std::vector<std::int32_t>();
  r.narrow_column = std::vector<std::uint16_t>();
  if (narrow ? !try_allocate_elements(r.narrow_column, used) : !try_allocate_elements(r.column, used)) return false;
  const auto lay = [&](auto& to) {
    using Column = typename std::decay_t<decltype(to)>::value_type;
    i8 u = 0;
    for (i8 k = N; k >= len + 1; --k) {
      const i8 first = start[z(k)], run = next[z(k)] - first;
      for (i8 i = 0; i < run; ++i)
        if ((source[z(first + i)] & more) == 0) to[z(u++)] = static_cast<Column>(column[z(first + i)]);
      to[z(u++)] = static_cast<Column>(k);
    }
  };
  if (narrow) {
    lay(r.narrow_column);
  } else {
    lay(r.column);
  }
  column = std::vector<std::int32_t>();
  i8 q = 0;
  if (!try_allocate_elements(r.sources, cells)) return false;
  for (i8 k = N; k >= len + 1; --k) {
    const i8 first = start[z(k)], run = next[z(k)] - first;
    for (i8 i = 0; i < run; ++i) r.sources[z(q++)] = source[z(first + i)];
    for (i8 d = diag_first[z(k)]; d < diag_first[z(k + 1)]; ++d) r.sources[z(q++)] = diag[z(d)];
  }
  r.valid = true;
  ++r.made;
  return true;
}

// S renumbered by the record: each slot's value gathered from the factor's
// cells it sums, in the record's order, then S refilled as renumber_rows
// refills it.  The renumbered cells take the last `used` cells of the pool,
// whose values are still being read while the slots are gathered, but whose
// first index (the factor's row) is read no more once the record is
// checked: each slot's value waits there, bit for bit, until every slot is
// gathered, then moves to the cell's value as its column takes the index.
// So the pass needs no second array of values as large as the inverse.
// Only a pool too small for the renumbered cells gathers into an array of
// its own.
bool apply_renumbering(ERROR_HANDLER& eh, const INVERSE_RENUMBERING& r, SPARSE_MTX_LLIST& S, i8 len, i8 N,
                       fvector<i8>& colend, i8& used) {
  constexpr std::uint32_t more = 0x80000000u;
  auto z = [](i8 i) { return static_cast<std::size_t>(i); };
  const bool narrow = !r.narrow_column.empty();
  used = static_cast<i8>(narrow ? r.narrow_column.size() : r.column.size());
  const bool in_place = S.IX.allocated() && S.X.allocated() && S.SIZE >= std::max<i8>(used, 10);
  std::vector<wp> value;
  if (!in_place && !try_allocate_elements(value, used)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = used});
    return false;
  }
  // Slot s waits at the first index of cell SIZE - s, where S is refilled.
  const i8 top = S.SIZE;
  const auto put = [&](std::size_t slot, wp v) {
    if (in_place) {
      S.IX(1, top - static_cast<i8>(slot)) = std::bit_cast<i8>(v);
    } else {
      value[slot] = v;
    }
  };
  const i8 base = colend(len);
  const auto cell = [&S, base](std::uint32_t s) {
    const i8 p = static_cast<i8>(s & ~more);
    return p == 0 ? 0.0 : S.X(base + p);
  };
  std::size_t q = 0, slot = 0;
  const std::size_t end = r.sources.size();
  for (i8 k = N; k >= len + 1; --k) {
    const i8 cells = r.count[z(k - len - 1)];
    for (i8 i = 0; i + 1 < cells; ++i) {
      wp v = cell(r.sources[q++]);
      while (q < end && (r.sources[q] & more) != 0) v += cell(r.sources[q++]);
      put(slot++, v);
    }
    wp d = 0.0;
    for (std::int32_t t = 0; t < r.diagonal_cells[z(k - len - 1)]; ++t) d += cell(r.sources[q++]);
    put(slot++, d);
  }
  S.SPMT_RESET(false);
  S.SPMT_RESERVE(eh, used, {.more = false});
  if (eh.terminate) return false;
  slot = 0;
  for (i8 k = N; k >= len + 1; --k) {
    const i8 cells = r.count[z(k - len - 1)];
    for (i8 i = 0; i < cells; ++i, ++slot) {
      const i8 p = S.SIZE - S.LX;
      ++S.LX;
      S.X(p) = in_place ? std::bit_cast<wp>(S.IX(1, p)) : value[slot];
      S.IX(1, p) = narrow ? static_cast<i8>(r.narrow_column[slot]) : static_cast<i8>(r.column[slot]);
    }
    colend(k) = cells;
  }
  return true;
}

}  // namespace

void W7KWVI(ERROR_HANDLER& eh, fvector<wp>& q, SPARSE_MTX_LLIST& T, SPARSE_MTX_LLIST& S, i8 len, i8 N,
            const fmatrix<i8>& equations, fvector<i8>& colend, i8 D, i8 t, bool rows_wanted,
            INVERSE_RENUMBERING* kept) {
  MIV_ROUTINE(eh, "W7KWVI");
  auto link = [&equations](i8 i) { return equations(2, i); };

  T.SPMT_RESET();
  T.STORAGE_KIND = sm_linked_list;
  // inv: the elimination equation of each output equation; next: the next
  // free slot of each output row; count: each row's length once renumbered.
  std::vector<i8> inv, next, count;
  const i8 n = std::max<i8>(N, 0);
  i8 used = 0;  // cells of the renumbered rows
  if (!try_allocate_elements(inv, n + 1) || !try_allocate_elements(next, n + 2) ||
      !try_allocate_elements(count, n + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = N});
    return;
  }

  if (N > len && kept != nullptr && !rows_wanted &&
      (same_input(*kept, S, len, N, equations, colend) || record_renumbering(*kept, S, len, N, equations, colend))) {
    if (!apply_renumbering(eh, *kept, S, len, N, colend, used)) return;
  } else if (N > len) {
    const bool narrow = N <= std::numeric_limits<std::int32_t>::max();
    const bool done = narrow ? renumber_rows<std::int32_t>(eh, T, S, len, N, equations, colend, t, rows_wanted, inv,
                                                           next, count, used)
                             : renumber_rows<i8>(eh, T, S, len, N, equations, colend, t, rows_wanted, inv, next,
                                                 count, used);
    if (!done) return;
  } else {
    S.SPMT_RESET(false);
    S.SPMT_RESERVE(eh, used, {.more = false});
    if (eh.terminate) return;
  }
  RECALCULATE_LAKEYM(eh, len, N, colend, S);
  if (eh.terminate) return;

  // Undo the swaps of the leading block, from the last equation down.
  if (D <= 0 || len < 2) return;
  wp* qp = q.data();
  for (i8 l = len; l >= 2; --l) {
    const i8 s = link(l);
    if (s >= l || s < 1) continue;
    D -= 1;
    for (i8 i = 1; i < s; ++i) std::swap(qp[at(i, s)], qp[at(i, l)]);
    std::swap(qp[at(s, s)], qp[at(l, l)]);
    for (i8 i = s + 1; i < l; ++i) std::swap(qp[at(s, i)], qp[at(i, l)]);
    if (link(s) != l) {
      EHT_ADD_MESSAGE(eh, {.message = "unlikely back-swap of equations [" + INTEGER_I8B_TO_STRING(s) + " " +
                                      INTEGER_I8B_TO_STRING(l) + " " + INTEGER_I8B_TO_STRING(link(s)) + "]",
                           .etype = ETYPE_NOTICE,
                           .routine = ""});
    }
    if (D == 0) break;
  }
}

}  // namespace miv
