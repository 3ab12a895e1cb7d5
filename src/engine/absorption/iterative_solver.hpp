// Iterative solution of the mixed-model equations of one pass: a backward
// Gauss-Seidel sweep (optionally accelerated) or conjugate gradients
// preconditioned by the inverse diagonal, started from a direct solution of
// the dense block.  Besides the solutions it gives what the absorption would
// otherwise give the iteration: the per-term ranks after dropping singular
// dense equations, the residual degrees of freedom, each term's share of the
// solutions' product with the right-hand sides and y'Py / df.
//
// The equations: 1 ... neq, equation 1 the data equation (its entries are
// the right-hand sides); 1 ... ndense in the dense block P (packed lower
// triangle by rows, (r, c) at r(r-1)/2 + c; P(1,1) = y'R^-1y, P(r,1) the
// right-hand side of r), the others rows of a SPARSE_MTX_LLIST in
// linked-list storage: equation e is row e - ndense, its head cell holding
// column 1 (the right-hand side), then cells in increasing column up to the
// diagonal cell, which ends the row.  A head with link or column not above 0
// is an empty row.
// Iterative solution of the equations of a pass: W7KSLV, W7KSLV_SETTINGS_OF, W7KSLV_PROGRESS_LINE
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

inline constexpr wp W7KSLV_SINGULAR_PIVOT = 1e-9;  // |pivot| at or below: a singular dense equation
inline constexpr i8 W7KSLV_DEFAULT_LIMIT = 12000;
inline constexpr i8 W7KSLV_PCG = 4;                // the method digit of conjugate gradients
inline constexpr i8 W7KSLV_LINE_LENGTH = 72;

struct W7KSLV_ARGS {
  std::span<const wp> P;              // the dense block, ndense(ndense+1)/2 values; read only
  const SPARSE_MTX_LLIST& rows;       // the sparse rows; read only
  i8 ndense = 0;
  i8 neq = 0;
  i8 nterms = 0;
  const fvector<i8>& term_equations;  // equations of each term
  fmatrix<i8>& equation_table;        // 2 x neq; row 1 the term of each equation (0: left out);
                                      // a singular dense equation's becomes 0
  fvector<wp>& term_sums;             // out: per term, sum of x(i) rhs(i) over its equations
  fvector<i8>& ranks;                 // out: term_equations less the singular dense equations
  std::span<wp> x;                    // out: the solutions, neq values
  std::span<wp> work;                 // neq values of work space
  wp& residual_variance;              // out: y'Py / df (0 when df < 1, with a Warning)
  i8& mode;                           // in: the solution mode; out: its method digit
  i8& df;                             // in/out: less the ranks of the fixed terms that take part
  const fvector<i8>& codes;           // variance code of each term (0: fixed)
  const fvector<i8>& status;          // a term takes part when its status is <= 0 ...
  i8 status_value = 0;                // ... or equals this value
  i8* iterations = nullptr;           // out when given: sweeps or passes made (0: direct)
};

// The iteration limit and the method digit of a solution mode: the limit is
// the mode itself above 100, else 12000; the digit is mode mod 10.
struct W7KSLV_SETTINGS {
  i8 limit = W7KSLV_DEFAULT_LIMIT;
  i8 digit = 0;
};
W7KSLV_SETTINGS W7KSLV_SETTINGS_OF(i8 mode);

// The 72-character progress line: "Round ", the iteration in 6 columns and
// the log10 ratio in 10 columns with 3 decimals, then blanks.
std::string W7KSLV_PROGRESS_LINE(i8 iteration, wp ratio);

// Whether a progress line is reported: Gauss-Seidel on sweeps 10, 20, ...,
// 90, then 100, 200, ...; conjugate gradients on passes 2 ... 9, then every
// 10th.
bool W7KSLV_REPORTED(bool pcg, i8 iteration);

// Solves the equations.  The Notice naming the method and the progress lines
// (continuations) are recorded; a Gauss-Seidel solve whose log10 ratio
// exceeds 1 from sweep 6 on ends with the Error "convergence failure" (with
// ", try reducing the acceleration factor" when accelerated), which
// terminates; the results are formed on every way out.  "ABORTMIV.NOW" in
// the working directory ends a Gauss-Seidel solve after the sweep that finds
// it (the file is deleted; no message).  Singular and left-out equations
// keep the solution 0 throughout.  A failed allocation records
// ehc_alloc_fail with its size and returns.
void W7KSLV(ERROR_HANDLER& eh, const W7KSLV_ARGS& a);

}  // namespace miv
