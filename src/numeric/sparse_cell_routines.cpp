#include "numeric/sparse_cell_routines.hpp"

#include <algorithm>

namespace miv {

void COPY_LINKED_ROW(ERROR_HANDLER& eh, const SPARSE_MTX_LLIST& source, SPARSE_MTX_LLIST& target, i8 first,
                     i8& count) {
  MIV_ROUTINE(eh, "COPY_LINKED_ROW");
  count = 0;
  if (first < 1) return;
  for (i8 k = first; k >= 1; k = source.IX(2, k)) ++count;
  if (target.SIZE < target.LX + count) {
    target.SPMT_RESERVE(eh, count, {.more = true});
    if (eh.terminate) return;
  }
  for (i8 k = first; k >= 1; k = source.IX(2, k)) {
    i8 position = 0;
    target.SPMT_ADD_REVERSE(eh, source.IX(1, k), source.X(k), position);
    if (eh.terminate) return;
  }
}

void RECALCULATE_LAKEYM(ERROR_HANDLER& eh, i8 first, i8 last, fvector<i8>& LAKEYM, const SPARSE_MTX_LLIST& SMTX_A) {
  MIV_ROUTINE(eh, "RECALCULATE_LAKEYM");
  if (first == last) return;
  if (SMTX_A.STORAGE_KIND != sm_compressed_reverse) {
    EHT_ADD_MESSAGE(eh, {.message = "SMTX_A is of an unexpected type", .etype = ETYPE_INTERNAL});
    return;
  }
  i8 count_above = LAKEYM(last);  // the old value of the entry above
  LAKEYM(last) = SMTX_A.SIZE;
  for (i8 i = last - 1; i >= first; --i) {
    const i8 old = LAKEYM(i);
    LAKEYM(i) = LAKEYM(i + 1) - count_above;
    count_above = old;
  }
}

wp W7KXIJ(ERROR_HANDLER& eh, const SPARSE_MTX_LLIST& matrix, i8& cursor, i8 j) {
  i8 k = cursor;
  while (k < 1 || matrix.IX(1, k) < j) {
    if (k <= 1) {
      MIV_ROUTINE(eh, "W7KXIJ");
      EHT_ADD_MESSAGE(eh, {.message = "representation of sparse matrix not as expected", .etype = ETYPE_INTERNAL});
      return 0.0;
    }
    --k;
  }
  if (matrix.IX(1, k) != j) return 0.0;
  cursor = k - 1;
  return matrix.X(k);
}

void W7KELL(ERROR_HANDLER& eh, const W7KELL_ARGS& a) {
  MIV_ROUTINE(eh, "W7KELL");
  fmatrix<i8>& cell = a.cells;
  auto value = [&cell](i8 k) -> i8& { return cell(1, k); };
  auto link = [&cell](i8 k) -> i8& { return cell(2, k); };
  const i8 start = a.current;
  i8 cur = start;
  i8 prev = 0;

  // A fresh cell linked in after `after`; false when the table cannot grow.
  auto new_cell_after = [&](i8 after, i8 v) -> bool {
    i8 fresh;
    if (a.free_head >= 1 && link(a.free_head) != 0) {
      fresh = a.free_head;
      a.free_head = link(fresh);
    } else {
      fresh = a.cells_used + 1;
      if (fresh > cell.cubound()) {
        REALLOCATE_INTEGER_I8B_2D(eh, cell, {.new_rows = 2, .new_columns = fresh, .keep = true, .exact = false});
        if (eh.terminate) {
          EHT_ADD_MESSAGE(eh, {.message = "reallocation error thrown in W7KELL", .etype = ETYPE_CONTINUATION});
          return false;
        }
      }
      a.cells_used = fresh;
    }
    value(fresh) = v;
    link(fresh) = link(after);
    link(after) = fresh;
    return true;
  };

  for (i8 m = 1; m <= a.count; ++m) {
    const i8 x = a.x(m);
    bool added = false;
    bool placed = false;
    while (value(cur) < x) {
      if (a.flags(value(cur)) == -1) {
        const i8 next = link(cur);
        if (next <= 0) {  // the eliminated last cell takes x
          value(cur) = x;
          added = placed = true;
          break;
        }
        value(cur) = value(next);
        link(cur) = link(next);
        link(next) = a.free_head;
        a.free_head = next;
        continue;
      }
      prev = cur;
      if (link(cur) <= 0) {  // x goes at the end
        if (!new_cell_after(prev, x)) return;
        cur = prev;
        added = placed = true;
        break;
      }
      cur = link(cur);
    }
    if (!placed && value(cur) != x) {
      if (cur == start) {  // in front of the starting cell: it takes x, its value moves behind it
        if (!new_cell_after(cur, value(cur))) return;
        value(cur) = x;
      } else {
        if (!new_cell_after(prev, x)) return;
        cur = prev;
      }
      added = true;
    }
    if (added) a.total += std::max<i8>(a.weights(x), 0) + 1;
  }
  a.current = cur;
}

}  // namespace miv
