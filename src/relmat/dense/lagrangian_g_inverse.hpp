// Generalised inverse of a relationship matrix that may be singular,
// indefinite or hold empty rows, augmented with Lagrangian rows so that the
// mixed-model equations built from it stay solvable.
// Holds W7KSMISG.
#pragma once

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

// The dense entry (order n, packed lower triangle by rows) is replaced by the
// inverse of order e >= n: rows 1..n the (generalised) inverse, rows n+1..e
// the added rows (first the empty rows, whose diagonal is exactly -1e-37,
// then the rows whose pivot was small: -tolerance < p <= tolerance).  The
// entry's logdet becomes the log-determinant of the non-singular part.
// empty_rows is the caller's count of empty rows; those rows are never
// absorbed.  When rows were added or a pivot was negative a notice with two
// or three continuation lines is recorded and added_rows = e - n,
// negative_pivots_reported = negative_pivots; otherwise both are 0 and
// empty_rows_seen receives empty_rows when it is positive.
void W7KSMISG(ERROR_HANDLER& eh, AINV_MTX& entry, i8& negative_pivots, i8& empty_rows_seen, i8 empty_rows,
              wp tolerance, i8& added_rows, i8& negative_pivots_reported);

}  // namespace miv
