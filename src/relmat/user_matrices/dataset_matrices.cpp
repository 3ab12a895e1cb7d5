// Holds L_COPY_SPARSE_FROM_UDSTORE, L_COPY_DENSE_FROM_UDSTORE.

#include "relmat/user_matrices/dataset_matrices.hpp"

#include <cmath>

#include "core/text/numeric_helpers.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

// Copies a relationship matrix from a user dataset into the caller's vectors, as triplets or as a
// single column of values. Both routines empty their outputs first, so an early return leaves
// order 0. They read the observations in dataset order without sorting them, and the sparse
// inverse code relies on that order, since its own pass refuses entries that do not run row by
// row.
void L_COPY_SPARSE_FROM_UDSTORE(ERROR_HANDLER& eh, const USER_DATASET_STORE& store, i8 dataset, i8 variable,
                                fvector<wp>& values, fvector<i8>& cols, fvector<i8>& rows, i8& nnz, i8& n) {
  MIV_ROUTINE(eh, "L_COPY_SPARSE_FROM_UDSTORE");
  values.release();
  cols.release();
  rows.release();
  nnz = 0;
  n = 0;
  const USER_DATASET& d = store.dataset(dataset);
  const i8 u = variable < 2 ? 1 : variable;
  const i8 columns = d.info.number_of_variables;
  // With 5 columns, u = 3 passes (5 - 3 = 2), while u = 2 is refused and reported as 4 columns.
  if (columns - u != 2) {
    EHT_ADD_MESSAGE(eh, {.message = "was expecting 3 columns holding the row indices, the column indices and the "
                                    "values (in that order), number of columns supplied in " +
                                    d.info.name + " was " + INTEGER_I8B_TO_STRING(columns - u + 1),
                         .etype = ETYPE_ERROR, .terminate = true});
    return;
  }
  const i8 m = d.info.number_of_observations;
  REALLOCATE_REAL_WP_1D_OUT(eh, values, m);
  REALLOCATE_INTEGER_I8B_1D_OUT(eh, cols, m);
  REALLOCATE_INTEGER_I8B_1D_OUT(eh, rows, m);
  if (eh.terminate) return;
  nnz = m;
  for (i8 i = 1; i <= m; ++i) {
    rows(i) = static_cast<i8>(std::llround(d.value(i, u)));
    cols(i) = static_cast<i8>(std::llround(d.value(i, u + 1)));
    values(i) = d.value(i, u + 2);
    // Only row indices raise n; a column index above its row is not caught here.
    if (rows(i) > n) n = rows(i);
  }
}

void L_COPY_DENSE_FROM_UDSTORE(ERROR_HANDLER& eh, const USER_DATASET_STORE& store, i8 dataset, i8 variable,
                               fvector<wp>& values, i8& n, bool& diagonal) {
  MIV_ROUTINE(eh, "L_COPY_DENSE_FROM_UDSTORE");
  values.release();
  n = 0;
  const USER_DATASET& d = store.dataset(dataset);
  const i8 u = variable < 2 ? 1 : variable;
  const i8 m = d.info.number_of_observations;
  REALLOCATE_REAL_WP_1D_OUT(eh, values, m);
  if (eh.terminate) return;
  for (i8 i = 1; i <= m; ++i) values(i) = d.value(i, u);
  n = PACKED_TRIANGLE_ORDER(m);
  // m = 6 is a triangle of order 3; m = 5 fits no triangle and becomes a diagonal of order 5.
  if (n * (n + 1) / 2 != m) {
    diagonal = true;
    n = m;
  }
}

}  // namespace miv
