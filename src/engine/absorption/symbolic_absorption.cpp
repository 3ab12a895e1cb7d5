// Symbolic absorption of the sparse equations: SYMBOLICABS2, SYMABSF, ABSORBED_ROW_COUNTS

#include "engine/absorption/symbolic_absorption.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/alloc/huge_pages.hpp"
#include "core/base/alloc_point.hpp"
#include "numeric/sorting/index_sort.hpp"

namespace miv {

namespace {

template <class T>
T& at(std::vector<T>& v, i8 i) {
  return v[static_cast<std::size_t>(i - 1)];
}

// Reads entry q of a row's list held with the given stride.
template <class T>
struct ListReader {
  const T* p;
  std::size_t stride;
  i8 operator[](i8 q) const { return static_cast<i8>(p[static_cast<std::size_t>(q) * stride]); }
};

// The work of the symbolic elimination on one row, the same whether the
// lists of the rows already eliminated lie in the absorbed storage or in a
// list of their own.  Row K's list is its own entries and the fill its
// absorbed neighbours hand it; the fill of absorbing K goes to its next
// absorbed neighbour (parent), as the entries of K's list before it whose
// status word is not 0.
class RowAssembly {
 public:
  // live[p]: the equation at position p has a status word other than 0.
  RowAssembly(SPARSE_MTX_LLIST& a, i8 ND, i8 NEQ, const fmatrix<i8>& order, const std::vector<i8>& row_first,
              const std::vector<i8>& row_columns, const std::vector<wp>& row_values, const std::vector<char>& live)
      : a_(a),
        ND_(ND),
        NEQ_(NEQ),
        order_(order),
        row_first_(row_first),
        row_columns_(row_columns),
        row_values_(row_values),
        live_(live) {}

