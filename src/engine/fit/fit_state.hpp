// The model and state of one fit by the average-information algorithm, as the
// fit driver AIWORK hands them to its steps: AIWORK_FIT, handed down by the
// preprocessing and read back by its caller, the settings and stores of the
// model object (AIWORK_CONTEXT), the seam of steps that tests script
// (AIWORK_SEAM) and AIWORK_STATE, everything one call works on.  The
// iteration, the parameter files and the reports that run as steps of the
// fit take an AIWORK_STATE.
#pragma once

#include <array>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/timing/time_utilities.hpp"
#include "engine/fit/glm_working_variables.hpp"
#include "engine/fit/fit_report_inputs.hpp"
#include "engine/fit/parameter_history.hpp"
#include "engine/fit/progress_note.hpp"
#include "engine/pass/saved_sizes_type.hpp"
#include "engine/prediction_rows/prediction_rows_absorption.hpp"
#include "engine/glm/hglm_settings.hpp"
#include "model/design/quadrature_setup.hpp"
#include "model/parameters/template_file.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "run/cycle_peak_state.hpp"
#include "run/fit_options_type.hpp"
#include "store/ainv_mtxs_type.hpp"
#include "store/data_store_type.hpp"

namespace miv {

struct W7KITR_ARGS;
// The model, design rows and tables of the fit's predict statements, as the
// fit driver hands them to the prediction design (drivers/fit_prediction.hpp).
struct AIWORK_PREDICTION_INPUTS;

inline constexpr std::size_t STAGE_LENGTH = 120;
inline constexpr i8 AIWORK_AIOPT_SIZE = 80;
// Entries 0 ... 10 of the submodel table, indexed by submodel number.
inline constexpr i8 AIWORK_SUBMODEL_ENTRIES = 11;

// The log-likelihood that stands for "none yet".
inline constexpr wp AIWORK_NO_LOGL = -1e62;

// RESULT of a fit.
inline constexpr i8 AIWORK_RESULT_RAN = 0;
inline constexpr i8 AIWORK_RESULT_FAILED = 1;
inline constexpr i8 AIWORK_RESULT_NOT_PROCESSED = 2;

// The model and the state of one fit, read and written in place.  Matrices
// are stored column by column; vectors and matrices count from 1.
struct AIWORK_FIT {
  // How far the run got and what it gives back.
  std::string STAGE;        // 120 characters, blank-padded
  i8 RESULT = 0;            // 0 ran, 1 failed, 2 not processed
  i8 MAXIT = 0;             // iteration limit
  i8 ITER = 0;              // iteration counter
  bool FINAL = false;       // the current iteration is the final one
  wp STEP_SIZE = 0.0;       // step size of the parameter update
  wp LOGL = 0.0;            // log-likelihood of the current pass
  wp LOGLP = 0.0;           // ... of the last accepted pass
  wp SIGMA2 = 0.0;          // residual variance scale
  i8 IFAULT = 0;            // fault code of the iteration
  i8 NONCONVERGENCE = 0;    // positive at the end: the fit failed
  i8 US_MODIFICATIONS = 0;  // repairs of unstructured matrices over the fit
  NUMBERED_WORDS<i8, AIWORK_AIOPT_SIZE> AIOPT;  // options and state shared with the iteration

  // Residual sections and variance structures.
  i8 NSECT = 0;
  fmatrix<i8> NRSECT;  // 3 x NSECT
  i8 NSTRUC = 0;
  fmatrix<i8> STRUC;   // one column per structure: rows 1 order, 2 parameters, 3 kind, 4 first parameter
  i8 NGAMMA = 0;
  fvector<wp> GAMMAS;  // the variance parameters
  fvector<wp> GAMMAS_WORK;  // their working copy, made by the set-up

  // Model terms.
  i8 NFACT = 0;
  fvector<i8> TYFACT;           // 0 fixed, otherwise random
  fvector<i8> RLEVEL;           // equations of each term
  fvector<i8> FACTOR_CODES;     // factor code of each term
  std::vector<std::string> FACTOR_NAMES;  // name of factor code c at [c - 1]
  fvector<i8> TERM_SUBMODELS;   // submodel of each term

