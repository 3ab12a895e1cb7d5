// The equations of a fit described for the iteration: the data values, the
// design rows, the term tables and the records that the passes keep, taken
// from the design matrix and the model set-up once the preprocessing has
// finished them.
// Holds AIDATA_DESCRIBE_EQUATIONS.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "run/communication_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "store/design_mtx_type.hpp"

namespace miv {

// What the preprocessing hands over.  The equations count the response as
// equation 1 (NEQ and NEQD as the model set-up counts them).
struct AIDATA_EQUATIONS_INPUTS {
  const COMMUNICATION* comm = nullptr;
  const DESIGN_MTX* design = nullptr;  // finished: one row per data value, column 1 the response
  i8 rows = 0;                         // design rows (data values)
  // The design row of each data value in the order of the residual
  // structures (BIG_CHUNK_OF_AIDATA); empty: the rows' own order.  Rows
  // beyond it keep their places.
  std::span<const i8> value_rows;
  i8 NEQ = 0;
  i8 NEQD = 1;
  i8 NFACT = 0;                        // model terms
  const fvector<i8>* RLEVEL = nullptr;     // equations of each term
  const fvector<i8>* VCODE = nullptr;      // variance code of each term (STRLNK)
  const fvector<i8>* term_factor = nullptr;  // factor code of each term (NEWORD)
  const std::vector<std::string>* factor_names = nullptr;  // name of factor code c at [c - 1]
  i8 NGAMMA = 0;
  const fvector<i8>* GKIND = nullptr;      // type code of each parameter
  const fvector<i8>* GSAME = nullptr;      // parameter links (0 none)
  const fvector<wp>* GVCM = nullptr;       // link coefficients
  i8 NSTRUC = 0;
  RANDOM_NUMBER_STATE* random = nullptr;  // the model object's streams (perturbed solutions)
  // The equations that the ordering places first after the dense block, so
  // that they are absorbed last (the LAST qualifier), numbered as above.
  std::span<const i8> leading_equations;
};

// Fills r (and links it): the data values and design rows from the design
// matrix, the term tables, the equation list, the solution and residual
// vectors, the update's links, coefficients and bounds.  A failed allocation
// is recorded (code ehc_alloc_fail) and terminates.
void AIDATA_DESCRIBE_EQUATIONS(ERROR_HANDLER& eh, const AIDATA_EQUATIONS_INPUTS& in, W7KITR_FIT_RECORDS& r);

}  // namespace miv
