// Gauss-Hermite quadrature points of a GLMM fit: the nodes and weights over
// one to three random-effect dimensions, and the dense random-effect design
// of the data rows (rows 2 ... ndim + 1 of each compressed design row).
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// ncol data rows of the compressed design (values, columns and row starts,
// 0-based spans) give Z (ndim x ncol); nodes (ndim x nq) and weights (nq)
// follow from qpoint points per dimension.  In this build it records that
// quadrature is not available (ehc_not_implemented, terminating).
void QUINIT(ERROR_HANDLER& eh, i8 ndim, i8 ncol, fmatrix<wp>& Z, std::span<const wp> values,
            std::span<const i8> columns, std::span<const i8> starts, fmatrix<wp>& nodes, fvector<wp>& weights, i8 nq,
            i8 qpoint);

}  // namespace miv