  // Equation counts.
  i8 NEQR = 0;  // all equations
  i8 NEQD = 0;  // dense part
  i8 NEQF = 0;  // fixed (dense) model
  i8 NEQW = 0;  // equations of the GLMM working variable (set here)

  i8 NSPAT = 0;
  i8 NECODE = 0;
  i8 NTRT = 0;
  i8 DISTRIBUTION = 1;     // GLM distribution code of the response, 1 normal
  i8 LINK = 1;             // GLM link code of the response, 1 identity
  i8 DISTRIBUTION2 = 1;    // the second pair of GLM codes
  i8 LINK2 = 1;
  i8 NQUAD = 0;            // quadrature points of a GLMM fit
  // The quadrature of a GLMM fit: the random-effect design of the data rows
  // (dimension x rows) with the nodes (dimension x points) and their
  // weights, the dimension, the data field and level count of the grouping
  // factor and the number of data rows (the pseudo-rows of each level
  // follow them).
  const QUADRATURE_ARRAYS* QUADRATURE = nullptr;
  i8 QUADRATURE_DIMENSION = 0;
  i8 QUADRATURE_FIELD = 0;
  i8 QUADRATURE_LEVELS = 0;
  i8 QUADRATURE_ROWS = 0;
  wp SCALE_VALUE = 0.0;    // scale of the link 8 GLM step
  // What the GLM step reads besides the design rows: the data summary (row 2
  // the mean of each field), the binomial total (weights) field and the
  // scale PHI of the two families, the offset field (0 none) and the data
  // field of each trait's response.
  const fmatrix<wp>* DATA_SUMMARY = nullptr;
  std::array<i8, 2> TOTAL_FIELDS{};
  std::array<wp, 2> PHI{1.0, 1.0};
  i8 OFFSET_FIELD = 0;
  fvector<i8> RESPONSE_FIELDS;
  i8 RESIDUAL_COLUMNS = 1; // residual values per data record

  // Requests of the job.
  i8 DDF = 0;          // 0 none, 1 numerical derivatives, 6 algebraic
  i8 KADJ = 0;         // Kenward adjustment (test mode only)
  bool TESTMODE = false;
  i8 GLMM = 0;         // working-variable updates per iteration
  i8 MARGIN = 0;       // factor code of the GLMM margin, negative marginal
  i8 RBG = 0;          // submodel passes (the impute option)
  i8 IMREGRESS = 0;    // per cent moved towards the starting values per round (the imregress option)
  i8 NSUBMODELS = 0;   // number of submodels of the model
  i8 ISUB = 0;         // current submodel
  i8 NPRED = 0;        // number of predict statements
  AIWORK_PREDICTION_INPUTS* PREDICTION = nullptr;  // what their design reads (null: none given)
  i8 AOD = 0;          // analysis-of-deviance request / leading terms
  i8 AODADD = 0;
  i8 AOD_MODELS = 0;   // further model count of the analysis of deviance
  i8 DEBUG = 0;        // the debug option
  bool ALL_OUTPUT = false;  // the debug option was 9999 or more (the full debug switch)
  bool BINOMIAL_COUNTS = false;  // binomial data held as counts out of their totals; the GLM step's counts flag
  std::string FILE_LOOKUP;  // file-lookup text of the processing call, for the steps that read files
  i8 SCORE = 0;        // the score option
  i8 AIPENALTY = 0;    // the aipenalty option
  i8 EXTRA = 0;        // further converged iterations (the extra option)
  i8 AISING = 0;       // singularities in the AI matrix accepted (aisingularities)
  i8 BLUP = 0;         // the blup option: variance parameters held
  i8 OSCILLATE = 0;    // the oscillate option
  i8 NVPARAM = 0;      // variance parameters the parameter-trace files hold
  fvector<i8> TYPE_CODES;        // type code of each variance parameter
  fvector<i8> CONSTRAINT_CODES;  // constraint code of each variance parameter
  fmatrix<i8> ORDER_TABLE;       // two-column table of the model set-up (first iteration)
  i8 MARKER_REGRESSORS = 0;      // regressors of the marker data
  i8 GRM_ENTRY = 0;              // known-matrix entry of the genomic relationship matrix
  MARKER_DATA* MARKERS = nullptr;  // the marker data of the genomic relationship matrix
  i8 MARKER_SET = 0;             // its G-structure index, as its model term names it (INTER row 4)
  bool GENETIC_GROUPS = false;   // the relationship matrix of entry 2 carries genetic groups
  i8 DETC_REQUEST = 0;           // positive: save the determinant of the coefficient matrix

