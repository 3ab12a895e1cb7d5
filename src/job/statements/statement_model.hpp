// The model that the readers of the statement syntax read against and
// extend: the formula settings, the factor list and the known-matrix store,
// with the two values that the term parser carries from one call to the next.
// Holds FORGET_APPENDED_ENTRIES.
#pragma once

#include "run/communication_type.hpp"
#include "core/base/kinds.hpp"
#include "job/vocabulary/factor_information.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

struct STATEMENT_MODEL {
  const COMMUNICATION& ct;  // the trait and mu names, the brace and separator symbols
  FACTOR_TABLES factors;    // the factor list; its seventh table marks the factors the readers append
  AINV_MTXS& known;         // the known-matrix store
  wp& real_value;           // the term parser's real result
  i8& NTRAIT;               // the term parser's trait count (0 before the first statement of a job)
};

// Drops the entries appended after the first `nfact` (their slots cleared)
// and puts the trait count back: a statement that only refers to a term
// leaves the factor list as it found it, for the model to build that term.
inline void FORGET_APPENDED_ENTRIES(ERROR_HANDLER& eh, STATEMENT_MODEL& m, i8 nfact, i8 ntrait) {
  m.NTRAIT = ntrait;
  if (m.factors.NFACT <= nfact) return;
  m.factors.NFACT = nfact;
  GROW_AND_CLEAR_FACTOR_INFORMATION(eh, m.factors);
}

}  // namespace miv
