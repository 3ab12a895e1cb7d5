// The prediction design of a fit: what the design of the predict statements
// reads (the model as it stands at the fit, the design rows of the records,
// the prediction tables), and the step of the fit driver that forms the
// design and keeps its rows for the absorption of the final pass.
// Holds PREDICTION_FUNCTION_DATA, PREDICTION_ENTRY_WITHOUT_DATA, AIWORK_PREDICTION_DESIGN,
//   AIWORK_PREDICTION_REPORT.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/fit/fit_state.hpp"
#include "model/design/basis_columns.hpp"
#include "results/solutions/factor_level_text.hpp"
#include "results/prediction/prediction_terms.hpp"
#include "run/prediction_tables_type.hpp"
#include "store/ainv_mtxs_type.hpp"
#include "store/design_mtx_type.hpp"

namespace miv {

struct AIWORK_PREDICTION_INPUTS {
  PREDICTION_TERM_MODEL model;  // its pointers and spans refer to the members below or the caller's tables
  std::vector<wp> means;        // covariate mean of field d at [d], d = 0 ... NFIELD
  const DESIGN_MTX* records = nullptr;
  PREDICTION_TABLES* tables = nullptr;
  i8 field0_levels = 0;  // levels of the factor that reads field 0 (the trait factor)

  // Where the design rows of the records read the function data of the
  // entries (basis tables, stored points and lists); the design step
  // collects it into `functions` (entry e at [e - 1]) for the model.
  BASIS_LINK_TABLE links;
  const AINV_MTXS* known = nullptr;
  const fmatrix<wp>* qtl_weights = nullptr;  // rows 2 and 4 of column e: the qtl coefficients of entry e
  std::vector<PREDICTION_ENTRY_DATA> functions;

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
  wp offset = 0.0;  // the constant c of a transformed response (Y + c)^power
  std::vector<std::string> labels;
  std::vector<fvector<i8>> level_lists;
  std::vector<i8> recode;
  std::optional<FACTOR_LEVEL_TABLES> texts;
  // The turning-point store and its count.
  fmatrix<wp> turning;
  i8 turning_count = 0;
};

// The function data of every entry of the factor table (`model`, entries
// 1 ... NFACT) into `out` (entry e at [e - 1]), read from the same places and
// in the same layout as the design rows of the records read them:
//   spl, pol, leg, fac, mdz  through row INTER(2) of the basis-link table:
//       the design points (sorted; a two-field fac keeps the coordinate of
//       field P1 div 1000 in `points` and that of field P1 mod 1000 + 1 in
//       `points_y`) and the basis row of each point (mdz: its sparse row,
//       re-ordered with the points);
//   mdf  the equation stored for each level (values end + 1 ... 2 end);
//   fam  the equation stored for each level (the integer list 1 ... end);
//   zzz, level table, group of fields  the first INTER(4) values of known
//       matrix INTER(2);
//   qtl  the weights of its two flanking markers, rows 2 and 4 of its column
//       of `qtl_weights` (the table the data summary forms), into s1 and s2.
// Entries of other kinds, or whose link names nothing, stay empty.  An
// allocation failure is recorded with code -999.
void PREDICTION_FUNCTION_DATA(ERROR_HANDLER& eh, const PREDICTION_TERM_MODEL& model, const BASIS_LINK_TABLE& links,
                              const AINV_MTXS& known, std::vector<PREDICTION_ENTRY_DATA>& out,
                              const fmatrix<wp>* qtl_weights = nullptr);

// The entry of a model term whose values at a prediction point need data
// that the design is not given (no basis table, stored points or list, no
// bisquare grid, no marker data for grr, no coefficients for qtl): the first
// such entry reached from the terms (through interaction, conditioning,
// reference and `and` entries), else 0.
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
