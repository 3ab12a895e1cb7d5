// Holds AIWORK, WEIGHT_MATRIX_REFRESH, AIWORK_MACHINE_THREADS, AIWORK_PASSES, AIWORK_RESULTS,
//   AIWORK_LOOP_EXIT_SAVES, AIWORK_RUN_STEP, AIWORK_FAIL_AT, AIWORK_RESIDUAL_DIAGNOSTICS,
//   WRITE_RSV_FILE, TSVIO_WRITE, SET_STAGE, APPEND_STAGE_NOTE (declared in drivers/fit_driver.hpp).

#include "drivers/fit_driver.hpp"
#include "engine/fit/fit_report_fill.hpp"
#include "engine/fit/fit_report_inverse.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/ftext.hpp"
#include "core/base/processor_load.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "engine/fit/monitor_messages.hpp"
#include "engine/fit/parameter_history.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "model/parameter_files/restart_file.hpp"
#include "model/parameters/template_file.hpp"
#include "store/ainv_mtx_type.hpp"
#include "store/ainv_mtxs_type.hpp"
#include "drivers/fit_prediction.hpp"

namespace miv {

namespace {

// Kept from one fit to the next.
bool g_ok = true;
i8 g_failure_site = 0;

// Failure site of a parameter-trace file that cannot be opened.
constexpr i8 SITE_TRACE_FILES = 1;

// The heading of the submodel lines of the ".res" file.
constexpr std::string_view RES_SUBMODEL_HEADING = " Itn    SM      LogL       Sigma^2  ";

std::string I0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

void notice(ERROR_HANDLER& eh, std::string text, i8 etype = ETYPE_NOTICE) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = etype});
}

void error(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_ERROR, .terminate = true});
}

// RLEVEL(1) + ... + RLEVEL(k).
i8 equations_before(const AIWORK_FIT& f, i8 k) {
  // Counts term k itself as well, so the equations in front of term j are equations_before(f, j -
  // 1). A k of 0 or below gives 0, and a k beyond NFACT gives the sum over all terms.
  i8 s = 0;
  for (i8 j = 1; j <= std::min(k, f.NFACT); ++j) s += f.RLEVEL(j);
  return s;
}

// A code without a name gives an empty string, so messages can be built for any code.
std::string factor_name(const AIWORK_FIT& f, i8 code) {
  if (code < 1 || code > static_cast<i8>(f.FACTOR_NAMES.size())) return {};
  return trim(f.FACTOR_NAMES[static_cast<std::size_t>(code - 1)]);
}

void set_stage(AIWORK_FIT& f, std::string_view text) { SET_STAGE(f.STAGE, text); }

// Step 15: the thread count of the fit, set in the runtime in every fit.
void set_threads(ERROR_HANDLER& eh, AIWORK_FIT& f) {
  const i8 m = AIWORK_MACHINE_THREADS();
  const i8 n = f.AIOPT(AIOPT_NTHREADS);
  // On a machine with 8 threads, requests of 0, 8 or 12 all end as 8, written back to AIOPT so
  // that later readers see the number in use; a request of 3 stays 3.
  if (n < 1 || n >= m) {
    f.AIOPT(AIOPT_NTHREADS) = m;
    omp_set_num_threads(static_cast<int>(m));
    notice(eh, "this job uses all of the " + I0(m) + " processor threads", ETYPE_NOTE);
  } else {
    omp_set_num_threads(static_cast<int>(n));
    notice(eh, "this job uses " + I0(n) + " of the " + I0(m) + " processor threads", ETYPE_NOTE);
  }
}

