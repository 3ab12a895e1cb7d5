// The loop of passes of a fit: one pass (its iteration entry, its inner entry
// and what it reads back from the iteration) and the end of each pass
// (final iterations, singularity reports, step control, the two convergence
// tests, the user's requests and the ways out of the loop).
// Holds AIWORK_PASSES.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "run/debug_switches.hpp"
#include "core/base/ftext.hpp"
#include "core/debug/debug_dumps.hpp"
#include "core/debug/debug_utilities.hpp"
#include "core/debug/matrix_dumps.hpp"
#include "core/errors/error_printing.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/value_to_text.hpp"
#include "engine/fit/glm_working_variables.hpp"
#include "engine/fit/fit_report_fill.hpp"
#include "engine/fit/fit_report_inverse.hpp"
#include "engine/fit/glmm_quadrature.hpp"
#include "drivers/fit_driver.hpp"
#include "engine/pass/check_for_user_abort.hpp"
#include "engine/fit/genomic_relationship_pass.hpp"
#include "engine/imputation/imputation_sums.hpp"
#include "engine/fit/monitor_messages.hpp"
#include "engine/fit/parameter_history.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "job/options/format_option_name.hpp"
#include "model/structures/own_structure_exchange.hpp"
#include "model/parameter_files/restart_file.hpp"
#include "model/parameters/template_file.hpp"
#include "results/solutions/hat_values.hpp"
#include "results/genomic/marker_effects.hpp"

namespace miv {

namespace {

// What a pass body leads to.
enum class PASS_END {
  EXIT,            // the common exit
  FAULT,           // a positive fault code: the flow after the loop
  GLM_ABORT,       // the GLM step gave up: past the outcome messages
  NEXT_SUBMODEL,   // the inner entry again, for the next submodel
  SUBMODEL_FAULT,  // a non-zero fault in a submodel pass
  END_SUBMODELS,   // the last submodel of the iteration is done
  END_OF_PASS,     // an ordinary pass
};

// What the end of a pass leads to.
enum class NEXT {
  ITERATION,  // the iteration entry of the next pass
  INNER,      // the inner entry, same iteration
  LEAVE,      // leave the loop (step 13 of the end of a pass)
  THROUGH,    // leave through the outcome messages
  PAST,       // leave past the outcome messages
  EXIT,       // the common exit
};

std::string I0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

void add(ERROR_HANDLER& eh, std::string text, i8 etype) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = etype});
}


// The real parameter files of a pass: the ".rsv" file is written with the
// run's template files by the parameter-file routines.
// Step 31: the restart file and the parameter templates hold the parameters
// of the last successful pass.
void parameter_files(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  WRITE_RSV_FILE(eh, st);
  if (eh.terminate) return;
  TSVIO_WRITE(eh, st);
}

// The largest change of a parameter in the update of the pass, in per cent
// of its value in the pass (parameters at 0 or missing are left out), as the
// nearest whole number.
i8 largest_change_per_cent(const AIWORK_FIT& f) {
  wp largest = 0.0;
  for (i8 j = 1; j <= f.NGAMMA; ++j) {
    const wp g = f.GAMMAS_WORK(j);
    if (g == 0.0 || g == MISSING_VALUE || f.GAMMAS(j) == MISSING_VALUE) continue;
    largest = std::max(largest, std::abs((f.GAMMAS(j) - g) / g) * 100.0);
  }
  return static_cast<i8>(std::llround(std::min(largest, 1e9)));
}

// The parameter history of the pass: the values kept from the previous pass
// are saved, the current ones may be reset when they oscillate; then the
// ".res" file receives the history, in storage order (in full each time the
// ring of five passes is complete) and in time order.
void keep_history(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  const i8 n = f.NGAMMA;
  if (st.history.values.size() != static_cast<std::size_t>(HISTORY_SLOTS * n)) st.history = PARAMETER_HISTORY(n);
  bool wrap_ahead = false;
  const wp step = f.STEP_SIZE;
  KEEPGM_SAVE_AND_ADJUST(eh, st.history, f.GAMMAS_WORK.span(), f.GAMMAS.span(), n, f.TYPE_CODES.span(),
                         f.ITER, f.LOGL, largest_change_per_cent(f), f.AIOPT(37), f.AIOPT(23), true, f.OSCILLATE,
                         f.CONSTRAINT_CODES.span(), f.STEP_SIZE, wrap_ahead);
  if (eh.terminate) return;
  st.oscillation_shrink = f.STEP_SIZE < step;
  PRINT_CONVERGENCE_SEQUENCE(st.cx.ct, st.history, f.GAMMAS_WORK.span(), f.GAMMAS.span(), n, f.TYPE_CODES.span(),
                             st.history_listings, wrap_ahead);
  PRINT_PARAMETER_HISTORY(st.cx.ct, st.history, f.GAMMAS_WORK.span(), f.GAMMAS.span(), n, f.TYPE_CODES.span(),
                          f.ITER, st.history_listings);
}

// The update's scale while the parameters swing about their optimum: a
// half step.  Where the AI matrix lies below the curvature the full step
// overshoots, and once it falls below half of it the swing grows pass by
// pass; the half step makes the swing contract wherever the AI matrix is
// above a quarter of the curvature.  At this scale the update still counts
// as a near-full step for the test of the log-likelihood's change.
constexpr wp AIWORK_SWING_STEP = 0.5;
// The change of a parameter, relative to its value, below which its
// reversals are rounding, not a swing.
constexpr wp AIWORK_SWING_FLOOR = 1e-8;

