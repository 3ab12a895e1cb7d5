// x'b of one stored design row.
// x'b of one stored design row: SPARSE_ROW_PRODUCT
#pragma once

#include <algorithm>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"

namespace miv {

// The design rows lie one after another in `a` with their column numbers in
// `ia`: each row starts with its right-hand-side entry (column 1) followed by
// its design entries (columns 2 and above).  With k the position of a row's
// right-hand-side entry, returns the sum of a(j) * v(ia(j)) over j = k + 1,
// k + 2, ... stopping before the first column outside [2, n] (or at the end
// of the arrays); 0 when there is no such entry.  Runs once per data value
// and pass: no allocation, no message.
inline wp SPARSE_ROW_PRODUCT(const fvector<wp>& a, const fvector<i8>& ia, const fvector<wp>& v, i8 n, i8 k) {
  const i8 last = std::min(a.ubound(), ia.ubound());
  wp sum = 0.0;
  for (i8 j = k + 1; j <= last; ++j) {
    const i8 c = ia(j);
    if (c < 2 || c > n) break;
    sum += a(j) * v(c);
  }
  return sum;
}

}  // namespace miv