// Step 16: the last parameter shown in the trace (and perhaps a raised first).
void trace_range(AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  i8& first = f.FIRST_TRACE;
  // The product is 1 for one NSPAT, one section and one residual column. Only then can NRSECT(2,
  // 1) stand for the whole residual structure in the cases below.
  const i8 c = f.NSPAT * f.NSECT * f.RESIDUAL_COLUMNS;
  if (first > f.NGAMMA) {
    st.last_trace = f.NGAMMA;
  } else if (c != 1 || f.NRSECT(2, 1) < f.NGAMMA) {
    // An end one below the start makes the shown range empty. It applies when there are several
    // residual parts or when parameters follow the residual one.
    st.last_trace = first - 1;
  } else if (f.NRSECT(2, 1) == f.NGAMMA) {
    // The residual parameter is the last one. The walk goes back over the terms to the last whose
    // submodel code is not 1, and 0 remains if each of them has code 1.
    st.last_trace = 0;
    for (i8 j = std::min(f.NGAMMA - 1, f.TERM_SUBMODELS.size()); j >= 1; --j) {
      if (f.TERM_SUBMODELS(j) != 1) {
        st.last_trace = j;
        break;
      }
    }
  } else if (f.NGAMMA == f.NFACT + 1) {
    // With three terms and four parameters the range ends at parameter 3, or at 2 when the value
    // of parameter 3 is zero.
    st.last_trace = (f.NGAMMA >= 2 && f.GAMMAS(f.NGAMMA - 1) == 0.0) ? f.NGAMMA - 2 : f.NGAMMA - 1;
  } else {
    st.last_trace = f.NGAMMA;
    if (first == f.NFACT + 1) ++first;
  }
}

// Step 24: the method of the denominator degrees of freedom.
void choose_ddf(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  // DDF 0 means that no method was asked for. One is chosen here for a model with few fixed
  // equations, at least two iterations and fewer than ten positive parameters; 999 equations give
  // method 6, 1000 give method 1, and 10000 or more leave the calculation off.
  if (f.DDF == 0 && f.NEQF < 500 && f.MAXIT >= 2) {
    i8 positive = 0;
    for (i8 i = std::max<i8>(f.FIRST_TRACE, 1); i <= f.NGAMMA; ++i)
      if (f.GAMMAS(i) > 0.0) ++positive;
    if (positive < 10) {
      if (f.NEQR >= 10000) return;
      f.DDF = f.NEQR <= 999 ? 6 : 1;
    }
  }
  // Relies on st.fixed_terms, which setup works out before this call. Fewer than two leading fixed
  // terms switch the calculation off even when it was requested.
  if (st.fixed_terms < 2) {
    f.DDF = 0;
    return;
  }
  if (f.DDF <= 0) return;
  for (i8 i = 1; i <= f.NSTRUC; ++i) {
    if (f.STRUC(3, i) != 15) continue;
    // With STRUC(1, i) = 5 and STRUC(2, i) = 10, k is 1 and the 5 - 1 = 4 parameters from STRUC(4,
    // i) on are tested. A single zero among them drops the calculation for the whole fit.
    const i8 k = f.STRUC(2, i) / f.STRUC(1, i) - 1;
    const i8 first = f.STRUC(4, i);
    for (i8 p = first; p < first + f.STRUC(1, i) - k; ++p) {
      if (f.GAMMAS(p) == 0.0) {
        f.DDF = 0;
        notice(eh, "DenDF calculations are not performed for XFA models with zero PSIs");
        return;
      }
    }
  }
  bool negative_kind = false;
  for (i8 i = 1; i <= f.NSTRUC; ++i) negative_kind = negative_kind || f.STRUC(3, i) < 0;
  const bool algebraic_possible = !(f.MAXIT == 1 || f.NTRT >= 2 || negative_kind);
  // From here DDF is either 1, numerical derivatives, or 6, algebraic ones. Any other positive
  // request is first taken as 6 and falls back to 1 when the model rules the algebraic form out or
  // has more than 10000 equations.
  if (f.DDF != 1) {
    f.DDF = 6;
    if (!algebraic_possible) {
      f.DDF = 1;
      notice(eh, "algebraic Denominator DF calculation is not available, numerical derivatives will be used");
    } else {
      if (f.NEQR > 10000) f.DDF = 1;
      if (f.KADJ > 0) f.KADJ = 1;
    }
  }
  // The Kenward adjustment of the F-values is formed from the algebraic
  // derivative matrices; no pass forms the matrix it would need with
  // numerical ones.  Asked for with numerical denominator df, it takes the
  // algebraic derivatives where the model allows them, and is otherwise
  // left out with a notice: the F-values are then the plain ones.
  if (f.DDF == 1 && f.KADJ > 0) {
    // Repeats the size limit used above, so that a fit moved to numerical derivatives for its size
    // is not moved back for the sake of the adjustment.
    if (algebraic_possible && f.NEQR <= 10000) {
      f.DDF = 6;
      f.KADJ = 1;
      notice(eh, "Kenward adjusted F-values need algebraic derivatives, which are used for the Denominator DF");
    } else {
      f.KADJ = 0;
      notice(eh, "Kenward adjusted F-values are not available with numerical derivatives, "
                 "the F-values are not adjusted");
    }
  }
}

