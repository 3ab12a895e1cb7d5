// The summary table of the Wald tests of the fixed terms, TABLE_WALD.
// The summary table of the Wald tests, TABLE_WALD: L_DUMP_WALD
#pragma once

#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {

// Inputs of L_DUMP_WALD.  Terms and positions are 1-based: term i is [i-1]
// of the per-term vectors, row i of W and column i of D.
struct L_DUMP_WALD_ARGS {
  OUTPUT_TABLE& table;          // freshly registered without a name
  i8 NFACT;
  const i8* RLEVEL;             // equations of each term
  const i8* TYFACT;             // 0: a fixed term
  const i8* status;             // term status codes
  i8 current_code;              // a status equal to it counts as in the model
  const i8* DF;                 // numerator degrees of freedom
  i8 eqn_bound;                 // a term whose last equation lies beyond it gets no row
  i8 NEQ;                       // number of equations (the last equation of the last term)
  i8 NCOND;                     // conditional tests
  i8 KENWRD;                    // 0 no DenDF, 1 numerical, other positive algebraic
  i8 KENADJ;
  const fmatrix<wp>& W;         // Wald matrix: column 1 conditional, column 2 incremental F
  const fmatrix<wp>* D;         // 2 x NFACT: Lambda, DenDF (read when KENWRD >= 1)
  i8 resid_df;
  wp sigma2;
  wp s0;                        // scale of the variance parameters
  const i8* order;              // term number of each position
  const std::string* names;     // by term number
  const i8* term_type;          // first entry of the term type table, by term number
  const i8* letters;            // marginality letter of each position: 1 "A", 2 "B", ...
  i8 aiopt5;                    // AIOPT(5); 4 shows the incremental F as missing
  i8 glm1;                      // GLM codes: above 1 adds the working-variable footnotes
  i8 glm2;
  i8 footnote_switch;           // footnotes only when 0 or less
  wp* finc;                     // out, NFACT: the incremental F of each row shown
};

// TABLE_WALD: ID, LABEL, DF and the columns of the layout chosen by KENWRD
// and NCOND under the spanning label "Wald F statistics"; rows from the last
// term to the first; DenDF shown capped at the residual df with the P-value
// from the uncapped value; the footnotes on the method, the adjustment and
// the working variable.
void L_DUMP_WALD(ERROR_HANDLER& eh, const L_DUMP_WALD_ARGS& a);

}  // namespace miv
