// The fit driver: one REML fit by the average-information algorithm, from
// its set-up through the passes to the results, always leaving through one
// common exit.
//
//   AIWORK_FIT fit;               // the model and state handed down by the
//   ...                           // preprocessing, filled by its caller
//   AIWORK(eh, {ct, fo, store, known, timers, progress}, fit);
//   if (fit.RESULT == 2) ...      // the model was not processed
//
// The caller reads the stage text, RESULT, the iteration counts, the
// log-likelihood, SIGMA2, the parameters, IFAULT, AIOPT, the output store and
// every message in the handler.  One fit runs at a time in a process: the OK
// flag and the failure site are kept from one call to the next, and the
// thread count set for a fit stays in force in the OpenMP runtime.
#pragma once

#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/fit/fit_state.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// Where users report a fit that fails for no reason they can see.
inline constexpr std::string_view MIVERN_SUPPORT_ADDRESS = "support@mivern.org";

// Runs one fit (see the top of this file).  `seam` is for tests only.
void AIWORK(ERROR_HANDLER& eh, const AIWORK_CONTEXT& cx, AIWORK_FIT& fit, const AIWORK_SEAM* seam = nullptr);

// Copies the fit's weights into every entry of the known-matrix store marked
// as made up of weights: m = n_W - offset values, at most the order of a
// diagonal entry and at most the values an entry already holds (an entry
// without values is defined with m); value i is W(offset + i), or W(P(i))
// with an index vector.  A failed allocation terminates the handler.
void WEIGHT_MATRIX_REFRESH(ERROR_HANDLER& eh, AINV_MTXS& known, const fvector<wp>& weights,
                           const fvector<i8>& index);

// The number of processor threads of the machine, read from the OpenMP
// runtime the first time it is asked and kept (later fits lower the
// runtime's count, which must not lower this); never above the runtime's
// thread limit.
i8 AIWORK_MACHINE_THREADS();

// The steps after the set-up: the loop of passes, and the results after it.
// The loop leaves st.loop_exit for the results.
void AIWORK_PASSES(ERROR_HANDLER& eh, AIWORK_STATE& st);
void AIWORK_RESULTS(ERROR_HANDLER& eh, AIWORK_STATE& st);

// The saves of the loop's exit after a final iteration, at the iteration
// limit, on an abort or after convergence: the determinant and the deviance
// scalars.  False when the fit must leave by the common exit.
bool AIWORK_LOOP_EXIT_SAVES(ERROR_HANDLER& eh, AIWORK_STATE& st);

// Runs a step through the seam when a test gave one, else the real step.
void AIWORK_RUN_STEP(ERROR_HANDLER& eh, AIWORK_STATE& st, AIWORK_STEP AIWORK_SEAM::*hook,
                     void (*real)(ERROR_HANDLER&, AIWORK_STATE&));

// Clears the OK flag and records the failure site of a step that ends the
// fit; returns false for the caller to leave by.
bool AIWORK_FAIL_AT(AIWORK_STATE& st, i8 site);

// The residual diagnostics of the fit: the "units" effects added back into
// the residuals, then per residual section its variograms, its check and its
// plot.  False: leave by the common exit.
bool AIWORK_RESIDUAL_DIAGNOSTICS(ERROR_HANDLER& eh, AIWORK_STATE& st);

// The ".rsv" rewrite of a pass of the fit (with files in use): the model's
// tables from the fit's template description (AIWORK_FIT::TEMPLATES), its
// current parameters and, when the ".veo" unit is open and no equation order
// has been written yet (AIOPT(27) <= 0), the equation order of its equations.
void WRITE_RSV_FILE(ERROR_HANDLER& eh, AIWORK_STATE& st);

// The ".msv" rewrite of a pass of the fit, from the template description the
// fit carries (AIWORK_FIT::TEMPLATES) with its current parameters.  A fit
// without one records "the parameter templates of the fit are not described"
// (code ehc_not_implemented, terminating); the preprocessing describes them
// for every fit it starts.
void TSVIO_WRITE(ERROR_HANDLER& eh, AIWORK_STATE& st);

// The stage text set to `text`, blank-padded or cut to 120 characters.
void SET_STAGE(std::string& stage, std::string_view text);

// A note added to the stage text: "LogL Converged; <note>" when the stage
// reads "LogL Converged", otherwise the note replaces it.
void APPEND_STAGE_NOTE(std::string& stage, std::string_view note);

}  // namespace miv