// Step 27: the term named by the GLMM margin.
void glmm_margin(ERROR_HANDLER& eh, AIWORK_FIT& f) {
  // A negative margin limits the working variable to the fixed equations. AIOPT(59) and AIOPT(60)
  // then hold NEQD and the number of equations beyond it.
  if (f.MARGIN < 0) {
    f.NEQW = f.NEQF;
    notice(eh, "marginal GLMM; Working variable is based on FIXED(DENSE) model assuming all SPARSE effects are RANDOM");
    f.AIOPT(59) = f.NEQD;
    f.AIOPT(60) = f.NEQR - f.NEQD;
    return;
  }
  // The default is that all equations enter the working variable; the cases below cut this down or
  // name the block to leave out.
  f.NEQW = f.NEQR;
  if (f.MARGIN == 0) return;
  i8 j = 0;
  for (i8 t = 1; t <= f.NFACT; ++t) {
    if (f.FACTOR_CODES(t) == f.MARGIN) {
      j = t;
      break;
    }
  }
  // j is tested first because TYFACT(0) must not be read when no term carries the factor. Clearing
  // MARGIN makes the rest of the fit run as if no margin had been given.
  if (j == 0 || f.TYFACT(j) == 0) {
    notice(eh, "GLMM !MARGIN qualifier factor MUST be RANDOM but " + factor_name(f, f.MARGIN) +
                   " is not fitted as random so qualifier is ignored");
    f.MARGIN = 0;
    return;
  }
  notice(eh, "GLMM Working variable calculated ignoring " + factor_name(f, f.MARGIN));
  // The equations of the last term lie at the end, so a shorter NEQW is enough to leave them out
  // and MARGIN can be cleared. With 100 equations and 20 levels, NEQW and AIOPT(59) become 80 and
  // AIOPT(60) 20.
  if (j == f.NFACT) {
    f.NEQW = f.NEQR - f.RLEVEL(f.NFACT);
    f.AIOPT(59) = f.NEQW;
    f.AIOPT(60) = f.RLEVEL(j);
    f.MARGIN = 0;
  } else {
    // MARGIN changes its meaning here from a factor code to a term position, so glmm_margin must
    // not run twice on the same value. For term 3 after terms of 1 and 4 levels, AIOPT(59) is 1 +
    // 5 = 6.
    f.MARGIN = j;
    f.AIOPT(59) = 1 + equations_before(f, j - 1);
    f.AIOPT(60) = f.RLEVEL(j);
  }
}

// Step 29: the analysis-of-deviance walk over the leading terms.
void deviance_walk(AIWORK_FIT& f) {
  if (f.AOD > 0 && (f.AOD_MODELS > 0 || f.DISTRIBUTION >= 2)) {
    // With levels 1, 3, 20 and NEQF 10, c runs 2, 5, 25: terms 1 and 2 are marked 1, term 3 is
    // marked 0, and AOD becomes 2. If c stays below NEQF for all terms, AOD keeps its value and
    // AODADD stays at the 0 given by setup.
    i8 c = 1;
    for (i8 k = 1; k <= f.NFACT; ++k) {
      c += f.RLEVEL(k);
      if (c < f.NEQF) {
        f.TERM_SUBMODELS(k) = 1;
      } else {
        f.TERM_SUBMODELS(k) = 0;
        f.AODADD = 1;
        f.AOD = k - 1;
        return;
      }
    }
    return;
  }
  f.AOD = 0;
  f.AODADD = 0;
}

