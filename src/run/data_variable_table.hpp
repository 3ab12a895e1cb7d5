// The data-variable table of a model object: the variables of the job's
// data description with their names, levels and record fields (held in the
// factor tables, which later stages extend with the model's own factors),
// the label-table keys, the transformations and the factor adjustments.
//
// The number of variables is the core data's NFACT; the per-variable arrays
// are numbered 1 ... NFACT, the per-field arrays 1 ... NFLD.  Variable i
// occupies NLEV(i) consecutive record fields (its group size); its first
// field is i plus the extra fields of the variables before it.
#pragma once

#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "data/factor_labels.hpp"
#include "data/transformation_list.hpp"
#include "store/factor_adjustments_type.hpp"

namespace miv {

inline constexpr i8 FACTOR_NAME_LENGTH = 48;
inline constexpr i8 VARCODE_DESCRIBED = 7500;  // VARCODE of a variable of the data description

struct DATA_VARIABLE_TABLE {
  // Factor tables.
  fixed_text_vector FACTOR{FACTOR_NAME_LENGTH};  // names, blank-padded
  fvector<i8> FLEVEL;                            // levels: 1 variate, -1 pedigree factor
  fvector<i8> NLEV;                              // record fields of the variable
  fmatrix<i8> INTER;                             // 4 x NFACT: kind, id or column, first field, parameter
  fvector<wp> FACONST;
  fvector<i8> FACTOR_FLAG;                       // marks of factors added by the statement parsers
  fvector<i8> GMCSTR;                            // constraint code of each factor's variance parameter
  fvector<i8> VARCODE;

  i8 NFLD = 0;                 // record fields
  i8 LREAD = 0;                // leading record fields read from each data record
  fvector<i2> FLLCODE;         // per field: k label table k, -k-1000 inferred, -1 pedigree, 0 none
  fmatrix<i8> FLLKEY;          // 5 x (NFACT + 1), rows FLLKEY_*
  i8 NLABTAB = 0;              // label tables
  i8 LFCTRLL = 0;              // label slots reserved by the tables
  i8 MAXLABLEN = 0;            // the largest label_length given
  bool PEDFACTOR = false;      // some variable is a pedigree factor
  i8 SORTLABELS = -1;          // 1 when some table asked for sorted labels
  TRANSFORMATION_LIST transformations;
  FACTOR_ADJUSTMENTS factor_adjustments;

  // Label tables.
  variable_text_vector FCTRLL;              // text labels of all text tables
  i8 NFCTRLL = 0;                           // slots in use
  std::vector<RAGGED_COLUMN> level_values;  // level_values[t - 1]: the level values of table t
};

}  // namespace miv
