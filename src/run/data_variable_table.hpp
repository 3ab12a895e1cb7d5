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
#include "store/factor_adjustments_type.hpp"
#include "store/ragged_column_type.hpp"

namespace miv {

// The transformation list of the job, applied to every data record (the op
// codes and the readers that fill it are in data/transformations/transformation_list.hpp).
// Each entry has a target field (field n is the n-th value of a record), an
// op code 0 ... 71 and a real operand (a constant, a field number, the
// position of an argument list in the constants list, or a layout code, as
// the code says).  An argument list in the constants list is its count n
// followed by the n values; an entry's operand holds the position of the n.
// Entries are applied in the order recorded: variables in table order, and
// within a variable its strings in the order given.
struct TRANSFORMATION_LIST {
  i8 NTRAN = 0;            // entries in use
  fvector<i8> target;      // target(d): the field entry d changes
  fvector<i8> code;        // code(d): its op code
  fvector<wp> operand;     // operand(d)
  fvector<wp> constants;   // the argument lists, one after another
  i8 constants_count = 0;  // values of the constants list in use
};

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
  fvector<i8> declared_labels;  // per label table: the labels that give the level count, else 0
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