// Step 31: the submodel passes' tables and the heading of their ".res" lines.
bool submodel_setup(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  if (f.NSUBMODELS < 2) {
    error(eh, "the model must have at least 2 submodels to use RBGIBBS");
    return false;
  }
  std::fill(f.WORKING_SOLUTIONS.data(), f.WORKING_SOLUTIONS.data() + f.WORKING_SOLUTIONS.size(), 0.0);
  const i8 n = f.SUBMODEL_INDEX.size();
  REALLOCATE_REAL_WP_1D(eh, st.submodel_values, {.new_size = n});
  if (eh.terminate) return false;
  // SUBMODEL_INDEX holds positions in SUBMODEL_VALUES, so the values are gathered in the order of
  // the index.
  for (i8 i = 1; i <= n; ++i) st.submodel_values(i) = f.SUBMODEL_VALUES(f.SUBMODEL_INDEX(i));
  REALLOCATE_REAL_WP_2D(eh, st.round_components, {.new_rows = f.NGAMMA, .new_columns = 3, .fill = 0.0});
  if (eh.terminate) return false;
  REALLOCATE_REAL_WP_2D(eh, st.round_solutions, {.new_rows = f.NEQR, .new_columns = 4, .fill = 0.0});
  if (eh.terminate) return false;
  REALLOCATE_REAL_WP_1D(eh, st.round_variances, {.new_size = f.NEQR, .fill = 0.0});
  if (eh.terminate) return false;
  st.round_targets = f.GAMMAS;
  // count is the last equation used so far, starting from 1. Terms with a factor code of 0 or
  // below add nothing to it, but terms outside any submodel do.
  i8 count = 1;
  for (i8 t = 1; t <= f.NFACT; ++t) {
    if (f.FACTOR_CODES(t) <= 0) continue;
    const i8 before = count;
    count += f.RLEVEL(t);
    const i8 s = f.TERM_SUBMODELS(t);
    if (s <= 0 || s >= AIWORK_SUBMODEL_ENTRIES) continue;
    auto& e = st.submodels[static_cast<std::size_t>(s)].w;
    e[2] = count;
    // The first term of a submodel sets w[1] and each later one moves w[2] on. Levels 1, 4, 6 with
    // submodel codes 0, 2, 2 give w[1] = 2 and w[2] = 12 for submodel 2. Zero can mark an unset
    // entry because before is at least 1.
    if (e[1] == 0) e[1] = before;
  }
  f.ISUB = 0;
  if (st.cx.ct.OUTPUT_TO_FILE) UNIT_WRITE(RES_UNIT, RES_SUBMODEL_HEADING);
  return true;
}

// Step 34: the parameter-trace files, named from the root without trailing
// blanks (so that a root without a pair of blanks still names them).
void open_trace_files(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  st.ok = true;
  if (!st.cx.ct.OUTPUT_TO_FILE) return;
  const std::string base = trim(st.fit.FILE_ROOT);
  const auto open = [&](const std::string& name, i4& unit) {
    if (UNIT_OPEN_NEW(unit, {.file = name, .status = "unknown"}) == IOSTAT_OK) return true;
    // The common exit closes units that are 0 or above, so a unit that failed to open must go back
    // to -1.
    unit = -1;
    error(eh, "unable to open file " + name);
    return AIWORK_FAIL_AT(st, SITE_TRACE_FILES);
  };
  // The ".bui" file is wanted for a positive odd RBG and is tried only after the ".aiv" file has
  // opened.
  if (open(base + ".aiv", st.aiv_unit) && st.fit.RBG > 0 && st.fit.RBG % 2 == 1) open(base + ".bui", st.bui_unit);
}

