// Denominator degrees of freedom of the Wald tests and the approximate
// stratum variance decomposition.
// Denominator df and stratum variances: W7KKWD, L_STRATUMV, L_FALL_LP_20, L_SAVE_INCRWALD_TABLE
#pragma once

#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {

// Arguments of L_STRATUMV.  Rows of the per-row arrays are 1-based: row k is
// [k-1] of name_index and row_code and result(k, .); parameter j addresses
// row nterms + j.
struct L_STRATUMV_ARGS {
  OUTPUT_TABLE& table;       // freshly registered; reset on entry
  i8 n;                      // number of variance parameters (residual last)
  wp* components;            // n: the components, then the stratum variances in pivot order
  const wp* covariance;      // packed n(n+1)/2: covariance of the parameter estimates
  const i8* list;            // n: parameter number of each position
  const wp* theta;           // by parameter number
  wp scale;                  // residual variance; 1 when the parameters are components
  i8 nterms;
  i8 last_row;
  i8 stratum_code;
  const std::string* names;  // names(name_index(k)) names row k
  const i8* name_index;
  const i8* row_code;
  fmatrix<wp>& result;       // rows x at least 4
};

// Strata from the factor of the information matrix of the components: for
// each accepted pivot its variance (a combination of components with the
// residual variance at coefficient 1), its degrees of freedom and the table
// TABLE_STRATVAR ("Approximate stratum variance decomposition"); df and
// variance go to columns 1 and 2 of the stratum's row, or to columns 3 and 4
// of row nterms + 1 for the residual stratum.
void L_STRATUMV(ERROR_HANDLER& eh, const L_STRATUMV_ARGS& a);

// Arguments of L_FALL_LP_20.  Parameters are numbered 1 ... b-1; W (packed
// symmetric, element (e, e') of parameters e and e') belongs to parameter
// numbers.  The columns of D: with numerical derivatives (method not 6)
// column e (D + (e-1) * L) is parameter e's and column b the fit's; with
// supplied derivatives (method 6) there is one column per parameter taking
// part (theta not -1e-37), in parameter order, as the fit's derivative stack
// holds one per position of its AI matrix.  Terms t = 1 ... m are the row
// blocks g_t + 1 ... g_t + size(t) of the augmented matrix (g_1 = 1), the
// last fitted term first; R and names are shared with the Wald tables.
struct L_FALL_LP_20_ARGS {
  OUTPUT_TABLE_STORE& store;
  const wp* D;               // method 6 the derivative matrices of the parameters taking part;
                             // otherwise L x b, the perturbed augmented matrices, column b at the fit
  i8 L;                      // n(n+1)/2
  i8 b;
  const wp* theta;           // b - 1; -1e-37 keeps a parameter out
  fmatrix<wp>& R;            // rows x at least 4: DenDF into column mode + 2
  i8 mode;                   // 2 incremental, 1 conditional
  const wp* A;               // augmented matrix at the fit
  const i8* df;              // m
  i8 nu;                     // residual degrees of freedom
  i8 rows;                   // rows of R in use
  i8 m;
  const i8* row_code;        // rows
  i8 stratum_code;
  const i8* name_index;      // rows
  const i8* size;            // m
  i8 last_swept;             // last row of the numerical transform
  i8 n;
  const wp* W;               // packed over parameter numbers
  i8 f;                      // number of variance components
  wp s;                      // scale
  const std::string* names;
  i8 method;                 // 6 algebraic derivatives, else numerical
  i8 zero_rule;              // 2 or more: a parameter at exactly 0 takes no part
  i8 w;                      // the parameter that plays the part of the scale
  const fmatrix<i8>* pattern;  // m x m, conditional tests: pattern(k, t) != 0 keeps k for t
  wp delta;                  // relative step of the numerical derivatives
  i8 H;                      // terms that take part
  fmatrix<wp>& result;       // 2 x N: (Lambda, DenDF) of term t in column t
  wp* record;                // determination record (NDF, DenDF, Fall, CD)
  bool determination;        // the joint pass over rows 2 ... Y + 1
  i8 Y;
  wp& largest;               // out: the largest DenDF before it is capped at nu
};

