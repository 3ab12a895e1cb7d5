// Holds L_ALT_NOT_DENSE_FORM (declared in relmat/dense/sparse_elimination.hpp).

#include "relmat/dense/sparse_elimination.hpp"

#include <cblas.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/alloc/huge_pages.hpp"
#include "core/alloc/reallocate.hpp"
#include "numeric/sorting/index_sort.hpp"

namespace miv {

namespace {

// Members of a panel at most, and rows per block of its update.
constexpr i8 PANEL = 120;
// A structure below this many labels is eliminated as a single column.
constexpr i8 PANEL_MIN_STRUCTURE = 20;

// Resizes v to `count` elements through the allocation gate.
template <class T>
bool resize_to(std::vector<T>& v, i8 count) {
  const auto n = static_cast<std::size_t>(count);
  return try_gated_growth((n > v.size() ? n - v.size() : 0) * sizeof(T), [&] { v.resize(n); });
}

// Trivial elements in storage mapped straight from the system, whose
// capacity grows by remapping its pages: the elements kept are neither copied
// nor written again, and pages beyond the elements used are never touched.
// Large blocks are advised onto huge pages.  Growth goes through the
// allocation gate.
template <class T>
class GROWING_POOL {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  GROWING_POOL() = default;
  GROWING_POOL(const GROWING_POOL&) = delete;
  GROWING_POOL& operator=(const GROWING_POOL&) = delete;
  ~GROWING_POOL() {
    if (data_ != nullptr) ::munmap(data_, bytes_);
  }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  std::size_t capacity() const noexcept { return bytes_ / sizeof(T); }

  // Room for n elements at least, the elements kept; false when refused.
  bool reserve(std::size_t n) {
    if (n <= capacity()) return true;
    if (n > (std::numeric_limits<std::size_t>::max() - PAGE) / sizeof(T)) return false;
    const std::size_t bytes = (n * sizeof(T) + PAGE - 1) & ~(PAGE - 1);
    return try_gated_growth(bytes - bytes_, [&] { grow(bytes); });
  }

 private:
  static constexpr std::size_t PAGE = std::size_t{1} << 21;
  T* data_ = nullptr;
  std::size_t bytes_ = 0;

  void grow(std::size_t bytes) {
    void* p = MAP_FAILED;
    if (data_ == nullptr) {
      p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    } else {
#ifdef MREMAP_MAYMOVE
      p = ::mremap(data_, bytes_, bytes, MREMAP_MAYMOVE);
#else
      p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) {
        std::memcpy(p, data_, bytes_);
        ::munmap(data_, bytes_);
      }
#endif
    }
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    bytes_ = bytes;
    advise_huge_pages(data_, bytes_);
  }
};

// Rows as sorted runs in one pool of cells: row R holds the cells
// first ... first + length - 1 in ascending column label, ending with its
// diagonal, and has room for `room` cells from first.  A row always holds
// its diagonal (0 until a value arrives).  The labels and the values of the
// cells are kept apart (labels of type COL, 4 bytes when the order allows),
// so that the searches read only labels.  A column is found by a galloping
// search from the last one found, so that an update touching a few columns
// of a long row costs little more than those few look-ups; new cells are
// merged in from the back in one pass.  The rows start packed; a row that
// outgrows its room moves to the end of the pool with twice the room, and
// the pool grows by remapping its pages (nothing copied).
template <class COL>
class CELLS {
 public:
  struct ROW {
    i8 first = 0;
    COL length = 0, room = 0;
  };
  std::vector<ROW> row;
  GROWING_POOL<COL> col;
  GROWING_POOL<wp> val;
  i8 used = 0;  // cells of the pool taken by rows

  // The pool with capacity for `capacity` cells at least, row R with room
  // for its diagonal and `entries[R]` more; all rows empty.
  bool allocate(i8 n, i8 capacity, const std::vector<i8>& entries) {
    if (!try_allocate_on_huge_pages(row, n + 1)) return false;
    if (!try_gated_growth(static_cast<std::size_t>(n) * (sizeof(i8) + sizeof(CELL)), [&] {
          at_.allocate(static_cast<std::size_t>(n));
          new_.allocate(static_cast<std::size_t>(n));
        }))
      return false;
    i8 end = 0;
    for (i8 R = 1; R <= n; ++R) {
      ROW& r = row[static_cast<std::size_t>(R)];
      r.first = end;
      r.room = static_cast<COL>(1 + entries[static_cast<std::size_t>(R)]);
      end += r.room;
    }
    used = end;
    return reserve(std::max(capacity, end));
  }