// The set-up of a fit, steps 2 to 36.  False: leave by the common exit.
bool setup(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  const AIWORK_CONTEXT& cx = st.cx;
  set_stage(f, "");
  TST_START(cx.timers, "AIWORK", "AIWORK");
  SST_RESET(st.sizes);
  ELAPSED_SECONDS(st.clock);
  st.ok = true;
  f.AIOPT(1) = (f.NECODE + f.ITER == 1 && (f.ALL_OUTPUT || f.DEBUG >= 9999)) ? 1 : 0;

  if (f.MAXIT <= 0) {
    EHT_ADD_MESSAGE(eh, {.message = "model not processed because maximum number of iterations was set to " +
                                    I0(f.MAXIT),
                         .etype = ETYPE_WARNING});
    f.RESULT = AIWORK_RESULT_NOT_PROCESSED;
    return false;
  }

  i8 target = 0;
  AMTXS_RESOLVE_ID(cx.known, 1, target);
  // The order is the row count of the known matrix that identifier 1 resolves to, and 0 when there
  // is none.
  st.units_order = target > 0 ? cx.known.entry(target).nrow : 0;
  // Entry 2 is the inverse relationship matrix of the job's pedigree; its
  // genetic groups may be behind a fit that ends at a local maximum.
  target = 0;
  f.GENETIC_GROUPS = AMTXS_RESOLVE_ID(cx.known, 2, target) > 0 && AMTX_GROUP_EQUATIONS(cx.known.entry(target)) != 0;
  HIT_RESET(st.hglm, eh);
  if (eh.terminate) return false;

  // Set before any pass runs, so a fit that ends without giving another text is reported as not
  // converged.
  set_stage(f, " Warning: LogL not converged");
  if (f.FINAL) {
    set_stage(f, " Warning: Only one iteration performed");
    f.STEP_SIZE = 1.0;
    f.MAXIT = 1;
  } else if (f.MAXIT == 1) {
    f.STEP_SIZE = 1.0;
  }
  f.IFAULT = 0;
  f.NEQW = 0;
  f.AODADD = 0;

  // Step 12: the work arrays of the passes.
  REALLOCATE_REAL_WP_1D(eh, f.SOLUTIONS, {.new_size = f.NEQR, .fill = 0.0});
  if (eh.terminate) return false;
  REALLOCATE_REAL_WP_1D(eh, f.GAMMAS_WORK, {.new_size = f.NGAMMA, .fill = 0.0});
  if (eh.terminate) return false;
  // One more column is needed when submodel passes are asked for.
  const i8 columns = f.AIOPT(51) + (f.RBG > 0 ? 1 : 0);
  REALLOCATE_REAL_WP_2D(eh, f.WORKING_SOLUTIONS, {.new_rows = f.NEQR, .new_columns = std::max<i8>(columns, 0),
                                                  .fill = -0.0});
  if (eh.terminate) return false;

  f.NONCONVERGENCE = 0;
  f.RESULT = AIWORK_RESULT_RAN;
  st.convergence_value = 1e-22;
  st.submodels = {};
  f.SIGMA2 = 1.0;

  if (f.TESTMODE) {
    notice(eh, "!TESTMODE has been selected, results from the following qualifiers have not been thoroughly "
               "validated:");
    notice(eh, "!KADJ, !IMPUTE, !SINGG, !FAMILY, !EM, !PXEM, !DOMINANCE", ETYPE_CONTINUATION);
  }
  set_threads(eh, f);

  st.ok = true;
  st.log_lines = 0;
  f.US_MODIFICATIONS = 0;
  st.logl_base = 0.0;
  st.equation_order_saved = false;
  st.submodel_bases = {};
  st.unreliable = false;
  for (i8 i = 1; i <= f.NGAMMA; ++i) f.GAMMAS_WORK(i) = f.GAMMAS(i);
  // Must come before the count of fixed terms and before choose_ddf, since both read FIRST_TRACE
  // and this call may raise it.
  trace_range(st);

  // Step 17: leading terms wholly inside the fixed model.
  st.fixed_terms = std::min(f.FIRST_TRACE - 1, f.NFACT);
  while (st.fixed_terms >= 1 && equations_before(f, st.fixed_terms) >= f.NEQF) --st.fixed_terms;

  f.AIOPT(6) = 1;
  f.AIOPT(62) = f.SCORE;

  // Step 19: the tables of the Wald tests.
  REALLOCATE_INTEGER_I8B_1D(eh, st.wald_positions, {.new_size = f.NEQR + 1, .fill = 0});
  if (eh.terminate) return false;
  REALLOCATE_INTEGER_I8B_1D(eh, st.wald_links, {.new_size = 2 * f.NEQR + 1, .fill = 0});
  if (eh.terminate) return false;
  st.wald_links(1) = -1;
  st.wald_terms = {-113, 0};
  st.wald_switch = true;

  // Step 20: the prediction design.
  st.prediction = {};
  if (f.NPRED > 0) {
    if (f.AOD > 0) notice(eh, "analysis of Deviance is omitted because predict is active");
    f.AOD = 0;
    TST_START(cx.timers, "W7KPRD", "AIWORK");
    if (st.seam && st.seam->prediction_design) {
      st.seam->prediction_design(eh, st);
    } else {
      AIWORK_PREDICTION_DESIGN(eh, st);
    }
    TST_STOP(cx.timers, "W7KPRD", "AIWORK");
    // Lack of memory for the predictions alone need not end the fit: the termination is cleared,
    // the prediction state is emptied and the fit goes on with NPRED 0. Any other termination
    // still leaves by the common exit.
    if (eh.terminate && eh.terminate_code == ehc_alloc_fail) {
      EHT_ADJUST_TERMINATION(eh, {.message = "Unable to allocate sufficient memory to perform the requested prediction",
                                  .etype = ETYPE_ERROR,
                                  .code = ehc_alloc_fail,
                                  .clear = true});
      if (eh.terminate) return false;
      f.NPRED = 0;
      st.prediction = {};
      st.prediction_rows = {};
    }
    if (eh.terminate) return false;
    f.AIOPT(21) = st.prediction.count;
    f.AIOPT(24) = st.prediction.variances;
  }

  // Has to come before choose_ddf, which reads KADJ and may choose the derivative method to suit
  // it. Outside test mode no adjustment is made.
  if (!f.TESTMODE) f.KADJ = 0;
  // A value at or above the iteration limit is lowered to three quarters of it, cut to a whole
  // number: a limit of 13 gives 9.
  if (f.AIOPT(38) >= f.MAXIT) f.AIOPT(38) = static_cast<i8>(0.75F * static_cast<sp>(f.MAXIT));
  f.AIOPT(39) = f.FINAL ? 0 : (f.AIPENALTY == 0 ? 1 : f.AIPENALTY);
  choose_ddf(eh, st);
  f.AIOPT(3) = f.KADJ == 2 ? -1 : 0;
  if (f.GLMM <= 0) f.GLMM = 1;
  // Cleared first because glmm_margin leaves both entries alone when there is no margin or when it
  // ignores the qualifier.
  f.AIOPT(59) = 0;
  f.AIOPT(60) = 0;
  glmm_margin(eh, f);
  f.LOGL = AIWORK_NO_LOGL;
  f.LOGLP = AIWORK_NO_LOGL;
  f.AIOPT(55) = 0;
  // Follows the prediction step, which sets AOD to 0 when predictions are active, so that the walk
  // then takes its switched-off branch.
  deviance_walk(f);

  WEIGHT_MATRIX_REFRESH(eh, cx.known, f.WEIGHTS, f.WEIGHT_INDEX);
  if (eh.terminate) return false;

  if (f.RBG > 0 && !submodel_setup(eh, st)) return false;
  st.imputation_rounds = 0;

  st.hglm_position = 0;
  // Takes the first parameter of the second structure, and only for this exact layout; otherwise
  // the position stays 0.
  if (st.hglm.NHSECT > 0 && f.NSPAT == 2 && f.NSECT == 1 && f.NSTRUC > 1 && f.STRUC(1, 2) == 2 &&
      f.STRUC(3, 2) == 8)
    st.hglm_position = f.STRUC(4, 2);
  st.old_mused = -1;
  // Both units are marked closed before the files are opened, so that the common exit closes just
  // those that did open.
  st.aiv_unit = -1;
  st.bui_unit = -1;

  // A failed open does not make setup return false. It clears st.ok, which AIWORK tests before it
  // starts the passes.
  open_trace_files(eh, st);
  st.countdown = 2 * f.GLMM + 2;
  return true;
}

}  // namespace

