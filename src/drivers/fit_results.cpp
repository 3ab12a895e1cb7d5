// The results of a fit: the saves at the exit of the loop of passes and the
// flow after the loop.
// Holds AIWORK_LOOP_EXIT_SAVES, AIWORK_RESULTS.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "core/base/ftext.hpp"
#include "core/errors/error_printing.hpp"
#include "core/fileio/units.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/value_to_text.hpp"
#include "drivers/fit_driver.hpp"
#include "drivers/fit_prediction.hpp"
#include "drivers/fit_outcome_messages.hpp"
#include "engine/fit/data_record_writer.hpp"
#include "engine/fit/failure_code_text.hpp"
#include "engine/imputation/imputation_sums.hpp"
#include "engine/imputation/imputation_summary.hpp"
#include "model/parameters/template_file.hpp"
#include "output/forms/output_table_print.hpp"
#include "output/tables/titles_footnotes.hpp"
#include "results/report/main_report.hpp"
#include "results/solutions/inverse_elements.hpp"
#include "results/solutions/hat_values.hpp"
#include "results/prediction/prediction_report.hpp"
#include "results/prediction/prediction_listing.hpp"
#include "results/report/term_equation_ranges.hpp"
#include "results/components/score_listing.hpp"
#include "results/wald/wald_tests.hpp"

namespace miv {

// Returns false once an error has been recorded as terminating, true otherwise, including when
// there is no deviance to save. The determinant comes first, so a run without a deviance still
// saves it.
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
  // An exactly zero CRITERION means no deviance is held: the three GLM scalars are not saved and
  // SIGMA2 stays as the fit left it.
  if (f.CRITERION == 0.0) return true;
  if (f.AODADD > 0) {
    EHT_ADD_MESSAGE(eh, {.message = "NOT IMPLEMENTED - aodadd = " + INTEGER_I8B_TO_STRING(f.AODADD) +
                                    ". Did not expect to be here",
                         .etype = ETYPE_INTERNAL,
                         .terminate = true});
    return false;
  }
  // CRITERION holds the deviance with its sign turned. criteria() later stores the AIC in the same
  // field, so the deviance has to be taken from it here.
  const wp deviance = -f.CRITERION;
  i8 df = f.DF;
  if (st.hglm.NHSECT > 0) {
    const i8 m = f.RESIDUALS.rows();
    // m / 2 is an integer division, so an odd m loses its half. With DF = 20 and NHSECT = 2, m = 8
    // gives 20 + 2 + 4 - 8 = 18, and m = 7 gives 20 + 2 + 3 - 7 = 18 as well.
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
  // In test mode the residual variance becomes the deviance over f.DF, not over the adjusted df of
  // the ratio above; the two can differ only when NHSECT > 0. p is range-checked before it indexes
  // the constraint codes. criteria() saves the changed SIGMA2, and AIWORK_RESULTS starts the scale
  // of the diagnostics from it.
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

namespace {


// Queues a message without an error code or a terminate flag, so callers need not test eh
// afterwards for its sake. The text reaches a unit at the next PRINT_ERROR_MESSAGES, which makes
// the place of that call decide where the note appears.
void add(ERROR_HANDLER& eh, std::string text, i8 etype) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = etype});
}

std::string I0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// The unit of the ".pvs" file of the predictions.
constexpr i4 PVS_UNIT = PVS_LISTING_UNIT;

// The EM fallback in force, by AIOPT(33) mod 10.
constexpr std::array<std::string_view, 10> EM_DESCRIPTIONS = {
    "Single standard EM update when AI update unacceptable",
    "Iterated EM update when AI update unacceptable",
    "Iterated PXEM update when AI update unacceptable",
    "Iterated EM update when AI update unacceptable",
    "Iterated PXEM update when AI update unacceptable",
    "Single standard EM update when AI update unacceptable",
    "Single step PXEM update when AI update unacceptable",
    "Two step EM update when AI update unacceptable",
    "One EM and one PXEM update when AI update unacceptable",
    "Iterated EM update when AI update unacceptable",
};

// Gives TSVIO_WRITE the (eh, st) form in which AIWORK_RUN_STEP is handed its steps.
void parameter_files(ERROR_HANDLER& eh, AIWORK_STATE& st) { TSVIO_WRITE(eh, st); }

