// What the readers of model terms from the JSON job work on: the factor list
// they extend, the model's trait count, and the stores that function terms
// consult; and the term lists that the walk over a model part fills.
#pragma once

#include <string>
#include <unordered_map>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "job/factor_information.hpp"

namespace miv {

struct AINV_MTXS;
struct INITIAL_VALUES;
struct USER_DATASET_STORE;

struct MODEL_TERM_CONTEXT {
  FACTOR_TABLES factors;
  i8& NTRAIT;                                    // the trait count of the linear model
  AINV_MTXS* known_matrices = nullptr;
  INITIAL_VALUES* initial_values = nullptr;
  USER_DATASET_STORE* user_datasets = nullptr;
  // The terms that the arguments of the model term being read have added, by
  // name, with the factor entry each gave: a nested term is added once,
  // however often the levels of the terms around it ask for it.  The walk
  // over a model part empties it before each of its terms.
  std::unordered_map<std::string, i8> added_arguments = {};
};

// The terms of the model parts, in the order read: the factor of each term,
// its link group (0 outside any "linked" block) and, when collected, the
// starting value of its variance parameter.  Entries 1 ... NFACTP are in use;
// the arrays may be longer.
struct MODEL_TERM_LISTS {
  i8& NFACTP;
  fvector<i8>& NEWORD;
  fvector<i8>& link_groups;
  fvector<wp>* GAMMAS = nullptr;
};

}  // namespace miv
