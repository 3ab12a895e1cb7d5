/*
 * Turns the way a fit ended into messages in the handler, and follows the log-likelihood across
 * the cycles of a job to report local peaks in the main listing. The two routines share no state.
 * The first picks one ending from its arguments alone, while the second carries its reference,
 * peak, label and cycle number from call to call in the caller's state, so cycles must be passed
 * in list order.
 */
#include "drivers/fit_outcome_messages.hpp"

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_fields.hpp"
#include "drivers/fit_driver.hpp"

namespace miv {

namespace {

void add(ERROR_HANDLER& eh, std::string text, i8 etype) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = etype});
}

}  // namespace

// The tests run in order of precedence, so a fault hides a BLUP run and a BLUP run hides
// non-convergence. `unreliable` is only ever set here, so a true value from the caller survives.
void FIT_OUTCOME_MESSAGES(ERROR_HANDLER& eh, i8 fault, i8 blup, i8 nonconvergence, std::string& stage,
                          bool& unreliable, bool no_results) {
  MIV_ROUTINE(eh, "FIT_OUTCOME_MESSAGES");
  if (no_results) {
    EHT_ADD_MESSAGE(eh, {.message = "the estimation was ABORTED because a fault occurred, no further output possible",
                         .etype = ETYPE_ERROR,
                         .terminate = true,
                         .iv = fault});
  } else if (fault > 0) {
    add(eh, "the estimation was ABORTED because a fault occurred", ETYPE_WARNING);
    add(eh,
        "the standard errors of variance components, solutions, derived quantities and other results are probably "
        "partly wrong, but are output to help you locate possible causes",
        ETYPE_CONTINUATION);
    unreliable = true;
  } else if (blup > 0) {
    add(eh, "variance parameters were not estimated because the !BLUP qualifier was specified", ETYPE_NOTICE);
    add(eh, "the Standard Errors of variance components (and solutions?) and derived quantities are wrong",
        ETYPE_CONTINUATION);
    add(eh, "use !MAXIT 1 instead of !BLUP to get correct standard errors", ETYPE_CONTINUATION);
    // Values above 1 give the same messages but leave the flag as it was.
    if (blup == 1) unreliable = true;
  } else if (nonconvergence > 2) {
    // A fit that did not converge says so with a warning, never a notice.
    add(eh, "iteration was aborted because model is not converging", ETYPE_WARNING);
    add(eh, "consider changing the starting values, the model or use !CONTINUE to push on regardless",
        ETYPE_CONTINUATION);
    SET_STAGE(stage, "Warning: Convergence failed");
  }
}

void CYCLE_PEAK_NOTE(const COMMUNICATION& ct, std::string_view stage, wp logl, i8 cycle, i8 last_cycle,
                     std::string_view label, CYCLE_PEAK_STATE& s) {
  // The single-precision margins 1.4 and 1.3, widened.
  constexpr wp rise = static_cast<wp>(1.4F);
  // Smaller than `rise`, so a peak accepted by the 1.4 test also passes this one until it is
  // reset.
  constexpr wp peak_margin = static_cast<wp>(1.3F);
  const bool converged = text_eq(stage, "LogL Converged");
  const bool last = cycle == last_cycle;
  const auto write = [&](i8 at) {
    std::string line = " Local CYCLE LogL Peak at CYCLE:";
    append_integer_field(line, at, 5);
    line += ' ';
    line += trim_view(s.peak_label);
    line += " LogL:";
    append_real_field(line, s.peak, {.kind = 'F', .w = 9, .d = 2});
    line += " Deviance:";
    // Twice the height above the reference: a peak of -97 over a reference of -100 gives 6.00.
    append_real_field(line, 2.0 * (s.peak - s.reference), {.kind = 'F', .w = 8, .d = 2});
    UNIT_WRITE(UNIT_LISTING, line);
  };
  // Only a converged cycle may lower the reference; the peak drops with it, so the next rise is
  // measured from the new valley.
  if (s.reference >= logl && converged) {
    s.peak = logl;
    s.reference = logl;
  } else if (logl > s.peak && logl > s.reference + rise) {
    s.peak = logl;
    s.peak_label = std::string(label);
    s.peak_cycle = cycle;
    // No later cycle can show the fall, so a peak on the last cycle is written at once.
    if (last && ct.OUTPUT_TO_FILE) write(cycle);
  } else if (s.peak > s.reference + peak_margin && (logl < s.reference + rise || last)) {
    // With reference -100 and peak -97, a cycle at -99 is below -98.6 and closes the peak.
    if (ct.OUTPUT_TO_FILE) {
      write(s.peak_cycle);
      // Must follow the write, which reads the peak; levelling it with the reference keeps the
      // same peak from being written again.
      s.peak = s.reference;
    }
  }
}

}  // namespace miv
