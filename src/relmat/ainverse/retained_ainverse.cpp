// Holds REDUCEAI (declared in relmat/ainverse/retained_ainverse.hpp).

#include "relmat/ainverse/retained_ainverse.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/text/value_to_text.hpp"
#include "relmat/ainverse/pedigree_work_data.hpp"
#include "relmat/ainverse/ainverse_storage.hpp"

namespace miv {

namespace {

std::size_t at(i8 k) { return static_cast<std::size_t>(k); }

void add(ERROR_HANDLER& eh, std::string text, i8 etype) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = etype});
}

// Grows v to at least `count` elements through the gated growth; an
// allocation failure is recorded.
template <class T>
bool at_least(ERROR_HANDLER& eh, std::vector<T>& v, i8 count) {
  const std::size_t want = at(count);
  if (v.size() >= want) return true;
  if (try_gated_growth((want - v.size()) * sizeof(T), [&] { v.resize(want); })) return true;
  EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = count});
  return false;
}

// The rows of the matrix being reduced, each a run of cells in one pool,
// columns ascending with the diagonal last (no cell ever lies right of the
// diagonal, so the diagonal ends every search of a row).  A row that
// outgrows its run moves to the end of the pool with twice the room; the
// pool is compacted when the room left behind by moved and absorbed rows
// exceeds half the room in use, and grows when that is not enough.
class WorkRows {
 public:
  // Rows 1 ... n: each its diagonal cell (zero) and the stored elements of
  // `entry` at their renumbered places, each cell summed in the entry's
  // order (the diagonal onto its zero).
  bool load(ERROR_HANDLER& eh, i8 n, const AINV_MTX& entry, const std::vector<i8>& position);

  i8 length(i8 r) const { return len_[at(r)]; }

  // Row r into col/val (enlarged as needed); its length, or -1 after an
  // allocation failure.
  i8 copy_row(ERROR_HANDLER& eh, i8 r, std::vector<wp>& val, std::vector<i8>& col) const {
    const i8 m = len_[at(r)];
    if (!at_least(eh, val, m) || !at_least(eh, col, m)) return -1;
    std::copy_n(col_.begin() + start_[at(r)], m, col.begin());
    std::copy_n(val_.begin() + start_[at(r)], m, val.begin());
    return m;
  }

  // Row r into the entry's arrays from place `next` on; the place after it.
  i8 copy_row_to(i8 r, std::span<wp> values, std::span<i8> columns, i8 next) const {
    const i8 m = len_[at(r)];
    std::copy_n(col_.begin() + start_[at(r)], m, columns.begin() + next);
    std::copy_n(val_.begin() + start_[at(r)], m, values.begin() + next);
    return next + m;
  }

  // Adds f * vals[b] at column cols[b] of row r for b = 0, 1, ... in turn
  // (columns ascending, none right of the diagonal): a present cell adds the
  // product, an absent one is inserted holding it.  `missing` is scratch.
  bool add_scaled(ERROR_HANDLER& eh, i8 r, wp f, std::span<const i8> cols, std::span<const wp> vals,
                  std::vector<i8>& missing);

  // Row r is no longer needed: its room is left behind.
  void release(i8 r) {
    waste_ += cap_[at(r)];
    len_[at(r)] = cap_[at(r)] = 0;
  }

 private:
  bool room(ERROR_HANDLER& eh, i8 r, i8 need);
  bool compact(ERROR_HANDLER& eh);

  std::vector<i8> col_;
  std::vector<wp> val_;
  std::vector<i8> start_, len_, cap_;
  i8 used_ = 0, waste_ = 0;
};