// Whether the updates after this pass take half steps.  A parameter swings
// when two full-step updates in a row each reversed its change without
// shrinking it: the iteration then moves away from the optimum, in turns on
// either side.  The half steps hold while the change of such a parameter
// keeps reversing, and end at the first update that does not reverse it (the
// swing has died out or become a steady approach).  A fit whose changes
// shrink as they reverse, or never reverse, keeps its full steps.
void watch_swing(AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  const auto n = static_cast<std::size_t>(f.NGAMMA);
  if (st.last_changes.size() != n) {
    st.last_changes.assign(n, 0.0);
    st.growing_reversals.assign(n, 0);
  }
  const bool full = f.AIOPT(37) == 1000;
  bool swinging = false;
  for (std::size_t j = 0; j < n; ++j) {
    const wp g = f.GAMMAS_WORK(static_cast<i8>(j) + 1), p = f.GAMMAS(static_cast<i8>(j) + 1);
    wp& before = st.last_changes[j];
    i8& count = st.growing_reversals[j];
    const wp change = g == MISSING_VALUE || p == MISSING_VALUE ? 0.0 : p - g;
    const bool reversed = change * before < 0.0 && std::abs(change) > AIWORK_SWING_FLOOR * std::abs(g);
    if (!reversed) {
      count = 0;
    } else if (std::abs(change) >= std::abs(before) && full && st.last_step_full) {
      count = std::min<i8>(count + 1, 2);
    }
    swinging = swinging || count == 2;
    before = change;
  }
  st.last_step_full = full;
  st.swing_damped = swinging;
}

bool is_glm(const AIWORK_FIT& f) { return f.LINK > 1 || f.DISTRIBUTION > 1; }
bool is_quadrature(const AIWORK_FIT& f) { return f.QUADRATURE != nullptr && f.NQUAD > 0; }

// The largest change of a solution between two passes, relative to
// 1 + its size, at which a quadrature fit counts as settled: the step
// closes a fixed part of the distance each pass, so the distance left is
// the change times a factor that grows as the steps shrink slowly.
constexpr wp AIWORK_QUADRATURE_SETTLED = 1e-8;

// The trace of the pass (step 30 of a pass).
void trace(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  HANDLE_TRACE_OPTIONS opt;
  opt.ncon = std::max<i8>(0, f.AIOPT(25));
  std::string flag;
  if (f.DISTRIBUTION <= 1) {
    flag = std::string(1, static_cast<char>(st.FLG));
    opt.flag = flag;
    opt.gammas = f.GAMMAS_WORK.span();
    opt.first = f.FIRST_TRACE;
    opt.last = st.last_trace;
  } else {
    opt.devdf = f.AIOPT(25) > 0 ? std::numeric_limits<wp>::quiet_NaN()
                                : -f.CRITERION / static_cast<wp>(f.DF);
  }
  HANDLE_TRACE(eh, st.cx.ct, st.cx.store, f.MAXIT, f.ITER, f.LOGL, f.SIGMA2, f.DF, st.clock, opt);
}

// The final parameter listing (step 33 of a pass).
void final_parameters(AIWORK_STATE& st) {
  const AIWORK_FIT& f = st.fit;
  if (!st.cx.ct.OUTPUT_TO_FILE || st.last_trace < f.FIRST_TRACE) return;
  std::string line = " Final parameter values" + std::string(25, ' ');
  i8 on_line = 0;
  i8 per_line = 3;
  for (i8 j = f.FIRST_TRACE; j <= st.last_trace; ++j) {
    if (on_line == per_line) {
      UNIT_WRITE(UNIT_LISTING, line);
      line = "  ";
      on_line = 0;
      per_line = 7;
    }
    append_real_field(line, f.GAMMAS(j), {.kind = 'G', .w = 11, .d = 4});
    ++on_line;
  }
  UNIT_WRITE(UNIT_LISTING, line);
}

// The submodel lines of the main listing and the ".res" file (step 29.3).
void submodel_lines(AIWORK_STATE& st) {
  const AIWORK_FIT& f = st.fit;
  if (!st.cx.ct.OUTPUT_TO_FILE) return;
  std::string line;
  append_integer_field(line, f.ITER, 3);
  append_integer_field(line, f.ISUB, 2);
  const bool big = f.DF > 999999;
  line += big ? " T1: LogL=" : " T2: LogL=";
  append_real_field(line, f.LOGL, {.kind = 'G', .w = 13, .d = 6});
  line += " S2=";
  append_real_field(line, f.SIGMA2, {.kind = 'G', .w = 12, .d = 5});
  append_integer_field(line, f.DF, big ? 9 : 7);
  line += " df";
  line += static_cast<char>(st.FLG);
  UNIT_WRITE(UNIT_LISTING, line);

  std::string res;
  append_integer_field(res, f.ITER, 4);
  append_integer_field(res, f.ISUB, 3);
  i8 on_line = 0;
  const auto value = [&](wp x) {
    if (on_line == 6) {
      UNIT_WRITE(RES_UNIT, res);
      res = std::string(8, ' ');
      on_line = 0;
    }
    append_real_field(res, x, {.kind = 'G', .w = 12, .d = 5});
    ++on_line;
  };
  value(f.LOGL);
  value(f.SIGMA2);
  for (i8 j = f.FIRST_TRACE; j <= st.last_trace; ++j) value(f.GAMMAS(j));
  UNIT_WRITE(RES_UNIT, res);
}

