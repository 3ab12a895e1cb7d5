// Absorption of the mixed-model equations of one iteration (W7KXXAIL): the
// sparse equations and then the dense ones are eliminated from the last
// position up, the response (equation 1) kept throughout, giving the
// log-determinant, y'Py in XSMD(1), each term's share of the reduction, the
// reciprocal pivots (0 for singular and dropped equations), the absorbed rows
// of the sparse equations and the solutions by back-substitution.
//
// n = NEQ equations in model order, 1 ... d = NEQD dense (packed lower
// triangle by rows in XSMD, column 1 the right-hand sides), the others the
// sparse rows MME_ROWS (linked-list storage, equation e in row e - d).
// MME_ORDER (2 x n): row 1 the term mark of each equation (made negative when
// it is found singular, 0 when dropped), row 2 the equation at each position.
//
// Perturbed solutions (PERTURBED(1) = lo > 0, SOLUTIONS of 2n values): in the
// same back-substitution, position i of an equation e with lo < e <= hi gets
// sqrt(p_i) z + p_i s', p_i its reciprocal pivot, z a normal deviate of
// variance SIGMA2 from the current stream of `random` (drawn in increasing
// position order) and s' minus the absorbed row times the perturbed values
// before it.  Every other equation's perturbed value is 0.  When the range's
// equations are the last eliminated, its values are a draw from
// N(0, SIGMA2 times the range's block of C^-1), C the coefficient matrix.
// Both halves come back in equation order.
#pragma once

#include <span>
#include <string_view>

#include "run/fit_options_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "numeric/sparse/supernode_partition.hpp"
#include "numeric/special_functions/random_numbers.hpp"

namespace miv {

struct W7KXXAIL_ARGS {
  const FIT_OPTIONS& options;       // w7kxxail_tol_42: one decade lower tolerances
  fvector<wp>& XSMD;                // the dense block (changed)
  i8 NXSMD = 0;                     // d(d + 1)/2
  SPARSE_MTX_LLIST& MME_ROWS;       // the sparse rows (renumbered by a full set-up)
  SPARSE_MTX_LLIST& FACTOR_ROWS;    // the absorbed rows (rebuilt)
  fvector<i8>& SAVED;               // the work matrix's pattern, one column per cell
  i8 NEQD = 0;
  i8 NEQ = 0;
  i8 NFACT = 0;                     // number of model terms
  const fvector<i8>& RLEVEL;        // equations of each term
  fmatrix<i8>& MME_ORDER;           // 2 x NEQ
  fvector<i8>& ROW_START;           // NEQ + 1; element 1 = 0 while SAVED is valid
  fvector<i8>& FACTOR_START;        // out: the head cell of each position's absorbed row
  wp& LOGDET;                       // out
  fvector<wp>& REDUCTION;           // out: per term, its share of y'R^-1y - y'Py
  fvector<i8>& ABSORBED;            // out: per term, equations absorbed
  i8& NSING;                        // out: singular equations
  fvector<wp>& SOLUTIONS;           // out: n solutions, then n perturbed ones when PERTURBED(1) > 0
  fvector<wp>& PIVOTS;              // in: dense tolerances unused; out: reciprocal pivots by position
  wp SIGMA2 = 1.0;                  // variance of the draws of the perturbed solutions
  std::span<const i8> PERTURBED;    // (lo, hi]: equations with perturbed solutions, lo > 0
  fmatrix<i8>& TERM_RANKS;          // ranks of the dense terms when element (1, 1) is -113
  i8 iteration = 1;
  std::span<i8> TOL_OPTION;         // (s1, s2); s1 may become -1
  i8 negative_pivots = 0;           // the caller's counter, not changed
  i8 threads = 1;
  std::span<i8> EXPORT;             // three switches; element 1 may become -1
  i8& ZEROED;                       // set to 0
  i8& REORDER_COUNT;                // in: left by the last call; out: pairs recorded
  i8 INFILL = 1;                    // 1: no chain absorption
  RANDOM_NUMBER_STATE& random;
  std::string_view name;            // root of the export files
  std::span<const i8> RESERVE;      // element 2: cells to reserve for FACTOR_ROWS
  // Non-null: the pattern is not copied into SAVED (left empty) but stays in
  // the second index row of FACTOR_ROWS's pool, which the absorption never
  // writes; its checksum is kept here, and a refill whose pool no longer
  // matches it builds the pattern anew.
  i8* PATTERN_STAMP = nullptr;
  // Non-null: a later pass on the refilled pattern eliminates the sparse
  // rows by supernodes (same order, same pivot decisions, same factor rows)
  // when every sparse row is an ordinary one; the partition is made on the
  // first such pass and kept here while the pattern stays.  Null, or a pass
  // the supernodes do not take: the row-by-row walk.
  SUPERNODE_PARTITION* SUPERNODES = nullptr;
};

// The global tolerance: 10^s1 b (b = 1e-8, 1e-9 with the option), times 5
// above 1,000,000 equations, times 10^(s2 - 1) from iteration 2; the powers
// of ten are formed in single precision.
wp ABSORPTION_TOLERANCE(bool tol_42, i8 s1, i8 s2, i8 NEQ, i8 iteration);

void W7KXXAIL(ERROR_HANDLER& eh, const W7KXXAIL_ARGS& a);

}  // namespace miv
