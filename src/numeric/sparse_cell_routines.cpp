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
  if (a.count < 1) return;
  CELL_LISTS& lists = a.lists;
  const i8 n = lists.length(a.list);
  // The list is read once and what it becomes up to the end of the walk
  // gathers in the work buffer from its first entry on (with room for the
  // rest of the list behind it); only the part from the first change on is
  // written back.
  CELL_LISTS::word* out = lists.work(n + 2 * a.count);
  if (out == nullptr) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 2 * (n + 2 * a.count)});
    EHT_ADD_MESSAGE(eh, {.message = "reallocation error thrown in W7KELL", .etype = ETYPE_CONTINUATION});
    return;
  }
  const std::int8_t* flag = a.flags.data() - a.flags.lbound();
  const i8* weight = a.weights.data() - a.weights.lbound();
  const i8* xs = a.x.data() - a.x.lbound() + 1;  // x(1 ... count) as xs[0 ... count - 1]
  // The indices inserted, behind the room of the gathered list: their
  // weights are summed after the walk, in ascending order, instead of
  // loading a weight at every step.
  CELL_LISTS::word* inserted = out + n + a.count;
  i8 n_inserted = 0;
  CELL_LISTS::READER in(lists, a.list);
  // i: entries of the list passed; m: entries gathered; first: position of
  // the first change (-1 none yet).  The cell counts follow a running
  // balance of the free cells: `balance` is the free cells the store would
  // have if it could run below zero, `lowest` its lowest value right after
  // a cell was taken (at most 0), so that -lowest cells come from the top.
  i8 i = 0, k = 0, m = 0, first = -1, added = 0;
  i8 balance = lists.free_cells, lowest = 0;
  const i8 last = a.count - 1;

  // Every index but the last: one step per list entry or index, without a
  // branch on the values.  An entry below the index is kept, or dropped
  // when flagged; an index equal to an entry is passed with it (the entry
  // kept or dropped by its flag); an index below the entry is inserted, and
  // when flagged dropped again at once (the walk passes it to the next
  // index), its cell freed after it was taken.
  while (k < last && in.more()) {
    const CELL_LISTS::word* p = in.here();
    const CELL_LISTS::word* q = p;
    const CELL_LISTS::word* e = p + in.in_block();
    for (; q < e && k < last;) {
      // Masks and arithmetic instead of conditions: which of the two comes
      // next is as good as random, and a mispredicted branch per step would
      // cost more than the step.
      const i8 v_list = *q, v_index = xs[k];
      const i8 from_list = static_cast<i8>(v_list <= v_index);
      const i8 index_passed = static_cast<i8>(v_list >= v_index);
      const i8 v = v_index ^ ((v_list ^ v_index) & -from_list);
      const i8 taken = 1 - from_list;
      const i8 dropped = static_cast<i8>(flag[v] == -1);
      out[m] = static_cast<CELL_LISTS::word>(v);
      m += 1 - dropped;
      const i8 position = i + (q - p);
      first = (first < 0 && (dropped | taken)) ? position : first;
      balance -= taken;
      lowest = std::min(lowest, balance);
      balance += dropped;
      inserted[n_inserted] = static_cast<CELL_LISTS::word>(v_index);
      n_inserted += taken;
      q += from_list;
      k += index_passed;
    }
    i += q - p;
    in.skip(q - p);
  }
  // The list ended: the indices left but the last are inserted.
  for (; k < last; ++k) {
    const i8 v = xs[k];
    const i8 dropped = flag[v] == -1 ? 1 : 0;
    out[m] = static_cast<CELL_LISTS::word>(v);
    m += 1 - dropped;
    if (first < 0) first = i;
    --balance;
    lowest = std::min(lowest, balance);
    balance += dropped;
    added += std::max<i8>(weight[v], 0) + 1;
  }
  // The last index: the entries below it are kept or dropped; an equal entry
  // ends the walk, else the index is inserted and stays, flagged or not.
  const i8 x_last = xs[last];
  while (in.more()) {
    const CELL_LISTS::word* p = in.here();
    const CELL_LISTS::word* q = p;
    const CELL_LISTS::word* e = p + in.in_block();
    for (; q < e && *q < x_last; ++q) {
      const CELL_LISTS::word v = *q;
      const i8 dropped = flag[v] == -1 ? 1 : 0;
      out[m] = v;
      m += 1 - dropped;
      if (dropped != 0 && first < 0) first = i + (q - p);
      balance += dropped;
    }
    i += q - p;
    in.skip(q - p);
    if (q < e) break;
  }
  if (!(in.more() && in.value() == x_last)) {
    if (first < 0) first = i;
    out[m++] = static_cast<CELL_LISTS::word>(x_last);
    --balance;
    lowest = std::min(lowest, balance);
    added += std::max<i8>(weight[x_last], 0) + 1;
  }
  for (i8 t = 0; t < n_inserted; ++t) added += std::max<i8>(weight[inserted[t]], 0) + 1;
  lists.cells_used -= lowest;
  lists.free_cells = balance - lowest;
  a.total += added;
  if (first < 0) return;
  if (!lists.replace(a.list, first, i, out + first, m - first)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = lists.failed_words});
    EHT_ADD_MESSAGE(eh, {.message = "reallocation error thrown in W7KELL", .etype = ETYPE_CONTINUATION});
  }
}

}  // namespace miv
