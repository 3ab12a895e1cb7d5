#include "relmat/sparse_elimination.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "numeric/index_sort.hpp"

namespace miv {

namespace {

// Members of a panel at most, and rows per block of its update.
constexpr i8 PANEL = 120;
// A structure below this many labels is eliminated as a single column.
constexpr i8 PANEL_MIN_STRUCTURE = 20;

// Resizes v to `count` elements through the allocation gate; false when the
// memory cannot be had.
template <class T>
bool resize_to(std::vector<T>& v, i8 count) {
  const auto n = static_cast<std::size_t>(count);
  if (!allocation_permitted((n > v.size() ? n - v.size() : 0) * sizeof(T))) return false;
  try {
    v.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

// Linked rows: cell k holds a column label, the next cell of its row (0 at
// the end) and a value; cells 1 ... n are the row heads.  A row runs in
// ascending column label and ends with its diagonal.
class CELLS {
 public:
  std::vector<i8> col, next, hint;
  // The last cell of each row, its diagonal: updated in place by every
  // elimination that touches the row, so it is found without a walk.
  std::vector<i8> tail;
  std::vector<wp> val;
  i8 used = 0;

  bool allocate(i8 n, i8 capacity) {
    capacity = std::max(capacity, n) + 1;  // cell 0 unused
    if (!try_allocate_elements(col, capacity) || !try_allocate_elements(next, capacity) ||
        !try_allocate_elements(val, capacity) || !try_allocate_elements(hint, n + 1) ||
        !try_allocate_elements(tail, n + 1))
      return false;
    for (i8 j = 1; j <= n; ++j) {
      col[static_cast<std::size_t>(j)] = j;
      hint[static_cast<std::size_t>(j)] = j;
      tail[static_cast<std::size_t>(j)] = j;
    }
    used = n;
    return true;
  }

  // The cell of row R at column C, or the cell before which C belongs: from
  // the row's hint when it lies at or before C, else from the head.
  i8 seek(i8 R, i8 C) {
    if (C == R) return tail[static_cast<std::size_t>(R)];
    i8 k = hint[static_cast<std::size_t>(R)];
    if (col[static_cast<std::size_t>(k)] > C) k = R;
    while (col[static_cast<std::size_t>(k)] < C) k = next[static_cast<std::size_t>(k)];
    hint[static_cast<std::size_t>(R)] = k;
    return k;
  }

  // Adds x at (R, C), a new cell when the row lacks column C: the reached
  // cell moves to a new number and takes C in its place, so that the first
  // cell of every row stays its head.  False when the table cannot grow.
  bool add(ERROR_HANDLER& eh, i8 R, i8 C, wp x) {
    const i8 k = seek(R, C);
    const auto ku = static_cast<std::size_t>(k);
    if (col[ku] == C) {
      val[ku] += x;
      return true;
    }
    if (used + 1 >= static_cast<i8>(col.size()) && !grow(eh)) return false;
    const auto nu = static_cast<std::size_t>(++used);
    col[nu] = col[ku];
    next[nu] = next[ku];
    val[nu] = val[ku];
    col[ku] = C;
    next[ku] = static_cast<i8>(nu);
    val[ku] = x;
    if (tail[static_cast<std::size_t>(R)] == k) tail[static_cast<std::size_t>(R)] = static_cast<i8>(nu);
    return true;
  }

 private:
  bool grow(ERROR_HANDLER& eh) {
    const i8 size = 2 * static_cast<i8>(col.size());
    if (resize_to(col, size) && resize_to(next, size) && resize_to(val, size)) return true;
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = size});
    return false;
  }
};

// One kept or dropped pivot.
void pivot(wp d, wp& log_det, i8& singular, i8& negative) {
  if (std::abs(d) <= SPARSE_LOGDET_DROP) {
    ++singular;
    return;
  }
  log_det += std::log(std::abs(d));
  if (d < 0.0) ++negative;
}

class ELIMINATION {
 public:
  ELIMINATION(ERROR_HANDLER& eh, CELLS& cells, i8 n) : eh_(eh), c_(cells), n_(n) {}

  bool run(wp& log_det, i8& singular, i8& negative) {
    if (!try_allocate_elements(done_, n_ + 1) || !try_allocate_elements(s_, n_) || !try_allocate_elements(t_, n_) ||
        !try_allocate_elements(a_, n_)) {
      EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = PANEL * n_});
      return false;
    }
    for (i8 k = n_; k >= 1; --k) {
      if (done_[static_cast<std::size_t>(k)] != 0) continue;
      const i8 ns = row_structure(k);
      const bool single = ns < PANEL_MIN_STRUCTURE || s_[static_cast<std::size_t>(ns - 2)] != k - 1;
      if (!(single ? column(k, ns, log_det, singular, negative) : panel(k, ns, log_det, singular, negative)))
        return false;
    }
    return true;
  }

