// Holds QUINIT (declared in model/design/quadrature_points.hpp).

#include "model/design/quadrature_points.hpp"

#include <algorithm>
#include <string>

#include "core/text/value_to_text.hpp"

namespace miv {

const wp QUINIT_NODES[30] = {
    -4.85946,   -3.58182,   -2.48432,   -1.46599,   -0.48493,   0.48493,    1.46599,    2.48432,
    3.58182,    4.85946,    -7.6190485, -6.5105902, -5.5787388, -4.7345813, -3.9439674, -3.1890148,
    -2.4586636, -1.7452473, -1.0429453, -0.3469642, 0.3469642,  1.0429453,  1.7452473,  2.4586636,
    3.1890148,  3.9439674,  4.7345813,  5.5787388,  6.5105902,  7.6190485};

const wp QUINIT_WEIGHTS[30] = {
    4.3106e-06,   0.00075805,   0.019111,     0.13548,      0.34464,      0.34464,      0.13548,
    0.019111,     0.00075805,   4.3106e-06,   1.257801e-13, 2.482062e-10, 6.12749e-08,  4.402121e-06,
    0.0001288268, 0.001830103,  0.01399784,   0.06150637,   0.1617393,    0.2607931,    0.2607931,
    0.1617393,    0.06150637,   0.01399784,   0.001830103,  0.0001288268, 4.402121e-06, 6.12749e-08,
    2.482062e-10, 1.257801e-13};

void QUINIT(ERROR_HANDLER& eh, i8 ndim, i8 ncol, fmatrix<wp>& Z, std::span<const wp> values,
            std::span<const i8> columns, std::span<const i8> starts, fmatrix<wp>& nodes, fvector<wp>& weights, i8 nq,
            i8 qpoint) {
  MIV_ROUTINE(eh, "QUINIT");
  nodes.release();
  weights.release();
  Z.release();
  REALLOCATE_REAL_WP_2D_OUT(eh, nodes, ndim, nq, 1, 1);
  if (eh.terminate) return;
  REALLOCATE_REAL_WP_1D_OUT(eh, weights, nq);
  if (eh.terminate) return;
  REALLOCATE_REAL_WP_2D_OUT(eh, Z, ndim, ncol, 1, 1);
  if (eh.terminate) return;

  // 1. The dense design.  The walk stays within data row c: a row with fewer
  //    entries than dimensions gives zeros, never entries of the next row.
  const auto n_entries = static_cast<i8>(std::min(values.size(), columns.size()));
  const auto n_starts = static_cast<i8>(starts.size());
  for (i8 c = 1; c <= ncol; ++c) {
    i8 pos = c <= n_starts ? starts[static_cast<std::size_t>(c - 1)] + 1 : n_entries;  // 0-based: the second entry
    const i8 end = c < n_starts ? starts[static_cast<std::size_t>(c)] : n_entries;
    const i8 row_end = std::min(end, n_entries);
    for (i8 i = 1; i <= ndim; ++i) {
      if (pos >= 0 && pos < row_end && columns[static_cast<std::size_t>(pos)] == i + 1) {
        Z(i, c) = values[static_cast<std::size_t>(pos)];
        ++pos;
      } else {
        Z(i, c) = 0.0;
      }
    }
  }

  // 2-3. Only the two stored rules exist: any other count would read beside
  //      or past the tables (and 0 would divide by zero in the offset).
  if (qpoint % 5 != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "qpoint = " + INTEGER_I8B_TO_STRING(qpoint) +
                                    ", expected a multiple of 5 when setting up quadrature points",
                         .etype = ETYPE_ERROR, .terminate = true});
    return;
  }
  if (qpoint != 10 && qpoint != 20) {
    EHT_ADD_MESSAGE(eh, {.message = "qpoint = " + INTEGER_I8B_TO_STRING(qpoint) +
                                    ", expected 10 or 20 when setting up quadrature points",
                         .etype = ETYPE_ERROR, .terminate = true});
    return;
  }
  const i8 I = 10 % qpoint;  // 0 for the 10-point rule, 10 for the 20-point rule
  const i8 Q = qpoint;
  const auto X = [I](i8 j) { return QUINIT_NODES[I + j - 1]; };
  const auto W = [I](i8 j) { return QUINIT_WEIGHTS[I + j - 1]; };

  // 4. The grids: the first coordinate runs fastest.
  if (ndim == 1 && nq == Q) {
    for (i8 j = 1; j <= Q; ++j) {
      nodes(1, j) = X(j);
      weights(j) = W(j);
    }
  } else if (ndim == 2 && nq == Q * Q) {
    for (i8 i = 1; i <= Q; ++i) {
      for (i8 j = 1; j <= Q; ++j) {
        const i8 n = (i - 1) * Q + j;
        nodes(1, n) = X(j);
        nodes(2, n) = X(i);
        weights(n) = W(i) * W(j);
      }
    }
  } else if (ndim == 3 && nq == Q * Q * Q) {
    for (i8 k = 1; k <= Q; ++k) {
      for (i8 i = 1; i <= Q; ++i) {
        for (i8 j = 1; j <= Q; ++j) {
          const i8 n = ((k - 1) * Q + (i - 1)) * Q + j;
          nodes(1, n) = X(j);
          nodes(2, n) = X(i);
          nodes(3, n) = X(k);
          weights(n) = (W(k) * W(i)) * W(j);
        }
      }
    }
  } else {
    // 6. Dimensions and node count that do not match.
    EHT_ADD_MESSAGE(eh, {.message = "issue occurred setting up quadrature points", .etype = ETYPE_ERROR,
                         .terminate = true});
  }
}

}  // namespace miv