// Keeps the text at exactly STAGE_LENGTH characters: shorter text is padded with blanks and longer
// text is cut. The buffer is blanked first, so text must not be a view into stage.
void SET_STAGE(std::string& stage, std::string_view text) {
  stage.assign(STAGE_LENGTH, ' ');
  stage.replace(0, std::min(text.size(), STAGE_LENGTH), text.substr(0, STAGE_LENGTH));
}

// A note is joined on only while the text is exactly the converged one, giving "LogL Converged;
// <note>". Any other text, including one that already carries a note, is replaced.
void APPEND_STAGE_NOTE(std::string& stage, std::string_view note) {
  if (text_eq(stage, "LogL Converged")) {
    SET_STAGE(stage, trim(stage) + "; " + trim(note));
  } else {
    SET_STAGE(stage, note);
  }
}

// A hook set in the seam takes the place of the real step; without a seam, or with that hook
// empty, the real step runs.
void AIWORK_RUN_STEP(ERROR_HANDLER& eh, AIWORK_STATE& st, AIWORK_STEP AIWORK_SEAM::*hook,
                     void (*real)(ERROR_HANDLER&, AIWORK_STATE&)) {
  if (st.seam && st.seam->*hook) {
    (st.seam->*hook)(eh, st);
  } else {
    real(eh, st);
  }
}

