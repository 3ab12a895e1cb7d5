#include "engine/absorption_fill.hpp"

namespace miv {

bool PUTXIJ(ERROR_HANDLER& eh, i8 column, wp value, SPARSE_MTX_LLIST& rows, i8 first, i8 last) {
  i8 lo = 0, hi = last;
  while (lo <= hi) {
    const i8 mid = (lo + hi) / 2;
    const i8 c = rows.IX(1, first + mid);
    if (c < column) {
      lo = mid + 1;
    } else if (c > column) {
      hi = mid - 1;
    } else {
      rows.X(first + mid) = value;
      return true;
    }
  }
  if (value > 1e-10)
    EHT_ADD_MESSAGE(eh, {.message = "some small C cells were treated as zero to increase sparsity",
                         .etype = ETYPE_WARNING,
                         .routine = "PUTXIJ"});
  return false;
}

}  // namespace miv
