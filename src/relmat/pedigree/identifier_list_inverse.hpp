// The inverse relationship matrix of a pedigree given as identifier lists:
// the pedigree checked, coded and sorted, then inverted with the inbreeding
// coefficients and the log-determinant, all into the pedigree record.
// Holds CALC_AINVERSE.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "relmat/pedigree/pedigree_record.hpp"

namespace miv {

// The single-valued options of a pedigree, with their defaults.
struct AINVERSE_OPTIONS {
  wp fgen2 = static_cast<wp>(0.01f);  // selfing level of the parents without a row
  i8 groups = 0;                      // the first `groups` identifiers are genetic groups
  wp groupoffset = 0.0;               // above 0: the starting diagonal of each group; -1 drops empty groups
  wp selfing = 0.0;                   // selfing rate of a male parent without a female parent (negative: 0)
  wp inbreed = 0.0;                   // above 0: inbred-line mode with this inbreeding of parents
  i8 mgs = 0;                         // nonzero: the female column holds maternal grandsires
  bool psort = false;                 // check, code and sort only
};

// Checks and codes the pedigree of n rows into the record (put back to its
// initial values first) and, unless only sorting is asked for, forms the
// inverse relationship matrix of the sorted codes in linked rows, the
// inbreeding coefficients (0 ... k, element 0 and the groups -1) and ln |A|,
// and sets `inverted`.  fgen (selfing levels 0 ... 100) and sex (0 male, 1
// female) are absent when null; sex codes make the inverse X-linked.  Genetic
// groups must take codes 1 ... groups: listed first in id, with every parent
// given a row.  Every failure is a terminating error; a fault of the inverse
// names the code of the individual concerned.
void CALC_AINVERSE(ERROR_HANDLER& eh, const STRING_ARRAY& id, const STRING_ARRAY& male, const STRING_ARRAY& female,
                   i8 n, const fvector<wp>* fgen, const fvector<i8>* sex, const STRING_ARRAY& mv,
                   const AINVERSE_OPTIONS& options, TAINVERSE& record);

}  // namespace miv
