// The working state of the functions of variance components (VPREDICT) and
// its filling from the variance-components report tables.
//
// The state is a list of entries: first the variance parameters of the fit,
// in the order of TABLE_VARCOMP, then every function a statement appends.
// Entry i has a label of 48 blank-padded characters, an estimate values(i)
// and row i of the variance matrix of the estimates, varmat, packed by rows
// ((i, j), j <= i, at i(i-1)/2 + j).  Entry numbers never change.
// The working state of VPREDICT: VPREDICT_STATE, L_GET_VARCOMP_COMPONENTS, L_GET_VARVAR_MATRIX
#pragma once

#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_value.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {

// Length of an entry label.
inline constexpr i8 VPREDICT_LABEL_LENGTH = 48;

struct VPREDICT_STATE {
  i8 ncomp = 0;                                         // entries defined
  fixed_text_vector labels{VPREDICT_LABEL_LENGTH};      // labels(1..ncomp)
  fvector<wp> values;                                   // values(1..ncomp)
  fvector<wp> varmat;                                   // ncomp(ncomp+1)/2 packed by rows
  i8 pvc_table = 0;                                     // TABLE_PVC in the output store
  i8 nlines = 0;                                        // children of the job's vpredict node
  JPTR vpredict_node = nullptr;                         // the job's vpredict node; not owned
  std::vector<std::string> kinds;                       // kind codes of the fitted entries
};

// The kind codes of the rows of TABLE_VARCOMP, 8 characters each, a letter
// and then numbers.  The parameters of an XFA structure (labels ending
// "_f_r!XFA_V" or "_f_r!XFA_L") give "V" or "L" with factor f and variable r
// in two 3-wide fields ("V  0  1 "); the correlations and variances of a
// correlation model (labels ending "!COR_R" or "!COR_V") give "R" or "V" with
// the level index j of "_j" in a 5-wide field ("R    1  "; blank without an
// index).  Any other row gives a blank code, as does a table without a LABEL
// column.
std::vector<std::string> VPREDICT_KIND_CODES(const OUTPUT_TABLE& varcomp);

// Fills ncomp, values and labels (each sized exactly ncomp) from the columns
// LABEL and SIGMA of TABLE_VARCOMP.  A label is word 1 of the LABEL text,
// then " V" when word 2 contains "_V" and is not "IDV_V", then a blank and
// word 3 unless word 2 is "IDV_V"; cut to 48 characters.  An unset LABEL cell
// gives a blank label.  Either column missing: internal message, ncomp kept.
void L_GET_VARCOMP_COMPONENTS(ERROR_HANDLER& eh, const OUTPUT_TABLE& varcomp, i8& ncomp,
                              fvector<wp>& values, fixed_text_vector& labels);

// Fills varmat (ncomp(ncomp+1)/2 elements) from the first real column of
// TABLE_VARVAR.  A row count other than ncomp(ncomp+1)/2 is an internal
// message giving both counts; varmat is then all 0.
void L_GET_VARVAR_MATRIX(ERROR_HANDLER& eh, const OUTPUT_TABLE& varvar, i8 ncomp, fvector<wp>& varmat);

}  // namespace miv