// Steps 9 and 10: the heading of the results and the cycle note.
void heading(AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  if (st.cx.ct.OUTPUT_TO_FILE) {
    std::string line = std::string(10, ' ') + "- - - Results from analysis of";
    // The response list ends at its first code that is not positive, or at its full size. A code
    // beyond the factor names is passed over without a mark in the heading.
    for (i8 i = 1; i <= f.RESPONSES.size() && f.RESPONSES(i) > 0; ++i) {
      const i8 code = f.RESPONSES(i);
      if (code <= static_cast<i8>(f.FACTOR_NAMES.size())) line += " " + trim(f.FACTOR_NAMES[static_cast<std::size_t>(code - 1)]);
    }
    UNIT_WRITE(UNIT_LISTING, "");
    UNIT_WRITE(UNIT_LISTING, line + "  - - -");
  }
  if (!is_blank(f.CYCLE_LABEL) && f.CYCLE_PEAK) {
    // On cycle 1 the peak and the reference both start from the current LogL. This must come
    // before the note, which would otherwise read the values left from before.
    if (f.CYCLE == 1) *f.CYCLE_PEAK = CYCLE_PEAK_STATE{.peak = f.LOGL, .reference = f.LOGL};
    CYCLE_PEAK_NOTE(st.cx.ct, f.STAGE, f.LOGL, f.CYCLE, f.LAST_CYCLE, f.CYCLE_LABEL, *f.CYCLE_PEAK);
  }
}

// Step 13: the closing notes.
// The solutions report of an imputation run shows the averages over the
// rounds and their variance factors (W7KIMPT leaves them in the first
// column of the working solutions and in the round variances), for the
// equations that were summed; the others keep the last pass's values.
void report_round_averages(AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  AIWORK_REPORT_INPUTS& r = f.REPORT;
  const fmatrix<wp>& q = st.round_solutions;
  // The averages replace the reported solutions only when the tables cover all NEQR equations;
  // otherwise the report keeps the values of the last pass. The variances have their own test, so
  // solutions can be replaced without them.
  if (!r.SOLN.allocated() || q.rows() < f.NEQR || f.WORKING_SOLUTIONS.rows() < f.NEQR) return;
  const bool variances = r.EQUATION_VARIANCES.allocated() && st.round_variances.size() >= f.NEQR;
  // Equation e sits in row e of the working tables but in row e - 1 of the report, and equation 1
  // has no report row. With NEQR = 5 and report rows 1 to 4, e runs from 2 to 5 and fills rows 1
  // to 4.
  for (i8 e = 2; e <= std::min(f.NEQR, r.SOLN.rubound() + 1); ++e) {
    // A zero in column 3 marks an equation that was not summed over the rounds.
    if (q(e, 3) == 0.0) continue;
    r.SOLN(e - 1, 1) = f.WORKING_SOLUTIONS(e, 1);
    if (variances && e - 1 <= r.EQUATION_VARIANCES.ubound()) r.EQUATION_VARIANCES(e - 1) = st.round_variances(e);
  }
}

// Queues the notes on how far the fit can be relied on; criteria() prints them as its first act.
// False means the history step ended in a terminating error.
bool closing_notes(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  if (f.NVPARAM > 1) {
    AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::history_entry, PARAMETER_HISTORY_ENTRY);
    if (eh.terminate) return false;
  }
  // Keeps the fault code of the loop for ending(), which puts it back into IFAULT and marks the
  // fit as failed after the results have been written.
  f.NONCONVERGENCE = f.IFAULT;
  const i8 n = f.US_MODIFICATIONS;
  if (n > 0) {
    add(eh, "US structures were modified " + I0(n) + " times to make them positive definite", ETYPE_NOTICE);
    add(eh, "if the structure has been fixed [flagged by B], it may not have converged to a maximum likelihood solution",
        ETYPE_CONTINUATION);
    const i8 e33 = f.AIOPT(33);
    // The remainder of a negative number is negative or zero in C++, so 10 is added and the
    // remainder taken again to stay within the ten descriptions. 13 picks entry 3, and -3 gives
    // -3, then 7, then entry 7.
    const std::string em(EM_DESCRIPTIONS[static_cast<std::size_t>(((e33 % 10) + 10) % 10)]);
    add(eh,
        st.cx.ct.SA_LIKE ? "used !EMFLAG " + I0(e33) + " " + em + ", " +
                               "you could try !GU (negative definite US) or use XFA instead"
                         : "used " + em + ", " + "you could try negative definite US or XFA instead",
        ETYPE_CONTINUATION);
  }
  if (f.AIOPT(18) > 0 && f.NQUAD <= 0) {
    add(eh, I0(f.AIOPT(18)) + " negative weight(s) may have been treated as zero", ETYPE_WARNING);
    add(eh,
        "they should be reset to 1; especially if associated with missing response values that need to be "
        "predicted (model term mv)",
        ETYPE_CONTINUATION);
    add(eh, "it is not safe to use zero weights to remove records from analysis", ETYPE_CONTINUATION);
  }
  if (f.DISTRIBUTION >= 2)
    add(eh,
        "while convergence of the LogL value indicates that the model has stabilized, its value CANNOT be used to "
        "formally test differences between Generalized Linear (Mixed) Models",
        ETYPE_NOTICE);
  return true;
}