  // Places x at (R, C) while the rows are filled, the columns in any order;
  // the room counted must hold it.
  void place(i8 R, i8 C, wp x) {
    ROW& r = row[static_cast<std::size_t>(R)];
    const i8 q = r.first + r.length++;
    col.data()[q] = static_cast<COL>(C);
    val.data()[q] = x;
  }

  // Each row with its diagonal first and then its placed cells in the order
  // placed: sorted by column (stably) and cells of equal column summed in
  // that order.
  void sort_rows(i8 n) {
    std::vector<CELL> long_row;
    for (i8 R = 1; R <= n; ++R) {
      ROW& r = row[static_cast<std::size_t>(R)];
      COL* c = col.data() + r.first;
      wp* v = val.data() + r.first;
      const i8 len = r.length;
      if (len <= 32) {
        for (i8 i = 1; i < len; ++i) {
          const COL ci = c[i];
          const wp vi = v[i];
          i8 j = i;
          for (; j > 0 && c[j - 1] > ci; --j) {
            c[j] = c[j - 1];
            v[j] = v[j - 1];
          }
          c[j] = ci;
          v[j] = vi;
        }
      } else {
        long_row.resize(static_cast<std::size_t>(len));
        for (i8 i = 0; i < len; ++i) long_row[static_cast<std::size_t>(i)] = {c[i], v[i]};
        std::stable_sort(long_row.begin(), long_row.end(), [](const CELL& a, const CELL& b) { return a.col < b.col; });
        for (i8 i = 0; i < len; ++i) {
          c[i] = static_cast<COL>(long_row[static_cast<std::size_t>(i)].col);
          v[i] = long_row[static_cast<std::size_t>(i)].val;
        }
      }
      i8 kept = 0;
      for (i8 i = 0; i < len; ++i) {
        if (kept > 0 && c[kept - 1] == c[i]) {
          v[kept - 1] += v[i];
        } else {
          c[kept] = c[i];
          v[kept++] = v[i];
        }
      }
      r.length = static_cast<COL>(kept);
    }
  }

  // Adds x(j) at (R, cols[j]) for j = 0 ... m - 1, the columns ascending; a
  // column the row lacks gets a new cell holding x(j).  False when the pool
  // cannot grow.
  template <class X>
  bool update(ERROR_HANDLER& eh, i8 R, const i8* cols, i8 m, X x) {
    ROW& r = row[static_cast<std::size_t>(R)];
    const COL* c = col.data() + r.first;
    wp* v = val.data() + r.first;
    const i8 len = r.length;
    i8 p = 0, added = 0;
    for (i8 j = 0; j < m; ++j) {
      const i8 C = cols[j];
      p = search(c, p, len, C);
      const wp xj = x(j);
      if (p < len && c[p] == C) {
        v[p] += xj;
      } else {
        at_.data()[added] = p;
        new_.data()[added] = {C, xj};
        ++added;
      }
    }
    if (added == 0) return true;
    if (len + added > r.room && !move(eh, r, len + added)) return false;
    insert(r, added);
    return true;
  }

 private:
  struct CELL {
    i8 col;
    wp val;
  };
  HUGE_PAGE_ARRAY<i8> at_;     // positions of the cells to insert
  HUGE_PAGE_ARRAY<CELL> new_;  // and the cells

  bool reserve(i8 cells) {
    return col.reserve(static_cast<std::size_t>(cells)) && val.reserve(static_cast<std::size_t>(cells));
  }

  // Cells both pools hold: each rounds its own bytes up to whole pages, so
  // the pool of 4-byte labels may hold more cells than the pool of values.
  i8 capacity() const noexcept { return static_cast<i8>(std::min(col.capacity(), val.capacity())); }

