// Coefficient vectors of VPREDICT (K statements) and the quadratic forms of
// them with a block of entries (M statements).
// VPREDICT K and M statements: VCFUNC_K_STATEMENT, VCFUNC_M_STATEMENT, KVECTOR_SET_INITIALISE
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "results/vpredict/vpredict_support.hpp"
#include "results/vpredict/vpredict_state.hpp"

namespace miv {

// The coefficient vectors of one reading of the VPREDICT lines.  Column j of
// kcoeff is vector j: row 1 its length m, rows 2..m+1 the coefficients, row
// m+2 a closing 0 (so at most 47 coefficients in 49 rows).
inline constexpr i8 KVECTOR_ROWS = 49;
inline constexpr i8 KVECTOR_INITIAL_COLUMNS = 20;

struct KVECTOR_SET {
  i8 nk = 0;
  fixed_text_vector klabels{VPREDICT_LABEL_LENGTH};
  fmatrix<wp> kcoeff;
};

// nk 0, no labels, kcoeff 49 x 20 of zeros.  An allocation failure is
// recorded (code -999, id 1, the size 980) and terminates.
void KVECTOR_SET_INITIALISE(ERROR_HANDLER& eh, KVECTOR_SET& kset);

// K label [name] c1 c2 ...: vector nk + 1 with the statement label; kcoeff
// cleared at the first vector and grown by a column past its columns.
// Writes no row and appends no entry.
void VCFUNC_K_STATEMENT(VPREDICT_CONTEXT& ctx, KVECTOR_SET& kset);

// M label I[:II] J[:JJ] from column `pos`: the quadratic forms of vectors
// I..II with the matrix in entries J..JJ (VCFUNC_KSK), `di` its diagonal-only
// setting and `work` the statement's derivative vector.  A vector range
// outside 1..nk (or reversed) and an entry range outside 1..ncomp are errors.
void VCFUNC_M_STATEMENT(VPREDICT_CONTEXT& ctx, KVECTOR_SET& kset, i8 di, i8& pos, fvector<wp>& work);

}  // namespace miv
