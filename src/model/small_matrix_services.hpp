// Services of small dense and packed matrices used by the unstructured
// structures: eigen decomposition, repair towards positive definiteness and
// the generalised inverse with pivot record.
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Eigenvalues of the symmetric n x n matrix a (leading dimension lda) and,
// for mode > 0, the eigenvectors of the `mode` largest (descending order).
// status >= 1: failed.
void W7KVEV(ERROR_HANDLER& eh, i8 n, i8 lda, i8 mode, std::span<wp> a, std::span<wp> values, std::span<wp> vectors,
            i8& status);

// Makes the packed covariance matrix positive definite in place (mode 0,
// with the given bound); the number of changes is added to counter.
void W7KVUS(ERROR_HANDLER& eh, std::span<wp> packed, std::span<wp> work, i8 n, i8& mode, i8 index, wp fraction,
            i8& counter);

// Generalised inverse of the packed matrix in place, pivoting from the last
// row to the first; log_det over the kept pivots, zero and negative pivot
// counts and the list of rejected pivots (+k zero, -k negative).
void W7KSMIGE1(ERROR_HANDLER& eh, std::span<wp> a, wp& log_det, std::span<i8> pivots, i8& zero, i8 n, i8& negative);

}  // namespace miv