// The diagnostic dump before the first iteration.
void dump_before_iteration(const AIWORK_STATE& st) {
  const AIWORK_FIT& f = st.fit;
  const AINV_MTXS& k = st.cx.known;
  pp_section_marker("JUST INTO W7KITR", {.dots = true});
  pp_dump_integer_i8b_scalar("NTHREADS (AIOPT(57))", f.AIOPT(AIOPT_NTHREADS));
  pp_dump_integer_i8b_scalar("NSTRUC", f.NSTRUC);
  if (f.STRUC.allocated()) pp_dump_integer_i8b_matrix_noalloc("STRUC", f.STRUC);
  pp_dump_integer_i8b_scalar("NSECT", f.NSECT);
  if (f.NRSECT.allocated()) pp_dump_integer_i8b_matrix_noalloc("NRSECT", f.NRSECT);
  pp_dump_integer_i8b_scalar("NGAMMA", f.NGAMMA);
  pp_dump_real_wp_vector_noalloc("GAMMAS", f.GAMMAS.span());
  pp_dump_integer_i8b_vector_noalloc("TYFACT", f.TYFACT.span());
  pp_dump_integer_i8b_scalar("NAINV", k.NAINV);
  pp_dump_integer_i8b_scalar("LCAINV", k.MUSED);
  pp_dump_integer_i8b_vector_noalloc("RLEVEL", f.RLEVEL.span());
  pp_dump_integer_i8b_scalar("NEQR", f.NEQR);
  pp_dump_integer_i8b_scalar("NEQD", f.NEQD);
  pp_dump_integer_i8b_scalar("NSPAT", f.NSPAT);
  pp_dump_integer_i8b_scalar("NECODE", f.NECODE);
  pp_dump_integer_i8b_scalar("NTRT", f.NTRT);
  pp_dump_integer_i8b_scalar("NFACT", f.NFACT);
  pp_dump_integer_i8b_scalar("NFACTP", f.TERM_SUBMODELS.size());
  FOT_PRINT(st.cx.fo, "FIT OPTIONS");
  pp_section_marker("JUST INTO W7KITR", {.dots = true, .closing = true});
}

// The iteration entry of a pass (steps 1 to 3) with the marking of the final
// iteration.  False: leave by the common exit.
bool iteration_entry(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  ++f.ITER;
  const i8 mused = st.cx.known.MUSED;
  if (st.old_mused < 0) {
    st.old_mused = mused;
  } else if (mused > st.old_mused) {
    EHT_ADD_MESSAGE(eh, {.message = "looks like the size of AMTXS is growing per iteration - it shouldnt: iteration =" +
                                    I0(f.ITER) + ", old_mused = " + I0(st.old_mused) + ", mused = " + I0(mused),
                         .etype = ETYPE_INTERNAL,
                         .terminate = true});
    return false;
  }
  if (f.AOD > 0) f.FINAL = false;
  if (f.ITER >= f.MAXIT) f.FINAL = true;
  if (f.FINAL && f.ITER >= 2 && f.DDF == 6 && f.NEQD >= 2) {
    f.AIOPT(42) = 1;
    f.AIOPT(44) = 1;
  }
  if (f.FINAL) f.AIOPT(52) = 1;
  f.AIOPT(49) = 0;
  return true;
}

// The GLM step of a pass (step 9).  False: the GLM fit was given up or the
// handler is terminated (st.glm_abort says which).
bool glm_step(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  HGLM_INFO& h = st.hglm;
  if (h.HLINK == 0) h.HLINK = f.LINK;
  if (h.HDIST == 0) h.HDIST = f.DISTRIBUTION;
  st.glm_abort = false;
  if (f.NQUAD > 0) {
    AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::quadrature, AIQUAD);
    if (eh.terminate) return false;
  } else {
    if (f.ITER >= 2 && f.LINK == 8) f.SCALE_VALUE = std::sqrt(f.SIGMA2);
    if (f.MARGIN > 0 && f.MARGIN <= f.NFACT && f.RLEVEL(f.MARGIN) > 0) {
      i8 before = 0;
      for (i8 j = 1; j < f.MARGIN; ++j) before += f.RLEVEL(j);
      for (i8 r = before + 1; r <= std::min(before + f.RLEVEL(f.MARGIN), f.WORKING_SOLUTIONS.rows()); ++r)
        f.WORKING_SOLUTIONS(r, 1) = 0.0;
    }
    if (f.ITER >= 2 && f.AIOPT(5) == 0) {
      // The hat values get SIGMA2 in a value of their own: the stored value
      // of the convergence test stays as it is.
      st.hat_scale = f.SIGMA2;
      // The hat values read the design rows and the inverse of the last
      // pass from the fit's report record.
      AIWORK_REPORT_FILL(eh, f);
      if (!eh.terminate) AIWORK_REPORT_INVERSE(eh, f);
      if (eh.terminate) return false;
      AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::hat_values, AIRHAT);
      if (eh.terminate) return false;
    }
    AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::glm_step, AIGLMM);
    if (st.glm_abort || eh.terminate) return false;
  }
  WEIGHT_MATRIX_REFRESH(eh, st.cx.known, f.WEIGHTS, f.WEIGHT_INDEX);
  if (eh.terminate) return false;
  f.AIOPT(5) = st.countdown / f.GLMM;
  return true;
}

