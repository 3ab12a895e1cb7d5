// Checks of a user-supplied G matrix or G inverse before and after it is
// inverted: zero and negative diagonal elements, null rows and overlarge
// covariances, reported as lines of the matrix's message block.
//
// The running message type of a block: 1 (note) for its first line, 9999
// (continuation) once a line has been written with it.
// Holds G_BLOCK_LINE, REPORT_ZERO_DIAGONAL_RUN, CHECK_G_MATRIX.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Records `text` with the block's running type, which then becomes 9999.
void G_BLOCK_LINE(ERROR_HANDLER& eh, std::string text, i8& message_type);

// The labels of a check: a G matrix before inversion, or an inverse.
inline constexpr std::string_view G_LABEL_MATRIX = " matrix ";
inline constexpr std::string_view G_LABEL_INVERSE = " inverse";

// What a check found.
struct G_CHECK_RESULT {
  std::array<wp, 3> statistics{1e10, 0.0, 0.0};  // minimum, mean, maximum of the usable diagonal
  i8 zero_covariance_permille = 0;              // exactly-zero off-diagonals per thousand
  wp average_covariance = 0.0;                  // 2S / n / (n-1)
  i8 problems = 0;                              // non-positive diagonals plus overlarge covariances
  i8 zero_rows = 0;                             // null rows (" matrix "), zero diagonals otherwise
};

// Writes the pending run of zero-diagonal rows when `row` does not extend
// it ("zero diagonal in rows a : b" or "zero diagonal in row a") and starts
// a new run at `row` (0: none).
void REPORT_ZERO_DIAGONAL_RUN(ERROR_HANDLER& eh, i8& run_first, i8& run_last, i8 row, i8& message_type);

// One pass over the packed triangle (n(n+1)/2 values, element (i, k) at
// i(i-1)/2 + k counted from 1): the notice "examining G <label>" at the
// first problem; null rows of a " matrix " reported as runs and their
// diagonal set to -1e-37; a zero diagonal with a non-zero element in its
// row or column named; every negative diagonal; the first 99 problems'
// overlarge covariances (c^2 >= |a b|) and their total above 100; the !ADD
// advice for an " inverse" when add_amount is 0.  For n <= 1 both averages
// are 0.  Allocates nothing.
G_CHECK_RESULT CHECK_G_MATRIX(ERROR_HANDLER& eh, std::span<wp> values, std::string_view label, i8 n,
                              wp add_amount, i8& message_type);

}  // namespace miv