// Kenward-Roger Lambda and denominator degrees of freedom of every term, from
// the covariance of the term's effects in the model of its test and the
// derivatives of that covariance (supplied, or by difference quotients of
// the perturbed matrices); may build the stratum table first.  Notices
// (type 2) name the term when a formula breaks down; the term then falls
// back to Lambda 1 and nu - np, np the number of parameters taking part.
void L_FALL_LP_20(ERROR_HANDLER& eh, const L_FALL_LP_20_ARGS& a);

// Arguments of L_SAVE_INCRWALD_TABLE.  Terms are 1-based: term i is [i-1] of
// df, name_index and size, row i of F and column i of result.
struct L_SAVE_INCRWALD_TABLE_ARGS {
  OUTPUT_TABLE& table;       // freshly registered without a name
  i8 mode;                   // 2 incremental, 1 conditional (any other: incremental)
  i8 method;                 // 1: the DenDF came from numerical derivatives
  wp largest;                // the largest DenDF before any was reduced, at least nu
  i8 nu;                     // residual degrees of freedom, the true maximum
  i8 n;                      // terms to report
  const i8* df;              // n: numerator degrees of freedom
  const fmatrix<wp>& F;      // terms x at least 2: conditional, incremental F
  const std::string* names;
  const i8* name_index;      // names(name_index(i)) names term i
  const i8* size;            // n: equations of each term
  const fmatrix<wp>& result; // 2 x n: Lambda, DenDF
};

// Fills TABLE_INCRWALD (mode 2) or TABLE_CONDRWALD (mode 1): one row per term
// with numerator df > 0, the last term first; for conditional tests by
// numerical derivatives the footnotes saying which model the DenDF belong to;
// a recorded warning, repeated as footnotes, when the largest DenDF exceeded
// nu + 1.
void L_SAVE_INCRWALD_TABLE(ERROR_HANDLER& eh, const L_SAVE_INCRWALD_TABLE_ARGS& a);

// Arguments of W7KKWD, in its order; see L_FALL_LP_20_ARGS for their roles.
struct W7KKWD_ARGS {
  OUTPUT_TABLE_STORE& store;
  const wp* D;               // L x b
  i8 L;
  i8 b;
  const wp* theta;           // b - 1
  fmatrix<wp>& R;            // rows x at least 4; DenDF into column mode + 2
  i8 mode;                   // 2 incremental, 1 conditional
  const wp* A;               // augmented matrix at the fit
  const i8* df;              // m
  i8 nu;
  i8 rows;
  i8 m;
  const i8* row_code;        // rows
  i8 stratum_code;
  const i8* name_index;      // rows
  const i8* size;            // m
  i8 last_swept;
  i8 n;
  const wp* W;               // packed, order f, by position in the parameter list
  i8 f;
  wp s;
  const std::string* names;
  i8 method;                 // 6 algebraic, 1 numerical
  i8 zero_rule;
  fmatrix<wp>& result;       // out: released, then 2 x max(rows, m), zeroed
  i8 w;
  const fmatrix<i8>* pattern;
  wp delta;
};

// The number H of fixed terms taking part in the DenDF: the first terms whose
// equations, counted from the first, stay below n (the order of the
// augmented matrix).  size holds m entries.
i8 KWD_TERMS_TAKING_PART(i8 m, const i8* size, i8 n);

// Lambda and DenDF of every fixed term that takes part: H, the terms whose
// equations (from the first) stay within the augmented matrix; with at most
// one variance component Lambda 1 and DenDF nu and nothing else.  Otherwise
// the joint pass for the coefficient of determination where the first fitted
// term is a single equation of one degree of freedom and H >= 3, the pass by
// term, and the detail table with the determination footnote (printed on
// unit 7 only).  An allocation failure of the result (code -999, 2N) leaves
// it unallocated.
void W7KKWD(ERROR_HANDLER& eh, const W7KKWD_ARGS& a);

}  // namespace miv