// One exchange with the program of user-defined structure st.own_structure:
// its parameters (the structure's block of GAMMAS, replaced by those the
// program answers), its order, parameter count and control value (STRUC
// rows 1, 2 and 6; the control value replaced too), the values of
// known-matrix entry st.own_entry and its kind and form (LAINV(1), (2)),
// the fit's file root as the job name and the job's own_program.
void own_exchange(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  const i8 k = st.own_structure;
  if (is_blank(f.OWN_PROGRAM)) {
    MIV_ROUTINE(eh, "AIDOWN");
    EHT_ADD_MESSAGE(eh, {.message = "the user-defined structure " + I0(k) +
                                    " needs the program that computes its matrices: name it in the option own_program",
                         .etype = ETYPE_ERROR,
                         .ecode = ehc_invalid_input,
                         .terminate = true});
    return;
  }
  AINV_MTX& e = st.cx.known.entry(st.own_entry);
  const i8 first = f.STRUC(4, k), m = f.STRUC(2, k);
  if (first < 1 || m < 0 || first + m - 1 > f.GAMMAS.size()) {
    MIV_ROUTINE(eh, "AIDOWN");
    EHT_ADD_MESSAGE(eh, {.message = "the parameters of user-defined structure " + I0(k) +
                                    " lie outside the parameter vector",
                         .etype = ETYPE_INTERNAL,
                         .terminate = true});
    return;
  }
  if (!e.LAINV.allocated() || e.LAINV.size() < 2) {
    REALLOCATE_INTEGER_I8B_1D(eh, e.LAINV, {.new_size = 2, .fill = 0});
    if (eh.terminate) return;
  }
  const std::span<wp> theta(f.GAMMAS.data() + (first - 1), static_cast<std::size_t>(m));
  const i8 lb = e.LAINV.lbound();
  AIDOWN(eh, AIDOWN_ARGS{.theta = theta,
                         .m = m,
                         .control = &f.STRUC(6, k),
                         .n = f.STRUC(1, k),
                         .values = &e.AINV,
                         .kind = &e.LAINV(lb),
                         .form = &e.LAINV(lb + 1),
                         .job_name = f.FILE_ROOT,
                         .program = f.OWN_PROGRAM + " "});
}

// The user-defined structures of a pass (step 10).  False: leave.
bool own_structures(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  const AINV_MTXS& known = st.cx.known;
  for (i8 k = 1; k <= f.NSTRUC; ++k) {
    if (f.STRUC(3, k) != 7) continue;
    const std::string kept = f.STAGE;
    SET_STAGE(f.STAGE, " READING OWN structures" + f.FILE_ROOT);
    i8 entry = 0;
    for (i8 i = 1; i <= known.NAINV && entry == 0; ++i) {
      i8 target = 0;
      if (AMTXS_RESOLVE_ID(known, known.ainv_id(i), target) > 0 && known.entry(target).storage == 7000 + k)
        entry = target;
    }
    if (entry == 0) continue;  // the stage text stays as set, as the loop leaves it
    st.own_structure = k;
    st.own_entry = entry;
    AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::own_structure, own_exchange);
    if (eh.terminate) return AIWORK_FAIL_AT(st, 2);
    // Failure site 3: the program ended without stopping the run, which is
    // its normal end; the loop over the structures resumes.
    f.STAGE = kept;
  }
  return true;
}