 private:
  ERROR_HANDLER& eh_;
  CELLS& c_;
  i8 n_;
  std::vector<char> done_;
  std::vector<i8> s_, t_;       // structure lists, merged alternately
  std::vector<wp> a_;           // values of a single row
  std::vector<wp> w_, prod_;    // the panel W and the product block C
  i8 ldw_ = 0, ldc_ = 0;
  std::vector<wp> recip_;

  // The labels of row k into s_ with its values into a_; their count.
  i8 row_structure(i8 k) {
    i8 m = 0;
    for (i8 q = k; q != 0; q = c_.next[static_cast<std::size_t>(q)]) {
      s_[static_cast<std::size_t>(m)] = c_.col[static_cast<std::size_t>(q)];
      a_[static_cast<std::size_t>(m)] = c_.val[static_cast<std::size_t>(q)];
      ++m;
    }
    return m;
  }

  bool column(i8 k, i8 ns, wp& log_det, i8& singular, i8& negative) {
    done_[static_cast<std::size_t>(k)] = 1;
    const wp d = a_[static_cast<std::size_t>(ns - 1)];
    pivot(d, log_det, singular, negative);
    if (std::abs(d) <= SPARSE_LOGDET_DROP) return true;
    for (i8 i = 0; i < ns - 1; ++i) {
      const i8 ci = s_[static_cast<std::size_t>(i)];
      const wp f = a_[static_cast<std::size_t>(i)] / d;
      if (f == 0.0) continue;
      for (i8 j = 0; j <= i; ++j)
        if (!c_.add(eh_, ci, s_[static_cast<std::size_t>(j)], -f * a_[static_cast<std::size_t>(j)])) return false;
    }
    return true;
  }

  // Room for a panel over ns structure positions, grown by doubling.
  bool panel_room(i8 ns) {
    if (ns + PANEL <= ldw_) return true;
    const i8 ld = std::max(2 * ldw_, ns + PANEL);
    if (!resize_to(w_, ld * PANEL) || !resize_to(prod_, ld * PANEL) || !resize_to(recip_, PANEL)) {
      EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = PANEL * n_});
      return false;
    }
    ldw_ = ldc_ = ld;
    return true;
  }

  bool panel(i8 k, i8 ns, wp& log_det, i8& singular, i8& negative) {
    // Members k, k - 1, ... while the next label lies in the structure.
    i8 members = 1;
    while (members < PANEL) {
      const i8 m = k - members;
      if (m < 1 || !std::binary_search(s_.begin(), s_.begin() + ns, m)) break;
      i8 nt = 0, i = 0;
      for (i8 q = m; q != 0; q = c_.next[static_cast<std::size_t>(q)]) {
        const i8 label = c_.col[static_cast<std::size_t>(q)];
        while (i < ns && s_[static_cast<std::size_t>(i)] < label) t_[static_cast<std::size_t>(nt++)] = s_[static_cast<std::size_t>(i++)];
        if (i < ns && s_[static_cast<std::size_t>(i)] == label) ++i;
        t_[static_cast<std::size_t>(nt++)] = label;
      }
      while (i < ns) t_[static_cast<std::size_t>(nt++)] = s_[static_cast<std::size_t>(i++)];
      s_.swap(t_);
      ns = nt;
      ++members;
    }
    if (!panel_room(ns)) return false;
    const i8 E = ns - members;
    auto W = [&](i8 p, i8 m) -> wp& { return w_[static_cast<std::size_t>(m * ldw_ + p)]; };  // 0-based

    // Gather the member rows over the structure.
    for (i8 mi = 0; mi < members; ++mi) {
      const i8 m = k - mi;
      std::fill_n(&W(0, mi), ns, 0.0);
      i8 p = 0;
      for (i8 q = m; q != 0; q = c_.next[static_cast<std::size_t>(q)]) {
        const i8 label = c_.col[static_cast<std::size_t>(q)];
        while (s_[static_cast<std::size_t>(p)] < label) ++p;
        W(p, mi) = c_.val[static_cast<std::size_t>(q)];
      }
      done_[static_cast<std::size_t>(m)] = 1;
    }

    // Factor the panel; member mi has its diagonal at position ns - 1 - mi.
    for (i8 mi = 0; mi < members; ++mi) {
      const wp d = W(ns - 1 - mi, mi);
      pivot(d, log_det, singular, negative);
      const bool kept = std::abs(d) > SPARSE_LOGDET_DROP;
      recip_[static_cast<std::size_t>(mi)] = kept ? 1.0 / d : 0.0;
      if (!kept) continue;
      for (i8 mj = mi + 1; mj < members; ++mj) {
        const i8 dj = ns - 1 - mj;
        const wp t = W(dj, mi) / d;
        if (t == 0.0) continue;
        for (i8 p = 0; p <= dj; ++p) W(p, mj) -= W(p, mi) * t;
      }
    }

    // The rest of the matrix, in blocks of structure positions.
    for (i8 a = 0; a < E; a += PANEL) {
      const i8 b = std::min(a + PANEL, E) - 1;
      const i8 nb = b - a + 1;
      for (i8 mi = 0; mi < members; ++mi)
        for (i8 q = a; q <= b; ++q) W(E + q - a, mi) = W(q, mi) * recip_[static_cast<std::size_t>(mi)];
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, static_cast<blasint>(b + 1), static_cast<blasint>(nb),
                  static_cast<blasint>(members), 1.0, w_.data(), static_cast<blasint>(ldw_), w_.data() + E,
                  static_cast<blasint>(ldw_), 0.0, prod_.data(), static_cast<blasint>(ldc_));
      for (i8 q = a; q <= b; ++q) {
        const i8 row = s_[static_cast<std::size_t>(q)];
        const wp* cq = prod_.data() + (q - a) * ldc_;
        for (i8 p = 0; p <= q; ++p)
          if (!c_.add(eh_, row, s_[static_cast<std::size_t>(p)], -cq[p])) return false;
      }
    }
    return true;
  }
};

}  // namespace