// The result is false in every case, so a failing step can record its site and return in one
// statement.
bool AIWORK_FAIL_AT(AIWORK_STATE& st, i8 site) {
  st.ok = false;
  st.failure_site = site;
  return false;
}

// Measured once and kept. set_threads changes the runtime's thread count, so asking again in a
// later fit would give the reduced count instead of the machine's.
i8 AIWORK_MACHINE_THREADS() {
  static const i8 machine = std::clamp<i8>(omp_get_max_threads(), 1, THREAD_LIMIT());
  return machine;
}

void WEIGHT_MATRIX_REFRESH(ERROR_HANDLER& eh, AINV_MTXS& known, const fvector<wp>& weights,
                           const fvector<i8>& index) {
  MIV_ROUTINE(eh, "WEIGHT_MATRIX_REFRESH");
  const i8 nw = weights.size();
  const i8 np = index.size();
  for (i8 e = 1; e <= std::min(known.MUSED, known.size()); ++e) {
    AINV_MTX& a = known.entry(e);
    if (!a.from_weights) continue;
    // With 100 weights, an offset of 20 and a diagonal matrix of order 50, m is min(80, 50) = 50.
    // Storage that already exists limits m further and is not resized.
    i8 m = nw - a.wts_offset;
    if (a.storage == storage_diagonal) m = std::min(m, a.nrow);
    if (a.AINV.allocated()) {
      m = std::min(m, a.AINV.size());
    } else {
      AMTX_DEFINE(a, eh, {.grow = std::max<i8>(m, 0), .relative = false, .exact = true});
      if (eh.terminate) return;
    }
    if (m <= 0) continue;
    // Values are gathered straight into the entry; the positions read never
    // overlap the values written, so no temporary copy is needed.
    wp* v = a.AINV.data();
    if (np == 0) {
      // v counts from 0 while the weights count from 1, hence the shift by one.
      for (i8 i = 1; i <= m; ++i) v[i - 1] = weights(a.wts_offset + i);
    } else {
      for (i8 i = 1; i <= std::min(m, np); ++i) v[i - 1] = weights(index(i));
    }
  }
}

void AIWORK(ERROR_HANDLER& eh, const AIWORK_CONTEXT& cx, AIWORK_FIT& fit, const AIWORK_SEAM* seam) {
  // Step 1: the per-pass outputs released; the routine's name pushed.
  fit.SUMMARY.release();
  fit.PV.release();
  fit.VPV.release();
  fit.SUBMODEL_TYPES.release();
  EHT_PUSH_ROUTINE(eh, "AIWORK");
  AIWORK_STATE st{.cx = cx, .fit = fit, .seam = seam, .ok = g_ok, .failure_site = g_failure_site};

  // When setup returns false the passes and reports are skipped, but control still reaches the
  // common exit, which stops the timer, closes the trace files and pops the routine name. A plain
  // return from within this function would miss all of that.
  if (setup(eh, st)) {
    if (st.ok) {
      HANDLE_EINFO(eh, cx.ct);
      st.highest_logl = AIWORK_NO_LOGL;
      st.predictions_prepared = false;
      if (!eh.terminate) {
        if (seam && seam->passes) {
          seam->passes(eh, st);
        } else {
          AIWORK_PASSES(eh, st);
        }
      }
      // The passes are over: what only their inversions read goes before
      // the reports take their storage.
      if (fit.EQUATIONS != nullptr && fit.EQUATIONS->absorption != nullptr)
        fit.EQUATIONS->absorption->renumbering.release();
      // COMMON_EXIT means that the passes ended without results to report. For other exits the
      // results step is called even after a termination, while the two report steps before it are
      // not.
      if (st.loop_exit != AIWORK_LOOP_EXIT::COMMON_EXIT) {
        if (!eh.terminate) AIWORK_REPORT_FILL(eh, fit);
        if (!eh.terminate) AIWORK_REPORT_INVERSE(eh, fit);
        if (seam && seam->results) {
          seam->results(eh, st);
        } else {
          AIWORK_RESULTS(eh, st);
        }
      }
    } else {
      // No pass: the dispatch of the failure site (site 1, the trace files)
      // leaves through the common exit.
      st.highest_logl = AIWORK_NO_LOGL;
      st.predictions_prepared = false;
    }
  }

  // The common exit.
  if (!eh.terminate) OTST_RESIZE_TABLE(cx.store, eh, "TABLE_TRACE");
  PROGRESS_NOTE(UNIT_STDOUT, " Ending", cx.progress);
  TST_STOP(cx.timers, "AIWORK", "AIWORK");
  if (cx.timers.active && cx.timers.print) TST_REPORT(cx.timers, {.group = "AIWORK", .title = "END OF AIWORK"});
  // The trace files are closed after the loop; a way out before it closes them here.
  if (st.aiv_unit >= 0) UNIT_CLOSE(st.aiv_unit);
  if (st.bui_unit >= 0) UNIT_CLOSE(st.bui_unit);
  // Matches the push at the start; as there is no earlier return, each fit pops the name exactly
  // once.
  EHT_POP_ROUTINE(eh, "AIWORK");
}

