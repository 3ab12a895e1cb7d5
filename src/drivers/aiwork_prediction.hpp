// The prediction design of a fit: what the design of the predict statements
// reads (the model as it stands at the fit, the design rows of the records,
// the prediction tables), and the step of the fit driver that forms the
// design and keeps its rows for the absorption of the final pass.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/aiwork_state.hpp"
#include "results/factor_level_text.hpp"
#include "results/prediction_terms.hpp"
#include "run/prediction_tables_type.hpp"
#include "store/design_mtx_type.hpp"

namespace miv {

struct AIWORK_PREDICTION_INPUTS {
  PREDICTION_TERM_MODEL model;  // its pointers and spans refer to the members below or the caller's tables
  std::vector<wp> means;        // covariate mean of field d at [d], d = 0 ... NFIELD
  const DESIGN_MTX* records = nullptr;
  PREDICTION_TABLES* tables = nullptr;
  i8 field0_levels = 0;  // levels of the factor that reads field 0 (the trait factor)

  // What the design leaves for the report besides the rows (AIWORK_STATE::prediction_rows).
  fvector<i8> association;      // the association vector
  std::vector<i8> abort_codes;  // the abort-code list
  i8 n_abort = 0;

  // What the report of the predicted values reads besides the model: the
  // data summary (row 2 the covariate means), the responses, the link's
  // power, and the level texts of the labels (the members below keep the
  // tables that `texts` refers to for the life of the fit).
  const fmatrix<wp>* summary = nullptr;
  std::vector<i8> responses;  // factor-table entries of the response variates
  i8 NTRAIT = 1;
  std::string trait_name;
  wp power = 1.0;
  std::vector<std::string> labels;
  std::vector<fvector<i8>> level_lists;
  std::vector<i8> recode;
  std::optional<FACTOR_LEVEL_TABLES> texts;
  // The turning-point store and its count.
  fmatrix<wp> turning;
  i8 turning_count = 0;
};

// The entry of a model term whose values at a prediction point need function
// data (basis rows, stored points or lists, markers, a bisquare grid) that
// the fit does not hand to the design: the first such entry reached from
// the terms (through interaction and conditioning nodes), else 0.
i8 PREDICTION_ENTRY_WITHOUT_DATA(const PREDICTION_TERM_MODEL& model);

// Forms the prediction design of the fit (AIWORK_FIT::PREDICTION) into
// st.prediction_rows and its counts into st.prediction.  A model with a term
// whose function data the design lacks abandons every statement (PRDCTL row
// 16 = -4) with the error naming the term, and the fit goes on without
// predictions; a fit with predict statements and no inputs records the
// terminating error "the predict statements of the fit are not described".
void AIWORK_PREDICTION_DESIGN(ERROR_HANDLER& eh, AIWORK_STATE& st);

// The fit driver's report of the predicted values: the report of every
// predict statement (NEW_W7KPRR) over the values, variances and
// estimability codes the final pass absorbed, with the model, the label
// tables and the Wald step's strata of the fit, and sigma^2 of the fit as
// the variance of the two-stage weights.  Nothing without predicted values;
// values without a description of the statements are the terminating error
// "the predict statements of the fit are not described".
void AIWORK_PREDICTION_REPORT(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
