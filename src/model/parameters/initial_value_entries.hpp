// Matching the entries of the initial-values table to the variance
// structures of their terms.
// Holds FIND_GAMMA_BLOCK, ASSIGN_INITIAL_VALUE_ENTRIES.
#pragma once

#include <vector>

#include "run/communication_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "run/initial_values_type.hpp"

namespace miv {

// The arguments of ASSIGN_INITIAL_VALUE_ENTRIES, in its order; the length of
// FACTOR is its size.
struct INITIAL_VALUE_ENTRY_ARGS {
  const COMMUNICATION& comm;           // VARIABLE_NAME_UNITS, SA_LIKE
  i8& nstruc;
  fmatrix<i8>& struc;
  i8& ngamma;
  fvector<wp>& gammas;
  i8 nplain;                           // L
  const fvector<i8>& plain_terms;      // term of each plain parameter
  const fixed_text_vector& factor;
  fvector<i8>& codes;
  fvector<i8>& link;
  fvector<i8>& groups;                 // equality groups (NGAMMA + 1)
  const fvector<i8>& flevel;
  fvector<i8>& further;                // the caller's vector of NGAMMA + 1
  const INITIAL_VALUES& table;
  fvector<i8>& types;
  std::vector<i8>& structures;         // out: the structure of each entry
  STRING_ARRAY& labels;                // out: "T" or "C in T"
};

// The structure, its first parameter and the values it expects, of the term
// B (component K; K = B for a whole term); a whole term with only a plain
// parameter gets a one-parameter ID structure, the plain slot becoming unset
// and its link 10000 + s.
void FIND_GAMMA_BLOCK(ERROR_HANDLER& eh, i8 B, i8 K, const INITIAL_VALUE_ENTRY_ARGS& a, i8& P, i8& S, i8& E);

// Each entry in turn: its structure found, the number of its values checked
// and the values copied; the structure marked matched (row 11 = -2).  Stops
// at the first error (code 6):
//   "attempting to set initial values for <T> which is not in the model"
//   "cant find ID for partial term (<C>) - something went wrong when saving initial values" (internal)
//   "unexpected number of initial values supplied for <label>, number expected = <E>, number supplied = <n>"
//   "no structure vector set up for <T>, cannot apply variance structure qualifiers"
//   "unable to find which block of gamma values are associated with <label>"
void ASSIGN_INITIAL_VALUE_ENTRIES(ERROR_HANDLER& eh, const INITIAL_VALUE_ENTRY_ARGS& a);

}  // namespace miv
