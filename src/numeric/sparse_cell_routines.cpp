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
  CELL_LISTS& lists = a.lists;
  const i8 n = lists.length(a.list);
  // The list is read once; from the first change on, what the list becomes
  // up to the end of the walk gathers in the work buffer (with room for the
  // rest of the list behind it).
  CELL_LISTS::word* out = lists.work(n + a.count);
  if (out == nullptr) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 2 * (n + a.count)});
    EHT_ADD_MESSAGE(eh, {.message = "reallocation error thrown in W7KELL", .etype = ETYPE_CONTINUATION});
    return;
  }
  const std::int8_t* flag = a.flags.data() - a.flags.lbound();
  CELL_LISTS::READER in(lists, a.list);
  i8 j = 0, first = -1, m = 0, freed = 0;
  bool flagged_last = false;  // the index inserted last carries flag -1
  for (i8 k = 1; k <= a.count; ++k) {
    const i8 x = a.x(k);
    // The walk to the next index passes the one inserted before it.
    if (flagged_last) {
      --m;
      ++freed;
      flagged_last = false;
    }
    // The entries below x, block by block: entries flagged -1 are dropped.
    while (in.more()) {
      const CELL_LISTS::word* p = in.here();
      const CELL_LISTS::word* e = p + in.in_block();
      const CELL_LISTS::word* q = p;
      if (first < 0) {
        while (q < e && *q < x && flag[*q] != -1) ++q;
        if (q < e && *q < x) {
          first = j + (q - p);
          ++freed;
          ++q;
        }
      }
      if (first >= 0) {
        for (; q < e && *q < x; ++q) {
          const CELL_LISTS::word v = *q;
          const i8 dropped = flag[v] == -1 ? 1 : 0;
          out[m] = v;
          m += 1 - dropped;
          freed += dropped;
        }
      }
      j += q - p;
      in.skip(q - p);
      if (q < e) break;
    }
    if (in.more() && in.value() == x) continue;
    if (first < 0) first = j;
    // Freed cells are reused first: those freed on the way count before the
    // cell of x is taken.
    lists.free_cells += freed;
    freed = 0;
    out[m++] = static_cast<CELL_LISTS::word>(x);
    lists.take_cell();
    a.total += std::max<i8>(a.weights(x), 0) + 1;
    flagged_last = flag[x] == -1;
  }
  lists.free_cells += freed;  // the last index inserted stays, flagged or not
  if (first < 0) return;
  if (!lists.replace(a.list, first, j, out, m)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = lists.failed_words});
    EHT_ADD_MESSAGE(eh, {.message = "reallocation error thrown in W7KELL", .etype = ETYPE_CONTINUATION});
  }
}

}  // namespace miv