// One pass body from the inner entry (steps 4 to 29).
PASS_END pass_body(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  const COMMUNICATION& ct = st.cx.ct;
  for (;;) {
    --st.countdown;
    if (f.ITER >= 2) PRINT_ERROR_MESSAGES(eh, ct.OUTPUT_TO_FILE, UNIT_LISTING, {.clear = true});
    if (f.RBG <= 0) break;
    // Submodel passes: the log-likelihood base of each submodel.
    const i8 last = std::max<i8>(std::min<i8>(f.NSUBMODELS, 10), 1);
    st.submodel_bases[static_cast<std::size_t>((f.ISUB == 0 ? last : f.ISUB) - 1)] = st.logl_base;
    ++f.ISUB;
    st.logl_base = st.submodel_bases[static_cast<std::size_t>(std::min<i8>(f.ISUB, 10) - 1)];
    const auto& entry = st.submodels[static_cast<std::size_t>(std::min<i8>(f.ISUB, 10))].w;
    if (entry[1] != 0) break;
    if (f.ISUB >= f.NSUBMODELS) {
      // An empty last entry closes the sweep.
      f.ISUB = 0;
      return PASS_END::END_SUBMODELS;
    }
  }
  if (f.RBG > 0) {
    const auto& entry = st.submodels[static_cast<std::size_t>(f.ISUB)].w;
    f.AIOPT(13) = entry[1];
    f.AIOPT(35) = entry[2];
    if (!f.SUBMODEL_TYPES.allocated()) {
      REALLOCATE_INTEGER_I8B_2D(eh, f.SUBMODEL_TYPES, {.new_rows = f.NGAMMA, .new_columns = f.NSUBMODELS, .fill = 0});
      if (eh.terminate) return PASS_END::EXIT;
    }
    AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::submodel_residuals, SUBMODEL_RESIDUAL_STEP);
    if (eh.terminate) return PASS_END::EXIT;
    f.AIOPT(27) = f.ITER >= 2 ? 1 : 0;
  } else if (f.ITER == 1 && f.AIOPT(27) > 0 && f.ORDER_TABLE.rows() > 0) {
    REALLOCATE_INTEGER_I8B_2D(eh, st.order_table, {.new_rows = f.ORDER_TABLE.rows(), .new_columns = 2, .fill = 0});
    if (eh.terminate) return PASS_END::EXIT;
    for (i8 j = 1; j <= std::min<i8>(2, f.ORDER_TABLE.columns()); ++j)
      for (i8 i = 1; i <= f.ORDER_TABLE.rows(); ++i) st.order_table(i, j) = f.ORDER_TABLE(i, j);
  }
  REALLOCATE_REAL_WP_1D(eh, st.work_vector, {.new_size = 0, .keep = true, .exact = false});
  if (eh.terminate) return PASS_END::EXIT;

  if (f.LINK * f.DISTRIBUTION + st.hglm.NHSECT > 1 || f.LINK2 * f.DISTRIBUTION2 > 1) {
    if (!glm_step(eh, st)) return st.glm_abort ? PASS_END::GLM_ABORT : PASS_END::EXIT;
  }
  if (!own_structures(eh, st)) return PASS_END::EXIT;
  if (GBLUPGIV_IN_PASS(f)) {
    AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::genomic_matrix, GBLUPGIV);
    if (eh.terminate) return PASS_END::EXIT;
  }
  st.type11 = 0;
  for (i8 i = 1; i <= f.TYPE_CODES.size(); ++i)
    if (f.TYPE_CODES(i) == 11) ++st.type11;

  if (f.FINAL) {
    if (f.NPRED > 0 && (f.AIOPT(5) == 0 || st.countdown == 0)) {
      st.predictions_prepared = false;
      if (st.prediction.count > 0) {
        f.AIOPT(20) = st.prediction.values;
        if (f.PV.allocated() || f.VPV.allocated()) {
          EHT_ADD_MESSAGE(eh, {.message = "NOT EXPECTING PV or VPV TO ALREADY BE ALLOCATED IN AIWORK",
                               .etype = ETYPE_INTERNAL,
                               .terminate = true});
          return PASS_END::EXIT;
        }
        REALLOCATE_REAL_WP_1D(eh, f.PV, {.new_size = std::max<i8>(st.prediction.values, 1), .fill = 0.0});
        if (eh.terminate) return PASS_END::EXIT;
        REALLOCATE_REAL_WP_1D(eh, f.VPV, {.new_size = std::max<i8>(f.AIOPT(24), 0), .fill = 0.0});
        if (eh.terminate) return PASS_END::EXIT;
        f.PV(1) = W7KITR_NOT_FORMED;  // asks the pass to absorb the prediction rows
        st.predictions_prepared = true;
      }
    }
    f.AIOPT(3) = std::abs(f.AIOPT(3));
  }

  f.IFAULT = 0;
  if (!st.structure_work.allocated()) {
    REALLOCATE_INTEGER_I8B_1D(eh, st.structure_work, {.new_size = f.NSTRUC, .fill = 0});
    if (eh.terminate) return PASS_END::EXIT;
  }
  if (!st.known_work.allocated()) {
    REALLOCATE_INTEGER_I8B_1D(eh, st.known_work, {.new_size = st.cx.known.NAINV, .fill = 0});
    if (eh.terminate) return PASS_END::EXIT;
  }
  if (f.ITER == 1 && TEST_DEBUG_FLAG(eh.debug_level, "MODEL_STRUCTURES")) dump_before_iteration(st);

  AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::iteration, W7KITR);
  if (eh.terminate) return PASS_END::EXIT;

  // After the iteration.
  if (f.IFAULT == 0) f.IFAULT = -f.SINGULAR_PARAMETERS;
  st.no_results = !f.SUMMARY.allocated();
  if (std::isnan(f.LOGL)) f.NONCONVERGENCE = 3;
  if (f.ITER <= 2) PROGRESS_NOTE(UNIT_STDOUT, " Iteration complete", st.cx.progress);
  if (ct.SA_LIKE && std::fabs(f.LOGL - st.logl_base) >= 120000.0 && f.AIOPT(5) == 0) {
    const wp base = 100000.0 * std::trunc(f.LOGL / 100000.0);
    f.LOGLP += st.logl_base - base;
    st.logl_base = base;
    add(eh, "LogL values are reported relative to a base of " + REAL_WP_TO_STRING(base, "g15.8"), ETYPE_NOTICE);
  }
  if (f.IFAULT <= 0) st.highest_logl = std::max(st.highest_logl, f.LOGL);
  f.LOGL -= st.logl_base;
  st.FLG = 32 + f.AIOPT(10);
  if (f.AIOPT(49) > 0) add(eh, I0(f.AIOPT(49)) + " negative pivot(s) in MME treated as singular", ETYPE_NOTICE);
  if (f.IFAULT == 2130) {
    const wp rss = f.SUMMARY.allocated() && f.SUMMARY.size() >= 1 ? f.SUMMARY(1) : 0.0;
    EHT_ADD_MESSAGE(eh, {.message = "residual Sum of squares is " + REAL_WP_TO_STRING(rss, "g13.6"),
                         .etype = ETYPE_ERROR,
                         .terminate = true});
  }
  if (f.IFAULT == 1006 || f.IFAULT > 0) return PASS_END::FAULT;
  const i8 n = f.AIOPT(10);
  if (n > 0) {
    f.US_MODIFICATIONS += n;
    if (st.FLG != 32) st.FLG += 16;
    if (n < 10) {
      std::string text = "US matrix updates modified " + I0(n) + " time(s)";
      if (!ct.SA_LIKE) text += " at iteration " + I0(f.ITER);
      add(eh, text + " to keep them positive definite", ETYPE_NOTICE);
    }
  }
  if (f.GRM_ENTRY > 0 && f.MARKER_REGRESSORS > 0) {
    if (f.ITER == 1 && f.EXTRA == 0) f.EXTRA = 6;
    AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::genomic_effects, GBLUPEFFECTS);
    if (eh.terminate) return PASS_END::EXIT;
  }
  if (f.RBG <= 0) return PASS_END::END_OF_PASS;
  if (f.IFAULT != 0) return PASS_END::SUBMODEL_FAULT;
  AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::submodel_summary, SUBMODEL_SUMMARY);
  if (eh.terminate) return PASS_END::EXIT;
  PRINT_ERROR_MESSAGES(eh, ct.OUTPUT_TO_FILE, UNIT_LISTING, {.clear = true});
  submodel_lines(st);
  if (f.ISUB < f.NSUBMODELS) return PASS_END::NEXT_SUBMODEL;
  f.ISUB = 0;
  return PASS_END::END_SUBMODELS;
}

