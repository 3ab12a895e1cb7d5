// The symbolic absorption as it was before it counted its rows first (it
// built every row's list in a list of its own, then copied them into the
// absorbed storage), kept unchanged as the reference that the routine of
// today must match cell for cell.
#pragma once

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <new>
#include <vector>

#include "core/alloc/huge_pages.hpp"
#include "core/base/alloc_point.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "numeric/sorting/index_sort.hpp"

namespace miv::reference {

namespace detail {
template <class T>
T& at(std::vector<T>& v, i8 i) {
  return v[static_cast<std::size_t>(i - 1)];
}
}  // namespace detail

inline void SYMABSF(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& MME_ROWS, SPARSE_MTX_LLIST& ABSORB_ROWS, i8 NDENSE, i8 NEQ,
                    fvector<i8>& ROW_START, fvector<wp>& PIVOTS, wp eps, const fmatrix<i8>& MME_ORDER) {
  using detail::at;
  MIV_ROUTINE(eh, "SYMABSF");
  ABSORB_ROWS.SPMT_RESET(true);
  SPARSE_MTX_LLIST& a = MME_ROWS;
  const i8 ND = NDENSE;
  std::vector<i8> pos, keys, cells, mark;
  if (!try_allocate_elements(pos, NEQ) || !try_allocate_elements(keys, NEQ + 1) ||
      !try_allocate_elements(cells, NEQ + 1) || !try_allocate_elements(mark, NEQ)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  for (i8 k = 1; k <= NEQ; ++k) at(pos, MME_ORDER(2, k)) = k;
  const auto col = [&a](i8 c) -> i8& { return a.IX(1, c); };
  const auto link = [&a](i8 c) -> i8& { return a.IX(2, c); };

  // Entries to positions; an entry of a later position moves to that row.
  for (i8 i = NEQ; i > ND; --i) {
    i8 prev = i - ND;
    for (i8 c = link(prev); c > 0; c = link(prev)) {
      const i8 P = col(c);
      if (P <= ND) {
        prev = c;
      } else if (at(pos, P) <= at(pos, i)) {
        col(c) = at(pos, P);
        prev = c;
      } else {
        link(prev) = link(c);
        const i8 hp = P - ND;
        if (link(hp) > 0) {
          col(c) = i;  // in row P the entry stands at column i
          link(c) = link(hp);
          link(hp) = c;
        }
      }
    }
  }

  // Head cells along the cycles of the order: cell k - ND takes the head of
  // the equation at position k.
  for (i8 k = ND + 1; k <= NEQ; ++k) {
    if (MME_ORDER(2, k) == k || at(mark, k) != 0) continue;
    const i8 h = k - ND;
    const i8 s1 = col(h), s2 = link(h);
    const wp sx = a.X(h);
    i8 cur = k;
    while (true) {
      at(mark, cur) = 1;
      const i8 e1 = MME_ORDER(2, cur);
      if (e1 == k) {
        col(cur - ND) = s1;
        link(cur - ND) = s2;
        a.X(cur - ND) = sx;
        break;
      }
      col(cur - ND) = col(e1 - ND);
      link(cur - ND) = link(e1 - ND);
      a.X(cur - ND) = a.X(e1 - ND);
      cur = e1;
    }
  }

  // Rows in ascending column order, sorted only when out of order.  The
  // cells after each head are copied, in that order, to one array, which
  // the steps below read instead of the links.
  std::vector<i8> row_first, row_columns;
  std::vector<wp> row_values;
  try {
    row_first.assign(static_cast<std::size_t>(NEQ + 2), 0);
    row_columns.reserve(static_cast<std::size_t>(a.LX));
    row_values.reserve(static_cast<std::size_t>(a.LX));
  } catch (const std::bad_alloc&) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = a.LX});
    return;
  }
  for (i8 K = ND + 1; K <= NEQ; ++K) {
    const i8 h = K - ND;
    i8 n = 0;
    bool ordered = true;
    for (i8 c = link(h); c > 0 && n < NEQ; c = link(c)) {
      ++n;
      at(cells, n) = c;
      at(keys, n) = col(c);
      if (n > 1 && at(keys, n) < at(keys, n - 1)) ordered = false;
    }
    row_first[static_cast<std::size_t>(K)] = static_cast<i8>(row_columns.size());
    if (n + 1 >= 3 && !ordered) {
      std::vector<i8>& idx = mark;  // the marks serve as the sort index now
      INDEX_SORT_INTEGER(n, keys, idx);
      i8 prev = h;
      for (i8 q = 1; q <= n; ++q) {
        const i8 c = at(cells, at(idx, q));
        link(prev) = c;
        prev = c;
        at(keys, q) = c;
      }
      link(prev) = 0;
      for (i8 q = 1; q <= n; ++q) at(cells, q) = at(keys, q);
    }
    for (i8 q = 1; q <= n; ++q) {
      row_columns.push_back(col(at(cells, q)));
      row_values.push_back(a.X(at(cells, q)));
    }
  }
  row_first[static_cast<std::size_t>(NEQ + 1)] = static_cast<i8>(row_columns.size());

  // The symbolic elimination, from position NEQ down: row K's list is its
  // own entries and the fill its absorbed neighbours hand it, kept in `lists`
  // (row after row) until the factor's storage, whose size is then known,
  // receives them.  The fill of absorbing K goes to its next absorbed
  // neighbour m (parent), as the entries of K's list before m whose status
  // word is not 0.
  // live[p]: the equation at position p has a status word other than 0.
  std::vector<char> live;
  if (!try_allocate_elements(live, NEQ + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  for (i8 p = 1; p <= NEQ; ++p) live[static_cast<std::size_t>(p)] = MME_ORDER(1, MME_ORDER(2, p)) != 0 ? 1 : 0;
  const auto status = [&live](i8 position) { return live[static_cast<std::size_t>(position)]; };
  const auto at_u = [](std::vector<i8>& v, i8 i) -> i8& { return v[static_cast<std::size_t>(i)]; };
  std::vector<i8> start, length, parent, passed, child, sibling, own, pool, merged;
  std::vector<wp> values;
  try {
    for (auto* v : {&start, &length, &parent, &passed, &child, &sibling}) v->assign(static_cast<std::size_t>(NEQ + 2), 0);
    std::fill(mark.begin(), mark.end(), 0);
    values.assign(static_cast<std::size_t>(NEQ + 1), 0.0);
  } catch (const std::bad_alloc&) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  const auto row = [&](i8 K) {
    const auto k = static_cast<std::size_t>(K);
    return std::pair<std::size_t, std::size_t>(static_cast<std::size_t>(row_first[k]),
                                               static_cast<std::size_t>(row_first[k + 1]));
  };
  const auto own_entries = [&](i8 K, std::vector<i8>& out) {
    out.clear();
    const i8 h = K - ND;
    if (link(h) <= 0 || col(h) < 0) return;
    const auto [from, to] = row(K);
    for (std::size_t c = from; c < to; ++c) {
      const i8 x = row_columns[c];
      if (x < 1 || x > NEQ || MME_ORDER(2, x) <= 0 || static_cast<i8>(out.size()) >= NEQ) continue;
      out.push_back(x);
    }
  };
  // The lists hold positions: 4-byte integers whenever they can.
  const auto eliminate = [&](auto& lists) -> bool {
    lists.reserve(static_cast<std::size_t>(2 * a.LX + NEQ));
    try {
      for (i8 K = NEQ; K > ND; --K) {
        const i8 h = K - ND;
        own_entries(K, own);
        for (const i8 x : own) at(mark, x) = K;
        // The fill handed down, an entry once (the head's column excepted):
        // the longest share merged with the row's own entries, the others
        // gathered and sorted.
        i8 largest = 0;
        for (i8 c = at_u(child, K); c != 0; c = at_u(sibling, c))
          if (largest == 0 || at_u(passed, c) > at_u(passed, largest)) largest = c;
        const auto fresh = [&](i8 x) { return status(x) != 0 && x != col(h) && at(mark, x) != K; };
        merged.clear();
        if (largest != 0) {
          const auto* f = lists.data() + at_u(start, largest);
          const i8 nf = at_u(passed, largest);
          std::size_t i = 0;
          for (i8 q = 0; q < nf; ++q) {
            const i8 x = f[q];
            if (!fresh(x)) continue;
            while (i < own.size() && own[i] < x) merged.push_back(own[i++]);
            merged.push_back(x);
            at(mark, x) = K;
          }
          merged.insert(merged.end(), own.begin() + static_cast<std::ptrdiff_t>(i), own.end());
        } else {
          merged.swap(own);
        }
        pool.clear();
        for (i8 c = at_u(child, K); c != 0; c = at_u(sibling, c)) {
          if (c == largest) continue;
          const auto* f = lists.data() + at_u(start, c);
          for (i8 q = 0; q < at_u(passed, c); ++q) {
            const i8 x = f[q];
            if (!fresh(x)) continue;
            pool.push_back(x);
            at(mark, x) = K;
          }
        }
        // A row is carried when its head has a marker >= 0 and it has cells.
        const bool carried = col(h) >= 0 && (link(h) > 0 || !merged.empty() || !pool.empty());
        const std::size_t need = lists.size() + merged.size() + pool.size();
        if (need > lists.capacity()) {
          if (!allocation_permitted(2 * need * sizeof(i8))) throw std::bad_alloc();
          lists.reserve(2 * need);
        }
        at_u(start, K) = static_cast<i8>(lists.size());
        if (carried) {
          if (pool.empty()) {
            lists.insert(lists.end(), merged.begin(), merged.end());
          } else {
            std::sort(pool.begin(), pool.end());
            std::merge(merged.begin(), merged.end(), pool.begin(), pool.end(), std::back_inserter(lists));
          }
        }
        const i8 n = static_cast<i8>(lists.size()) - at_u(start, K);
        at_u(length, K) = n;
        if (n < 3 || col(h) <= 0 || status(K) == 0) continue;
        const auto* L = lists.data() + at_u(start, K);
        if (L[n - 2] <= ND) continue;
        // The next absorbed neighbour: the last entry before the final one
        // whose status word is not 0, not counting the first; none past a
        // dense entry.
        for (i8 j = n - 2; j >= 1; --j) {
          const i8 x = L[j];
          if (x <= ND) break;
          if (status(x) == 0) continue;
          at_u(parent, K) = x;
          at_u(passed, K) = j;
          at_u(sibling, K) = at_u(child, x);
          at_u(child, x) = K;
          break;
        }
      }
    } catch (const std::bad_alloc&) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = static_cast<i8>(lists.size())});
      return false;
    }

    // The factor's rows in compressed-reverse storage of exactly their cells:
    // row NDENSE + 1 from cell 1 on, each its head and then its entries.
    i8 total = 0;
    for (i8 K = ND + 1; K <= NEQ; ++K) total += at_u(length, K) + 1;
    // Every cell is written below, once: the storage goes on huge pages,
    // so that those first writes cost a fault per huge page rather than
    // one per small page (on the largest models the faults had taken most
    // of the absorption's time).
    SPARSE_MTX_LLIST& b = ABSORB_ROWS;
    if (total > 0) {
      std::vector<i8> ix;
      std::vector<wp> x;
      if (!try_allocate_on_huge_pages(ix, 2 * total) || !try_allocate_on_huge_pages(x, total)) {
        EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = total});
        return false;
      }
      b.IX.adopt(std::move(ix), 2, total, 1, 1);
      b.X.adopt(std::move(x), 1);
      b.STORAGE_KIND = sm_compressed_reverse;
      b.SIZE = total;
    }
    b.LX = total;
    i8 f = 1;
    for (i8 K = ND + 1; K <= NEQ; ++K) {
      const i8 h = K - ND, n = at_u(length, K);
      ROW_START(K) = f;
      b.IX(1, f) = col(h);
      b.IX(2, f) = col(h);
      b.X(f) = a.X(h);
      ++f;
      if (n == 0) continue;
      // Own values at their columns (the last cell of a column counts), 0 in fill.
      const auto [from, to] = row(K);
      for (std::size_t c = from; c < to; ++c) {
        const i8 x = row_columns[c];
        if (x >= 1 && x <= NEQ) values[static_cast<std::size_t>(x)] = row_values[c];
      }
      const auto* L = lists.data() + at_u(start, K);
      for (i8 q = 0; q < n; ++q, ++f) {
        b.IX(1, f) = L[q];
        b.IX(2, f) = L[q];
        b.X(f) = values[static_cast<std::size_t>(L[q])];
      }
      const wp d = L[n - 1] == K ? values[static_cast<std::size_t>(K)] : 0.0;
      PIVOTS(K) = std::max(std::abs(d) * eps, eps);
      for (std::size_t c = from; c < to; ++c) {
        const i8 x = row_columns[c];
        if (x >= 1 && x <= NEQ) values[static_cast<std::size_t>(x)] = 0.0;
      }
    }
    ROW_START(NEQ + 1) = total + 1;
    return true;
  };
  bool done = false;
  try {
    if (NEQ <= std::numeric_limits<i4>::max()) {
      std::vector<i4> lists;
      done = eliminate(lists);
    } else {
      std::vector<i8> lists;
      done = eliminate(lists);
    }
  } catch (const std::bad_alloc&) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  if (!done) return;
  ROW_START(1) = 0;
}

}  // namespace miv::reference
