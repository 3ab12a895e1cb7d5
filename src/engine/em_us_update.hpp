// Pieces of the EM update of an unstructured (US) variance matrix: the
// basic EM step written in terms of the REML scores, and the bookkeeping
// after an update (singularity test, marking the updated parameters and
// correcting the scores of those the average-information step still moves).
// A US matrix of order n holds n(n+1)/2 consecutive parameters, packed as
// the lower triangle row by row.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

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
// counted from 1.
struct EM_PARAMETER_STATE {
  const fmatrix<i8>& PARAMETER_MAP;  // 2 x NGAMMA: (1, g) AI position of g (0: none), (2, k) parameter at k
  i8 NPAR;                           // AI positions
  const fvector<wp>& AI_MATRIX;      // packed, order NPAR
  fvector<wp>& SCORES;               // by AI position
  const fvector<wp>& CURRENT;        // values at which the equations were solved
  const fvector<wp>& NEW_VALUES;
  fvector<i8>& CODES;                // constraint codes
  i8& MARKED;                        // number of parameters marked as EM-updated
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

}  // namespace miv