// The trace, parameter files and log line of a pass (steps 30 to 32), the
// history and the stops that follow a terminated handler (steps 4 and 8 of
// the end of a pass).
NEXT end_of_pass(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  const COMMUNICATION& ct = st.cx.ct;

  // 1. Inner passes.
  if (!f.FINAL || st.countdown > 0) {
    const bool fell = f.LOGLP - static_cast<wp>(0.001F) > f.LOGL;
    f.AIOPT(55) = (fell && f.TESTMODE) ? f.AIOPT(55) + 1 : 0;
    if (is_glm(f)) {
      if (f.AIOPT(5) != 0) return NEXT::INNER;
      st.countdown = 2 * f.GLMM;
    } else {
      const bool hg = st.hglm.HG.allocated() && st.hglm.HG.size() >= 1 && st.hglm.HG(1) > 0;
      st.countdown = hg ? 2 * f.GLMM : 1;
    }
  }

  // 2. Design singularities.
  if (st.previous_df < 0) st.previous_df = f.DF;
  const i8 n = f.DESIGN_SINGULARITIES - st.previous_singularities;
  if (n > 0) {
    const auto pair = [&](i8 d) { return I0(f.AIOPT(40) + d) + " " + I0(f.AIOPT(41) + d); };
    if (f.ITER == 1 && f.AIOPT(40) == 0) {
      add(eh, I0(n) + " singularities detected in design matrix", ETYPE_NOTICE);
    } else if (f.ITER == 1) {
      add(eh, I0(n) + "singularties detected (tolerance: " + pair(0) + ")", ETYPE_NOTICE);
    } else if (f.DF != st.previous_df) {
      add(eh, I0(n) + " more singularities detected in design", ETYPE_WARNING);
      add(eh, "reset tolerance to " + pair(1) + " if the new DF are correct, otherwise try " + pair(-1),
          ETYPE_CONTINUATION);
    }
    st.previous_singularities = f.DESIGN_SINGULARITIES;
  }
  st.previous_df = f.DF;

  // 3. !BLUP runs.
  if (f.BLUP > 0) {
    SET_STAGE(f.STAGE, "BLUP run done");
    trace(eh, st);
    return eh.terminate ? NEXT::EXIT : NEXT::THROUGH;
  }

  // 4. The trace; a user's request stops the run at step 8.
  trace(eh, st);
  if (eh.terminate && eh.terminate_etype != ETYPE_USER) return NEXT::EXIT;

  // 5. An undefined log-likelihood.
  if (std::isnan(f.LOGL)) {
    EHT_ADD_MESSAGE(eh, {.message = "convergence has failed, this may be because you have specified  an "
                                    "inappropriate model for your data structure",
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    add(eh,
        "or because the data does not fit the model well, if you cannot resolve the problem, please report it to " +
            std::string(MIVERN_SUPPORT_ADDRESS) + "  for investigation",
        ETYPE_CONTINUATION);
    SET_STAGE(f.STAGE, "Job aborted");
    return NEXT::PAST;
  }

  if (f.RBG > 0) {
    // 6. A submodel run ends here.
    SET_STAGE(f.STAGE, "RBG run finished");
  } else {
    // 7. Singularities in the AI matrix.
    const i8 m = f.AIOPT(36);
    if (m > 0) {
      if (m != f.AISING) {
        add(eh,
            I0(m) + " singularities appeared in Average Information matrix, " +
                "this could be a problem of scale or a problem with the model",
            ETYPE_NOTICE);
        add(eh,
            "it is preferable to revise the model to remove the singularity, you can specify " +
                FORMAT_OPTION_NAME(ct, "AISING") + " to force the job to continue",
            ETYPE_CONTINUATION);
        if (f.AISING == 0) {
          SET_STAGE(f.STAGE, "Warning: iteration aborted because of singularities in AI matrix");
          return NEXT::THROUGH;
        }
      }
      APPEND_STAGE_NOTE(f.STAGE, "Singularity in Average Information Matrix");
      f.AISING = m;
    }
  }

  // 8. Parameter files, the iteration log line and the parameter history.
  if (f.IFAULT <= 0) {
    REALLOCATE_REAL_WP_1D(eh, st.previous_gammas, {.new_size = f.NGAMMA});
    if (eh.terminate) return NEXT::EXIT;
    for (i8 i = 1; i <= f.NGAMMA; ++i) st.previous_gammas(i) = f.GAMMAS(i);
    AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::parameter_files, parameter_files);
    if (eh.terminate) return NEXT::EXIT;
  }
  if (eh.terminate) return NEXT::EXIT;
  AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::iteration_log, ITERATION_LOG_LINE);
  if (eh.terminate) return NEXT::EXIT;
  AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::history, keep_history);
  if (eh.terminate) return NEXT::EXIT;
  watch_swing(st);

  // 9. Stops before the tests.
  if (f.FINAL || f.ITER >= f.MAXIT) return NEXT::LEAVE;
  // The LogL of a quadrature pass belongs to its pseudo-records, which the
  // quadrature step rebuilds every pass: it need not rise while the
  // estimates close in on the maximum, so its falls end no such fit.
  if (!is_quadrature(f) && f.ITERATION_WORK[10] > static_cast<wp>(std::min<i8>(f.ITER, 8) + 2)) {
    add(eh, "AI updates repeatedly lowered the LogL", ETYPE_WARNING);
    SET_STAGE(f.STAGE, "Warning: Convergence failure");
    return NEXT::PAST;
  }

  // 10. Step reset and the two convergence tests.
  i8& e23 = f.AIOPT(23);
  const i8 e25 = f.AIOPT(25);
  const i8 e37 = f.AIOPT(37);
  // The full step returns unless the parameter history has just shrunk it
  // to damp a parameter that swings about its optimum.
  if (e23 / 10 + e25 <= 1 && !st.oscillation_shrink) f.STEP_SIZE = 1.0;
  // The fit is still gaining when the rise of the LogL over this pass is
  // not small and not falling away fast enough: the gains still to come, as
  // the geometric series of the last two rises projects them, would reach
  // 0.001.  A fit that crawls (equal gains pass after pass, as EM steps or
  // a flat stretch of the likelihood give) has not converged, however small
  // each gain is against the tests below.
  const wp gain = f.LOGL - f.LOGLP, before = st.previous_logl_gain;
  st.previous_logl_gain = gain;
  const bool gaining =
      gain >= 1e-4 && (before <= gain || gain * gain / (before - gain) >= AIWORK_LOGL_FALL_TOLERANCE);
  // A pass whose unstructured matrices were modified to keep them positive
  // definite (EM steps or a repair) has not converged either: an EM step
  // gains little per pass however far the optimum still is.
  // Nor has a pass in which an XFA structure let a specific variance go
  // from zero to test its score: the update of the pass has yet to show
  // whether it returns to the bound.
  const bool probing =
      f.EQUATIONS != nullptr && f.EQUATIONS->structures != nullptr && f.EQUATIONS->structures->xfa_probes > 0;
  const bool held = (gaining && !is_glm(f)) || f.AIOPT(10) > 0 || probing;
  bool converged = false;
  if (st.type11 == 0) {
    if (f.NVPARAM == 1 && f.LINK == 1 && f.DISTRIBUTION == 1) {
      converged = true;
    } else {
      const wp d = std::fabs(f.LOGLP - f.LOGL);
      if (d < static_cast<wp>(0.005F) && f.STEP_SIZE > static_cast<wp>(0.9F)) e23 /= 2;
      const wp bound = static_cast<wp>(0.002F * static_cast<sp>(f.ITER));
      converged = bound > d && e37 == 1000 && e23 <= 2 && e25 == 0 && !held;
    }
  }
  if (!converged) {
    f.LOGLP = f.LOGL;
    const wp t = f.LOGL + static_cast<wp>(e25);
    const wp d = std::fabs(t - st.convergence_value);
    st.convergence_value = t;
    converged = d < 0.001 && e23 <= 1 && std::abs(e37 - 1000) < 501 && !held;
  }
  // A pass whose log-likelihood lies below one an earlier pass reached has
  // not converged, however little it changed: the iteration goes on.  The
  // log-likelihood of a GLM fit belongs to its working variables, which
  // change from pass to pass: it is not compared across passes.
  // A GLM fit has converged only once its deviance has settled as well:
  // the log-likelihood of the working variables settles well before the
  // estimates reach their iteratively reweighted solution.
  if (is_glm(f)) {
    const wp change = std::fabs(f.CRITERION - st.glm_deviance);
    st.glm_deviance = f.CRITERION;
    if (!(change <= 1e-9 * (1.0 + std::fabs(f.CRITERION)))) converged = false;
  }
  // The quadrature step moves the estimates a part of the way towards the
  // maximum of the marginal likelihood in each pass, so the LogL and the
  // deviance settle well before the estimates do: such a fit has converged
  // only once its solutions have settled as well.
  if (is_quadrature(f)) {
    wp change = st.quadrature_estimates.size() == static_cast<std::size_t>(f.SOLUTIONS.size()) ? 0.0 : 1.0;
    st.quadrature_estimates.resize(static_cast<std::size_t>(f.SOLUTIONS.size()), 0.0);
    for (i8 k = 1; k <= f.SOLUTIONS.size(); ++k) {
      wp& kept = st.quadrature_estimates[static_cast<std::size_t>(k - 1)];
      change = std::max(change, std::fabs(f.SOLUTIONS(k) - kept) / (1.0 + std::fabs(f.SOLUTIONS(k))));
      kept = f.SOLUTIONS(k);
    }
    if (!(change <= AIWORK_QUADRATURE_SETTLED)) converged = false;
  }
  if (converged && !is_glm(f) && st.highest_logl - st.logl_base - f.LOGL > AIWORK_LOGL_FALL_TOLERANCE) converged = false;
  // The updates of a fit that swings about its optimum take half steps
  // (after the tests, which read the step size of this pass).
  if (st.swing_damped) f.STEP_SIZE = std::min(f.STEP_SIZE, AIWORK_SWING_STEP);

  if (!converged) {
    // 11. The user's requests.
    i8 code = 0;
    CHECK_FOR_USER_ABORT(eh, code);
    if (eh.terminate) return NEXT::EXIT;
    if (code == ehc_user_abort) {
      SET_STAGE(f.STAGE, "JOB ABORTED by USER");
      st.unreliable = true;
      return NEXT::LEAVE;
    }
    if (code == ehc_user_finish) {
      EHT_CLEAR_TERMINATION(eh);
      SET_STAGE(f.STAGE, "JOB INTERUPTED by USER");
      f.MAXIT = std::min(f.MAXIT, f.ITER + 1);
    }
    return NEXT::ITERATION;
  }

  // 12. Converged.
  f.LOGLP = f.LOGL;
  SET_STAGE(f.STAGE, "LogL Converged");
  // Predictions, the algebraic denominator df and the Kenward adjustment
  // need a final pass after convergence.  The extra passes the user asked
  // for come before it, so that each of them is run: were the last extra
  // pass the final one, an `extra` of 1 would add no pass to such a fit.
  const bool final_pass_needed = f.NPRED > 0 || f.DDF == 6 || f.AIOPT(3) < 0 || f.AIOPT(51) > 1;
  if (f.EXTRA > 0) {
    --f.EXTRA;
    f.FINAL = f.EXTRA == 0 && !final_pass_needed;
    return NEXT::ITERATION;
  }
  if (final_pass_needed) {
    f.MAXIT = f.ITER + 1;
    return NEXT::ITERATION;
  }
  return NEXT::LEAVE;
}

