// Start values of a multivariate model from the covariances of its traits.
// Holds STARTE.
#pragma once

#include <span>

#include "run/communication_type.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The response table: one value per data cell, cells numbered with the trait
// fastest (cell (r-1) T + t is trait t of record r, from 1).  index[cell - 1]
// is the 0-based position of the cell's value in `values`; -1e-37 is
// missing, every other value (zero included) is data.
struct RESPONSE_TABLE {
  std::span<const wp> values;
  std::span<const i8> index;
};

// Fills start(1 .. T(T+1)/2) with start values of a T x T unstructured matrix
// as a packed lower triangle by rows: O x variance on the diagonal, P x
// covariance off it (pairwise deletion, divisor n), O and P from the
// proportions k and l; start(T(T+1)/2 + 1) := -0.000919191.  Warns about
// traits with a variance of at most 1e-5 (then 1e-5 is stored), with fewer
// than 1% of the N records, and whose variance vanishes once the later
// traits are accounted for (not for family 9); a trait without data is an
// Error that does not terminate.  `start` needs T(T+1)/2 + 1 elements; it is
// left untouched when the work array cannot be had.
void STARTE(ERROR_HANDLER& eh, const COMMUNICATION& comm, const RESPONSE_TABLE& response, std::span<wp> start,
            i8 ntrait, i8 nrecord, wp k, wp l, i8 family);

// The end marker written after the start values.
inline constexpr wp STARTE_END_MARKER = -0.000919191;

}  // namespace miv
