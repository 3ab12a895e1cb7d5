// Services of small dense and packed matrices used by the unstructured and
// factor-analytic structures: eigen decomposition, repair towards positive
// definiteness and the generalised inverse with pivot record.
// Holds W7KVEV, W7KVPD, W7KVUS, W7KSMIGE1.
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Eigen decomposition of the symmetric n x n matrix a (column order, leading
// dimension lda; only its diagonal and lower triangle are read).
//   mode > 0: eigenvalues in descending order and the eigenvectors of the
//             first `mode` of them (the largest);
//   mode < 0: ascending order and the eigenvectors of the first |mode|;
//   mode = 0: eigenvalues only (descending); a and `scaled` are untouched
//             (for n >= 2; a is left as it was, not holding reflectors).
// The unit eigenvectors replace the first |mode| columns of a; column j of
// `scaled` (leading dimension lda) is z_j * sqrt|lambda_j|.  Each vector has
// more than n/2 non-negative components (otherwise it is negated).  n = 1,
// whatever the mode: the eigenvalue and the scaled output are a11, a11 := 1.
// The eigenvalues are exact to rounding, and the vectors of a repeated
// eigenvalue are orthonormal; a diagonal matrix decomposes like any other.
// status: 0 done, 1 the decomposition failed (outputs not to be used).
// An allocation failure (ehc_alloc_fail, iv = n) writes nothing.
void W7KVEV(ERROR_HANDLER& eh, i8 n, i8 lda, i8 mode, std::span<wp> a, std::span<wp> values, std::span<wp> scaled,
            i8& status);

// Repairs the packed covariance matrix v (order n) in place when its
// correlation matrix is not positive definite or nearly singular: the
// correlation eigenvalues are shrunk towards their mean so that the smallest
// becomes mean * (1 - min(|fraction|, 0.999)), variances unchanged.
// result: -1 not examined (a variance below 1e-8, or the decomposition
// failed), 0 positive definite enough, 1 repaired, or the policy when it is
// above 1 and a repair was needed (v then unchanged).
void W7KVPD(ERROR_HANDLER& eh, std::span<wp> v, i8 n, i8& result, i8 policy, wp fraction);

// The unstructured structure's entry to W7KVPD: with mode below 1 the mode
// is passed as the policy, receives the result, and count grows by
// max(result, 0) unless the handler is terminated.  x and index are not used
// on this path.
void W7KVUS(ERROR_HANDLER& eh, std::span<wp> v, std::span<wp> x, i8 n, i8& mode, i8 index, wp fraction, i8& count);

// Generalised inverse of the packed symmetric matrix a (order n) in place,
// eliminating from the last row to the first without interchanges.  A pivot
// below tol_k = max(1e-10 |a_kk on entry|, 1e-12) in magnitude is a zero
// pivot (+k in `pivots`, counted in `zero`, its column below the diagonal
// cleared); one at or below -tol_k is negative (-k, counted in `negative`)
// and kept.  log_det = sum of ln|pivot| over the kept pivots.
// An allocation failure (ehc_alloc_fail, iv = n(n+1)/2) writes nothing.
void W7KSMIGE1(ERROR_HANDLER& eh, std::span<wp> a, wp& log_det, std::span<i8> pivots, i8& zero, i8 n, i8& negative);

}  // namespace miv
