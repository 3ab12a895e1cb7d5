// Values of structure matrices placed in a working-matrix store for tests.
#pragma once

#include <algorithm>
#include <vector>

#include "model/structure_evaluation/working_matrices.hpp"

namespace miv::testref {

// Adds a block holding `values` to the store and returns its id.
inline i8 store_block(ERROR_HANDLER& eh, AINV_MTXS& store, const std::vector<wp>& values) {
  WORKING_MATRIX_PLACE p;
  const WORKING_MATRIX_TUPLE t[] = {{static_cast<i8>(values.size()), "B", &p}};
  ADD_WORKING_MATRIX_BLOCK(eh, store, t);
  const auto v = WORKING_MATRIX_VALUES(store, p.id, static_cast<i8>(values.size()));
  std::copy(values.begin(), values.end(), v.begin());
  return p.id;
}

}  // namespace miv::testref
