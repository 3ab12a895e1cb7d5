// In-place inversion of a real symmetric matrix in packed storage, with rank,
// inertia and log-determinant.
// Holds W7KSMI.
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Modes of W7KSMI (argument `mode_dropped` on entry); any other value acts as
// W7KSMI_INVERSE.
inline constexpr i8 W7KSMI_INVERSE = 0;              // inverse of the kept block, input order
inline constexpr i8 W7KSMI_FACTORS = -98;            // L and D of the kept rows, pivot order
inline constexpr i8 W7KSMI_INVERTED_FACTORS = -99;   // L^-1 and 1/D, pivot order
inline constexpr i8 W7KSMI_GENERALISED = -100;       // order-n generalised inverse

// Factorises the packed symmetric matrix `a` (order `n_rank` on entry, lower
// triangle by rows) as L D L' row by row.  A pivot |d| <= tol, where
// tol = 1e-7 * min(1, smallest |a(k,k)| above 1e-7), is retried with the
// first later row (after the last one tried) whose diagonal exceeds tol;
// when none is left the factorisation ends and the remaining rows are
// dropped.
//
//   a            in: the matrix; out: as the mode says (see the constants);
//                dropped rows are zeroed in modes 0 and -100.
//   logdet       sum of ln|d| over the accepted pivots.
//   rows         n entries: the input row standing at each position; sorted
//                ascending on return in modes 0 and -100, pivot order else.
//   pivots       n entries: input rows of the m dropped rows, then of the r
//                kept rows in pivot order; not written in mode -98 (and its
//                dropped part not in mode -99).
//   mode_dropped in: the mode; out: m = n - r.
//   declared     the caller's declared order, not read.
//   n_rank       in: the order n; out: the rank r (n again in mode -100).
//   negative     c, the number of negative accepted pivots, or -(c+1) when
//                at least one interchange took place.
//
// n <= 0 does nothing but set logdet, mode_dropped and negative to 0.  If the
// work buffer cannot be had, an allocation failure (ehc_alloc_fail, iv = n)
// is recorded and nothing else is written.
void W7KSMI(ERROR_HANDLER& eh, std::span<wp> a, wp& logdet, std::span<i8> rows, std::span<i8> pivots,
            i8& mode_dropped, i8 declared, i8& n_rank, i8& negative);

}  // namespace miv
