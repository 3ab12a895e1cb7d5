// Log-determinant of a sparse symmetric matrix held by rows (lower triangle,
// columns ascending, the diagonal last in each row), with the pivots of its
// elimination that were negative or too small to use.
// Holds W7KLD7, L_DENSE_FORM.
#pragma once

#include <optional>
#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// ia: n + 1 row ends (ia[0] = 0, row r at positions ia[r-1]+1 ... ia[r]);
// ja: column numbers from 1; values in step with ja.  A matrix of order
// above 39999, or with at most n (n div 10) stored entries, goes to the
// sparse elimination (L_ALT_NOT_DENSE_FORM); any other to a dense packed
// copy (L_DENSE_FORM).  Returns the sum of ln|pivot| over the kept pivots,
// the number of pivots too small to keep (singularities) and of negative
// pivots; when there are any, the note "GIV matrix of order <n> has LogDet
// <F0.6>, <q> negative pivots and <s> singularities" (with a continuation
// line about convergence when q >= 1).
void W7KLD7(ERROR_HANDLER& eh, i8 n, std::span<const wp> values, std::span<const i8> ia, std::span<const i8> ja,
            wp& log_det, i8& singular, i8& negative);

// The dense method: the packed lower triangle filled from the rows (row n
// walked column by column, relying on ascending columns), then a Cholesky
// log-determinant (SMILM); when that fails, or with try_cholesky false, the
// elimination of SMIDENSE (factors only, tolerance 1e-10) with its counts.
// An allocation failure is reported with n.
void L_DENSE_FORM(ERROR_HANDLER& eh, i8 n, std::span<const wp> values, std::span<const i8> ia,
                  std::span<const i8> ja, wp& log_det, i8& singular, i8& negative,
                  std::optional<bool> try_cholesky = std::nullopt);

}  // namespace miv
