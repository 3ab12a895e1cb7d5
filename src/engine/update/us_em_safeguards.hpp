// The safeguards of unstructured (US) G matrices within the variance-
// parameter update: the AI step of a US matrix that would leave the positive
// definite cone is held back (the step factor halved), pulled back towards
// the previous values, or replaced for that structure by an EM update,
// which keeps the matrix positive definite.
// EM safeguards of unstructured G matrices in the update: US_EM_STRUCTURE_STEP, US_EM_POSITION_STEP
#pragma once

#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/update/parameter_update.hpp"

namespace miv {

// The update's data that the steps read and write: V, the saved AI matrix
// (packed, order n), the pass-start values B and the entry values E (by
// parameter), and the update's EM end mark (the EM steps W7KEMU made; -1
// until the first call).
struct US_EM_FRAME {
  W7KUPD_ARGS& a;
  i8 n;
  std::vector<wp>& V;
  std::vector<wp>& B;
  const std::vector<wp>& E;
  i8& em_end;
};

// Statuses of the steps.
inline constexpr i8 US_EM_STANDS = 0;       // the step of the update stands
inline constexpr i8 US_EM_GOES_ON = 1;      // nothing to do, or the step was handled
inline constexpr i8 US_EM_END_PASS = 2;     // step factor halved or EM made: the pass ends
inline constexpr i8 US_EM_END_LOOP = 3;     // values pulled back: the structure loop ends

// The position-wise step for the parameter at AI position i: the first US
// structure holding it whose first parameter is coded P (a constrained one
// is passed over with the notice "No EM update of constrained US
// structure") is tested with W7KSMIGE; a positive definite matrix stands
// when EM_CONTROL is 0 or it is well conditioned; otherwise, up to
// iteration 9, a step factor above 0.8 is halved (2); then EM through
// W7KEMU (EM_UPDATE_COUNT + 1), or, with a code of remainder 4 or more, the
// values pulled back to (2 previous + new) / 3 and coded + 50 (1).
i8 US_EM_POSITION_STEP(ERROR_HANDLER& eh, US_EM_FRAME& f, i8 i);

// The structure step of US structure s: from iteration EM_CONTROL div 10 + 1
// on, a structure with an F or C code goes on (1), a positive definite one
// goes on (1), a failing one halves the step factor in iterations 2 to 9
// (2), else counts an EM update and, with codes 4 to 7, is pulled back (3).
// Then the score-based step in the first two iterations of EM mode 0, or
// W7KEMU (2, or 1 when EM_CONTROL >= 11, once a structure was updated).
// Before a partner given by a known matrix EM_CONTROL becomes 5.
i8 US_EM_STRUCTURE_STEP(ERROR_HANDLER& eh, US_EM_FRAME& f, i8 s);

// The score-based EM step of US structure s: new = B + B F B / q (F the
// scores with the diagonal doubled, q the replicates), halved towards the
// entry values at most four times while not positive definite; the codes
// + 50, the other free parameters' scores corrected through V, B updated
// and LARGEST_CHANGE + the number of parameters.
void US_EM_SCORE_STEP(ERROR_HANDLER& eh, US_EM_FRAME& f, i8 s);

}  // namespace miv
