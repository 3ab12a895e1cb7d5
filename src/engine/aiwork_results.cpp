// The results of a fit: the saves at the exit of the loop of passes and the
// flow after the loop.
#include <string>

#include "core/fileio/units.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/value_to_text.hpp"
#include "engine/aiwork.hpp"

namespace miv {

// Returns false only after a terminating error has been recorded, so a caller can stop at once; a
// fit with nothing to save still returns true. The listing lines are written only when
// OUTPUT_TO_FILE is set, the store entries regardless.
bool AIWORK_LOOP_EXIT_SAVES(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  const bool listing = st.cx.ct.OUTPUT_TO_FILE;
  OUTPUT_TABLE_STORE& store = st.cx.store;
  if (f.DETC_REQUEST > 0) {
    OTST_SAVE_SCALAR_REAL_WP(store, eh, "SCALAR_DETC", f.DETERMINANT);
    if (eh.terminate) return false;
    if (listing) {
      std::string line = " Determinant of C matrix: ";
      append_real_field(line, f.DETERMINANT, {.kind = 'G', .w = 14, .d = 6});
      UNIT_WRITE(UNIT_LISTING, line);
    }
  }
  // An exact zero criterion skips everything below, the SIGMA2 update included; the determinant
  // has been dealt with by then.
  if (f.CRITERION == 0.0) return true;
  if (f.AODADD > 0) {
    EHT_ADD_MESSAGE(eh, {.message = "NOT IMPLEMENTED - aodadd = " + INTEGER_I8B_TO_STRING(f.AODADD) +
                                    ". Did not expect to be here",
                         .etype = ETYPE_INTERNAL,
                         .terminate = true});
    return false;
  }
  // CRITERION carries the deviance with its sign reversed.
  const wp deviance = -f.CRITERION;
  i8 df = f.DF;
  if (st.hglm.NHSECT > 0) {
    // With NHSECT > 0 the saved degrees of freedom are adjusted by the residual rows, m / 2 being
    // an integer division: DF = 90, NHSECT = 2 and m = 100 give 90 + 2 + 50 - 100 = 42.
    const i8 m = f.RESIDUALS.rows();
    df = f.DF + st.hglm.NHSECT + m / 2 - m;
  }
  const wp ratio = deviance / static_cast<wp>(df);
  OTST_SAVE_SCALAR_REAL_WP(store, eh, "SCALAR_GLMDEV", deviance);
  if (eh.terminate) return false;
  OTST_SAVE_SCALAR_INTEGER(store, eh, "SCALAR_GLMDF", df);
  if (eh.terminate) return false;
  OTST_SAVE_SCALAR_REAL_WP(store, eh, "SCALAR_GLMDDF", ratio);
  if (eh.terminate) return false;
  if (listing) {
    std::string line = " Deviance from GLM fit      ";
    append_integer_field(line, df, 10);
    append_real_field(line, deviance, {.kind = 'F', .w = 12, .d = 2});
    UNIT_WRITE(UNIT_LISTING, line);
    line = " Variance heterogeneity factor [Deviance/DF]";
    append_real_field(line, ratio, {.kind = 'F', .w = 9, .d = 2});
    UNIT_WRITE(UNIT_LISTING, line);
  }
  // NSECT is tested before NRSECT(2, 1) is read, and p is checked against the size of
  // CONSTRAINT_CODES before it is used as an index. SIGMA2 then divides by the unadjusted f.DF,
  // not by the df saved above.
  if (f.TESTMODE && f.NSECT >= 1) {
    const i8 p = f.NRSECT(2, 1);
    if (p >= 1 && p <= f.CONSTRAINT_CODES.size() && f.CONSTRAINT_CODES(p) <= 3)
      f.SIGMA2 = deviance / static_cast<wp>(f.DF);
  }
  if (f.NVPARAM >= 2 && f.AOD > 1 && listing) {
    std::string line = "The Derived F is calculated assuming";
    append_integer_field(line, f.DF, 7);
    UNIT_WRITE(UNIT_LISTING, line + " degrees of freedom");
    UNIT_WRITE(UNIT_LISTING, std::string(11, ' ') + "which will usually be a false assumption under a mixed model.");
    UNIT_WRITE(UNIT_LISTING, std::string(11, ' ') + "The Analysis of Variance below is of the 'working' variable.");
  }
  return true;
}

void AIWORK_RESULTS(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "AIWORK_RESULTS");
  EHT_ADD_MESSAGE(eh, {.message = "the results of a fit are not available in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
