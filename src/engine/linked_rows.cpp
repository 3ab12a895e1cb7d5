#include "engine/linked_rows.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/text/value_to_text.hpp"

namespace miv {

void W7KLLI(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& list, i8& position, i8 column, wp value) {
  // The walk reads the cells through a local pointer (cell k: column at
  // 2(k - 1), link at 2(k - 1) + 1) and keeps the cell in a register:
  // `position` is an i8 that may alias the list's own counters, so writing it
  // at every step would make every step reload them.
  const i8 LX = list.LX;
  const i8* const ix = list.IX.data() + (1 - list.IX.rlbound()) - 2 * (list.IX.clbound() - 1);
  i8 k = position;
  i8 from = 0;  // the cell the walk left on its previous step
  i8 steps = 0;
  while (ix[2 * (k - 1)] < column) {
    const i8 l = ix[2 * (k - 1) + 1];
    // A chain of the live cells visits each at most once, so a walk longer
    // than LX has met a loop the neighbour test cannot see.
    if (l < 1 || l > LX || l == from || ++steps > LX) {
      position = l;
      EHT_ADD_MESSAGE(eh, {.message = "sparse matrix linked list not set up as expected (" +
                                      INTEGER_I8B_TO_STRING(l) + ", " + INTEGER_I8B_TO_STRING(from) + ")",
                           .etype = ETYPE_INTERNAL,
                           .terminate = true,
                           .routine = "W7KLLI"});
      return;
    }
    from = k;
    k = l;
  }
  position = k;
  if (list.IX(1, k) == column) {
    if (list.X.allocated()) list.X(k) += value;
    return;
  }
  if (list.LX >= list.SIZE) {
    list.SPMT_RESERVE(eh, 1);
    if (eh.terminate) return;
  }
  list.LX += 1;
  const i8 n = list.LX;
  list.IX(1, n) = list.IX(1, k);
  list.IX(2, n) = list.IX(2, k);
  list.IX(1, k) = column;
  list.IX(2, k) = n;
  if (list.X.allocated()) {
    list.X(n) = list.X(k);
    list.X(k) = value;
  }
  position = n;
}

void GROWLL(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& nodes, i8 n_keep, i8& capacity, i8 new_size) {
  const bool allocated = nodes.allocated();
  if (allocated && capacity >= new_size) return;
  const i8 count = std::max<i8>(new_size, 0);
  std::vector<LINKED_ROW_NODE> fresh;
  if (!try_allocate_elements(fresh, count)) {
    if (allocated) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = new_size, .routine = "GROWLL", .id = 1});
    } else {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = new_size, .id = 2});
    }
    return;
  }
  if (allocated) {
    // Callers keep n_keep within both sizes; the copy never reads or writes
    // past either array.
    const i8 keep = std::clamp<i8>(n_keep, 0, std::min(nodes.size(), count));
    std::copy_n(nodes.data(), keep, fresh.data());
  }
  nodes.adopt(std::move(fresh), 1);
  capacity = new_size;
}

}  // namespace miv