  // The tables by position, cleared: false when refused.
  bool allocate() {
    try {
      for (auto* v : {&mark_, &passed_, &child_, &sibling_}) v->assign(static_cast<std::size_t>(NEQ_ + 2), 0);
      values_.assign(static_cast<std::size_t>(NEQ_ + 2), 0.0);
      holds_.assign(static_cast<std::size_t>(NEQ_ + 1), 0);
      dead_upto_.assign(static_cast<std::size_t>(NEQ_ + 1), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (i8 x = 1; x <= NEQ_; ++x) {
      holds_[static_cast<std::size_t>(x)] = order_(2, x) > 0 ? 1 : 0;
      dead_upto_[static_cast<std::size_t>(x)] = dead_upto_[static_cast<std::size_t>(x - 1)] + (live(x) ? 0 : 1);
    }
    return true;
  }

  // Row K's list, ascending (valid until the next call); list_of(c) reads
  // the list of an eliminated row c.  Throws std::bad_alloc.
  template <class ListOf>
  const std::vector<i8>& build(i8 K, ListOf&& list_of) {
    const i8 h = K - ND_;
    own_entries(K);
    for (const i8 x : own_) mark(x) = K;
    // The fill handed down, an entry once (the head's column excepted): the
    // longest share merged with the row's own entries, the others gathered
    // and sorted.
    i8 largest = 0;
    for (i8 c = at(child_, K); c != 0; c = at(sibling_, c))
      if (largest == 0 || at(passed_, c) > at(passed_, largest)) largest = c;
    const i8 head_column = col(h);
    const auto fresh = [&](i8 x) { return live(x) && x != head_column && mark(x) != K; };
    merged_.clear();
    if (largest != 0) {
      const auto f = list_of(largest);
      const i8 nf = at(passed_, largest);
      std::size_t i = 0;
      for (i8 q = 0; q < nf; ++q) {
        const i8 x = f[q];
        if (!fresh(x)) continue;
        while (i < own_.size() && own_[i] < x) merged_.push_back(own_[i++]);
        merged_.push_back(x);
        mark(x) = K;
      }
      merged_.insert(merged_.end(), own_.begin() + static_cast<std::ptrdiff_t>(i), own_.end());
    } else {
      merged_.swap(own_);
    }
    gather_other_shares(K, largest, list_of, fresh);
    // A row is carried when its head has a marker >= 0 and it has cells.
    const bool carried = head_column >= 0 && (link(h) > 0 || !merged_.empty() || !pool_.empty());
    if (!carried) {
      merged_.clear();
      return merged_;
    }
    if (pool_.empty()) return merged_;
    std::sort(pool_.begin(), pool_.end());
    row_.resize(merged_.size() + pool_.size());
    std::merge(merged_.begin(), merged_.end(), pool_.begin(), pool_.end(), row_.begin());
    return row_;
  }

  // After row K's list L (n entries): K hands its fill to its next absorbed
  // neighbour, the last entry before the final one whose status word is not
  // 0, not counting the first; none past a dense entry.
  template <class Reader>
  void link_parent(i8 K, const Reader& L, i8 n) {
    if (n < 3 || col(K - ND_) <= 0 || !live(K)) return;
    if (L[n - 2] <= ND_) return;
    for (i8 j = n - 2; j >= 1; --j) {
      const i8 x = L[j];
      if (x <= ND_) break;
      if (!live(x)) continue;
      at(passed_, K) = j;
      at(sibling_, K) = at(child_, x);
      at(child_, x) = K;
      break;
    }
  }
  void link_parent(i8 K, const std::vector<i8>& L) {
    link_parent(K, ListReader<i8>{L.data(), 1}, static_cast<i8>(L.size()));
  }

  // Row K's list for rows the count covers (every list strictly ascending,
  // no cell in column 1, markers at most 1), written straight into the
  // absorbed storage: entry q at ix[2q] and ix[2q + 1], its value (the own
  // cell's, 0 for fill) at x[q].  Writes at most `room` entries and returns
  // the length of the list (more than room when it did not fit).  The
  // same list as build(): the union of the row's own entries and the live
  // entries its children hand it, each merged in one branch-free walk where
  // a row has one child.  Throws std::bad_alloc.
  template <class ListOf>
  i8 build_counted(i8 K, ListOf&& list_of, i8 room, i8* ix, wp* x) {
    own_entries(K, true);
    i8 children = 0, largest = 0;
    for (i8 c = at(child_, K); c != 0; c = at(sibling_, c)) {
      ++children;
      if (largest == 0 || at(passed_, c) > at(passed_, largest)) largest = c;
    }
    if (col(K - ND_) < 0) return 0;
    if (children == 0) {
      const i8 n = static_cast<i8>(own_.size());
      for (i8 q = 0; q < std::min(n, room); ++q) {
        ix[2 * q] = ix[2 * q + 1] = own_[static_cast<std::size_t>(q)];
        x[q] = own_value_[static_cast<std::size_t>(q)];
      }
      return n;
    }
    if (children == 1) {
      const auto f = list_of(largest);
      const i8 nf = at(passed_, largest);
      if constexpr (std::is_same_v<std::decay_t<decltype(f)>, ListReader<i8>>) {
        if (f.stride == 2 && all_live(f, nf))
          return merge_by_runs(f.p, nf, own_.data(), own_value_.data(), static_cast<i8>(own_.size()), room, ix, x);
      }
      return merge_with_own(f, nf, room, ix, x);
    }
    if constexpr (std::is_same_v<std::decay_t<decltype(list_of(largest))>, ListReader<i8>>) {
      // The largest share copied by stretches, the own entries and the other
      // shares' new entries (gathered and sorted) put between them.
      const auto f = list_of(largest);
      const i8 nf = at(passed_, largest);
      if (f.stride == 2 && all_live(f, nf)) {
        for (const i8 y : own_) mark(y) = K;
        for (i8 q = 0; q < nf; ++q) mark(f[q]) = K;
        gather_other_shares(K, largest, list_of, [&](i8 y) { return live(y) && mark(y) != K; });
        std::sort(pool_.begin(), pool_.end());
        const std::size_t na = own_.size(), np = pool_.size();
        inserted_.resize(na + np);
        inserted_value_.resize(na + np);
        std::size_t i = 0, j = 0, k = 0;
        while (i < na || j < np) {
          if (j == np || (i < na && own_[i] < pool_[j])) {
            inserted_[k] = own_[i];
            inserted_value_[k++] = own_value_[i++];
          } else {
            inserted_[k] = pool_[j++];
            inserted_value_[k++] = 0.0;
          }
        }
        return merge_by_runs(f.p, nf, inserted_.data(), inserted_value_.data(), static_cast<i8>(k), room, ix, x);
      }
    }
    live_share(list_of(largest), at(passed_, largest), share_);
    // Several children: the largest share merged with the own entries, the
    // other shares' new entries gathered, sorted and merged in.
    for (std::size_t q = 0; q < own_.size(); ++q) {
      mark(own_[q]) = K;
      values_[static_cast<std::size_t>(own_[q])] = own_value_[q];
    }
    for (const i8 y : share_) mark(y) = K;
    gather_other_shares(K, largest, list_of, [&](i8 y) { return live(y) && mark(y) != K; });
    std::sort(pool_.begin(), pool_.end());
    merged_.resize(own_.size() + share_.size());
    const auto last = std::set_union(own_.begin(), own_.end(), share_.begin(), share_.end(), merged_.begin());
    merged_.resize(static_cast<std::size_t>(last - merged_.begin()));
    const i8 n = static_cast<i8>(merged_.size() + pool_.size());
    row_.resize(static_cast<std::size_t>(n));
    std::merge(merged_.begin(), merged_.end(), pool_.begin(), pool_.end(), row_.begin());
    for (i8 q = 0; q < std::min(n, room); ++q) {
      const i8 y = row_[static_cast<std::size_t>(q)];
      ix[2 * q] = ix[2 * q + 1] = y;
      x[q] = values_[static_cast<std::size_t>(y)];
    }
    for (const i8 y : own_) values_[static_cast<std::size_t>(y)] = 0.0;
    return n;
  }

 private:
  static i8& at(std::vector<i8>& v, i8 i) { return v[static_cast<std::size_t>(i)]; }

  // pool_: the entries that `take` accepts of the shares of K's children
  // other than `largest`, each marked as it is taken.
  template <class ListOf, class Take>
  void gather_other_shares(i8 K, i8 largest, ListOf&& list_of, Take&& take) {
    pool_.clear();
    for (i8 c = at(child_, K); c != 0; c = at(sibling_, c)) {
      if (c == largest) continue;
      const auto f = list_of(c);
      for (i8 q = 0, nf = at(passed_, c); q < nf; ++q) {
        const i8 y = f[q];
        if (!take(y)) continue;
        pool_.push_back(y);
        mark(y) = K;
      }
    }
  }
  i8& mark(i8 x) { return at(mark_, x); }
  bool live(i8 x) const { return live_[static_cast<std::size_t>(x)] != 0; }
  i8 col(i8 c) const { return a_.IX(1, c); }
  i8 link(i8 c) const { return a_.IX(2, c); }

  // The row's own entries: the columns of its cells after the head that are
  // positions holding an equation; none for a row without cells or with a
  // negative marker.  With their values (taken only for rows the count
  // covers, whose columns are distinct) when asked.
  void own_entries(i8 K, bool with_values = false) {
    own_.clear();
    own_value_.clear();
    const i8 h = K - ND_;
    if (link(h) <= 0 || col(h) < 0) return;
    const auto from = static_cast<std::size_t>(row_first_[static_cast<std::size_t>(K)]);
    const auto to = static_cast<std::size_t>(row_first_[static_cast<std::size_t>(K + 1)]);
    for (std::size_t c = from; c < to; ++c) {
      const i8 x = row_columns_[c];
      if (x < 1 || x > NEQ_ || holds_[static_cast<std::size_t>(x)] == 0 || static_cast<i8>(own_.size()) >= NEQ_)
        continue;
      own_.push_back(x);
      if (with_values) own_value_.push_back(row_values_[c]);
    }
  }

  // The entries of a child's list before its parent whose status word is
  // not 0.
  template <class Reader>
  void live_share(const Reader& f, i8 nf, std::vector<i8>& out) {
    out.resize(static_cast<std::size_t>(nf));
    std::size_t k = 0;
    for (i8 q = 0; q < nf; ++q) {
      const i8 y = f[q];
      out[k] = y;
      k += live_[static_cast<std::size_t>(y)] != 0 ? 1 : 0;
    }
    out.resize(k);
  }

  // No entry of the ascending list f[0] ... f[nf - 1] has a status word of 0
  // (no such position lies between its first and its last).
  template <class Reader>
  bool all_live(const Reader& f, i8 nf) const {
    if (nf == 0) return true;
    return dead_upto_[static_cast<std::size_t>(f[nf - 1])] == dead_upto_[static_cast<std::size_t>(f[0] - 1)];
  }

  // The union of a child's list whose entries all count, held as cells of
  // the absorbed storage (the pairs of index fields at f[2q], f[2q + 1]),
  // and na further entries (ascending, with their values), written as
  // build_counted() writes a row: the stretches of the child's cells between
  // two further entries are copied whole, the further entries put between
  // them.  A row inherits most of its entries from its child, so the copy
  // replaces a comparison per entry.  The values of the copied cells (all
  // fill) are left as the storage was taken, 0 (each cell of it is written
  // once).  The further entries' places are found first, so that a row that
  // would not fit its room writes nothing and returns its length.
  i8 merge_by_runs(const i8* f, i8 nf, const i8* more, const wp* more_value, i8 na, i8 room, i8* ix, wp* x) {
    place_.resize(static_cast<std::size_t>(na));
    i8 q = 0, length = nf;
    for (i8 i = 0; i < na; ++i) {
      const i8 o = more[i];
      i8 lo = q, hi = nf;  // the first child entry >= o
      while (lo < hi) {
        const i8 mid = lo + (hi - lo) / 2;
        if (f[2 * mid] < o) lo = mid + 1; else hi = mid;
      }
      q = lo;
      const bool shared = q < nf && f[2 * q] == o;
      place_[static_cast<std::size_t>(i)] = shared ? -(q + 1) : q + 1;
      if (shared)
        ++q;
      else
        ++length;
    }
    if (length != room) return length;
    i8 k = 0;
    q = 0;
    const auto copy = [&](i8 to) {
      if (to > q) std::memcpy(ix + 2 * k, f + 2 * q, static_cast<std::size_t>(to - q) * 2 * sizeof(i8));
      k += to - q;
      q = to;
    };
    for (i8 i = 0; i < na; ++i) {
      const i8 at_q = place_[static_cast<std::size_t>(i)];
      copy(at_q > 0 ? at_q - 1 : -at_q - 1);
      ix[2 * k] = ix[2 * k + 1] = more[i];
      x[k] = more_value[i];
      ++k;
      if (at_q < 0) ++q;
    }
    copy(nf);
    return k;
  }

  // The union of the own entries and the live entries among the first nf
  // of a child's list (ascending), written as build_counted() writes a row;
  // returns its length.  A row's own entries are few beside what its child
  // hands it, so the walk is over the child's entries.
  template <class Reader>
  i8 merge_with_own(const Reader& f, i8 nf, i8 room, i8* ix, wp* x) const {
    const i8* a = own_.data();
    const wp* av = own_value_.data();
    const i8 na = static_cast<i8>(own_.size());
    i8 i = 0, k = 0, extra = 0;
    i8 next = na > 0 ? a[0] : std::numeric_limits<i8>::max();
    const auto put = [&](i8 column, wp value) {
      if (k < room) {
        ix[2 * k] = ix[2 * k + 1] = column;
        x[k] = value;
        ++k;
      } else {
        ++extra;
      }
    };
    const auto own_put = [&] {
      put(next, av[i]);
      ++i;
      next = i < na ? a[i] : std::numeric_limits<i8>::max();
    };
    for (i8 q = 0; q < nf; ++q) {
      const i8 v = f[q];
      if (live_[static_cast<std::size_t>(v)] == 0) continue;
      while (next < v) own_put();
      if (next == v) {
        own_put();
      } else {
        put(v, 0.0);
      }
    }
    while (i < na) own_put();
    return k + extra;  // more than room when the row does not fit
  }

  SPARSE_MTX_LLIST& a_;
  i8 ND_, NEQ_;
  const fmatrix<i8>& order_;
  const std::vector<i8>& row_first_;
  const std::vector<i8>& row_columns_;
  const std::vector<wp>& row_values_;
  const std::vector<char>& live_;
  std::vector<i8> mark_, passed_, child_, sibling_, own_, merged_, pool_, row_, share_;
  std::vector<wp> own_value_, values_;
  std::vector<char> holds_;  // by position: it holds an equation
  std::vector<i8> dead_upto_;  // by position: the positions up to it with a status word of 0
  std::vector<i8> place_, inserted_;  // merge_by_runs(): where its further entries go; those entries
  std::vector<wp> inserted_value_;
};

// Row K's cells in ABSORB_ROWS from cell f on: its head, then the entries
// of L with the values of the row's own cells (the last cell of a column
// counts), 0 in fill; the tolerance of a row with entries.  values is all 0
// on entry and on return.
void write_row(SPARSE_MTX_LLIST& b, i8 f, i8 K, i8 head, const SPARSE_MTX_LLIST& a, const std::vector<i8>& L,
               const std::vector<i8>& row_first, const std::vector<i8>& row_columns,
               const std::vector<wp>& row_values, std::vector<wp>& values, i8 NEQ, fvector<wp>& PIVOTS, wp eps) {
  b.IX(1, f) = a.IX(1, head);
  b.IX(2, f) = a.IX(1, head);
  b.X(f) = a.X(head);
  ++f;
  if (L.empty()) return;
  const auto from = static_cast<std::size_t>(row_first[static_cast<std::size_t>(K)]);
  const auto to = static_cast<std::size_t>(row_first[static_cast<std::size_t>(K + 1)]);
  for (std::size_t c = from; c < to; ++c) {
    const i8 x = row_columns[c];
    if (x >= 1 && x <= NEQ) values[static_cast<std::size_t>(x)] = row_values[c];
  }
  i8* ix = &b.IX(1, f);
  wp* xv = &b.X(f);
  for (std::size_t q = 0; q < L.size(); ++q) {
    const i8 x = L[q];
    ix[2 * q] = x;
    ix[2 * q + 1] = x;
    xv[q] = values[static_cast<std::size_t>(x)];
  }
  const wp d = L.back() == K ? values[static_cast<std::size_t>(K)] : 0.0;
  PIVOTS(K) = std::max(std::abs(d) * eps, eps);
  for (std::size_t c = from; c < to; ++c) {
    const i8 x = row_columns[c];
    if (x >= 1 && x <= NEQ) values[static_cast<std::size_t>(x)] = 0.0;
  }
}

// ABSORB_ROWS in compressed-reverse storage of `total` cells, on huge pages
// up to its last cell (every cell is written once: those first writes then
// cost a fault per huge page rather than one per small page).
bool take_absorbed_storage(SPARSE_MTX_LLIST& b, i8 total) {
  b.LX = total;
  if (total <= 0) return true;
  // One cell more than the rows hold: the cell ROW_START(NEQ + 1) that a
  // refill of the pattern counts, so that the refill can take this pool.
  std::vector<i8> ix;
  std::vector<wp> x;
  if (!try_allocate_on_huge_pages(ix, 2 * (total + 1), true) || !try_allocate_on_huge_pages(x, total + 1, true)) {
    b.LX = 0;
    return false;
  }
  b.IX.adopt(std::move(ix), 2, total + 1, 1, 1);
  b.X.adopt(std::move(x), 1);
  b.STORAGE_KIND = sm_compressed_reverse;
  b.SIZE = total + 1;
  return true;
}

}  // namespace

void SYMABSF(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& MME_ROWS, SPARSE_MTX_LLIST& ABSORB_ROWS, i8 NDENSE, i8 NEQ,
             fvector<i8>& ROW_START, fvector<wp>& PIVOTS, wp eps, const fmatrix<i8>& MME_ORDER) {
  MIV_ROUTINE(eh, "SYMABSF");
  ABSORB_ROWS.SPMT_RESET(true);
  SPARSE_MTX_LLIST& a = MME_ROWS;
  const i8 ND = NDENSE;
  std::vector<i8> pos, keys, mark;
  if (!try_allocate_elements(pos, NEQ) || !try_allocate_elements(keys, NEQ + 1) ||
      !try_allocate_elements(mark, NEQ)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  for (i8 k = 1; k <= NEQ; ++k) at(pos, MME_ORDER(2, k)) = k;
  // The cells' fields through plain pointers: the matrix keeps its storage
  // throughout, and its bounds, read once, need not be read again after
  // every store into its elements.
  i8* const ix = a.IX.data();
  const i8 ix_from = -2 * a.IX.clbound() - a.IX.rlbound();
  wp* const xv = a.X.data();
  const i8 x_from = -a.X.lbound();
  const auto col = [ix, ix_from](i8 c) -> i8& { return ix[2 * c + 1 + ix_from]; };
  const auto link = [ix, ix_from](i8 c) -> i8& { return ix[2 * c + 2 + ix_from]; };
  const auto value = [xv, x_from](i8 c) -> wp& { return xv[c + x_from]; };

  // Entries to positions; an entry of a later position moves to that row.
  // The cells of each row as they stand once it is walked (the entries moved
  // into it first, then its own that stay, in link order) are recorded, so
  // that the rows are put in order below from the record: reading the cells
  // by number lets their loads overlap, where following the links waits for
  // each one.
  std::vector<i8> walked_first, walked;  // walked_first by equation
  if (!try_allocate_elements(walked_first, NEQ + 1) || !try_allocate_elements(walked, a.LX)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = a.LX});
    return;
  }
  std::size_t r = 0;
  for (i8 i = NEQ; i > ND; --i) {
    walked_first[static_cast<std::size_t>(i)] = static_cast<i8>(r);
    i8 prev = i - ND;
    for (i8 c = link(prev); c > 0; c = link(prev)) {
      const i8 P = col(c);
      if (P <= ND) {
        prev = c;
        walked[r++] = c;
      } else if (at(pos, P) <= at(pos, i)) {
        col(c) = at(pos, P);
        prev = c;
        walked[r++] = c;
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
  walked_first[static_cast<std::size_t>(ND)] = static_cast<i8>(r);  // the end of row ND + 1, walked last

  // Head cells along the cycles of the order: cell k - ND takes the head of
  // the equation at position k.
  for (i8 k = ND + 1; k <= NEQ; ++k) {
    if (MME_ORDER(2, k) == k || at(mark, k) != 0) continue;
    const i8 h = k - ND;
    const i8 s1 = col(h), s2 = link(h);
    const wp sx = value(h);
    i8 cur = k;
    while (true) {
      at(mark, cur) = 1;
      const i8 e1 = MME_ORDER(2, cur);
      if (e1 == k) {
        col(cur - ND) = s1;
        link(cur - ND) = s2;
        value(cur - ND) = sx;
        break;
      }
      col(cur - ND) = col(e1 - ND);
      link(cur - ND) = link(e1 - ND);
      value(cur - ND) = value(e1 - ND);
      cur = e1;
    }
  }

  // Rows in ascending column order, sorted only when out of order (at most
  // NEQ cells of a row are taken).  The columns and values of each row's
  // cells after its head go, in that order, to one array, which the steps
  // below read instead of the links.  Columns that repeat within a row are
  // put in the order INDEX_SORT_INTEGER gives them.
  std::vector<i8> row_first, row_columns;
  std::vector<wp> row_values;
  std::vector<std::pair<i8, i8>> by_column;  // (column, place in the row)
  if (!try_allocate_elements(row_first, NEQ + 2) || !try_allocate_elements(row_columns, static_cast<i8>(r)) ||
      !try_allocate_elements(row_values, static_cast<i8>(r))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = a.LX});
    return;
  }
  std::size_t w = 0;
  try {
    for (i8 K = ND + 1; K <= NEQ; ++K) {
      const i8 h = K - ND, e = MME_ORDER(2, K);
      const i8 from = walked_first[static_cast<std::size_t>(e)];
      const i8* cell = walked.data() + from;
      const i8 n = std::min(walked_first[static_cast<std::size_t>(e - 1)] - from, NEQ);
      // The next row's cells asked for ahead: the loads of this row's then
      // overlap with theirs.
      if (K < NEQ) {
        const i8 e_next = MME_ORDER(2, K + 1);
        const i8 next_from = walked_first[static_cast<std::size_t>(e_next)];
        const i8 next_n = std::min(walked_first[static_cast<std::size_t>(e_next - 1)] - next_from, NEQ);
        for (i8 q = 0; q < next_n; ++q) {
          const i8 c = walked[static_cast<std::size_t>(next_from + q)];
          __builtin_prefetch(&col(c));
          __builtin_prefetch(&value(c));
        }
      }
      row_first[static_cast<std::size_t>(K)] = static_cast<i8>(w);
      i8* column = row_columns.data() + w;
      for (i8 q = 0; q < n; ++q) column[q] = col(cell[q]);
      bool ordered = true;
      for (i8 q = 1; q < n && ordered; ++q) ordered = column[q] >= column[q - 1];
      if (n + 1 < 3 || ordered) {
        for (i8 q = 0; q < n; ++q) row_values[w + static_cast<std::size_t>(q)] = value(cell[q]);
        w += static_cast<std::size_t>(n);
        continue;
      }
      // The dense columns, below every sparse one, usually stand in order
      // already: then only the sparse ones are sorted.
      by_column.clear();
      bool dense_ordered = true;
      for (i8 q = 0; q < n; ++q) {
        if (column[q] > ND) continue;
        dense_ordered = dense_ordered && (by_column.empty() || column[q] >= by_column.back().first);
        by_column.emplace_back(column[q], q);
      }
      const auto dense = static_cast<std::ptrdiff_t>(dense_ordered ? by_column.size() : 0);
      for (i8 q = 0; q < n; ++q)
        if (column[q] > ND) by_column.emplace_back(column[q], q);
      std::sort(by_column.begin() + dense, by_column.end());
      bool distinct = true;
      for (i8 q = 1; q < n && distinct; ++q)
        distinct = by_column[static_cast<std::size_t>(q)].first != by_column[static_cast<std::size_t>(q - 1)].first;
      if (!distinct) {
        std::vector<i8>& idx = mark;  // the marks serve as the sort index now
        for (i8 q = 1; q <= n; ++q) at(keys, q) = column[q - 1];
        INDEX_SORT_INTEGER(n, keys, idx);
        for (i8 q = 1; q <= n; ++q) by_column[static_cast<std::size_t>(q - 1)] = {at(keys, at(idx, q)), at(idx, q) - 1};
      }
      i8 prev = h;
      for (const auto& [x, q] : by_column) {
        const i8 c = cell[q];
        link(prev) = c;
        prev = c;
        row_columns[w] = x;
        row_values[w] = value(c);
        ++w;
      }
      link(prev) = 0;
    }
  } catch (const std::bad_alloc&) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  row_first[static_cast<std::size_t>(NEQ + 1)] = static_cast<i8>(w);
  walked = std::vector<i8>();
  walked_first = std::vector<i8>();

  // live[p]: the equation at position p has a status word other than 0.
  std::vector<char> live;
  if (!try_allocate_elements(live, NEQ + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  for (i8 p = 1; p <= NEQ; ++p) live[static_cast<std::size_t>(p)] = MME_ORDER(1, MME_ORDER(2, p)) != 0 ? 1 : 0;
  RowAssembly rows(a, ND, NEQ, MME_ORDER, row_first, row_columns, row_values, live);
  if (!rows.allocate()) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  SPARSE_MTX_LLIST& b = ABSORB_ROWS;

  // The length of every row first: the storage is taken once at its size and
  // each row written straight into its place, the rows absorbed before it
  // read from there.
  std::vector<i8> counts;
  bool refused = false;
  if (ABSORBED_ROW_COUNTS(a, row_first, row_columns, MME_ORDER, ND, NEQ, counts, refused)) {
    i8 total = 0;
    for (i8 K = ND + 1; K <= NEQ; ++K) total += counts[static_cast<std::size_t>(K)] + 1;
    if (!take_absorbed_storage(b, total)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = total});
      return;
    }
    i8 f = 1;
    for (i8 K = ND + 1; K <= NEQ; ++K) {
      ROW_START(K) = f;
      f += counts[static_cast<std::size_t>(K)] + 1;
    }
    ROW_START(NEQ + 1) = total + 1;
    const auto written = [&b, &ROW_START](i8 c) {
      return ListReader<i8>{&b.IX(1, ROW_START(c) + 1), 2};
    };
    // A row whose list is not as long as its count is a fault of this
    // routine: the rows below it are written already.
    const auto miscounted = [&eh, &b](i8 K, i8 length, i8 count) {
      b.SPMT_RESET(true);
      EHT_ADD_MESSAGE(eh, {.message = "SYMABSF: row " + std::to_string(K) + " of the absorbed pattern has " +
                                      std::to_string(length) + " entries, its count " + std::to_string(count),
                           .etype = ETYPE_INTERNAL});
    };
    try {
      for (i8 K = NEQ; K > ND; --K) {
        const i8 f0 = ROW_START(K), h = K - ND, room = counts[static_cast<std::size_t>(K)];
        b.IX(1, f0) = b.IX(2, f0) = a.IX(1, h);
        b.X(f0) = a.X(h);
        i8* ix = room > 0 ? &b.IX(1, f0 + 1) : nullptr;
        wp* xv = room > 0 ? &b.X(f0 + 1) : nullptr;
        const i8 length = rows.build_counted(K, written, room, ix, xv);
        if (length != room) {
          miscounted(K, length, room);
          return;
        }
        if (room == 0) continue;
        const wp d = ix[2 * (room - 1)] == K ? xv[room - 1] : 0.0;
        PIVOTS(K) = std::max(std::abs(d) * eps, eps);
        rows.link_parent(K, ListReader<i8>{ix, 2}, room);
      }
    } catch (const std::bad_alloc&) {
      b.SPMT_RESET(true);
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
      return;
    }
    ROW_START(1) = 0;
    return;
  } else if (refused) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  counts = std::vector<i8>();

  // Rows the count does not cover: each row's list kept (row after row)
  // until the factor's storage, whose size is then known, receives them.
  // The lists hold positions: 4-byte integers whenever they can.
  // The values of a row's cells by position, for the rows written from their lists.
  std::vector<wp> values;
  std::vector<i8> start;
  if (!try_allocate_elements(values, NEQ + 1) || !try_allocate_elements(start, NEQ + 2)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  const auto at_u = [](std::vector<i8>& v, i8 i) -> i8& { return v[static_cast<std::size_t>(i)]; };
  const auto eliminate = [&](auto& lists) -> bool {
    using T = typename std::decay_t<decltype(lists)>::value_type;
    lists.reserve(static_cast<std::size_t>(2 * a.LX + NEQ));
    const auto listed = [&lists, &start](i8 c) {
      return ListReader<T>{lists.data() + start[static_cast<std::size_t>(c)], 1};
    };
    try {
      for (i8 K = NEQ; K > ND; --K) {
        const std::vector<i8>& L = rows.build(K, listed);
        const std::size_t need = lists.size() + L.size();
        if (need > lists.capacity()) {
          if (!allocation_permitted(2 * need * sizeof(T))) throw std::bad_alloc();
          lists.reserve(2 * need);
        }
        at_u(start, K) = static_cast<i8>(lists.size());
        lists.insert(lists.end(), L.begin(), L.end());
        rows.link_parent(K, L);
      }
      at_u(start, ND) = static_cast<i8>(lists.size());
    } catch (const std::bad_alloc&) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = static_cast<i8>(lists.size())});
      return false;
    }
    // The factor's rows in compressed-reverse storage of exactly their cells:
    // row NDENSE + 1 from cell 1 on, each its head and then its entries.
    // Row K's list ends where that of K - 1, eliminated next, starts.
    const auto length = [&](i8 K) { return at_u(start, K - 1) - at_u(start, K); };
    i8 total = 0;
    for (i8 K = ND + 1; K <= NEQ; ++K) total += length(K) + 1;
    if (!take_absorbed_storage(b, total)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = total});
      return false;
    }
    std::vector<i8> L;
    i8 f = 1;
    for (i8 K = ND + 1; K <= NEQ; ++K) {
      const auto* p = lists.data() + at_u(start, K);
      L.assign(p, p + length(K));
      ROW_START(K) = f;
      write_row(b, f, K, K - ND, a, L, row_first, row_columns, row_values, values, NEQ, PIVOTS, eps);
      f += length(K) + 1;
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

bool ABSORBED_ROW_COUNTS(const SPARSE_MTX_LLIST& MME_ROWS, const std::vector<i8>& first,
                         const std::vector<i8>& columns, const fmatrix<i8>& MME_ORDER, i8 NDENSE, i8 NEQ,
                         std::vector<i8>& counts, bool& allocation_failed) {
  allocation_failed = false;
  const i8 ND = NDENSE, n = NEQ - NDENSE;
  std::vector<char> live, holds;  // by position: a status word other than 0; an equation at all
  std::vector<i8> own_first, own;
  if (!try_allocate_elements(counts, NEQ + 1) || !try_allocate_elements(live, NEQ + 1) ||
      !try_allocate_elements(holds, NEQ + 1) || !try_allocate_elements(own_first, std::max<i8>(n, 0) + 2)) {
    allocation_failed = true;
    return false;
  }
  if (n <= 0) return true;
  for (i8 p = 1; p <= NEQ; ++p) {
    const i8 e = MME_ORDER(2, p);
    live[static_cast<std::size_t>(p)] = e >= 1 && e <= NEQ && MME_ORDER(1, e) != 0 ? 1 : 0;
    holds[static_cast<std::size_t>(p)] = e > 0 ? 1 : 0;
  }
  // Tables by node, node u the sparse position ND + u.
  const auto node = [ND](std::vector<i8>& v, i8 K) -> i8& { return v[static_cast<std::size_t>(K - ND)]; };
  const auto is_live = [&live](i8 p) { return live[static_cast<std::size_t>(p)] != 0; };
  const auto marker = [&MME_ROWS, ND](i8 K) { return MME_ROWS.IX(1, K - ND); };

  // Each row's own entries (as SYMABSF takes them), checked to be a strictly
  // ascending list ending with the diagonal.
  if (!try_allocate_elements(own, static_cast<i8>(columns.size()))) {
    allocation_failed = true;
    return false;
  }
  i8 m = 0;
  for (i8 K = ND + 1; K <= NEQ; ++K) {
    node(own_first, K) = m;
    const i8 h = K - ND;
    if (MME_ROWS.IX(1, h) > 1) return false;
    if (MME_ROWS.IX(2, h) <= 0 || MME_ROWS.IX(1, h) < 0) continue;
    i8 previous = 0;
    bool ascending = true;
    for (auto c = static_cast<std::size_t>(first[static_cast<std::size_t>(K)]),
              end = static_cast<std::size_t>(first[static_cast<std::size_t>(K + 1)]);
         c < end; ++c) {
      const i8 x = columns[c];
      if (x < 1 || x > NEQ || holds[static_cast<std::size_t>(x)] == 0) continue;
      ascending = ascending && x > previous && x != 1;
      previous = x;
      own[static_cast<std::size_t>(m++)] = x;
    }
    if (!ascending || (previous != 0 && previous != K)) return false;
  }
  node(own_first, NEQ + 1) = m;
  holds = std::vector<char>();
  const auto own_of = [&](i8 K) {
    return std::pair<const i8*, const i8*>(own.data() + node(own_first, K), own.data() + node(own_first, K + 1));
  };

  // The elimination tree, row after row from position NEQ down: a root r of
  // the rows absorbed so far whose rows hold the position x (x in the row of
  // a node below r) gets x as its parent, the first such x being the largest
  // entry of r's list.  A row with a dead status word or a marker <= 0 hands
  // on no fill (stays a root); a row whose parent has a negative marker hands
  // its fill to a row that keeps none (it is cut off from the tree here).
  std::vector<i8> occ_first, occ, ancestor, parent;
  std::vector<char> sealed;
  if (!try_allocate_elements(occ_first, n + 2) || !try_allocate_elements(ancestor, n + 1) ||
      !try_allocate_elements(parent, n + 1) || !try_allocate_elements(sealed, n + 1)) {
    allocation_failed = true;
    return false;
  }
  i8 occurrences = 0;
  for (i8 K = ND + 1; K <= NEQ; ++K) {
    const auto [b, e] = own_of(K);
    for (const i8* x = b; x != e; ++x)
      if (*x > ND && *x < K && is_live(*x)) {
        ++node(occ_first, *x);
        ++occurrences;
      }
  }
  if (!try_allocate_elements(occ, occurrences)) {
    allocation_failed = true;
    return false;
  }
  // occ_first(x) ends as the start of x's occurrences.
  for (i8 K = ND + 1, s = 0; K <= NEQ + 1; ++K) {
    s += node(occ_first, K);
    node(occ_first, K) = s;
  }
  for (i8 K = ND + 1; K <= NEQ; ++K) {
    const auto [b, e] = own_of(K);
    for (const i8* x = b; x != e; ++x)
      if (*x > ND && *x < K && is_live(*x)) occ[static_cast<std::size_t>(--node(occ_first, *x))] = K;
  }
  for (i8 K = ND + 1; K <= NEQ; ++K)
    sealed[static_cast<std::size_t>(K - ND)] = marker(K) <= 0 || !is_live(K) ? 1 : 0;
  const auto root = [&](i8 d) {
    i8 r = d;
    while (node(ancestor, r) != 0) r = node(ancestor, r);
    while (node(ancestor, d) != 0) {
      const i8 next = node(ancestor, d);
      node(ancestor, d) = r;
      d = next;
    }
    return r;
  };
  for (i8 x = NEQ; x > ND; --x) {
    if (!is_live(x)) continue;
    for (i8 q = node(occ_first, x); q < node(occ_first, x + 1); ++q) {
      const i8 r = root(occ[static_cast<std::size_t>(q)]);
      if (r == x || sealed[static_cast<std::size_t>(r - ND)] != 0) continue;
      if (marker(x) < 0) {
        sealed[static_cast<std::size_t>(r - ND)] = 1;
        continue;
      }
      if (node(own_first, x) == node(own_first, x + 1)) return false;  // fill into a row without cells
      node(parent, r) = x;
      node(ancestor, r) = x;
    }
  }
  occ = std::vector<i8>();
  occ_first = std::vector<i8>();
  sealed = std::vector<char>();

  // The nodes in postorder, each tree after the other, and the root of each.
  std::vector<i8> post, tree, next, place, first_below;
  std::vector<i8>& head = ancestor;  // the first child of each node; the tree search is done with ancestor
  if (!try_allocate_elements(post, n) || !try_allocate_elements(tree, n + 1) || !try_allocate_elements(next, n + 1) ||
      !try_allocate_elements(place, n + 1) || !try_allocate_elements(first_below, n + 1)) {
    allocation_failed = true;
    return false;
  }
  std::fill(head.begin(), head.end(), 0);
  for (i8 K = NEQ; K > ND; --K)
    if (node(parent, K) != 0) {
      node(next, K) = node(head, node(parent, K));
      node(head, node(parent, K)) = K;
    }
  {
    std::vector<i8>& stack = occ;  // released above; at most n deep
    if (!try_allocate_elements(stack, n)) {
      allocation_failed = true;
      return false;
    }
    i8 k = 0;
    for (i8 R = ND + 1; R <= NEQ; ++R) {
      if (node(parent, R) != 0) continue;
      std::size_t top = 0;
      stack[top++] = R;
      node(tree, R) = R;
      while (top > 0) {
        const i8 p = stack[top - 1];
        const i8 c = node(head, p);
        if (c == 0) {
          --top;
          node(place, p) = k;
          post[static_cast<std::size_t>(k++)] = p;
        } else {
          node(head, p) = node(next, c);
          node(tree, c) = R;
          stack[top++] = c;
        }
      }
    }
    stack = std::vector<i8>();
  }
  next = std::vector<i8>();
  // first_below(u): the first place in postorder of the nodes below u.
  std::fill(first_below.begin(), first_below.end(), -1);
  for (i8 k = 0; k < n; ++k)
    for (i8 j = post[static_cast<std::size_t>(k)]; j != 0 && node(first_below, j) < 0; j = node(parent, j))
      node(first_below, j) = k;

  // Entry y of a row belongs to the lists of the nodes on the tree path from
  // that row up to y itself, or to the root of its tree where y is not an
  // ancestor (a dense position, or a tree cut off); an entry of dead status
  // stays in its own row.  The nodes holding y are thus a union of paths
  // to a root: counted by +1 at every node whose row holds y and -1 at the
  // lowest common ancestor of each two such nodes next in postorder within
  // one tree (found by the disjoint-set climb of the processed nodes), and
  // -1 above y where y's own row holds it.  The sum over a node's subtree is
  // then the number of entries of its list.
  std::vector<i8> delta, last;
  std::vector<i8>& up = head;  // the children lists are spent
  if (!try_allocate_elements(delta, n + 1) || !try_allocate_elements(last, NEQ + 1)) {
    allocation_failed = true;
    return false;
  }
  std::fill(up.begin(), up.end(), -1);  // -1: not yet processed; 0: a processed root
  const auto lowest_unprocessed = [&](i8 p) {
    i8 v = p;
    while (node(up, v) > 0) v = node(up, v);
    while (node(up, p) > 0) {
      const i8 nxt = node(up, p);
      node(up, p) = v;
      p = nxt;
    }
    return v;
  };
  for (i8 k = 0; k < n; ++k) {
    const i8 j = post[static_cast<std::size_t>(k)];
    const auto [b, e] = own_of(j);
    for (const i8* x = b; x != e; ++x) {
      const i8 y = *x;
      if (!is_live(y)) {
        ++counts[static_cast<std::size_t>(j)];
        continue;
      }
      i8& previous = last[static_cast<std::size_t>(y)];
      // A previous node below j: their common ancestor is j itself.
      if (previous == 0 || node(place, previous) < node(first_below, j)) {
        ++node(delta, j);
        if (previous != 0 && node(tree, previous) == node(tree, j)) --node(delta, lowest_unprocessed(previous));
      }
      previous = j;
    }
    node(up, j) = node(parent, j);
  }
  for (i8 y = ND + 1; y <= NEQ; ++y)
    if (is_live(y) && node(parent, y) != 0 && node(own_first, y) != node(own_first, y + 1))
      --node(delta, node(parent, y));
  for (i8 k = 0; k < n; ++k) {
    const i8 j = post[static_cast<std::size_t>(k)];
    if (node(parent, j) != 0) node(delta, node(parent, j)) += node(delta, j);
    counts[static_cast<std::size_t>(j)] += node(delta, j);
  }
  return true;
}

void ROW_POINTERS_FROM_LINKED_ROWS(const SPARSE_MTX_LLIST& MME_ROWS, const fmatrix<i8>& MME_ORDER,
                                   const fmatrix<i8>& EQN_POSITION, i8 NDENSE, i8 NEQ, fvector<i8>& ROW_START) {
  for (i8 k = 1; k <= NEQ + 1; ++k) ROW_START(k) = 0;
  if (NDENSE == NEQ) {
    ROW_START(NEQ + 1) = 1;
    return;
  }
  for (i8 k = NDENSE + 1; k <= NEQ; ++k) {
    const i8 h = MME_ORDER(2, k) - NDENSE;
    if (MME_ROWS.IX(2, h) < 0) {
      ROW_START(k + 1) = 1;
      continue;
    }
    for (i8 c = h; c > 0; c = MME_ROWS.IX(2, c)) {
      i8 x = MME_ROWS.IX(1, c);
      if (x > NDENSE) x = EQN_POSITION(1, x);
      ROW_START(std::max(x, k) + 1) += 1;
    }
  }
  ROW_START(NDENSE + 1) = 1;
  for (i8 x = NDENSE + 1; x <= NEQ; ++x) ROW_START(x + 1) += ROW_START(x);
}

void SYMBOLICABS2(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& ABSORB_ROWS, fvector<i8>& ROW_START, fvector<i8>& FILL_POS,
                  i8 NDENSE, i8 NEQ) {
  MIV_ROUTINE(eh, "SYMBOLICABS2");
  SPARSE_MTX_LLIST& b = ABSORB_ROWS;
  std::vector<std::vector<i8>> pattern(static_cast<std::size_t>(NEQ + 1));  // fill handed down, by row
  std::vector<i8> mark;
  std::vector<wp> value;
  if (!try_allocate_elements(mark, NEQ + 1) || !try_allocate_elements(value, NEQ + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  for (i8 K = NEQ; K > NDENSE; --K) {
    const i8 first = ROW_START(K), end = ROW_START(K + 1), fill_end = FILL_POS(K);
    for (i8 c = fill_end; c < end; ++c) b.IX(1, c) = 0;
    // The row's columns with their values, and the fill from the rows below.
    std::vector<i8> cols;
    for (i8 c = first + 1; c < fill_end; ++c) {
      const i8 x = b.IX(1, c);
      if (x < 1 || x > NEQ) continue;
      if (at(mark, x) != K) {
        at(mark, x) = K;
        cols.push_back(x);
        at(value, x) = 0.0;
      }
      at(value, x) += b.X(c);
    }
    for (const i8 x : pattern[static_cast<std::size_t>(K)]) {
      if (at(mark, x) != K) {
        at(mark, x) = K;
        cols.push_back(x);
        at(value, x) = 0.0;
      }
    }
    std::sort(cols.begin(), cols.end());
    if (first + 1 + static_cast<i8>(cols.size()) > end) {
      EHT_ADD_MESSAGE(eh, {.message = "no room for the fill of row " + std::to_string(K), .etype = ETYPE_INTERNAL});
      return;
    }
    for (std::size_t q = 0; q < cols.size(); ++q) {
      const i8 c = first + 1 + static_cast<i8>(q);
      b.IX(1, c) = b.IX(2, c) = cols[q];
      b.X(c) = at(value, cols[q]);
    }
    FILL_POS(K) = first + 1 + static_cast<i8>(cols.size());
    // The next absorbed neighbour receives the other columns.
    if (cols.size() >= 3 && cols[cols.size() - 2] > NDENSE && b.IX(1, first) > 0) {
      const i8 m = cols[cols.size() - 2];
      auto& p = pattern[static_cast<std::size_t>(m)];
      p.insert(p.end(), cols.begin(), cols.end() - 2);
    }
  }
}

}  // namespace miv
