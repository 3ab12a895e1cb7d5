// Factor-analytic variance structures (FA, FACV) and the registration of the
// working matrices of the factor-analytic and user-supplied structures.
// Holds ADD_STRUCTURE_WORKING_MATRICES.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "model/structure_evaluation/working_matrices.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// One optional working matrix of a structure: its store kind and length (a
// vector length, or the order of a diagonal or dense matrix), and where to
// put its place.  A tuple without `out` creates nothing.
struct STRUCTURE_MATRIX_TUPLE {
  i8 storage = 0;
  i8 length = 0;
  WORKING_MATRIX_PLACE* out = nullptr;
};

// The nine tuples, in this order: R, dR1, dR2, dR3, Ri, Ri2, dRi, dRi2, dRi3.
struct STRUCTURE_MATRIX_TUPLES {
  std::optional<STRUCTURE_MATRIX_TUPLE> R, dR1, dR2, dR3, Ri, Ri2, dRi, dRi2, dRi3;
};

// Registers each present tuple as an entry of its own named base + " (" +
// label + ")" (no suffix without a label).  `diagonal_length` is the order
// given to tuples that are not vectors.
void ADD_STRUCTURE_WORKING_MATRICES(ERROR_HANDLER& eh, AINV_MTXS& store, const STRUCTURE_MATRIX_TUPLES& tuples,
                                    i8 diagonal_length, const std::optional<std::string>& label);

}  // namespace miv
