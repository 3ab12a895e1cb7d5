// The plain settings of a job: one named place per job option that is kept
// as a value of its own (the options that go into AIOPT, AIROPT or the fit
// options live there), the continuation request, the stage after which
// processing stops, and the settings of the model-based options.  Every
// processing call starts from the values below (CDT_RESET_MODEL_STATE).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv {

// The real option vector of the average-information iteration, 20 reals
// numbered from 1.
inline constexpr i8 AIROPT_SIZE = 20;

// STAGE_STOP values: stop after the preprocessing, or never.
inline constexpr i8 STAGE_STOP_PREPROCESS = 1;
inline constexpr i8 STAGE_STOP_NEVER = 99;

struct JOB_SETTINGS {
  // Integer options, named after their keys (asmv shares asuv, ddf kenward).
  i8 aipenalty = 0, aisingularities = 0, asuv = 0, blup = 0, brief = 0, kenward = 0, dense = 0, extra = 0,
     gdense = 0, gkrige = 0, glmm = 0, idlimit = 0, impute = 0, imregress = 0, kadj = 0, knots = 0, nocheck = 0,
     oscillate = 0, ppoints = 0, pvsform = 0, rename = 0, report = 0, residuals = 0, score = 0, screen = 0,
     slnform = 0, smx = 0, summary = 0, tabform = 0, txtform = 0, typeiii = 0, varscale = 0, vgsectors = 0,
     yhtform = 0, yvar = 0;
  // missing_values: -1 remove, 0 fail, 1 include.
  i8 missing_values = 0;
  // Logical options (nodisplay shares nographs).
  bool design = false, logfile = false, nographs = false, onerun = false, spatial = false, testmode = false,
       twoway = false, vrb = false, y_missing_values = false;
  // Real options.
  wp scale = 0.0, step_size = 0.0;
  std::vector<i8> hold;
  // The continuation of an earlier run.
  bool CONTINUE_RUN = false, CONTINUE_TSV = false, CONTINUE_MSV = false;
  std::string CONTINUE_FILE = "*DEFAULT*";
  // The program that computes the matrices of user-defined (OWN) structures:
  // its name up to the first blank (the own_program option; empty: none).
  std::string own_program;
  // The stage after which processing stops (1 after the preprocessing).
  i8 STAGE_STOP = 0;
  // Terms are put in their dense and sparse order; the option design clears it.
  bool REORDER_TERMS = true;
  std::array<wp, AIROPT_SIZE> airopt{};

  // The root of the names of the job's files and its length before any
  // suffix (set by the listing step).
  std::string FILE_ROOT;
  i8 FILE_ROOT_LENGTH = 0;
  // The folder of the listings (the outfolder option, or the root itself when
  // that option is blank; empty when it is absent) and the length of the
  // output path root: folder and FILE_ROOT.
  std::string OUTPUT_FOLDER;
  i8 OUTPUT_ROOT_LENGTH = 0;

  // The model-based options (factor numbers; cinv -1 all random terms).
  i8 tau = 0, section = 0, rowfactor = 0, columnfactor = 0, kcv = 0, cinv = 0;

  // The real option vector, numbered from 1.
  wp& AIROPT(i8 n) { return airopt.at(static_cast<std::size_t>(n - 1)); }
  wp AIROPT(i8 n) const { return airopt.at(static_cast<std::size_t>(n - 1)); }
};

}  // namespace miv
