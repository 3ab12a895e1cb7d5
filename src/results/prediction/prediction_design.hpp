// The prediction design of a fit's predict statements.
//
// For every predict statement W7KPRD forms, for each cell of its classify
// table, the row of coefficients over the equations of the mixed-model
// equations that gives the predicted value: every model term evaluated at
// the cell's levels and averaged over the factors not classified.  The rows
// are stored transposed in the prediction linked list (row e holds the
// coefficients of equation e, one cell per predicted value), the predicted
// values are numbered across statements, and the storage of their variance
// matrices is counted.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/prediction_rows/prediction_linked_list.hpp"
#include "results/prediction/prediction_terms.hpp"
#include "run/prediction_tables_type.hpp"
#include "store/design_mtx_type.hpp"

namespace miv {

// Inputs and outputs of the design.
struct W7KPRD_ARGS {
  // The model and the design rows of the records (row i: entries NROW(i) + 1
  // ... NROW(i + 1), the last row up to entry_count; a leading entry of
  // equation 1, then the row's (equation, value) entries).
  const PREDICTION_TERM_MODEL* model = nullptr;
  i8 NEQ = 0;
  const DESIGN_MTX* records = nullptr;
  i8 field0_levels = 0;  // levels of the factor that reads field 0
  // The prediction tables of the predict statements; PVALS may grow up to the ceiling.
  PREDICTION_TABLES* tables = nullptr;
  i8 pvals_ceiling = 0;

  // Outputs.
  PRED_LINKLIST list;
  i8 LINKLIST_USED = 0;
  fmatrix<i8> IPV;          // 2 x capacity: (offset in VPV, first value of the statement)
  i8 NPVALS = 0;            // predicted values formed
  i8 VPV_SIZE = 0;          // reals of their variance matrices
  fvector<i8> association;  // NEQ + 27 entries when associated factors exist, else none
  std::vector<i8> abort_codes;  // the first ABORT_CODE_LIMIT codes appended
  i8 n_abort = 0;
};

// Grows the var(PV) size by the storage of a statement of n values: n + 1
// in the compact mode, else n (n + 1) / 2.  False, the size unchanged, when
// the new size would pass the 64-bit range.
bool ADD_VARIANCE_SIZE(i8 n, bool compact, i8& size);

// Forms the design (see above).  Statements fail one by one (PRDCTL row 16:
// -1 aborted, -2 dropped, -4 abandoned with all others); allocation failures
// and "too many predict values to form var(PV)" terminate the handler, and
// then the list, IPV and the association vector are left empty.
void W7KPRD(ERROR_HANDLER& eh, W7KPRD_ARGS& a);

}  // namespace miv
