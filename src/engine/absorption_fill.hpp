// Steps of the sparse absorption around the rows of the work matrix: the
// refill of a saved pattern (PUTXIJ).
#pragma once

#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Stores value at column of one compressed row: the row's cells are `first`
// ... `first` + last of rows (columns ascending in IX(1, .)), found by
// bisection; the value replaces the cell's value.  A column the row does not
// hold drops the value, with the warning "some small C cells were treated as
// zero to increase sparsity" when value > 1e-10.  Returns whether the value
// was placed, so that a refill can tell that its pattern no longer fits.
bool PUTXIJ(ERROR_HANDLER& eh, i8 column, wp value, SPARSE_MTX_LLIST& rows, i8 first, i8 last);

}  // namespace miv
