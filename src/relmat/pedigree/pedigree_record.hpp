// The pedigree record of the pedigree-inverse object: one pedigree carried
// through checking, coding, sorting and inversion, holding the results until
// they are moved into the object's output store.
// Holds TAINV_INITIAL_VALUES.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/containers/string_array_type.hpp"

namespace miv {

// Once coded and sorted: uid, pedigree and values have n_individuals entries
// in one order; row i of pedigree has own code i and every known parent code
// of row i is below i.  At most one of has_selfing_levels and has_sex is true,
// and values is allocated exactly when one of them is.
struct TAINVERSE {
  i8 n_individuals = 0;             // coded individuals k: unlisted parents plus the pedigree rows
  bool has_selfing_levels = false;  // values holds selfing levels
  bool has_sex = false;             // values holds sex codes (1 male, 2 female)
  bool inverted = false;            // the inverse has been formed in this run
  STRING_ARRAY uid;                 // element c: the identifier of code c
  fmatrix<i8> pedigree;             // k x 3: own code, male-parent code, female-parent code (0 missing)
  fvector<wp> values;               // k selfing levels or sex codes, or unallocated
  SPARSE_MTX_LLIST SMTX;            // the inverse relationship matrix, numbered by code
  fvector<wp> inbreeding;           // 0 ... k; element 0 belongs to the missing parent
  wp logdet = 0.0;                  // log-determinant of the relationship matrix

  // Empties the record: counts and flags cleared, uid emptied, the arrays and
  // the matrix's storage released.  logdet and the matrix's storage kind keep
  // their values.
  void TAINV_RESET() noexcept;
};

// Puts the record back to its initial values, releasing everything it holds:
// logdet 0.0 and the matrix's storage kind sm_unknown included.  The reader,
// the checks and the inverse computation begin with it.
void TAINV_INITIAL_VALUES(TAINVERSE& record) noexcept;

}  // namespace miv