// Leaving the loop after a final iteration, at the limit, on an abort or
// after convergence (step 13 of the end of a pass).
NEXT leave_loop(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  final_parameters(st);
  const wp excess = st.highest_logl - st.logl_base - f.LOGL;
  if (excess - 0.1 > 0.0 && f.RBG == 0 && f.MARKER_REGRESSORS <= 0 && f.LINK * f.DISTRIBUTION == 1 &&
      st.hglm.NHSECT == 0) {
    add(eh,
        "it appears we may have finished at a local maximum LogL, rather than at the true maximum since an interim "
        "LogL was " +
            REAL_WP_TO_STRING(excess, "f18.2") + " better, adjust the step size or use " +
            FORMAT_OPTION_NAME(st.cx.ct, "SLOW"),
        ETYPE_WARNING);
    if (f.GENETIC_GROUPS)
      add(eh,
          "the reported LogL may be incorrectly calculated if Genetic groups are not properly defined so that "
          "singularities appear among the genetic effects",
          ETYPE_CONTINUATION);
    SET_STAGE(f.STAGE, trim(f.STAGE) + "; Possibly a local maxima");
  }
  // A fit that stops below a log-likelihood it has already reached has not
  // converged, whatever the tests of its last pass said.
  if (excess > AIWORK_LOGL_FALL_TOLERANCE && !is_glm(f) && f.IFAULT <= 0 && trim(f.STAGE).starts_with("LogL Converged")) {
    add(eh,
        "the fit stopped at a LogL " + REAL_WP_TO_STRING(excess, "g12.5") +
            " below the best LogL of an earlier iteration, so it has not converged",
        ETYPE_WARNING);
    SET_STAGE(f.STAGE, "Warning: LogL not converged; LogL below an earlier iteration");
  }
  return AIWORK_LOOP_EXIT_SAVES(eh, st) ? NEXT::PAST : NEXT::EXIT;
}

}  // namespace