// Step 14 and 15: the information criteria and the scalars of the fit.
bool criteria(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  OUTPUT_TABLE_STORE& store = st.cx.store;
  // Prints the queued notes now, so that they stand in the listing ahead of the criteria lines
  // written directly below.
  PRINT_ERROR_MESSAGES(eh, st.cx.ct.OUTPUT_TO_FILE, UNIT_LISTING, {.clear = true});
  const wp p = f.NPARAM_ESTIMATED;
  // Without estimated parameters, or with RBG set, no criteria are formed and CRITERION keeps its
  // earlier value. The log-likelihood, DF and SIGMA2 are saved in either case.
  if (p > 0.0 && f.RBG == 0) {
    // The criteria use the log-likelihood with its base added, while SCALAR_LOGLIK further down
    // saves LOGL without it. The two therefore do not combine directly unless the base is zero.
    const wp full = f.LOGL + st.logl_base;
    // With p = 3 and a full log-likelihood of -120 the AIC is 2 (3 + 120) = 246. For DF = 100 the
    // BIC is 3 ln 100 + 240, about 253.82.
    const wp aic = 2.0 * (p - full);
    // The rounded count is for the listing and the saved scalar; both criteria are computed from p
    // as it stands.
    const i8 n = static_cast<i8>(std::round(p));
    const wp bic = p * std::log(static_cast<wp>(f.DF)) - 2.0 * full;
    f.CRITERION = aic;
    if (st.cx.ct.OUTPUT_TO_FILE) {
      const std::string_view fmt = std::fabs(aic) > 1000000.0 ? "f16.2" : "f10.2";
      UNIT_WRITE(UNIT_LISTING, " Akaike Information Criterion " + REAL_WP_TO_STRING(aic, fmt) + " (assuming " +
                                   I0(n) + " parameters).");
      UNIT_WRITE(UNIT_LISTING, " Bayesian Information Criterion " + REAL_WP_TO_STRING(bic, fmt));
    }
    OTST_SAVE_SCALAR_REAL_WP(store, eh, "SCALAR_AIC", aic);
    if (eh.terminate) return false;
    OTST_SAVE_SCALAR_INTEGER(store, eh, "SCALAR_AIC_NPARAM", n);
    if (eh.terminate) return false;
    OTST_SAVE_SCALAR_REAL_WP(store, eh, "SCALAR_BIC", bic);
    if (eh.terminate) return false;
  }
  OTST_SAVE_SCALAR_REAL_WP(store, eh, "SCALAR_LOGLIK", f.LOGL);
  if (eh.terminate) return false;
  OTST_SAVE_SCALAR_INTEGER(store, eh, "SCALAR_DF", f.DF);
  if (eh.terminate) return false;
  OTST_SAVE_SCALAR_REAL_WP(store, eh, "SCALAR_SIGMA2", f.SIGMA2);
  return !eh.terminate;
}