bool WorkRows::load(ERROR_HANDLER& eh, i8 n, const AINV_MTX& entry, const std::vector<i8>& position) {
  const i8 stored = entry.nnz;
  const std::span<const i8> index = entry.LAINV.span();
  const std::span<const wp> values = entry.AINV.span();
  // The cells as (row, column, value): the n diagonal cells first, then the
  // stored elements in the entry's order; by a stable counting sort on the
  // column and then on the row, every row's cells come out with ascending
  // columns and the values of one cell in that order.
  const i8 m = n + stored;
  std::vector<i8> row, column, by_column, order, count;
  if (!at_least(eh, row, m) || !at_least(eh, column, m) || !at_least(eh, by_column, m) ||
      !at_least(eh, order, m) || !at_least(eh, count, n + 2) || !at_least(eh, start_, n + 1) ||
      !at_least(eh, len_, n + 1) || !at_least(eh, cap_, n + 1))
    return false;
  for (i8 i = 1; i <= n; ++i) row[at(i - 1)] = column[at(i - 1)] = i;
  for (i8 r = 1; r <= n; ++r) {
    const i8 first = index[at(r - 1)], last = r < n ? index[at(r)] : stored;
    for (i8 k = first; k < last; ++k) {
      const i8 a = position[at(r)], b = position[at(index[at(n + k)])];
      row[at(n + k)] = std::max(a, b);
      column[at(n + k)] = std::min(a, b);
    }
  }
  const auto counting_sort = [&](const std::vector<i8>& key, const auto& from, std::vector<i8>& to) {
    std::fill_n(count.begin(), n + 2, 0);
    for (i8 t = 0; t < m; ++t) ++count[at(key[at(from(t))] + 1)];
    for (i8 k = 1; k <= n + 1; ++k) count[at(k)] += count[at(k - 1)];
    for (i8 t = 0; t < m; ++t) {
      const i8 e = from(t);
      to[at(count[at(key[at(e)])]++)] = e;
    }
  };
  counting_sort(column, [](i8 t) { return t; }, by_column);
  counting_sort(row, [&](i8 t) { return by_column[at(t)]; }, order);

  const auto value = [&](i8 e) { return e < n ? 0.0 : values[at(e - n)]; };
  // Distinct cells per row, then the pool with as much again spare.
  i8 total = 0;
  for (i8 t = 0; t < m;) {
    const i8 r = row[at(order[at(t)])];
    i8 cells = 0;
    for (i8 c = 0; t < m && row[at(order[at(t)])] == r; ++t)
      if (column[at(order[at(t)])] != c) c = column[at(order[at(t)])], ++cells;
    start_[at(r)] = total;
    cap_[at(r)] = len_[at(r)] = cells;
    total += cells;
  }
  if (!at_least(eh, col_, 2 * total) || !at_least(eh, val_, 2 * total)) return false;
  used_ = total;
  i8 cell = -1;
  for (i8 t = 0, c = 0, r = 0; t < m; ++t) {
    const i8 e = order[at(t)];
    if (row[at(e)] != r || column[at(e)] != c) {
      r = row[at(e)];
      c = column[at(e)];
      col_[at(++cell)] = c;
      val_[at(cell)] = value(e);
    } else {
      val_[at(cell)] += value(e);
    }
  }
  return true;
}

bool WorkRows::add_scaled(ERROR_HANDLER& eh, i8 r, wp f, std::span<const i8> cols, std::span<const wp> vals,
                          std::vector<i8>& missing) {
  const i8 a = static_cast<i8>(cols.size());
  if (!at_least(eh, missing, a)) return false;
  i8 m = len_[at(r)], absent = 0;
  {
    const i8* c = col_.data() + start_[at(r)];
    wp* v = val_.data() + start_[at(r)];
    i8 p = 0;
    for (i8 b = 0; b < a; ++b) {
      const i8 cb = cols[at(b)];
      // A few cells ahead at most, then a gallop to a cell not left of cb
      // (the diagonal bounds both).
      for (const i8 stop = std::min(p + 8, m - 1); p < stop && c[p] < cb;) ++p;
      if (c[p] < cb) {
        i8 lo = p, step = 1;
        while (lo + step < m && c[lo + step] < cb) lo += step, step *= 2;
        const i8 hi = std::min(lo + step, m - 1);
        p = std::lower_bound(c + lo + 1, c + hi + 1, cb) - c;
      }
      if (c[p] == cb)
        v[p] += f * vals[at(b)];
      else
        missing[at(absent++)] = b;
    }
  }
  if (absent == 0) return true;
  if (m + absent > cap_[at(r)] && !room(eh, r, m + absent)) return false;
  // Merge the new cells in from the back.
  i8* c = col_.data() + start_[at(r)];
  wp* v = val_.data() + start_[at(r)];
  i8 i = m - 1, k = m + absent - 1;
  for (i8 j = absent - 1; j >= 0; --k) {
    const i8 b = missing[at(j)];
    if (i >= 0 && c[i] > cols[at(b)]) {
      c[k] = c[i];
      v[k] = v[i];
      --i;
    } else {
      c[k] = cols[at(b)];
      v[k] = f * vals[at(b)];
      --j;
    }
  }
  len_[at(r)] = m + absent;
  return true;
}

bool WorkRows::room(ERROR_HANDLER& eh, i8 r, i8 need) {
  const i8 want = std::max(need, 2 * cap_[at(r)]);
  if (used_ + want > static_cast<i8>(col_.size()) && 2 * waste_ > used_ && !compact(eh)) return false;
  if (used_ + want > static_cast<i8>(col_.size())) {
    const i8 size = std::max(2 * static_cast<i8>(col_.size()), used_ + want);
    if (!at_least(eh, col_, size) || !at_least(eh, val_, size)) return false;
  }
  std::copy_n(col_.begin() + start_[at(r)], len_[at(r)], col_.begin() + used_);
  std::copy_n(val_.begin() + start_[at(r)], len_[at(r)], val_.begin() + used_);
  waste_ += cap_[at(r)];
  start_[at(r)] = used_;
  cap_[at(r)] = want;
  used_ += want;
  return true;
}

