// The sums of an imputation fit: what one pass adds (RECORD_IMPUTATION_PASS),
// what one submodel's step adds (ADD_ROUND_SUMS), the ".aiv" and ".bui" pass
// files, and the two steps that frame each submodel's pass.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Parameters of magnitude up to this value give no component and are
// neither summed nor moved.
inline constexpr wp IMPUTATION_ZERO = 1e-20;

// One pass of an imputation fit.  Vectors count from 1 in the comments;
// spans hold them from their first element.
struct IMPUTATION_PASS_ARGS {
  bool output_to_file = false;     // the pass files are written only then
  i8 pass = 0;                     // pass number
  i8 neq = 0;                      // equations
  std::span<const wp> solutions;   // neq solutions of the latest step
  std::span<const wp> increments;  // their increments (empty: none)
  fmatrix<wp>* sums = nullptr;     // neq x 4: columns 2 to 4 the solution sums
  std::span<const wp> companions;  // neq variance factors, summed times s2 (empty: 0)
  i4 bui_unit = -1;                // -1: not open
  i4 aiv_unit = -1;
  i8 burnin = 0;                   // passes up to this one are not summed
  i8 percentage = 0;               // move towards the targets per summed pass
  i8* summed = nullptr;            // passes summed so far
  std::span<const wp> targets;     // n targets
  std::span<wp> parameters;        // n parameters (ratios to s2)
  fmatrix<wp>* components = nullptr;  // n x 3: sums, sums of squares, this pass's components packed
  wp s2 = 1.0;                     // residual variance
  i8 n = 0;                        // parameters
};

// Takes the variance components of the pass into column 3 of the component
// sums (clearing all three columns first at pass 1): the residual variance
// when the first parameter is exactly 0 and s2 is not exactly 1, then
// parameter j times s2 for every |parameter j| > 1e-20.  Past the burn-in
// each component and its square go into columns 1 and 2 at its parameter's
// row (row 1 for the residual variance), the parameter then moves by the
// percentage towards its target, the count of summed passes rises by one and
// the non-zero solutions of equations 2 ... neq add themselves, their
// squares and their companion value times s2 into columns 2 to 4 of the
// solution sums.  With output_to_file: the ".bui" line (I4 pass, I6 i, G14.6
// increment) of every non-zero increment of equations 2 ... neq, then in the
// ".aiv" file the count of components (I6) at pass 1 and the pass's record:
// pass - burn-in as I6 and the components as G14.6, five to a line, further
// lines starting with 6 blanks.  A unit that is not open (-1) gets nothing.
void RECORD_IMPUTATION_PASS(const IMPUTATION_PASS_ARGS& a);

// For equations i1 ... i2: Q(i,1) = SOL(i,1) + SOL(i,2); when count, adds
// SOL(i,1), its square and PEV(i) s2 into columns 2 to 4 of Q; then clears
// SOL(i,1), so that RECORD_IMPUTATION_PASS does not count the equation
// again in the same round.  An empty increments or companions span counts
// as zeros.
void ADD_ROUND_SUMS(i8 i1, i8 i2, fmatrix<wp>& q, std::span<wp> solutions, std::span<const wp> increments,
                    std::span<const wp> companions, wp s2, bool count);

// The fit's pass of an imputation run: RECORD_IMPUTATION_PASS on the fit's
// solutions, sums and parameters, once every submodel of the iteration has
// had its step.  The equations outside every submodel, solved in every pass,
// take their solutions and variance factors from the iteration's last pass;
// the parameters move by the imregress percentage (st.fit.IMREGRESS) towards
// their values at the start of the fit.
void RECORD_IMPUTATION_PASS(ERROR_HANDLER& eh, AIWORK_STATE& st);

// For submodel st.fit.ISUB: its solutions cleared and the right-hand side of
// every record with a response set to the response less the record's fit
// from the other submodels, as their own passes left them (column 1 of the
// solution sums; equations outside every submodel add nothing); at the first
// submodel of the first iteration the type codes are copied into every
// column of the per-submodel type codes, otherwise the submodel's column is
// loaded into the type codes.
void SUBMODEL_RESIDUAL_STEP(ERROR_HANDLER& eh, AIWORK_STATE& st);

// ADD_ROUND_SUMS over the submodel's equations, counting the round once the
// iteration number exceeds the burn-in (st.fit.RBG): column 1 of the working
// solutions holds the pass's solutions, column 2 the perturbations the pass
// drew for the submodel's equations (their increments), so that column 1 of
// the solution sums becomes the sampled whole solution.
void SUBMODEL_SUMMARY(ERROR_HANDLER& eh, AIWORK_STATE& st);

// The entry of one iteration in the parameter history at the end of a fit.
// The ".aiv" records have a single writer, RECORD_IMPUTATION_PASS, so this
// step writes no line.
void PARAMETER_HISTORY_ENTRY(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