  // The first position at or after p whose column is C or more (len when
  // none): a doubling step then a binary search.
  static i8 search(const COL* c, i8 p, i8 len, i8 C) {
    if (p >= len || c[p] >= C) return p;
    i8 lo = p, step = 1;  // c[lo] < C
    while (lo + step < len && c[lo + step] < C) {
      lo += step;
      step *= 2;
    }
    const i8 hi = std::min(lo + step, len);
    return static_cast<i8>(std::lower_bound(c + lo + 1, c + hi, C, [](COL a, i8 b) { return a < b; }) - c);
  }

  // Moves row r to the end of the pool with room for `need` cells or twice
  // its room, the pool's capacity doubled when it is full.
  bool move(ERROR_HANDLER& eh, ROW& r, i8 need) {
    const i8 want = std::max<i8>(need, 2 * static_cast<i8>(r.room));
    if (used + want > capacity()) {
      const i8 size = std::max(2 * capacity(), used + want);
      if (!reserve(size)) {
        EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = size});
        return false;
      }
    }
    std::copy_n(col.data() + r.first, r.length, col.data() + used);
    std::copy_n(val.data() + r.first, r.length, val.data() + used);
    r.first = used;
    r.room = static_cast<COL>(want);
    used += want;
    return true;
  }

  // Merges the `added` cells gathered by update into row r from the back.
  void insert(ROW& r, i8 added) {
    COL* c = col.data() + r.first;
    wp* v = val.data() + r.first;
    i8 end = r.length;  // cells [pos, end) move up by t + 1
    for (i8 t = added - 1; t >= 0; --t) {
      const i8 pos = at_.data()[t];
      std::copy_backward(c + pos, c + end, c + end + t + 1);
      std::copy_backward(v + pos, v + end, v + end + t + 1);
      c[pos + t] = static_cast<COL>(new_.data()[t].col);
      v[pos + t] = new_.data()[t].val;
      end = pos;
    }
    r.length = static_cast<COL>(r.length + added);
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

template <class COL>
class ELIMINATION {
 public:
  ELIMINATION(ERROR_HANDLER& eh, CELLS<COL>& cells, i8 n) : eh_(eh), c_(cells), n_(n) {}

  bool run(wp& log_det, i8& singular, i8& negative) {
    // The structure lists and row values are written before they are read:
    // their storage is left untouched beyond the longest row.
    const auto n = static_cast<std::size_t>(n_);
    if (!try_allocate_on_huge_pages(done_, n_ + 1) ||
        !try_gated_growth(n * (2 * sizeof(i8) + sizeof(wp)), [&] {
          list1_.allocate(n);
          list2_.allocate(n);
          a_.allocate(n);
        })) {
      EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = PANEL * n_});
      return false;
    }
    s_ = list1_.data();
    t_ = list2_.data();
    for (i8 k = n_; k >= 1; --k) {
      if (done_[static_cast<std::size_t>(k)] != 0) continue;
      const i8 ns = row_structure(k);
      const bool single = ns < PANEL_MIN_STRUCTURE || s_[ns - 2] != k - 1;
      if (!(single ? column(k, ns, log_det, singular, negative) : panel(k, ns, log_det, singular, negative)))
        return false;
    }
    return true;
  }

 private:
  ERROR_HANDLER& eh_;
  CELLS<COL>& c_;
  i8 n_;
  std::vector<char> done_;
  HUGE_PAGE_ARRAY<i8> list1_, list2_;
  i8 *s_ = nullptr, *t_ = nullptr;  // structure lists, merged alternately
  HUGE_PAGE_ARRAY<wp> a_;           // values of a single row
  std::vector<wp> w_, prod_;    // the panel W and the product block C
  i8 ldw_ = 0, ldc_ = 0;
  std::vector<wp> recip_;

  // The labels of row k into s_ with its values into a_; their count.
  i8 row_structure(i8 k) {
    const auto& r = c_.row[static_cast<std::size_t>(k)];
    const i8 m = r.length;
    std::copy_n(c_.col.data() + r.first, m, s_);
    std::copy_n(c_.val.data() + r.first, m, a_.data());
    return m;
  }

  bool column(i8 k, i8 ns, wp& log_det, i8& singular, i8& negative) {
    done_[static_cast<std::size_t>(k)] = 1;
    const wp d = a_.data()[(ns - 1)];
    pivot(d, log_det, singular, negative);
    if (std::abs(d) <= SPARSE_LOGDET_DROP) return true;
    for (i8 i = 0; i < ns - 1; ++i) {
      const i8 ci = s_[static_cast<std::size_t>(i)];
      const wp f = a_.data()[(i)] / d;
      if (f == 0.0) continue;
      if (!c_.update(eh_, ci, s_, i + 1, [&](i8 j) { return -f * a_.data()[(j)]; }))
        return false;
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
      if (m < 1 || !std::binary_search(s_, s_ + ns, m)) break;
      i8 nt = 0, i = 0;
      const auto& r = c_.row[static_cast<std::size_t>(m)];
      for (i8 q = r.first; q < r.first + r.length; ++q) {
        const i8 label = c_.col.data()[q];
        while (i < ns && s_[static_cast<std::size_t>(i)] < label) t_[static_cast<std::size_t>(nt++)] = s_[static_cast<std::size_t>(i++)];
        if (i < ns && s_[static_cast<std::size_t>(i)] == label) ++i;
        t_[static_cast<std::size_t>(nt++)] = label;
      }
      while (i < ns) t_[static_cast<std::size_t>(nt++)] = s_[static_cast<std::size_t>(i++)];
      std::swap(s_, t_);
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
      const auto& r = c_.row[static_cast<std::size_t>(m)];
      for (i8 q = r.first; q < r.first + r.length; ++q) {
        const i8 label = c_.col.data()[q];
        while (s_[static_cast<std::size_t>(p)] < label) ++p;
        W(p, mi) = c_.val.data()[q];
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
        if (!c_.update(eh_, row, s_, q + 1, [&](i8 p) { return -cq[p]; })) return false;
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
  std::vector<i8> order, label;
  if (!try_allocate_on_huge_pages(key, n) || !try_allocate_on_huge_pages(order, n) ||
      !try_allocate_on_huge_pages(label, n + 1)) {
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
  }
  std::vector<wp>().swap(key);

  // The lower triangle in the new numbering: the entries of each new row
  // counted, then placed after its diagonal and sorted, equal columns summed
  // in the order met (repeated entries can only come from one input row, so
  // the input is read in its own order).
  const i8 base = at(ia, 0);
  const auto lower = [&](auto&& each) {
    for (i8 r = 1; r <= n; ++r) {
      const i8 I = label[static_cast<std::size_t>(r)];
      for (i8 p = at(ia, r - 1) - base; p < at(ia, r) - base && p < entries; ++p) {
        const i8 c = at(ja, p);
        if (c < 1 || c > r) continue;
        const i8 P = label[static_cast<std::size_t>(c)];
        each(std::max(I, P), std::min(I, P), at(values, p));
      }
    }
  };
  std::vector<i8>().swap(order);
  std::vector<i8> count;
  if (!try_allocate_on_huge_pages(count, n + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  lower([&](i8 R, i8, wp) { ++count[static_cast<std::size_t>(R)]; });
  const auto eliminate = [&]<class COL>(CELLS<COL>& cells) {
    if (!cells.allocate(n, static_cast<i8>(std::ceil(2.0 * static_cast<wp>(nnz) * 1.2)), count)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
      return;
    }
    std::vector<i8>().swap(count);
    for (i8 R = 1; R <= n; ++R) cells.place(R, R, 0.0);
    lower([&](i8 R, i8 C, wp x) { cells.place(R, C, x); });
    cells.sort_rows(n);
    std::vector<i8>().swap(label);
    ELIMINATION<COL>(eh, cells, n).run(log_det, singular, negative);
  };
  // Labels and row lengths in 4 bytes while a row's room (twice its length
  // at most) fits.
  if (n <= std::numeric_limits<i4>::max() / 2) {
    CELLS<i4> cells;
    eliminate(cells);
  } else {
    CELLS<i8> cells;
    eliminate(cells);
  }
}

}  // namespace miv