void AIWORK_PASSES(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  bool new_iteration = true;
  const auto leave = [&](AIWORK_LOOP_EXIT how) { st.loop_exit = how; };
  for (;;) {
    if (new_iteration && !iteration_entry(eh, st)) return leave(AIWORK_LOOP_EXIT::COMMON_EXIT);
    new_iteration = true;
    NEXT next = NEXT::ITERATION;
    switch (pass_body(eh, st)) {
      case PASS_END::EXIT: return leave(AIWORK_LOOP_EXIT::COMMON_EXIT);
      case PASS_END::FAULT: return leave(AIWORK_LOOP_EXIT::FAULT);
      case PASS_END::GLM_ABORT: return leave(AIWORK_LOOP_EXIT::PAST_OUTCOME);
      case PASS_END::SUBMODEL_FAULT: return leave(AIWORK_LOOP_EXIT::THROUGH_OUTCOME);
      case PASS_END::NEXT_SUBMODEL: new_iteration = false; continue;
      case PASS_END::END_SUBMODELS:
        AIWORK_RUN_STEP(eh, st, &AIWORK_SEAM::accumulate, RECORD_IMPUTATION_PASS);
        if (eh.terminate) return leave(AIWORK_LOOP_EXIT::COMMON_EXIT);
        if (f.ITER < f.MAXIT) continue;
        next = end_of_pass(eh, st);
        break;
      case PASS_END::END_OF_PASS: next = end_of_pass(eh, st); break;
    }
    switch (next) {
      case NEXT::ITERATION: break;
      case NEXT::INNER: new_iteration = false; break;
      case NEXT::THROUGH: return leave(AIWORK_LOOP_EXIT::THROUGH_OUTCOME);
      case NEXT::PAST: return leave(AIWORK_LOOP_EXIT::PAST_OUTCOME);
      case NEXT::EXIT: return leave(AIWORK_LOOP_EXIT::COMMON_EXIT);
      case NEXT::LEAVE:
        return leave(leave_loop(eh, st) == NEXT::PAST ? AIWORK_LOOP_EXIT::PAST_OUTCOME
                                                      : AIWORK_LOOP_EXIT::COMMON_EXIT);
    }
  }
}

}  // namespace miv
