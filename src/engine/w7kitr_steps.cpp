// The steps built elsewhere, bound to the state of the pass.
#include "engine/w7kitr_steps.hpp"

namespace miv {

namespace {

// Common body of the steps below. The name goes to MIV_ROUTINE and, in brackets after the
// description, into the message, so W7KSCG_PASS reports "the scores of the G parameters (W7KSCG)
// is not connected to the iteration in this build". Both pointers must be non-null because strings
// are built from them. Nothing is computed, so a caller has to check the error handler before
// using results of the pass.
void not_connected(ERROR_HANDLER& eh, const char* name, const char* what) {
  MIV_ROUTINE(eh, name);
  EHT_ADD_MESSAGE(eh, {.message = std::string(what) + " (" + name + ") is not connected to the iteration in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace

void W7KXXAIL(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) { not_connected(eh, "W7KXXAIL", "the absorption of the mixed-model equations"); }

// The error carries the name without the _PASS suffix, here W7KVSF, so look for that form in
// messages.
void W7KVSF_PASS(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) { not_connected(eh, "W7KVSF", "the evaluation of the variance structures"); }

void W7KXXS_PASS(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) { not_connected(eh, "W7KXXS", "the residual sections' share of the equations"); }

void W7KXXG_PASS(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) { not_connected(eh, "W7KXXG", "the random terms' share of the equations"); }

void W7KKAD_PASS(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) { not_connected(eh, "W7KKAD", "the derivative matrices of the denominator degrees of freedom"); }

void W7KSCG_PASS(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) { not_connected(eh, "W7KSCG", "the scores of the G parameters"); }

void W7KSCR_PASS(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) { not_connected(eh, "W7KSCR", "the scores of the R parameters"); }

void W7KWVR_PASS(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) { not_connected(eh, "W7KWVR", "the working variables of a block of data values"); }

// The dump raises a terminating error like the computing steps, so it cannot serve as an optional
// diagnostic.
void AIDWVR_PASS(ERROR_HANDLER& eh, W7KITR_PASS& /*p*/) { not_connected(eh, "AIDWVR", "the dump of the working variables"); }

}  // namespace miv