  // Residual diagnostics and the data-record file.
  fvector<i8> FACTOR_KINDS;       // kind of each factor code (-9 the factor "units")
  fvector<i8> FACTOR_LEVELS;      // levels of each factor code
  fvector<i8> STRUCTURE_FACTORS;  // factor code each structure names, 0 none
  i8 RESIDUAL_CODE = 0;           // the residual code of the fit
  bool VARIOGRAM = false;         // write the sample variograms
  i8 CYCLE = 1;                   // cycle number (1 through the programming interface)
  std::array<i8, 2> PLOT_COUNTS{};  // the two counts of the plot numbers
  i8 RECORD_REQUEST = 0;          // data-record file: 0 none, > 0 single, < 0 or 2 double
  i8 RECORD_WEIGHTS = 0;          // 1: the GLM weights are written too
  std::array<i8, 3> RECORD_GATES{};  // the three counts that must sum to 0 or less
  i8 NRECORDS = 0;                // data records of the fit
  // Analysis records: the design rows, one per data record and trait that
  // the design matrix kept (a record dropped for its missing response has
  // none).  The residuals, the hat values and TABLE_YHT have a row each.
  i8 NROWS = 0;
  // The design row of each data value (residual i) when the residual
  // structures need the values in another order than the rows (the data
  // file's); unallocated: value i is row i.
  fvector<i8> VALUE_ROWS;
  i8 RECORD_WIDTH = 0;            // fields of a stored data record
  i8 RESPONSE_FIELD = 1;          // field of the response in a data record
  bool KEEP_MISSING = false;      // records with a missing response take part
  DATA_STORE* RECORDS = nullptr;  // the record store of the fit

  // Results.
  wp NPARAM_ESTIMATED = 0.0;      // parameters the last update estimated (P)
  i8 CINV = 0;                    // the cinv option: -1 all random terms, 0 none, else a factor code
  i8 WALD_REQUEST = 0;            // the request for the Wald tables
  std::string OPEN_MODE = "ASIS"; // position of the result files
  fvector<i8> RESPONSES;          // factor codes of the responses, up to the first not positive
  std::string CYCLE_LABEL;        // value of the cycle variable; empty through the programming interface
  i8 LAST_CYCLE = 1;
  CYCLE_PEAK_STATE* CYCLE_PEAK = nullptr;  // kept in the core data between cycles
  const TSVIO_ARGS* TEMPLATES = nullptr;   // the parameter templates (labels, relationships, root)
  const STRING_ARRAY* PARAMETER_LABELS = nullptr;  // the label of each variance parameter
  W7KITR_ARGS* EQUATIONS = nullptr;        // the records of the iteration's equations (data, design rows, terms)
  i8 FIRST_TRACE = 1;  // first parameter shown in the trace (may be raised)
  std::string FILE_ROOT;  // root of the names of the run's files
  std::string TITLE;      // the job's title: the heading of the prediction listing
  i8 PVS_FORM = 0;        // output form of the prediction listing (the pvsform option)
  bool* PVS_OPENED = nullptr;  // the prediction listing was opened by an earlier fit of the object
  std::string OWN_PROGRAM;  // the program of the user-defined structures (empty: none given)

