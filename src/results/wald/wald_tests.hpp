// The Wald step after a fit: incremental and conditional F statistics of the
// fixed terms, plain or adjusted, and their denominator degrees of freedom by
// algebraic or numerical derivatives, with the header of the details file.
// The Wald step after a fit: W7KAOVCALC, W7KAOVCALC_DETAILS_HEADER, KEEP_TERM_STRATUM_TABLE
#pragma once

#include <functional>
#include <span>
#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "results/wald/conditional_wald.hpp"

namespace miv {

// What only the conditional tests need, as the fit keeps it (see
// W7KFCON_ARGS); model_code is their result array, released on entry.
struct W7KAOVCALC_CONDITIONAL {
  bool detail = false;                          // write the marginality pattern to the details unit
  i8 work_count = 0;
  const TERM_STRUCTURE_RECORD* structure = nullptr;  // by term identifier
  const i8* id_size = nullptr;                  // by term identifier
  const i8* component_code = nullptr;           // by term identifier
  fvector<i8>* model_code = nullptr;            // out: the marginality letter of each position
  bool fown_present = false;
  fvector<i8>* lists = nullptr;                 // !FOWN lists
};

// One pass of the REML iteration over the fit's state, as the fitting driver
// binds it: it runs with AIOPT as this routine set it and fills the S values
// of the column given (the augmented matrix at the current parameters);
// returns the fit's failure code and records errors in the handler.
using W7KAOVCALC_PASS = std::function<i8(ERROR_HANDLER&, wp* column)>;

// A parameter moved for one pass of the numerical derivatives: GAMMAS(parameter)
// is `value` during the pass, whose augmented matrix fills `column`; at_fit:
// the pass at the fit (nothing moved, AIOPT(5) 0), the last.
struct W7KAOVCALC_MOVED {
  i8 parameter = 0;
  wp value = 0.0;
  wp* column = nullptr;
  bool at_fit = false;
};

// The passes of the moved parameters and then the pass at the fit, in their
// order, as many of the first of them as the binding can make at once (each
// as `pass` would make it, and nothing recorded in the handler); returns how
// many it made.  AIOPT(5) is as `pass` needs it for the first pass left.
using W7KAOVCALC_PASSES = std::function<i8(ERROR_HANDLER&, std::span<const W7KAOVCALC_MOVED>)>;

// The fit's state that the Wald step reads or changes.  Term positions
// p = 1 ... NF are the tested terms in the layout of the augmented matrix
// (the last fitted term first); vectors are 1-based ([k-1] is element k).
struct W7KAOVCALC_ARGS {
  i8& KENWRD;                 // in/out: 6 algebraic, 1 numerical, else no DenDF; 0 when given up
  i8 KENADJ;                  // 1 or more: adjusted F statistics
  i8 NCOND;                   // 1 or more: conditional tests
  fmatrix<wp>& DOTD;          // derivative stack: S rows, column 0 and one column per parameter taking
                              // part, in parameter order (KENWRD 6); released on exit
  fvector<wp>& AXX;           // S values (KENADJ >= 1, KENWRD != 6); released on exit
  fmatrix<wp>& W;             // out: NFACT x at least 4, the Wald matrix
  i8 NF;                      // tested terms
  i8 NFACT;                   // model terms (rows of W)
  i8 NGAMMA;
  i8 NV;                      // variance parameters (GAMMAS(NF + 1) ... GAMMAS(NGAMMA))
  const i8* DF;               // NF numerator degrees of freedom
  const wp* SS;               // NF incremental sums of squares
  fvector<wp>& GAMMAS;        // NGAMMA parameters, restored on every exit
  const i8* codes;            // NGAMMA constraint codes
  i8 r;                       // the residual-variance parameter (0: none)
  i8 NSECT;
  i8 NTRT;
  wp sigma2;
  i8 resid_df;
  i8 eqn_bound;               // last row of the augmented matrix that the tests reach
  const i8* status;           // NFACT term status codes (by row)
  i8 current_code;
  OUTPUT_TABLE_STORE& store;
  wp* P;                      // packed, order n = NEQD: the inverse coefficient block
  i8 n;
  const wp* solutions;        // n: the estimate of equation k at [k-1]
  const wp* zero_marks;       // n: a zero marks an equation whose DOTD rows are cleared
  const wp* ainv;             // packed, order NV, by parameter number: inverse of the AI matrix (0 off it)
  const wp* theta = nullptr;  // NV parameters as the tests see them (-1e-37: takes no part); default GAMMAS(NF + 1 ...)
  i8 zero_rule;               // 2 or more: a component at exactly 0 takes no part in the DenDF
  const i8* size;             // NF equations of each tested term
  std::span<i8> AIOPT;        // the fit's option vector, AIOPT(k) at [k-1]
  fmatrix<i8>& T;             // marginality table; the pattern of the conditional tests
  const i8* order;            // NFACT: term number of each position
  const std::string* names;   // by term number
  bool marginality;           // the marginality switch
  bool output_to_file;        // write the details-file header
  i4 unit;                    // the details file (.aov)
  W7KAOVCALC_CONDITIONAL conditional;
  fmatrix<wp>& kwd_result;    // out: 2 x N Lambda and DenDF by term (W7KKWD), released on entry
  i8& IFAULT;                 // the fit's failure code
  W7KAOVCALC_PASS pass;       // the iteration pass of the numerical derivatives
  W7KAOVCALC_PASSES passes{}; // optional: the passes of the moved parameters, several at once
};

// The Wald step.  W is zeroed; with the marginality switch a failed check
// (all numerator df 0, T(1,1) = -113, T(2,1) outside 1 ... NFACT) clears the
// success flag and forms nothing, else the details-file header is written
// (with OUTPUT_TO_FILE).  Column 2 of W: SS/DF/s, or the adjusted statistics
// (W7KKPA, or 4 AXX - 3 P, then W7KKAI); column 1: W7KFCON; the DenDF by
// W7KKWD (algebraic: incremental then conditional; numerical: one W7KITR
// pass per eligible component with the component times 1.0001, one at the
// fit, then W7KKWD once; the scale r', never moved, takes the column of the
// pass at the fit unless the absorption perturbs its pivots; with `passes`
// the first of the moved components' passes are made by it, several at
// once, the rest one by one).  The scale and the solutions go into the first
// column of P (and of the adjusted matrix).
void W7KAOVCALC(ERROR_HANDLER& eh, const W7KAOVCALC_ARGS& a);

struct AIWORK_STATE;
struct AIWORK_REPORT_INPUTS;

// The fitting driver's call over the fit's state (st.fit.REPORT holds what
// the iteration leaves for the tests and receives the Wald matrix, the
// DenDF and the marginality letters; KENWRD is st.fit.DDF, the marginality
// switch st.wald_switch, the details unit st.wald_unit; with REPORT.NCOND
// >= 1 the conditional tests take each term's make-up from REPORT.INTER,
// FLEVEL and SINGLE_FACTOR, and write their marginality pattern to the
// details unit when OUTPUT_TO_FILE).  A fit that keeps no inverse
// coefficient matrix records "the Wald tests (W7KAOVCALC) are not connected
// to the fit in this build: the fit keeps no inverse coefficient matrix"
// (code ehc_not_implemented).  The numerical DenDF passes run the fit's
// iteration at the current parameters (W7KITR_WALD_PASS; those of the moved
// components several at once where the threads allow, W7KITR_WALD_PASSES),
// each filling its column with the absorbed dense block, and leave the fit
// as it was.
void W7KAOVCALC(ERROR_HANDLER& eh, AIWORK_STATE& st);

// Keeps, after the Wald step, what the predictions read of it
// (REPORT.TERM_STRATUM_TABLE with f and e): the DenDF of the f terms taking
// part, the default stratum of row f + 1 and the strata of rows f + 1 ... e,
// copied from REPORT.WALD.  Called at the end of W7KAOVCALC.
void KEEP_TERM_STRATUM_TABLE(ERROR_HANDLER& eh, AIWORK_REPORT_INPUTS& r, i8 f, i8 e);

// The routine's saved success flag (set by the marginality check, a good
// W7KKPA call and each good numerical pass).
bool W7KAOVCALC_SUCCESS() noexcept;

// The header of the details file: the two title lines, the table of the
// numerator degrees of freedom left to each of the NTP terms as the higher
// terms are absorbed (T(1 ... p, p), 25 to a line), names by order(p).
void W7KAOVCALC_DETAILS_HEADER(i4 unit, const fmatrix<i8>& T, i8 NTP, const i8* order, const std::string* names);

}  // namespace miv
