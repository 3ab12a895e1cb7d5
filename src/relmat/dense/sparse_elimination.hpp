// The log-determinant of a symmetric matrix too large or too sparse for a
// dense copy: rows ordered by their number of entries, copied into sorted
// rows that grow by the fill-in, and eliminated from the last label to the
// first, one column at a time or in dense panels of up to 120 columns.
// Holds L_ALT_NOT_DENSE_FORM.
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Pivots of this magnitude or less are dropped (counted as singularities).
inline constexpr wp SPARSE_LOGDET_DROP = 1e-7;

// Sparse row form as W7KLD7 takes it (lower triangle, columns ascending, the
// diagonal last in each row; ia[0 .. n], ja and values from position 1).
// log_det: the sum of ln|pivot| over the kept pivots; singular: the pivots
// dropped; negative: the kept pivots below 0.  Column numbers that run out
// before row n is complete: the internal message "issue calculating the log
// determinant" and nothing computed.  Allocation failures are reported with
// n (ordering and lists) or 120 n (elimination).
void L_ALT_NOT_DENSE_FORM(ERROR_HANDLER& eh, i8 n, std::span<const wp> values, std::span<const i8> ia,
                          std::span<const i8> ja, wp& log_det, i8& singular, i8& negative);

}  // namespace miv