  // Weights and the inputs of the submodel mode.
  fvector<wp> WEIGHTS;         // the fit's weights W
  fvector<i8> WEIGHT_INDEX;    // index vector P into W (may be empty)
  fvector<i8> SUBMODEL_INDEX;  // positions into SUBMODEL_VALUES
  fvector<wp> SUBMODEL_VALUES;

  // What the iteration returns.
  i8 DF = 0;                      // residual degrees of freedom
  i8 DESIGN_SINGULARITIES = 0;    // singular equations of the pass
  i8 SINGULAR_PARAMETERS = 0;     // parameters the update marked singular
  wp DETERMINANT = 0.0;           // determinant value of the coefficient matrix
  wp CRITERION = 0.0;             // GLM deviance as a negative number; later the AIC
  std::array<wp, 20> ITERATION_WORK{};  // element 11: AI updates that lowered the LogL
  fmatrix<wp> RESIDUALS;          // one row per residual value; column 1 the residuals in record order
  fvector<wp> GLM_WEIGHTS;        // working weights of a GLM fit, t per record

  // Per-pass outputs.
  fvector<wp> SOLUTIONS;          // NEQR current solutions
  fmatrix<wp> WORKING_SOLUTIONS;  // NEQR x (AIOPT(51) [+ 1 with submodel passes])
  fvector<wp> SUMMARY;            // iteration summary; released on entry
  fvector<wp> PV;                 // predicted values; released on entry
  fvector<wp> VPV;                // their variances; released on entry
  fmatrix<i8> SUBMODEL_TYPES;     // per-submodel type codes; released on entry

  // What the reports after the loop read (and the main report leaves).
  AIWORK_REPORT_INPUTS REPORT;
};

// The settings and stores of the model object that a fit works with.
struct AIWORK_CONTEXT {
  COMMUNICATION& ct;
  FIT_OPTIONS& fo;
  OUTPUT_TABLE_STORE& store;
  AINV_MTXS& known;
  TIMING_STORE& timers;
  PROGRESS_TIMER& progress;
};

struct SUBMODEL_ENTRY {
  std::array<i8, 4> w{};  // key, first equation, one past the last, spare
};

// The counts that the prediction design returns.
struct PREDICTION_DESIGN_COUNTS {
  i8 count = 0;     // positive when predicted values are to be formed
  i8 values = 0;    // number of predicted values (length of PV)
  i8 variances = 0; // length of VPV
};

// How far the last log-likelihood of a fit may lie below the best one of
// its iterations and still count as the same (rounding of the last steps).
constexpr wp AIWORK_LOGL_FALL_TOLERANCE = 0.001;

struct AIWORK_STATE;
struct W7KITR_STEPS;

using AIWORK_STEP = std::function<void(ERROR_HANDLER&, AIWORK_STATE&)>;

// Replacements of the steps of a fit that tests script; an empty member
// runs the real step.  The library's callers never pass one.
struct AIWORK_SEAM {
  AIWORK_STEP prediction_design;  // W7KPRD
  AIWORK_STEP passes;             // the whole loop of passes
  AIWORK_STEP results;            // the flow after the loop
  AIWORK_STEP iteration;          // W7KITR
  AIWORK_STEP quadrature;         // AIQUAD
  AIWORK_STEP hat_values;         // AIRHAT (reads st.hat_scale)
  AIWORK_STEP glm_step;           // AIGLMM (sets st.glm_abort)
  AIWORK_STEP own_structure;      // AIDOWN (st.own_structure, st.own_entry)
  AIWORK_STEP genomic_matrix;     // GBLUPGIV
  AIWORK_STEP genomic_effects;    // GBLUPEFFECTS
  AIWORK_STEP submodel_residuals; // SUBMODEL_RESIDUAL_STEP
  AIWORK_STEP submodel_summary;   // SUBMODEL_SUMMARY
  AIWORK_STEP parameter_files;    // WRITE_RSV_FILE and TSVIO_WRITE
  AIWORK_STEP iteration_log;      // ITERATION_LOG_LINE
  AIWORK_STEP history;            // KEEPGM_SAVE_AND_ADJUST
  AIWORK_STEP accumulate;         // RECORD_IMPUTATION_PASS
  AIWORK_STEP directional_variogram;  // DIRECTIONAL_VARIOGRAM (st.section)
  AIWORK_STEP sample_variogram;   // VARRES (st.section)
  AIWORK_STEP residual_check;     // RESCHK (st.section)
  AIWORK_STEP residual_plot;      // AUTO2D (st.section)
  AIWORK_STEP imputation_summary; // W7KIMPT
  AIWORK_STEP imputation_plots;   // W7KIMPLT
  AIWORK_STEP history_entry;      // PARAMETER_HISTORY_ENTRY
  AIWORK_STEP equation_ranges;    // PRINT_TERM_EQUATION_RANGES
  AIWORK_STEP inverse_output;     // AIRCINV (st.cinv_position)
  AIWORK_STEP scores;             // PRSCORE
  AIWORK_STEP wald;               // W7KAOVCALC (st.wald_unit, st.section_table)
  AIWORK_STEP open_predictions;   // OPEN_PVS_FILE
  AIWORK_STEP predictions;        // NEW_W7KPRR
  AIWORK_STEP report;             // AIDRPT (sets st.not_converged)
  AIWORK_STEP record_file;        // DATA_RECORD_WRITER
  const W7KITR_STEPS* iteration_steps = nullptr;  // steps inside each pass of the real W7KITR
};

// How the loop of passes was left, for the flow after it.
enum class AIWORK_LOOP_EXIT {
  COMMON_EXIT,      // straight to the common exit
  FAULT,            // a positive fault code of the iteration
  THROUGH_OUTCOME,  // through the outcome messages
  PAST_OUTCOME,     // past the outcome messages
};

// Everything one call of AIWORK works on: the caller's records and the
// records local to the call.
struct AIWORK_STATE {
  AIWORK_CONTEXT cx;
  AIWORK_FIT& fit;
  const AIWORK_SEAM* seam = nullptr;