void L_ALT_NOT_DENSE_FORM(ERROR_HANDLER& eh, i8 n, std::span<const wp> values, std::span<const i8> ia,
                          std::span<const i8> ja, wp& log_det, i8& singular, i8& negative) {
  MIV_ROUTINE(eh, "L_ALT_NOT_DENSE_FORM");
  log_det = 0.0;
  singular = 0;
  negative = 0;
  if (n <= 0) return;
  const i8 nnz = ia[static_cast<std::size_t>(n)];
  const auto at = [](auto s, i8 k) { return s[static_cast<std::size_t>(k)]; };

  std::vector<wp> key;
  std::vector<i8> order, label, row_of;
  CELLS cells;
  if (!try_allocate_elements(key, n) || !try_allocate_elements(order, n) || !try_allocate_elements(label, n + 1) ||
      !try_allocate_elements(row_of, n + 1) ||
      !cells.allocate(n, static_cast<i8>(std::ceil(2.0 * static_cast<wp>(nnz) * 1.2)))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }

  // Keys: 1 + the off-diagonal neighbours of each row + (j - 1)/n, walking
  // the column numbers row after row up to each diagonal.
  for (i8 j = 1; j <= n; ++j) key[static_cast<std::size_t>(j - 1)] = static_cast<wp>(j - 1) / static_cast<wp>(n);
  const i8 entries = std::min<i8>(nnz, static_cast<i8>(ja.size()));
  i8 q = 0;
  for (i8 j = 1; j <= n; ++j) {
    for (;;) {
      if (q >= entries) {
        EHT_ADD_MESSAGE(eh, {.message = "issue calculating the log determinant", .etype = ETYPE_INTERNAL});
        return;
      }
      const i8 c = at(ja, q++);
      key[static_cast<std::size_t>(j - 1)] += 1.0;
      if (c >= j) break;
      if (c >= 1) key[static_cast<std::size_t>(c - 1)] += 1.0;
    }
  }
  // The row with the fewest entries gets label n and goes first.
  INDEX_SORT_REAL_2(n, key, order);
  for (i8 m = 1; m <= n; ++m) {
    const i8 r = order[static_cast<std::size_t>(m - 1)];
    label[static_cast<std::size_t>(r)] = n - m + 1;
    row_of[static_cast<std::size_t>(n - m + 1)] = r;
  }
  std::vector<wp>().swap(key);
  std::vector<i8>().swap(order);

  // The lower triangle in the new numbering, rows from the last label.
  const i8 base = at(ia, 0);
  for (i8 I = n; I >= 1; --I) {
    const i8 r = row_of[static_cast<std::size_t>(I)];
    for (i8 p = at(ia, r - 1) - base; p < at(ia, r) - base && p < entries; ++p) {
      const i8 c = at(ja, p);
      if (c < 1 || c > r) continue;
      const i8 P = label[static_cast<std::size_t>(c)];
      if (!cells.add(eh, std::max(I, P), std::min(I, P), at(values, p))) return;
    }
  }
  std::vector<i8>().swap(label);
  std::vector<i8>().swap(row_of);

  ELIMINATION(eh, cells, n).run(log_det, singular, negative);
}

}  // namespace miv