// Step 18: which portion of the inverse coefficient matrix is written.
bool inverse_output(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  const i8 c = f.CINV;
  // CINV = 0 asks for no output. -1 asks for all random terms, a positive value names a factor
  // code, and another negative value gives the position of a term in the model.
  if (c == 0) return true;
  const auto name = [&](i8 code) {
    return code >= 1 && code <= static_cast<i8>(f.FACTOR_NAMES.size())
               ? trim(f.FACTOR_NAMES[static_cast<std::size_t>(code - 1)])
               : std::string();
  };
  const i8 F = st.fixed_terms;
  // Position -1 stands for the portion of all random terms and remains in force unless a single
  // term is matched below.
  i8 p = -1;
  if (c != -1) {
    // A position is turned into its factor code here: c = -3 reads FACTOR_CODES(3). A position
    // beyond NFACT gives 0, which matches no term.
    const i8 t = c > 0 ? c : (-c <= f.NFACT ? f.FACTOR_CODES(-c) : 0);
    bool found = false;
    if (t > 0 && f.NFACT >= 1 && f.TERM_SUBMODELS(1) == 0) {
      // Only positions after the fixed terms are searched, and the first match wins.
      for (i8 q = F + 1; q <= f.NFACT; ++q) {
        if (f.FACTOR_CODES(q) == t) {
          p = q;
          add(eh, name(t) + " portion of C-Inverse written to file", ETYPE_NOTICE);
          found = true;
          break;
        }
      }
    }
    if (!found) {
      // A number that matched no factor code is tried as a position. With F = 2, NFACT = 5 and t =
      // 4, the term at position 4 is written, provided that it belongs to submodel 0.
      if (F < t && t <= f.NFACT) {
        if (f.TERM_SUBMODELS(t) == 0) {
          p = t;
          add(eh, name(f.FACTOR_CODES(t)) + " portion of C-Inverse written to file", ETYPE_NOTICE);
        }
      } else if (1 < t && t <= F) {
        add(eh,
            "the term " + name(t) + " is not in the sparse model, so unable to output the associated" +
                " part of C-Inverse",
            ETYPE_NOTE);
      }
    }
    // Reached with p = -1 for a plain -1 request and for a request that matched nothing. A request
    // refused by the branch above therefore gets two notes, and the portion of all random terms is
    // still written.
    if (p == -1) add(eh, "all random terms portion of C-Inverse written to file", ETYPE_NOTICE);
  }
  // Has to be set before the step below, which receives its choice through the state.
  st.cinv_position = p;
  AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::inverse_output, AIRCINV);
  if (eh.terminate) return AIWORK_FAIL_AT(st, 5);
  st.ok = true;
  return true;
}

// Step 24: the Wald stage.
bool wald_stage(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  const bool listing = st.cx.ct.OUTPUT_TO_FILE;
  // -1 means that no unit is assigned; it stays so when nothing is listed.
  st.wald_unit = -1;
  if (listing) {
    // The tests get an .aov file of their own when the request and NVPARAM add to more than 1 (1 +
    // 1 is enough), or when the switch is on and the first term is not -113. Otherwise they share
    // RES_UNIT.
    if (f.WALD_REQUEST + f.NVPARAM > 1 || (st.wald_switch && st.wald_terms[0] != -113)) {
      std::string mode = trim(f.OPEN_MODE);
      TO_LOWER(mode);
      // Any open mode other than append, whatever its case, becomes asis.
      if (mode != "append") mode = "asis";
      i4 unit = -1;
      const std::string name = trim(f.FILE_ROOT) + ".aov";
      if (UNIT_OPEN_NEW(unit, {.file = name, .form = "formatted", .position = mode}) != IOSTAT_OK) {
        EHT_ADD_MESSAGE(eh, {.message = "unable to open file " + name, .etype = ETYPE_ERROR, .terminate = true});
        return AIWORK_FAIL_AT(st, 6);
      }
      st.wald_unit = unit;
    } else {
      st.wald_unit = RES_UNIT;
    }
  }
  // Lowered before the Wald step runs, so that the step sees the value in force: a request of 2 or
  // more counts as 1 while AIOPT(42) is 0.
  if (f.DDF >= 2 && f.AIOPT(42) == 0) f.DDF = 1;
  TST_START(st.cx.timers, "W7KAOVCALC", "AIWORK");
  AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::wald, W7KAOVCALC);
  TST_STOP(st.cx.timers, "W7KAOVCALC", "AIWORK");
  if (listing && !eh.terminate) {
    const OUTPUT_TABLE_STORE& store = st.cx.store;
    // Each table may be absent, so the pointers are tested one by one before printing.
    const OUTPUT_TABLE* stratvar = store.table(OTST_FIND_TABLE(store, "TABLE_STRATVAR"));
    const OUTPUT_TABLE* incr = store.table(OTST_FIND_TABLE(store, "TABLE_INCRWALD"));
    const OUTPUT_TABLE* cond = store.table(OTST_FIND_TABLE(store, "TABLE_CONDRWALD"));
    if (stratvar) {
      UNIT_WRITE(UNIT_LISTING, "");
      OTT_PRETTY_PRINT(*stratvar, eh, {.unit = UNIT_LISTING});
    }
    if (incr) {
      OTT_PRINT_FOOTNOTES(*incr, UNIT_LISTING);
      UNIT_WRITE(st.wald_unit, "");
      OTT_PRETTY_PRINT(*incr, eh, {.unit = st.wald_unit});
    }
    if (cond) {
      // The footnotes go to the listing once: with the incremental table when there is one,
      // otherwise with the conditional table. The tables themselves go to the Wald unit.
      if (!incr) OTT_PRINT_FOOTNOTES(*cond, UNIT_LISTING);
      UNIT_WRITE(st.wald_unit, "");
      OTT_PRETTY_PRINT(*cond, eh, {.unit = st.wald_unit});
    }
  }
  // RES_UNIT is shared with other output and must stay open; only the .aov file opened above is
  // closed. This comes before the error test, so a failed Wald step does not leave the file open.
  if (st.wald_unit != -1 && st.wald_unit != RES_UNIT) UNIT_CLOSE(st.wald_unit);
  if (eh.terminate) return AIWORK_FAIL_AT(st, 6);
  return true;
}

