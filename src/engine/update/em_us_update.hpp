// Pieces of the EM update of an unstructured (US) variance matrix: the
// basic EM step written in terms of the REML scores, and the bookkeeping
// after an update (singularity test, marking the updated parameters and
// correcting the scores of those the average-information step still moves).
// A US matrix of order n holds n(n+1)/2 consecutive parameters, packed as
// the lower triangle row by row.
// EM update of an unstructured matrix: W7KEMU, W7KEMP, FINISH_US_EM_UPDATE, MARK_EM_PARAMETERS, em_basic_step
#pragma once

#include <span>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/scores/score_steps.hpp"

namespace miv {

// P (packed, order n) := V F V for packed symmetric V and F.  n = 1 gives
// V^2 F.  A failed allocation of the work storage is recorded
// (ehc_alloc_fail, iv = n(n+1)/2) and leaves P unchanged.
void W7KEMP(ERROR_HANDLER& eh, const wp* V, const wp* F, wp* P, i8 n);

// The basic EM step for a US matrix with q replicates: with F the scores g
// of its parameters as a packed symmetric matrix with the diagonal doubled,
// new = V + V F V / q.  g, V and new_values hold n(n+1)/2 values each.
// Returns false (the failure recorded) when W7KEMP could not allocate.
bool em_basic_step(ERROR_HANDLER& eh, const wp* V, const wp* g, wp* new_values, i8 n, i8 q);

// What the bookkeeping reads and changes, parameters and AI positions
// counted from 1 (the spans hold element 1 first).
struct EM_PARAMETER_STATE {
  const fmatrix<i8>& PARAMETER_MAP;  // 2 x NGAMMA: (1, g) AI position of g (0: none), (2, k) parameter at k
  i8 NPAR;                           // AI positions
  std::span<const wp> AI_MATRIX;     // packed, order NPAR
  fvector<wp>& SCORES;               // by AI position
  std::span<const wp> CURRENT;       // values at which the equations were solved, by parameter
  std::span<wp> NEW_VALUES;          // by parameter
  fvector<i8>& CODES;                // constraint codes
  i8& MARKED;                        // number of parameters marked as EM-updated

  wp ai(std::size_t packed_index) const { return AI_MATRIX[packed_index]; }
  wp current(i8 g) const { return CURRENT[static_cast<std::size_t>(g - 1)]; }
  wp& next(i8 g) const { return NEW_VALUES[static_cast<std::size_t>(g - 1)]; }
};

// The b parameters first..first+b-1 of a structure updated by EM: each code
// rises by c - 1 (c = 61 marks an EM update, c = 8 a structure fixed as
// almost singular); MARKED grows by b less those whose code was already
// above 50.  Then for each of them, with delta = new - current and a its AI
// position, the score at every other AI position whose parameter has code
// at most 9 falls by AI(p, a) delta.
void MARK_EM_PARAMETERS(EM_PARAMETER_STATE& s, i8 first, i8 b, i8 c);

// Singularity test of the updated US matrix of order n whose parameters
// start at `first`: when (S^-1)_11 S_11 > 1e8, or S is singular, the notice "US structure fixed;
// almost SINGULAR" is recorded and c becomes 8; then MARK_EM_PARAMETERS.
void FINISH_US_EM_UPDATE(ERROR_HANDLER& eh, EM_PARAMETER_STATE& s, i8 first, i8 n, i8 c);

// The EM update of the unstructured matrices of the model.
struct W7KEMU_ARGS {
  i8 t = 0;                                  // the EM option; 0 acts as 5 (one basic step)
  i8 o = 0;                                  // restriction: only the structure holding parameter o (0: none)
  const fmatrix<i8>& STRUC;
  std::span<const i8> SECTION_STRUCTURES;    // first structure of each residual section's R
  i8 selector = 0;                           // 2: the residual sections are updated too
  std::span<const i8> TERM_CODES;            // variance code of each model term
  EM_PARAMETER_STATE& state;                 // CURRENT the values of the equations, NEW_VALUES written
  i8& updates;                               // in/out: EM steps made
  i8& stop;                                  // in/out: set once the update is to go no further
  // For the refined step (options other than 0 and 5, identity partner):
  // the inverse coefficient matrix of the equations, the solutions by
  // equation (equation 1 first), the number of equations of each model
  // term and the scale s, whose square root divides the solutions.
  const INVERSE_BLOCKS* inverse = nullptr;
  std::span<const wp> SOLUTIONS = {};
  std::span<const i8> TERM_SIZES = {};
  wp scale = 1.0;
};

// The basic EM step (new = V + V F V / q, parameters marked with c = 61)
// for each residual section whose R is an identity crossed with a US matrix
// (when selected), then for each G term with a US matrix as its first or
// second component, q the partner's order.  With o set only the structure
// holding o is updated, and the update stops after it.  Options 3 and 4
// clear o.  A term whose partner is an identity takes, in the options other
// than 0 and 5, the refined step from there (em_refined_step): each level's
// n x n block of the inverse coefficient matrix and its solutions are read,
// the refined matrix is tested for singularity (FINISH_US_EM_UPDATE) and the
// update stops after that term.
void W7KEMU(ERROR_HANDLER& eh, W7KEMU_ARGS& a);

}  // namespace miv

namespace miv {

// The refined EM step of a US matrix of order n over q levels of an
// identity partner, from the level data already read from the inverse
// coefficient matrix: C[j] (packed, level j's n x n block) and u[j] (its
// solutions divided by the square root of the scale).  V is the current
// matrix, sigma holds the basic EM estimate on entry and the refined matrix
// on return.  With V not positive definite the warning "NonPosDef US matrix:
// EM update aborted" is recorded and sigma is left as it is; a level block
// that is not positive definite ends the refinement with sigma as it stands.
// Iterates sigma <- (1/q) sum_j (Chat_j + uhat_j uhat_j'), Chat_j =
// (C_j^-1 - V^-1 + sigma^-1)^-1, uhat_j = Chat_j C_j^-1 u_j, starting from V
// itself when mode is 6; even modes from 2 add the parameter-expanded step
// sigma <- A sigma A' with (sum_j S_j (x) D_j) vec A = vec(sum_j y_j uhat_j').
// One iteration below mode 9, else up to max(10, mode); from the third on
// it stops once (sigma^-1)_11 sigma_11 > 1e7.  An iterate that is not
// positive definite restores the previous one and sets c to 8.  steps counts
// the iterations made.
struct EM_REFINE_RESULT {
  bool aborted = false;  // V not positive definite
  i8 c = 61;
  i8 steps = 0;
};
EM_REFINE_RESULT em_refined_step(ERROR_HANDLER& eh, const std::vector<wp>& V, const std::vector<std::vector<wp>>& C,
                                 const std::vector<std::vector<wp>>& u, i8 n, i8 mode, std::vector<wp>& sigma);

}  // namespace miv