  SAVED_SIZES sizes;
  HGLM_INFO hglm;
  std::array<SUBMODEL_ENTRY, AIWORK_SUBMODEL_ENTRIES> submodels{};
  i4 aiv_unit = -1;            // parameter-trace files
  i4 bui_unit = -1;
  i8 clock = 0;                // clock count at the start of the fit
  i8 countdown = 0;            // inner-pass countdown
  i8 units_order = 0;          // order of the known matrix with id 1
  i8 last_trace = 0;           // last parameter shown in the trace
  i8 fixed_terms = 0;          // leading terms wholly inside the fixed model
  i8 hglm_position = 0;        // first parameter of structure 2 for the GLM step
  i8 old_mused = -1;           // used entries of the known-matrix store at pass 1
  i8 log_lines = 0;            // iteration-log lines written
  i8 imputation_rounds = 0;
  wp convergence_value = 1e-22;
  wp logl_base = 0.0;
  bool equation_order_saved = false;  // the ".veo" file of the fit is written
  std::array<wp, 10> submodel_bases{};
  wp highest_logl = AIWORK_NO_LOGL;
  // Rise of the LogL over the pass before the last one tested for
  // convergence (negative when it fell or before the first).
  wp previous_logl_gain = -1.0;
  bool unreliable = false;     // results-unreliable flag
  bool predictions_prepared = false;
  PREDICTION_DESIGN_COUNTS prediction;
  W7KPRA_ROWS prediction_rows;  // the design's rows, absorbed by the final pass
  fvector<i8> wald_positions;  // NEQR + 1
  fvector<i8> wald_links;      // 2 NEQR + 1, first -1
  std::array<i8, 2> wald_terms{-113, 0};
  bool wald_switch = true;
  fvector<wp> submodel_values;  // the submodel mode's values gathered by index
  // The sums of the imputation rounds: the components (NGAMMA x 3: sums,
  // sums of squares, the current pass's components), the solutions (NEQR x
  // 4: current whole solution, sums, sums of squares, sums of variance
  // factors times SIGMA2) and the variance factor of each solution (the
  // diagonal of the inverse of the pass's equations).
  fmatrix<wp> round_components;
  fmatrix<wp> round_solutions;
  fvector<wp> round_variances;
  // The values the parameters move towards after each round: their values
  // at the start of the fit.
  fvector<wp> round_targets;

