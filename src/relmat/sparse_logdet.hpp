// Log-determinant of a sparse symmetric matrix held by rows (lower triangle,
// columns ascending, the diagonal last in each row).
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// ia: n + 1 row ends (ia[0] = 0, row r at positions ia[r-1]+1 ... ia[r]);
// ja: column numbers from 1; values in step with ja.  Returns the sum of
// ln|pivot| over the kept pivots of an LDL' factorisation of a dense copy, the
// number of pivots too small to keep (singularities) and of negative pivots.
// An allocation failure is reported with n.
void W7KLD7(ERROR_HANDLER& eh, i8 n, std::span<const wp> values, std::span<const i8> ia, std::span<const i8> ja,
            wp& log_det, i8& singular, i8& negative);

}  // namespace miv
