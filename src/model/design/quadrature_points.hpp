// Gauss-Hermite quadrature points of a GLMM fit: the nodes and weights over
// one to three random-effect dimensions, and the dense random-effect design
// of the data rows (rows 2 ... ndim + 1 of each compressed design row).
// Holds QUINIT.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The stored rules for the standard normal density (nodes of the
// probabilists' Hermite polynomials, weights summing to 1 to the stored
// digits): elements 1-10 the 10-point rule, 11-30 the 20-point rule, each
// in ascending order of the node.
extern const wp QUINIT_NODES[30];
extern const wp QUINIT_WEIGHTS[30];

// Releases, then allocates nodes (ndim x nq), weights (nq) and Z
// (ndim x ncol).  Z(i, c) takes the value of the compressed entry of data
// row c whose column is i + 1, walking the row's entries in order from its
// second one (values, columns and row starts are 0-based spans; starts(c)
// counts the entries before row c); a missing one gives 0.
//
// qpoint points per dimension, 10 or 20, with nq = qpoint^ndim and
// ndim 1, 2 or 3: node n = ((k-1) q + (i-1)) q + j (innermost j) has
// coordinates (X(j), X(i), X(k)) and weight (W(k) W(i)) W(j).  Errors
// (type 4, terminating), each after Z is filled:
//   qpoint not a multiple of 5: "qpoint = <q>, expected a multiple of 5 when
//     setting up quadrature points";
//   any other multiple of 5: "qpoint = <q>, expected 10 or 20 when setting
//     up quadrature points";
//   ndim and nq that do not match: "issue occurred setting up quadrature
//     points".
void QUINIT(ERROR_HANDLER& eh, i8 ndim, i8 ncol, fmatrix<wp>& Z, std::span<const wp> values,
            std::span<const i8> columns, std::span<const i8> starts, fmatrix<wp>& nodes, fvector<wp>& weights, i8 nq,
            i8 qpoint);

}  // namespace miv
