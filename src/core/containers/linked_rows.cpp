#include "core/containers/linked_rows.hpp"

#include <algorithm>
#include <cstddef>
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

LinkedRowBatch::LinkedRowBatch(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& rows, i8 row_count, i8 columns, i8 capacity)
    : eh_(eh), rows_(rows), row_count_(std::max<i8>(row_count, 0)) {
  const i8 cap = std::max<i8>(capacity, 1);
  if (!try_allocate_elements(values_, cap) || !try_allocate_elements(by_row_, cap) ||
      !try_allocate_elements(row_end_, row_count_ + 2) || !try_allocate_elements(cell_, columns + 1) ||
      !try_allocate_elements(sum_, columns + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = cap});
    return;
  }
  ready_ = true;
}

bool LinkedRowBatch::flush() {
  if (count_ == 0) return true;
  // The values by row, in the order gathered within a row.
  std::fill(row_end_.begin(), row_end_.end(), 0);
  for (i8 t = 0; t < count_; ++t) ++row_end_[static_cast<std::size_t>(values_[static_cast<std::size_t>(t)].row + 1)];
  for (i8 r = 1; r <= row_count_ + 1; ++r) row_end_[static_cast<std::size_t>(r)] += row_end_[static_cast<std::size_t>(r - 1)];
  for (i8 t = 0; t < count_; ++t) {
    const Value& v = values_[static_cast<std::size_t>(t)];
    by_row_[static_cast<std::size_t>(row_end_[static_cast<std::size_t>(v.row)]++)] = v;
  }
  count_ = 0;
  i8 begin = 0;
  for (i8 r = 1; r <= row_count_; ++r) {
    const i8 end = row_end_[static_cast<std::size_t>(r)];
    if (begin == end) continue;
    // The row's present cells (at most the cells in use: a broken chain is
    // left for W7KLLI to name), then its values in order.
    const auto mark = [&](bool set) {
      i8 steps = 0;
      for (i8 k = r; k >= 1 && k <= rows_.LX && steps <= rows_.LX; k = rows_.IX(2, k), ++steps) {
        const i8 c = rows_.IX(1, k);
        if (c >= 1 && c < static_cast<i8>(cell_.size())) cell_[static_cast<std::size_t>(c)] = set ? k : 0;
      }
    };
    mark(true);
    fresh_.clear();
    for (i8 t = begin; t < end; ++t) {
      const Value& v = by_row_[static_cast<std::size_t>(t)];
      const auto c = static_cast<std::size_t>(v.column);
      if (cell_[c] > 0) {
        rows_.X(cell_[c]) += v.v;
      } else if (cell_[c] == 0) {
        cell_[c] = -1;
        sum_[c] = v.v;
        fresh_.push_back(v.column);
      } else {
        sum_[c] += v.v;
      }
    }
    mark(false);
    std::sort(fresh_.begin(), fresh_.end());
    i8 position = r;
    for (const i8 c : fresh_) {
      cell_[static_cast<std::size_t>(c)] = 0;
      W7KLLI(eh_, rows_, position, c, sum_[static_cast<std::size_t>(c)]);
      if (eh_.terminate) return false;
    }
    begin = end;
  }
  return true;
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