  // The passes.
  AIWORK_LOOP_EXIT loop_exit = AIWORK_LOOP_EXIT::COMMON_EXIT;
  i8 FLG = 32;                  // the iteration flag, a character code
  bool no_results = false;      // the iteration summary was not allocated
  i8 type11 = 0;                // parameters of type code 11
  i8 previous_df = -1;          // -1 before the first design check
  i8 previous_singularities = 0;
  wp hat_scale = 0.0;           // SIGMA2 as the hat-value step receives it
  bool glm_abort = false;
  // The GLM step's own records, kept over the passes of one fit.
  AIGLMM_MEMORY glm_memory;
  i8 glm_pass = 0;  // calls of the GLM step so far: its pass number
  wp glm_overdispersion = 1.0;
  wp glm_threshold = 0.0;
  wp glm_M = 0.0;
  fvector<wp> glm_offsets;
  fvector<wp> glm_solutions;  // the solutions of the last pass that formed them
  wp glm_deviance = std::numeric_limits<wp>::quiet_NaN();  // at the last convergence test
  fvector<wp> quadrature_cross;  // the cross products of the quadrature step, kept for the iteration
  std::vector<wp> quadrature_estimates;  // the solutions at the last convergence test of a quadrature fit
  i8 own_structure = 0;         // the user-defined structure being formed
  i8 own_entry = 0;             // and its known-matrix entry
  fvector<wp> work_vector;      // the real work vector of the iteration
  fvector<i8> structure_work;   // NSTRUC
  fvector<i8> known_work;       // NAINV
  fmatrix<i8> order_table;      // the fit's copy of the model set-up's table
  fvector<wp> previous_gammas;  // parameters of the last pass without fault
  PARAMETER_HISTORY history = PARAMETER_HISTORY(0);
  i8 history_listings = 0;      // calls of the storage-order history listing
  // The parameter history of this pass reset an oscillating parameter and
  // shrank the step size: the update of the next pass takes the shrunken
  // step, so the reset of the step size at the end of the pass skips it.
  bool oscillation_shrink = false;
  // The swing of the parameters about their optimum: the change of each
  // parameter in the update of the last pass, the full-step reversals
  // without shrinking seen in a row, whether the update of the last pass
  // took the full step, and whether the updates are being halved.
  std::vector<wp> last_changes;
  std::vector<i8> growing_reversals;
  bool last_step_full = false;
  bool swing_damped = false;

  // The results.
  i8 packed_dense = 0;          // NEQD (NEQD + 1) / 2
  i8 imputation_table = 0;      // position of TABLE_VPARSUM in the store
  wp diagnostics_scale = 0.0;   // the residual variance handed to the reports
  i8 cinv_position = -1;        // the term of the inverse-coefficient output
  i4 wald_unit = -1;            // unit of the Wald tables
  fmatrix<i8> section_table;    // 4 x max(NFACT, F + 1)
  i8 not_converged = 0;         // parameters the report found not converged

  // The residual diagnostics of one section, as the report steps see it.
  struct SECTION {
    i8 s = 0;                 // section number
    i8 offset = 0;            // its first residual less 1
    i8 rows = 0, columns = 0; // layout
    i8 check_rows = 0, check_columns = 0;
    std::array<i8, 3> check_residuals{1, 1, 1};  // residual columns of the check
    i8 plot = 0;              // plot number
    bool skip = true;         // true: not plotted
    i8 coordinates = 0;       // known-matrix entry of the coordinates
    std::string label;        // label of the plot
  } section;

  bool& ok;                    // kept from one call to the next
  i8& failure_site;
};

}  // namespace miv
