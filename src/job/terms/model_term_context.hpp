// What the readers of model terms from the JSON job work on: the factor list
// they extend, the model's trait count, and the stores that function terms
// consult; and the term lists that the walk over a model part fills.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "job/vocabulary/factor_information.hpp"
#include "json/json_core.hpp"

namespace miv {

struct AINV_MTXS;
struct INITIAL_VALUES;
struct USER_DATASET_STORE;

// A term of a model part that at(f) or sat(f) without a list of levels
// expanded over the levels f had when the model was read: the count the job
// declared, or the default of a factor whose levels only the data give.
// Once the data have settled the levels of f, COMPLETE_LEVEL_TERMS gives
// the term the levels it lacks.
struct OPEN_LEVEL_TERM {
  JPTR node = nullptr;   // the term's node in its model part
  std::string part;      // the model part
  i8 link_group = 0;
  i8 base = 0;           // the factor f
  i8 levels = 0;         // the levels made
  i8 last = 0;           // the factor of the term of the last level made
};

// The factor names looked up by hash instead of a walk of the whole list, so
// that a formula of many terms (a full interaction of 16 factors makes 65,535)
// is read in time proportional to its terms.  It follows the list as it
// grows: every entry but the last is indexed (the last may still be renamed
// by the reader that appended it) and the last is compared directly; a list
// that shrank is indexed afresh.  FIND gives what FIND_NAME_IN_LIST would:
// the first position holding the name (trailing blanks ignored), else 0.
class FACTOR_NAME_INDEX {
 public:
  i8 FIND(const FACTOR_TABLES& f, std::string_view name);

 private:
  std::unordered_map<std::string, i8> first_;
  i8 indexed_ = 0;  // entries 1 ... indexed_ are in first_
};

struct MODEL_TERM_CONTEXT {
  FACTOR_TABLES factors;
  i8& NTRAIT;                                    // the trait count of the linear model
  AINV_MTXS* known_matrices = nullptr;
  INITIAL_VALUES* initial_values = nullptr;
  USER_DATASET_STORE* user_datasets = nullptr;
  // When given, the walk of a model part lists here every term that an
  // at(f) without levels expanded (see OPEN_LEVEL_TERM).
  std::vector<OPEN_LEVEL_TERM>* open_level_terms = nullptr;
  // Set by the expansion of at(f) without levels: f and the levels made.
  i8 open_base = 0;
  i8 open_levels = 0;
  // The terms that the arguments of the model term being read have added, by
  // name, with the factor entry each gave: a nested term is added once,
  // however often the levels of the terms around it ask for it.  The walk
  // over a model part empties it before each of its terms.
  std::unordered_map<std::string, i8> added_arguments = {};
  FACTOR_NAME_INDEX factor_index = {};
};

// The terms of the model parts, in the order read: the factor of each term,
// its link group (0 outside any "linked" block) and, when collected, the
// starting value of its variance parameter.  Entries 1 ... NFACTP are in use;
// the arrays may be longer.
// The largest sub-model code a term may carry: the fit keeps a table of
// sub-models indexed 0 to 10.
inline constexpr i8 MAXIMUM_SUBMODEL_CODE = 10;

struct MODEL_TERM_LISTS {
  i8& NFACTP;
  fvector<i8>& NEWORD;
  fvector<i8>& link_groups;
  fvector<wp>* GAMMAS = nullptr;
  // When given, the sub-model code of each listed term: the "submodel"
  // integer of the term's element (0 when absent), one entry per term.
  fvector<i8>* submodels = nullptr;
  // The number of terms listed before the model part being read: a term
  // found among those was written in an earlier part.
  i8 listed_before_part = 0;
};

}  // namespace miv