void WRITE_RSV_FILE(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  if (!st.cx.ct.OUTPUT_TO_FILE || f.TEMPLATES == nullptr) return;
  const TSVIO_ARGS& t = *f.TEMPLATES;
  const W7KITR_ARGS* q = f.EQUATIONS;
  // The longest label sets the common label width of the file; it is 0 when there are no labels.
  std::size_t length = 0;
  for (const std::string& label : t.labels) length = std::max(length, label.size());
  const fvector<i8>* flevel = f.REPORT.FLEVEL;
  const i8 nfactors = flevel != nullptr ? flevel->size() : 0;
  // Spans and addresses in c point into the fit and its templates, so c is good for this call only
  // and must not be kept. Without equation records the count is 0 and the order is null.
  const RSV_FILE_CONTENT c{.neq = q != nullptr ? q->NEQ : 0,
                           .nfact = t.NFACT,
                           .tyfact = t.TYFACT,
                           .nstruc = f.NSTRUC,
                           .struc = &f.STRUC,
                           .nsect = f.NSECT,
                           .nrsect = &f.NRSECT,
                           .nspat = f.NSPAT,
                           .ngamma = f.NGAMMA,
                           .gammas = f.GAMMAS.span(),
                           .type_codes = f.TYPE_CODES.span(),
                           .constraint_codes = f.CONSTRAINT_CODES.span(),
                           .rp_gn = t.RP_GN,
                           .rp_scale = t.RP_SCALE,
                           .nfactors = nfactors,
                           .flevel = flevel != nullptr ? flevel->span() : std::span<const i8>(),
                           .term_labels = t.TERM_LABELS,
                           .labels = t.labels,
                           .label_length = length,
                           .response = t.responses,
                           .equation_order = q != nullptr && q->equation_list.allocated() ? &q->equation_list : nullptr};
  // The ordering step of the first pass already marks its order in AIOPT(27);
  // the ".veo" file is written once per fit, at the first rewrite.
  const bool order_pending = !st.equation_order_saved && UNIT_IS_OPEN(VEO_UNIT);
  // A local copy is passed, so AIOPT(27) keeps its value whatever the writer does with the marker.
  i8 marker = order_pending ? 0 : f.AIOPT(27);
  WRITE_RSV_FILE(eh, true, c, marker);
  if (order_pending) st.equation_order_saved = true;
}

void TSVIO_WRITE(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  if (!f.TEMPLATES) {
    MIV_ROUTINE(eh, "TSVIO_WRITE");
    EHT_ADD_MESSAGE(eh, {.message = "the parameter templates of the fit are not described",
                         .ecode = ehc_not_implemented,
                         .terminate = true});
    return;
  }
  // Works on a copy so that the fit's templates keep their own settings; the current parameter
  // values and codes are filled in below.
  TSVIO_ARGS a = *f.TEMPLATES;
  a.iop = TSVIO_MSV;
  a.files = st.cx.ct.OUTPUT_TO_FILE;
  a.NGAMMA = f.NGAMMA;
  a.GAMMAS = f.GAMMAS.span();
  a.type_codes = &f.TYPE_CODES;
  a.constraint_codes = f.CONSTRAINT_CODES.span();
  // Calls the overload that takes TSVIO_ARGS, not this function again.
  TSVIO_WRITE(eh, a);
}

}  // namespace miv