// Step 26: the predictions.
bool prediction_stage(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  const bool listing = st.cx.ct.OUTPUT_TO_FILE;
  if (listing) {
    AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::open_predictions, OPEN_PVS_FILE);
    if (eh.terminate) return false;
    // Messages still waiting are sent to the .pvs unit, which therefore has to be open already.
    PRINT_ERROR_MESSAGES(eh, listing, PVS_UNIT, {.clear = true});
  }
  TST_START(st.cx.timers, "NEW_W7KPRR", "AIWORK");
  AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::predictions, AIWORK_PREDICTION_REPORT);
  TST_STOP(st.cx.timers, "NEW_W7KPRR", "AIWORK");
  if (eh.terminate) return false;
  // Messages raised by the report belong in the .pvs file as well, so they are printed before the
  // unit is closed.
  PRINT_ERROR_MESSAGES(eh, listing, PVS_UNIT, {.clear = true});
  if (listing) UNIT_CLOSE(PVS_UNIT);
  PROGRESS_NOTE(UNIT_STDOUT, " Prediction completed", st.cx.progress);
  return true;
}

// Step 34: the data-record file.
bool record_file(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  // The change is kept in the state, and the writer below receives -1 as its precision.
  if (f.RECORD_REQUEST == 2) f.RECORD_REQUEST = -1;
  // No request, or a positive sum of the three gates, means no file; that is not an error.
  if (f.RECORD_REQUEST == 0 || f.RECORD_GATES[0] + f.RECORD_GATES[1] + f.RECORD_GATES[2] > 0) return true;
  // A writer supplied through the seam replaces the built-in one completely. Without it and
  // without RECORDS nothing is written, and the step still succeeds.
  if (st.seam && st.seam->record_file) {
    st.seam->record_file(eh, st);
  } else if (f.RECORDS) {
    const i8 m = f.RESIDUALS.rows();
    DATA_RECORD_WRITER(eh, st.cx.ct, *f.RECORDS,
                       {.records = f.NRECORDS,
                        .residuals = f.RESIDUAL_COLUMNS,
                        .weights = f.GLM_WEIGHTS.span(),
                        .residual_values = std::span<const wp>(f.RESIDUALS.data(), static_cast<std::size_t>(m)),
                        .value_rows = f.VALUE_ROWS.span(),
                        .width = f.RECORD_WIDTH,
                        .keep_missing = f.KEEP_MISSING,
                        .root = f.FILE_ROOT,
                        .glm = {f.DISTRIBUTION, f.LINK, f.DISTRIBUTION2, f.LINK2},
                        .response_field = f.RESPONSE_FIELD,
                        .precision = f.RECORD_REQUEST,
                        .weight_switch = f.RECORD_WEIGHTS,
                        .nhsect = st.hglm.NHSECT});
  }
  return !eh.terminate;
}

// Step 35: the ending.
void ending(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  PRINT_ERROR_MESSAGES(eh, st.cx.ct.OUTPUT_TO_FILE, UNIT_LISTING, {.clear = true});
  // A fit that did not converge is marked as failed only here, after its results are out. The
  // failure text replaces any stage text set earlier.
  if (f.NONCONVERGENCE > 0) {
    f.IFAULT = f.NONCONVERGENCE;
    f.RESULT = AIWORK_RESULT_FAILED;
    std::string text;
    FAILURE_CODE_TEXT(f.NONCONVERGENCE, text);
    SET_STAGE(f.STAGE, text);
  }
}

}  // namespace

