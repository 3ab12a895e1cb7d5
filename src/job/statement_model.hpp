// The model that the readers of the statement syntax read against and
// extend: the formula settings, the factor list and the known-matrix store,
// with the two values that the term parser carries from one call to the next.
#pragma once

#include "run/communication_type.hpp"
#include "core/base/kinds.hpp"
#include "job/factor_information.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

struct STATEMENT_MODEL {
  const COMMUNICATION& ct;  // the trait and mu names, the brace and separator symbols
  FACTOR_TABLES factors;    // the factor list; its seventh table marks the factors the readers append
  AINV_MTXS& known;         // the known-matrix store
  wp& real_value;           // the term parser's real result
  i8& NTRAIT;               // the term parser's trait count (0 before the first statement of a job)
};

}  // namespace miv
