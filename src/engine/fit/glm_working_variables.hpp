// The working variables and weights of a generalised linear (mixed) model:
// once per pass, every record and response column is mapped through its
// distribution and link to the working variable of its design row and its
// iterative weight.
// GLM step of a pass: working variables and weights: AIGLMM
#pragma once

#include <span>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/glm/hglm_settings.hpp"
#include "store/data_store_type.hpp"

namespace miv {

struct AIWORK_STATE;

// What the first pass settles for the later passes of the same fit: the
// link and PHI of each response column as INIQL leaves them, its starting
// linear predictor and the lower bound of a Poisson mean.
struct AIGLMM_MEMORY {
  std::vector<i8> link;
  std::vector<wp> phi;
  std::vector<wp> eta0;
  std::vector<wp> poisson_floor;
};

// The record store of the GLM steps and what they pass on to DST_READ_ROW.
struct GLM_RECORD_READING {
  DATA_STORE* records = nullptr;
  DST_TABLE level_table;
  i8 n_entries = 0;
  DST_TABLE factor_table;
  i8 translation_mode = 0;
  i8 nfields = 0;  // fields of a record
};

// The records of one call.  Lists are 1-based where noted; spans index from
// 0 (element j - 1 for column j).
struct AIGLMM_ARGS {
  std::span<const wp> response_levels;  // level values of the response factor (term code -37)
  GLM_RECORD_READING reading;
  i8 response_field = 0;                // of column 1
  i8 response_term = 0;                 // its entry in the term table
  std::span<const i8> column_terms;     // term of each column; element 2 is 0 when the columns are consecutive fields
  i8 s = 1;                             // columns of the first family
  i8 rows = 0;                          // design rows
  i8 ntr = 1;                           // response columns per record
  i8 category_fields = 0;               // count fields of a multinomial given as counts
  i8 total_field = 0, total_field2 = 0; // binomial totals (weights) of the two families, 0 none
  fvector<wp>* A = nullptr;             // design values with their right-hand-side entries
  const fvector<i8>* IA = nullptr;      // their equations
  std::span<const i8> rhs_position;     // P of each design row: its right-hand side is A(P + 1)
  std::span<const i8> row_map;          // design row -> (record - 1) * ntr + column
  wp* weights = nullptr;                // ld values per design row
  i8 ld = 1;
  i8 offset_field = 0;
  fvector<wp>* offsets = nullptr;       // one per record, written when offset_field > 0
  i8 censor_field = 0;
  const fvector<wp>* V = nullptr;       // current solutions
  i8 N = 0;                             // equations
  i8 ITER = 1;
  i8 distribution = 1, link = 1, distribution2 = 1, link2 = 1;
  HGLM_INFO* hglm = nullptr;
  wp w = 0.0;               // on return -2 x the half deviance (the half deviance after an abort)
  wp M = 0.0;               // set to 0 in the first pass
  wp overdispersion = 1.0;
  wp phi = 1.0, phi2 = 1.0;
  bool counts = false;      // binomial or multinomial data are counts
  const fmatrix<wp>* summary = nullptr;  // data summary: row 2 the mean of each field
  const fmatrix<i8>* terms = nullptr;    // 4 x terms: code, factor, field before the first, level value or count
  std::span<const i8> term_fields;       // data fields of each term
  i4 status = 0;                         // -1: the fit is aborted for bounds
  wp threshold = 0.0;                    // threshold memory of a cumulative multinomial
  AIGLMM_MEMORY* memory = nullptr;       // kept by the caller for the whole fit
};

// One pass over the records.  In the first pass (ITER 1) every column is set
// up by INIQL and the data are checked; later passes form the linear
// predictor from the solutions.  Writes the working variable into A at each
// design row's right-hand side and the weights; reports the bound hits;
// invalid data end the pass with a terminating error.  A missing response
// gives its own design row working variable 0 and weight 1 (every category
// row of a cumulative multinomial).
void AIGLMM(ERROR_HANDLER& eh, AIGLMM_ARGS& a);

// The GLM step of a pass of the fit driver: the working variables and
// weights of the fit's design rows for the current solutions, handed to the
// iteration (the response values and the weights matrix); st.glm_abort is
// raised when predicted values fall out of bounds for the link.
void AIGLMM(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