// Runs the steps after the loop in a fixed order, passing results on through st and leaving at the
// first terminating error. Later steps rely on earlier ones: the scales need the final SIGMA2, the
// Wald switches are settled before the Wald stage, and ending() must come last because it
// overwrites the stage text.
void AIWORK_RESULTS(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  const AIWORK_CONTEXT& cx = st.cx;
  const bool listing = cx.ct.OUTPUT_TO_FILE;

  // 5 and 6: the spatial inversion failure, the outcome messages.
  if (st.loop_exit == AIWORK_LOOP_EXIT::FAULT && f.IFAULT == 1006) {
    EHT_ADD_MESSAGE(eh, {.message = "failed to invert a spatially indexed correlation structure, , the data may have "
                                    "duplicate points or the correlations may be too high",
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    return;
  }
  if (st.loop_exit == AIWORK_LOOP_EXIT::FAULT || st.loop_exit == AIWORK_LOOP_EXIT::THROUGH_OUTCOME)
    FIT_OUTCOME_MESSAGES(eh, f.IFAULT, f.BLUP, f.NONCONVERGENCE, f.STAGE, st.unreliable, st.no_results);
  // Both units are closed before the error test below, so a terminating outcome message does not
  // leave them open. Setting them to -1 keeps them from being closed twice.
  for (i4* unit : {&st.aiv_unit, &st.bui_unit}) {
    if (*unit != -1) UNIT_CLOSE(*unit);
    *unit = -1;
  }
  if (eh.terminate) return;

  // 7 to 11.
  if (f.NPRED > 0 && !f.FINAL) add(eh, "predicted values are not formed because iteration is aborted", ETYPE_NOTICE);
  PRINT_ERROR_MESSAGES(eh, listing, UNIT_LISTING, {.clear = true});
  heading(st);
  // Number of elements in one triangle of an NEQD by NEQD matrix, diagonal included: NEQD = 4
  // gives 10.
  st.packed_dense = f.NEQD * (f.NEQD + 1) / 2;

  // 12: the results of an imputation run.
  if (st.imputation_rounds > 1) {
    st.imputation_table = OTST_REGISTER_TABLE(cx.store, eh);
    if (eh.terminate) {
      AIWORK_FAIL_AT(st, 4);
      return;
    }
    AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::imputation_summary, W7KIMPT);
    if (eh.terminate) return;
    // Must follow the summary step, which leaves the averages that this call copies into the
    // report.
    report_round_averages(st);
    if (listing) {
      if (const OUTPUT_TABLE* t = cx.store.table(st.imputation_table)) {
        OTT_PRETTY_PRINT(*t, eh, {.unit = RES_UNIT});
        OTT_PRETTY_PRINT(*t, eh, {.unit = UNIT_LISTING});
      }
      AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::imputation_plots, W7KIMPLT);
      if (eh.terminate) return;
    }
    // Brings the working parameters into line with GAMMAS, over the length they share, before the
    // parameter files are written.
    for (i8 i = 1; i <= std::min(f.NGAMMA, f.GAMMAS_WORK.size()); ++i) f.GAMMAS_WORK(i) = f.GAMMAS(i);
    AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::parameter_files, parameter_files);
    if (eh.terminate) return;
  }

  // 13 to 16.
  if (!closing_notes(eh, st)) return;
  if (!criteria(eh, st)) return;
  st.diagnostics_scale = f.SIGMA2;
  if (f.NTRT == 1 && f.NSECT == 1) {
    const i8 p = f.NRSECT(2, 1);
    // The range tests on p stand first because the later conditions use it as an index; likewise
    // NSTRUC is tested before STRUC is read. When all hold, the diagnostics use a scale of 1
    // instead of SIGMA2.
    if (p >= 1 && p <= f.NGAMMA && p <= f.CONSTRAINT_CODES.size() && f.CONSTRAINT_CODES(p) == 4 &&
        f.GAMMAS(p) != 1.0 && f.NSTRUC >= 1 && f.STRUC(2, 1) == 0)
      st.diagnostics_scale = 1.0;
  }

  // 17 to 20.
  if (f.AIOPT(65) + f.AIOPT(66) + f.AIOPT(67) > 0 && listing) {
    add(eh, "model order for equations written to CMAT.bin, CPMAT.bin or CAMAT.bin", ETYPE_NOTE);
    AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::equation_ranges, PRINT_TERM_EQUATION_RANGES);
    if (eh.terminate) return;
  }
  if (!inverse_output(eh, st)) return;
  // Copied before the hat-value step, once the choice between SIGMA2 and 1 has been made.
  st.hat_scale = st.diagnostics_scale;
  // Equations solved iteratively leave no inverse of the coefficient matrix,
  // so there are no hat values to form.
  if (f.BLUP < 4) {
    AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::hat_values, AIRHAT);
    if (eh.terminate) return;
  }
  if (f.AIOPT(62) > 0 && f.AIOPT(6) > 0 && listing) {
    AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::scores, PRSCORE);
    if (eh.terminate) return;
  }

  // 21 to 23.
  // A lone fixed term (the mean of a model without other fixed terms) keeps
  // its Wald test: the table reports a row for it, and a row of zeros is no
  // statistic.  Its denominator degrees of freedom are not formed.
  if (st.unreliable || f.IFAULT != 0 || st.fixed_terms <= 1) {
    f.DDF = 0;
    f.KADJ = 0;
    f.REPORT.NCOND = 0;
    // With one fixed term and a fit free of faults, WALD_REQUEST survives and the Wald stage can
    // still run. With no fixed term, a fault or an unreliable fit it is cleared too, and since DDF
    // is already 0 the stage is skipped.
    if (st.unreliable || f.IFAULT != 0 || st.fixed_terms < 1) {
      f.WALD_REQUEST = 0;
      st.wald_switch = false;
    }
  }
  if (f.AIOPT(49) > 0)
    add(eh, "the singularity count includes " + I0(f.AIOPT(49)) + " equation(s) with negative pivot(s)",
        ETYPE_WARNING);
  // The column count is at least one more than the number of fixed terms: NFACT = 3 with 5 fixed
  // terms gives 6. The table stays allocated through the Wald, prediction and report steps.
  REALLOCATE_INTEGER_I8B_2D(eh, st.section_table,
                            {.new_rows = 4, .new_columns = std::max(f.NFACT, st.fixed_terms + 1), .fill = 0});
  if (eh.terminate) return;

  // 24 to 29.
  if ((f.DDF > 0 || f.WALD_REQUEST > 0) && !wald_stage(eh, st)) return;
  PROGRESS_NOTE(UNIT_STDOUT, " AOV calc completed", cx.progress);
  if (st.predictions_prepared && !prediction_stage(eh, st)) return;
  // Set ahead of the report step when the fit ended without its final pass.
  if (!f.FINAL) f.AIOPT(51) = 1;
  if (f.SINGULAR_PARAMETERS > 0)
    add(eh, I0(f.SINGULAR_PARAMETERS) + " singularities in AI matrix", ETYPE_WARNING);
  TST_START(cx.timers, "NEW_AIDRPT", "AIWORK");
  AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::report, AIDRPT);
  TST_STOP(cx.timers, "NEW_AIDRPT", "AIWORK");
  if (eh.terminate) return;
  st.section_table.release();

  // 30: the stage text.
  PRINT_ERROR_MESSAGES(eh, listing, UNIT_LISTING, {.clear = true});
  // This change needs unconverged parameters and the one below needs none, so at most one of them
  // applies.
  if (text_eq(f.STAGE, "LogL Converged") && st.not_converged > 0)
    SET_STAGE(f.STAGE, "Warning: " + trim(f.STAGE) + "; Parameters Not Converged");
  const std::size_t performed = f.STAGE.find("performed");
  // find counts from 0, so the test asks that the word start at column 21 or later: an index of 20
  // passes and 19 does not.
  if (f.MAXIT == 1 && performed != std::string::npos && performed + 1 >= 21 && st.not_converged == 0)
    SET_STAGE(f.STAGE, " Parameters unchanged after one iteration.");

  // 31 to 35.
  if (!st.unreliable) {
    // An unreliable fit skips the diagnostics and the record file but still goes through ending().
    PROGRESS_NOTE(UNIT_STDOUT, " MIV/SLN/YHT written", cx.progress);
    if (!AIWORK_RESIDUAL_DIAGNOSTICS(eh, st)) return;
    if (!record_file(eh, st)) return;
  }
  ending(eh, st);
}

}  // namespace miv
