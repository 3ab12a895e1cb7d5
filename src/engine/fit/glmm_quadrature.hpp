// The data checks and the quadrature transformation of a generalised linear
// mixed model whose random effect for one grouping factor is integrated out
// at quadrature points.
// The data checks and quadrature transformation of a GLMM: AIQUAD
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/fit/glm_working_variables.hpp"

namespace miv {

struct AIWORK_STATE;

// The records of one call.  Transformed row t (the n-th data record with a
// design row gives rows (n - 1) NCAT + 1 ... n NCAT) has its pairs (columns, values) from position
// starts[t - 1] + 1: column 1 the working variable, columns 2 ... c + 1 the
// derivative covariates, then its design entries.  After the E rows of the
// data follow, per level g (from 0) of the grouping factor, NQ + 1 dense
// pseudo-rows of NEQ values each from position starts[E + g (NQ + 1)] + 1:
// the base row, then the score row of each point.
struct AIQUAD_ARGS {
  GLM_RECORD_READING reading;
  i8 NREC = 0;                        // data records with a design row
  std::span<const i8> row_records;    // the data record of each of them (empty: row n is record n)
  i8 response_field = 0;              // of category 1
  std::span<const i8> category_fields;  // response fields of categories 2 ... NCAT
  i8 shown_count = 0;                 // records shown as expected in the count message (x NCAT)
  i8 NCAT = 1;
  i8 total_field = 0;                 // binomial total, 0 none
  fvector<wp>* values = nullptr;      // the row store
  const fvector<i8>* columns = nullptr;
  std::span<const i8> starts;         // per transformed row and pseudo-row
  fvector<wp>* weights = nullptr;     // one per transformed row and pseudo-row
  i8 offset_field = 0;
  fvector<wp>* V = nullptr;           // solutions: positions 2 ... c + 1 hold L, zeroed here
  i8 pass_code = 1;                   // 1 first pass; above 555 the pseudo-rows' weights are set
  i8 distribution = 1, link = 1;
  wp out21 = 0.0;                     // running category mean in the set-up; 0 on return
  wp out22 = 0.0;                     // set to 0 in the first pass
  wp overdispersion = 1.0, phi = 1.0; // to INIQL
  i8 group_field = 0, levels = 0;     // grouping factor
  i8 d = 1;                           // dimension of the random effect
  fvector<wp>* cross = nullptr;       // cross-product matrix (z, q_1 ... q_c), allocated here
  const fmatrix<wp>* Z = nullptr;     // NREC x d design values of the random effect
  const fmatrix<wp>* P = nullptr;     // NQ x d quadrature points
  std::span<const wp> point_weights;  // NQ
  i8 NQ = 0;
  i8 quadrature_count = 0;            // for INIQL's message
  i8 E = 0;                           // expected transformed data rows
  bool counts = false;                // binomial responses are counts out of N
  const fmatrix<wp>* summary = nullptr;  // row 2: the mean of each field
  i8 NEQ = 0;
};

// One pass: checks the data in the first pass (pass code 1), evaluates every
// record at every point, weights the points of each level by their posterior
// probability and writes the transformed working variables, weights,
// derivative covariates, score and base rows and the cross-product matrix.
// Invalid data, levels met out of order, a count mismatch and distributions
// without quadrature stop processing.  A record with a missing response has
// working variable 0 and weight 1 and takes no part in its group's sums.
void AIQUAD(ERROR_HANDLER& eh, AIQUAD_ARGS& a);

// The fitting driver's call: the records of the fit (the design rows of
// its iteration, data rows then the pseudo-rows of each level, and the
// weights matrix AIOPT(8)), the quadrature points of its set-up and the
// elements of L from the solutions of the last pass that formed them.  The
// transformed working variables and weights go back to the iteration's data
// values and weights, the cross products to its prepared dense block.
void AIQUAD(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