// Moves the live rows down over the room left behind, in the order they lie.
bool WorkRows::compact(ERROR_HANDLER& eh) {
  std::vector<i8> rows;
  if (!at_least(eh, rows, static_cast<i8>(cap_.size()))) return false;
  i8 live = 0;
  for (i8 r = 1; r < static_cast<i8>(cap_.size()); ++r)
    if (cap_[at(r)] > 0) rows[at(live++)] = r;
  rows.resize(at(live));
  std::sort(rows.begin(), rows.end(), [&](i8 x, i8 y) { return start_[at(x)] < start_[at(y)]; });
  i8 next = 0;
  for (const i8 r : rows) {
    std::copy_n(col_.begin() + start_[at(r)], len_[at(r)], col_.begin() + next);
    std::copy_n(val_.begin() + start_[at(r)], len_[at(r)], val_.begin() + next);
    start_[at(r)] = next;
    next += cap_[at(r)];
  }
  used_ = next;
  waste_ = 0;
  return true;
}

}  // namespace

void REDUCEAI(ERROR_HANDLER& eh, i8& n, fvector<i8>& PED, AINV_MTX& entry, bool& reduce) {
  MIV_ROUTINE(eh, "REDUCEAI");
  if (n != entry.nrow || entry.storage != storage_sparse) {
    add(eh, "unexpected value for NAN, observed = " + INTEGER_I8B_TO_STRING(n) +
                ", expected = " + INTEGER_I8B_TO_STRING(entry.nrow), ETYPE_INTERNAL);
    add(eh, "or unexpected type for AMX, observed = " + INTEGER_I8B_TO_STRING(entry.storage) +
                ", expected = " + INTEGER_I8B_TO_STRING(storage_sparse), ETYPE_CONTINUATION);
    return;
  }
  auto ped = [&](i8 row, i8 e) -> i8& { return PED(3 * (e - 1) + row); };
  i8 g = 0;
  for (i8 i = 1; i <= n; ++i)
    if (ped(PED_RETAIN, i) == 1) ++g;
  if (g == 0) {
    add(eh, "reducing the inverse relationship matrix would result in zero", ETYPE_NOTICE);
    add(eh, "individuals being used. No reduction will therefore be done", ETYPE_CONTINUATION);
    reduce = false;
    return;
  }

  // Renumbering: retained entries from 1 up in their order, the others from
  // n down; written into PED.  The work rows themselves hold the others in
  // their own order (the youngest at n), so that they are absorbed youngest
  // first: an entry then meets only its parents, mates and the kept entries
  // below it, and the fill among the entries still to be absorbed stays
  // small.  The kept rows 1 ... g are the same whatever the order.
  std::vector<i8> position;
  if (!allocate_work_elements(eh, position, n + 1)) return;
  {
    i8 up = 0, down = n + 1, next = g;
    for (i8 i = 1; i <= n; ++i) {
      const bool kept = ped(PED_RETAIN, i) == 1;
      position[at(i)] = kept ? ++up : ++next;
      ped(PED_DAM, i) = kept ? up : --down;
    }
    for (i8 i = 1; i <= n; ++i) ped(PED_SIRE, ped(PED_DAM, i)) = i;
  }

  // Load: every stored element at its renumbered place, summed per cell in
  // the order of the entry (the diagonal onto a zero cell).
  WorkRows work;
  if (!work.load(eh, n, entry, position)) return;

  // Absorption of rows n ... g + 1 into the rows below them.
  std::vector<wp> val;
  std::vector<i8> col, missing;
  wp logdet = entry.logdet;
  for (i8 I = n; I > g; --I) {
    const i8 L = work.copy_row(eh, I, val, col);
    if (L < 0) return;
    const wp d = val[at(L - 1)];
    logdet += std::log(d);
    for (i8 a = 1; a <= L - 1; ++a) {
      const wp f = -val[at(a - 1)] / d;
      if (!work.add_scaled(eh, col[at(a - 1)], f, std::span<const i8>(col.data(), at(a)),
                           std::span<const wp>(val.data(), at(a)), missing))
        return;
    }
    work.release(I);
  }

  // The cells left in rows 1 ... g become the entry.
  i8 expected = 0;
  for (i8 r = 1; r <= g; ++r) expected += work.length(r);
  n = g;
  entry.nrow = g;
  AMTX_DEFINE(entry, eh, {.storage = storage_sparse, .nnz = expected, .exact = true, .keep = false});
  if (eh.terminate) return;
  std::span<i8> index = entry.LAINV.span();
  std::span<i8> columns = index.subspan(at(g));
  std::span<wp> values = entry.AINV.span();
  i8 copied = 0;
  for (i8 r = 1; r <= g; ++r) {
    index[at(r - 1)] = copied;
    if (copied + work.length(r) > expected) {
      copied += work.length(r);
      break;
    }
    copied = work.copy_row_to(r, values, columns, copied);
  }
  entry.nnz = copied;
  entry.logdet = logdet;
  entry.nrow = g;
  if (copied != expected)
    add(eh, "unexpected number of values copied back: [" + INTEGER_I8B_TO_STRING(copied) + " " +
                INTEGER_I8B_TO_STRING(expected) + "]", ETYPE_INTERNAL);
}

}  // namespace miv
