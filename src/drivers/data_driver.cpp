// Holds AIDATA_BODY, AIDATA_STAGE_TEXT (declared in drivers/data_driver.hpp).

#include "drivers/data_driver.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "run/debug_switches.hpp"
#include "core/fileio/file_names.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/ftext.hpp"
#include "core/debug/debug_dumps.hpp"
#include "core/debug/debug_utilities.hpp"
#include "json/json_dumps.hpp"
#include "core/debug/matrix_dumps.hpp"
#include "core/errors/error_printing.hpp"
#include "core/fileio/units.hpp"
#include "core/fileio/unwritten_files.hpp"
#include "core/status/error_state_listing.hpp"
#include "output/registry/final_run_status.hpp"
#include "core/timing/time_utilities.hpp"
#include "data/summary/data_display.hpp"
#include "data/summary/data_summary.hpp"
#include "data/reading/post_read_checks.hpp"
#include "data/reading/read_data_file.hpp"
#include "data/reading/reading_loop.hpp"
#include "drivers/fit_driver.hpp"
#include "engine/pass/check_for_user_abort.hpp"
#include "engine/fit/monitor_messages.hpp"
#include "engine/fit/progress_note.hpp"
#include "drivers/data_driver_equations.hpp"
#include "drivers/data_driver_steps.hpp"
#include "run/job_files_open.hpp"
#include "job/options/analysis_header.hpp"
#include "job/definitions/contrast_subgroup_group.hpp"
#include "job/definitions/definition_handlers.hpp"
#include "job/vocabulary/factor_information.hpp"
#include "data/identifiers/job_factor_labels.hpp"
#include "job/definitions/missing_main_effects.hpp"
#include "job/definitions/last_equations.hpp"
#include "job/terms/model_based_options.hpp"
#include "job/terms/model_formula_terms.hpp"
#include "job/terms/model_term_context.hpp"
#include "job/predict/predict_statements.hpp"
#include "data/reading/data_variable_table.hpp"
#include "job/terms/linear_model_parser.hpp"
#include "job/statements/statement_model.hpp"
#include "job/definitions/statement_readers.hpp"
#include "job/options/unknown_job_members.hpp"
#include "job/options/job_options.hpp"
#include "job/vocabulary/variable_names.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "json/json_listing.hpp"
#include "model/design/design_matrix.hpp"
#include "model/variance_model/variance_model_setup.hpp"
#include "model/parameters/initial_values_table.hpp"
#include "model/design/quadrature_setup.hpp"
#include "numeric/sorting/rank_integer_keys.hpp"
#include "model/variance_model/residual_sections.hpp"
#include "model/parameter_files/parameter_file_handling.hpp"
#include "model/variance_model/structure_check.hpp"
#include "model/terms/term_ordering.hpp"
#include "model/terms/term_setup.hpp"
#include "model/parameters/template_file.hpp"
#include "model/parameters/variance_table.hpp"
#include "model/parameters/vcm_vcc_constraints.hpp"
#include "output/registry/output_table_dump.hpp"
#include "output/forms/output_table_print.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "relmat/pedigree/pedigree_step.hpp"
#include "relmat/user_matrices/g_row_matching.hpp"
#include "relmat/genomic/relationship_file_entries.hpp"
#include "results/vpredict/vpredict_run.hpp"
#include "results/solutions/cross_validation.hpp"
#include "drivers/fit_prediction.hpp"
#include "results/report/tabulate_statements.hpp"
#include "results/selection/tpredict_statements.hpp"

namespace miv {

namespace {

// The levels of factor f of the list, 0 for no factor.
i8 levels_of_factor(const fvector<i8>& levels, i8 f) { return f >= 1 && f <= levels.size() ? levels(f) : 0; }

constexpr std::string_view TIMER_GROUP = "AIDATA_BODY";
constexpr wp MISSING = -1e-37;
constexpr i8 FAMILY_ORDINAL = 9;
constexpr i8 FAMILY_BINOMIAL = 2;

// The stage text shared with the fit and the final-status routines.
std::string& STAGE_TEXT() {
  static std::string text(STAGE_TEXT_LENGTH, ' ');
  return text;
}

void set_stage(std::string_view text) {
  std::string& s = STAGE_TEXT();
  s.assign(STAGE_TEXT_LENGTH, ' ');
  s.replace(0, std::min(text.size(), STAGE_TEXT_LENGTH), text.substr(0, STAGE_TEXT_LENGTH));
}

// Grows an integer list to at least n entries, contents kept, new entries 0.
void grow(ERROR_HANDLER& eh, fvector<i8>& v, i8 n) {
  if (v.allocated() && v.size() >= n) return;
  REALLOCATE_INTEGER_I8B_1D(eh, v, {.new_size = std::max<i8>(n, 1), .keep = true, .fill = 0});
}
void grow(ERROR_HANDLER& eh, fvector<wp>& v, i8 n) {
  if (v.allocated() && v.size() >= n) return;
  REALLOCATE_REAL_WP_1D(eh, v, {.new_size = std::max<i8>(n, 1), .keep = true, .fill = 0.0});
}

// The requests that only write listing files, when the run writes none: a
// Notice for each, so that the job does not end silently without them.
void note_listing_requests(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, const JOB_SETTINGS& settings) {
  constexpr std::string_view how = " only when the listing files are written (API option output_to_file)";
  const auto note = [&](const std::string& text) {
    EHT_ADD_MESSAGE(eh, {.message = text + std::string(how), .etype = ETYPE_NOTICE});
  };
  if (settings.summary > 0) note("summary: the data summary display (.mis file) is written");
  bool found = false;
  json.child_named(job, "tabulate", found);
  PARSE_ANY_JSON_ERRORS(eh, json);
  if (found) note("tabulate: the tables of tabulate statements are written to the .tab file");
  if (settings.score > 0) note("score: the scores and the AI matrix (.sco and .aim files) are written");
}

// One processing call: the arguments and what the steps hand on to each
// other within the call.
struct AIDATA_RUN {
  ERROR_HANDLER& eh;
  COMMUNICATION& ct;
  JSON_CORE& json;
  JPTR job;
  CORE_DATA& cd;
  OUTPUT_TABLE_STORE& store;
  bool renew_known;
  std::string_view file_text;
  std::string& file_root;
  std::string_view source_root;
  std::string& position;
  i8 part_number;  // the cycle number
  i8 final_cycle;
  std::string_view cycle_value;
  i8 version_stamp = 420;

  DATA_VARIABLE_TABLE& t = cd.data_variables;
  JPTR model = nullptr;
  JPTR options = nullptr;
  JPTR dataset = nullptr;
  std::string title, part_id;
  i8 second_known_entry = 0;
  FOWN_LIST fown_list;
  bool fown_mark = false;
  std::string fown_text;
  fvector<i8> high_terms;
  fmatrix<i8> EQHIGH;  // the known-matrix entry of component 2
  bool all_output = false;    // handed to the fit: every diagnostic output
  bool binomial = false;
  bool multivariate = false;

  LINEAR_MODEL lm;
  fvector<i8> submodel_values;  // sub-model value of each position
  // The sub-model that the prediction set-up refers to (its reference
  // section); 0 when the model has none.
  i8 reference_submodel = 0;
  // The terms of at(f) without levels, made before the data gave f its levels.
  std::vector<OPEN_LEVEL_TERM> open_level_terms;
  // The term marks of the missing-main-effects pass: 1 for a term it
  // appended, -1 for a term to drop; kept apart from the link groups, so
  // that an appended term joins no linked block.
  fvector<i8> term_marks;
  fvector<i8> SUBMDS;
  i8 SUBMODEL_CODES_PRESENT = 0;
  i8 largest_submodel = 0;
  i8 mv_factor = 0;
  fvector<i8> trait_factor, trait_column;
  i8 NYCOL = 0;
  i8 multiplicity = 1;

  // The data.
  i8 records_stored = 0, records_retained = 0, records_read = 0, grid_mode = -1;
  fvector<i8> declared_levels, grid_keys, pedigree_codes, pedigree_lookup, zero_counts, missing_counts;
  fmatrix<wp> statistics;
  fmatrix<i8> level_order;
  i8 sort_count = 0;
  i8 data_variables = 0;  // the variables of the data description
  fmatrix<i8> special_terms;  // DEFTAB: (known-matrix id, order, order) per definition
  i8 special_count = 0;       // NDEFTAB
  BISQUARE_GRID bisquare_grid;  // the grid of a bis term (the data summary lays it)
  fmatrix<wp> qtl_weights;
  wp variate_mean = 0.0;
  wp checked_value = 0.0;
  i8 all_traits_missing = 0, select_value = 0;
  bool pedigree_not_found = false, csv = false;
  i4 data_unit = -1;
  GTLINE_DATA gd;
  DATA_FILE_SETTINGS data_settings;

  // The model set-up.
  MORE_AIDATA_SETUP_ARGS setup;
  fvector<i8> setup_work, GCODE, LEVELL;
  RESIDUAL_SECTIONS residuals;
  i8 nrows = 0;
  fvector<wp> row_weights;
  QUADRATURE_ARRAYS quadrature;
  i8 first_quadrature_row = 0;
  fvector<i8> key_ranks;

  // The variance model.
  BIG_CHUNK_OF_AIDATA_ARGS structures;
  STRING_ARRAY parameter_labels;
  fvector<i8> row_index, GKIND, GKEY, GSAME, STRLNK;
  fvector<i8> row_records;  // the analysis record of each design row
  fmatrix<i8> STRUC, NRSECT;
  wp deviance = 0.0;
  i8 ncovar = 0;
  fvector<wp> GVCM;
  std::optional<std::string> rsv_in_use;
  fmatrix<i8> rsv_table;
  fvector<wp> thresholds;
  std::array<i8, 3> nest{};
  TSVIO_ARGS templates;  // the parameter template files (.tsv, .msv)
  i8 rp_mode = 1;        // their code word of positive RP_GN links, as the parameter files left it
  std::vector<std::string> factor_names;

  // The definitions of the job's statements.
  STATEMENT_READERS readers;
  wp statement_real = 0.0;   // the term parser's real result
  i8 statement_traits = 0;   // the term parser's trait count
  fvector<wp> GINDEX;        // the selection index: from -1, its count, factor and coefficients
  std::string gindex_term;   // the term the selection index names, found once the model is read

  i8& NVAR() { return cd.NFACT(); }
  i8& LBIN() { return cd.long_state(LW_LBIN); }
  i8& NTRT() { return lm.NTRT; }
  bool stop() const { return eh.terminate; }
  // The root of the run's listing and result files: the file root in the
  // output folder, as the listing files were opened (the file-root argument
  // holds it from step 12 on).
  std::string output_root() const { return std::string(trim_view(file_root)); }
  // The entries of this job's pedigree (0 without a pedigree factor).
  i8 pedigree_entries() const { return t.PEDFACTOR ? cd.pedigree.identities : 0; }

  // The timers report only when the debug word asks for it.
  void set_timer_flags() {
    cd.timers.print = TEST_DEBUG_FLAG(eh.debug_level, "INTERMEDIATE_TIMINGS");
    cd.timers.active = TEST_DEBUG_FLAG(eh.debug_level, "TIMINGS");
  }
  void timed_start(std::string_view name) { TST_START(cd.timers, name, TIMER_GROUP); }
  void timed_stop(std::string_view name) { TST_STOP(cd.timers, name, TIMER_GROUP); }

  void run();
  bool start();
  bool job_parts();
  bool terms();
  bool data();
  bool setup_model();
  void read_predict_statements();
  void describe_predictions(AIWORK_PREDICTION_INPUTS& in, AIWORK_FIT& w);
  // The special-term table as the basis terms read it (row s: known matrix,
  // base and end offsets of definition s).
  BASIS_LINK_TABLE basis_link_table() const {
    BASIS_LINK_TABLE links;
    for (i8 n = 1; n <= std::min(special_count, special_terms.columns()); ++n)
      links.push_back({.id = special_terms(1, n), .base = special_terms(2, n), .end = special_terms(3, n)});
    return links;
  }
  void tabulate_statements();
  void fit();
  void results();
  void end();
  void model_dump();
  void print_state();
  void name_parameters();
  void describe_templates();
  FACTOR_TABLES factors() { return FACTOR_TABLES_OF(NVAR(), t); }
  // The factor table as the gindex coefficients are read and checked: the
  // variable table keeps the level counts in FLEVEL and the data fields in
  // NLEV.
  GINDEX_FACTORS gindex_factors() {
    return {.NFACT = std::min({NVAR(), t.FLEVEL.size(), t.NLEV.size(), t.INTER.columns(), t.FACTOR.size()}),
            .FACTOR = t.FACTOR, .NLEV = t.FLEVEL, .FLEVEL = t.NLEV, .INTER = t.INTER};
  }
  bool complete_level_terms();
  bool add_missing_value_term(JPTR model);
  bool drop_unused_missing_value_term();
  // The mv term was added for the residual model (not written in the job).
  bool mv_added = false;
};

// Steps 1 to 10.
bool AIDATA_RUN::start() {
  bool found = false;
  model = json.child_named(job, "model", found);
  if (!found) {
    model = nullptr;
    REPORT_JSON_ERROR(eh, {.key = "model", .kind = JSON_REPORT_MISSING_KEY, .json = &json, .jptr = job});
    return false;
  }
  options = json.child_named(job, "options", found);
  if (!found) options = nullptr;
  PARSE_ANY_JSON_ERRORS(eh, json);
  if (stop()) return false;

  GET_PRIMARY_DATA_DESCRIPTION(eh, json, job, dataset);
  if (stop()) return false;
  REPORT_UNKNOWN_JOB_MEMBERS(eh, json, job);

  // A fresh start: nothing is kept from an earlier call, and the known
  // matrices start again from the components 1 and 2.
  if (renew_known) {
    AMTXS_RELEASE(cd.known_matrices);
    AMTXS_REGISTER_TO_AINV(cd.known_matrices, eh, 1);
    second_known_entry = AMTXS_REGISTER_TO_AINV(cd.known_matrices, eh, 2);
    if (stop()) return false;
  }
  cd.initial_values.IT_CLEAR();
  t.FCTRLL.release();
  REALLOCATE_CHARACTER_VARIABLE_1D_OUT(eh, t.FCTRLL, 0, FCTRLL_LABEL_LENGTH);
  if (stop()) return false;

  GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, job, "title", title, {.if_missing = ""});
  GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, job, "part_id", part_id, {.if_missing = ""});
  if (stop()) return false;

  // The reset gives the timers a new list: the call's own timer starts again.
  CDT_INITIALISE(cd, eh, false);
  if (stop()) return false;
  // The negative structure codes in use: "NRM" and "Weights".  The known
  // matrices that the job registers are named under -3, -4, ...
  cd.known_matrix_count() = 2;
  set_timer_flags();
  timed_start("AIDATA_BODY");
  UPDATE_OPTIONS_FROM_JPTR(eh, json, options, cd);
  if (stop()) return false;
  if (!ct.OUTPUT_TO_FILE) note_listing_requests(eh, json, job, cd.settings);

  all_output = ADJUST_RUN_DEBUG_WORD(eh.debug_level);
  const bool was_active = cd.timers.active;
  set_timer_flags();
  if (!was_active) timed_start("AIDATA_BODY");
  if (TEST_DEBUG_FLAG(eh.debug_level, "STANDARDISED_JSON")) pp_dump_jptr(json, job, "STANDARDISED JSON");
  if (TEST_DEBUG_FLAG(eh.debug_level, "USER_DATA")) cd.user_datasets.UDST_DUMP("USER SUPPLIED DATA");
  return true;
}

// Steps 11 to 22.
bool AIDATA_RUN::job_parts() {
  NEW_AIDTIN(eh, json, ct, dataset, NVAR(), t, cd.random_streams);
  if (stop()) return false;
  // Labels are held at the longest label_length a variable asks for (at least
  // the standard length).
  if (t.MAXLABLEN > t.FCTRLL.length()) {
    t.FCTRLL.release();
    REALLOCATE_CHARACTER_VARIABLE_1D_OUT(eh, t.FCTRLL, 0, t.MAXLABLEN);
    if (stop()) return false;
  }
  LBIN() = t.NFLD;
  data_variables = NVAR();

  file_root = std::string(source_root);
  AIOPEN(eh, ct, json, options, part_id, file_root, false, cd);
  if (stop()) return false;
  position = "ASIS";

  if (ct.OUTPUT_TO_FILE) {
    OUTPUT_JSON_ARRAY_VALUES(eh, json, job, {.path = "comments", .unit = UNIT_LISTING});
    if (stop()) return false;
  }

  cd.pedigree = PEDIGREE_STEP_RESULTS{};
  if (t.PEDFACTOR) {
    timed_start("AIPEDA");
    AIPEDA(eh, json, job, cd,
           {.cycle_value = cycle_value,
            .file_root = file_root,
            .version_stamp = version_stamp,
            // The progress reaches the host's monitor, and a request to
            // abort (the monitor's reply or the abort file) stops the
            // pedigree's reading and forming as it stops the passes.
            .progress = PEDIGREE_PROGRESS([&monitor = ct](ERROR_HANDLER& e, std::string_view line) {
              if (CT_MONITOR_IS_ACTIVE(monitor) && !monitor.SA_LIKE) HANDLE_PROGRESS(e, monitor, "AIPEDA", line);
              if (e.terminate) return;
              i8 code = 0;
              CHECK_FOR_USER_ABORT(e, code);
            })});
    timed_stop("AIPEDA");
    if (stop()) return false;
    PRINT_ERROR_MESSAGES(eh, ct.OUTPUT_TO_FILE, UNIT_LISTING);
  }

  if (t.NLABTAB > 0) {
    std::vector<i8> spans(t.NLEV.begin(), t.NLEV.begin() + std::min<i8>(NVAR(), t.NLEV.size()));
    timed_start("INITFLL");
    INITFLL(eh, json, dataset, t.FCTRLL, t.NFCTRLL, t.NLABTAB, t.FLLKEY, spans);
    timed_stop("INITFLL");
    if (stop()) return false;
  }

  timed_start("GIV_GRM");
  // A marker file with "ids" 0 may hold as many genotypes as the pedigree has
  // identities.  The marker effects of an earlier fit are read from the file
  // the report of this job's root writes.
  HANDLE_GIV_GRM_MARKER_FILES(eh, ct, json, job, cd,
                              {.file_text = file_text, .file_root = cd.settings.FILE_ROOT,
                               .pedigree_ids = pedigree_entries()});
  timed_stop("GIV_GRM");
  if (stop()) return false;
  WRITE_RELATIONSHIP_MATRIX_LIST(cd.known_matrices, ct, cd.known_matrix_count());

  // A pedigree factor has a level for every pedigree entry.
  INITIALISE_INTER_FACONST(eh, NVAR(), pedigree_entries(), t.FLEVEL, t.NLEV, t.INTER, t.FACONST, t.FACTOR);
  if (stop()) return false;

  // The statement readers start afresh, with an empty list of the marks of
  // the factors they append.
  statement_real = 0.0;
  statement_traits = 0;
  REALLOCATE_INTEGER_I8B_1D(eh, t.FACTOR_FLAG, {.new_size = 0});
  if (stop()) return false;
  STATEMENT_MODEL statements{ct, FACTOR_TABLES{NVAR(), t.FACTOR, t.FLEVEL, t.NLEV, t.INTER, t.FACONST, t.FACTOR_FLAG},
                             cd.known_matrices, statement_real, statement_traits};
  HANDLE_SPLINE(eh, json, job, statements);
  special_terms.release();
  special_count = 0;
  if (!stop()) HANDLE_MBF(eh, json, job, statements, readers, cd.settings.brief, special_terms, special_count);
  if (!stop()) HANDLE_FAM(eh, json, job, statements, readers, special_terms, special_count);
  if (!stop()) HANDLE_GINDEX(eh, json, job, statements, readers, GINDEX, &gindex_term);
  if (!stop()) HANDLE_PVAL(eh, json, job, statements, readers);
  if (!stop()) HANDLE_CONTRAST_SUBGROUP_GROUP(eh, json, job, statements, readers, cd.SUBSETNO);
  if (stop()) return false;

  if (ct.SA_LIKE) {
    i8 dopart = 0;
    GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, job, "dopart", dopart, {.if_missing = 0});
    if (stop()) return false;
    if (dopart > 0) {
      EHT_ADD_MESSAGE(eh, {.message = "Part " + trim(part_id) + " is active", .etype = ETYPE_NOTE});
    }
    OUTPUT_JSON_OBJECT_WITH_ARRAYS(eh, json, job, {.path = "macro_variables", .heading = "macro variable"});
    if (stop()) return false;
  }
  if (!is_blank(cycle_value)) {
    EHT_ADD_MESSAGE(eh, {.message = "cycle " + std::to_string(part_number) + " value is " + std::string(cycle_value),
                         .etype = ETYPE_NOTE});
  }

  mv_factor = 0;
  lm.MV_FACTOR = 0;
  timed_start("MODEL_PARSE");
  FACTOR_TABLES f = factors();
  open_level_terms.clear();
  NEW_PARSE_LINEAR_MODEL(eh, ct, store, json, options, model, f, lm, &cd.known_matrices, &cd.initial_values,
                         &cd.user_datasets, &open_level_terms);
  timed_stop("MODEL_PARSE");
  if (stop()) return false;
  if (!add_missing_value_term(model)) return false;
  RESOLVE_GINDEX_TERM(eh, ct, gindex_term, NVAR(), t.FACTOR, GINDEX);
  if (stop()) return false;
  UPDATE_MODEL_BASED_OPTIONS_FROM_JPTR(eh, ct, json, options, NVAR(), t.FACTOR, cd.settings);
  if (stop()) return false;
  HANDLE_FOWN(eh, statements, json, job, fown_list, fown_mark, fown_text);
  return !stop();
}

// Steps 23 to 33.
bool AIDATA_RUN::terms() {
  i8 nterms = lm.NFACTP;
  REALLOCATE_FACTOR_INFORMTAION(eh, NVAR(), t.FLEVEL, t.FACTOR, t.NLEV, t.INTER, &t.FACONST);
  grow(eh, lm.NEWORD, NVAR());
  grow(eh, lm.GAMMAS, NVAR());
  grow(eh, lm.link_groups, NVAR());
  grow(eh, submodel_values, NVAR());
  grow(eh, term_marks, NVAR());
  if (stop()) return false;
  for (i8 i = nterms + 1; i <= NVAR(); ++i) lm.NEWORD(i) = 0;

  // The sub-model value of each term (its "submodel" code), and the largest
  // of them.
  grow(eh, submodel_values, nterms);
  if (stop()) return false;
  for (i8 i = 1; i <= std::min(nterms, lm.submodels.size()); ++i) submodel_values(i) = lm.submodels(i);
  if (cd.settings.impute == 0) {
    for (i8 i = 1; i <= submodel_values.size(); ++i) submodel_values(i) = 0;
  }
  largest_submodel = nterms > 0 ? 0 : std::numeric_limits<i8>::min();
  for (i8 i = 1; i <= nterms; ++i) largest_submodel = std::max(largest_submodel, submodel_values(i));

  MOVE_TERM_LAST(nterms, t.INTER, lm.NEWORD, lm.link_groups, submodel_values, lm.GAMMAS);

  if (AIDATA_MAIN_EFFECTS_WANTED(largest_submodel, reference_submodel, cd.settings.design)) {
    for (i8 i = 1; i <= term_marks.size(); ++i) term_marks(i) = 0;
    CHECK_FOR_INTERACTION_NO_MAIN(eh, lm.NFACTP, t.NLEV, t.FLEVEL, t.INTER, lm.NEWORD, term_marks, lm.link_groups,
                                  lm.GAMMAS, &t.FACTOR);
    if (stop()) return false;
    nterms = lm.NFACTP;
  }

  grow(eh, trait_factor, std::max(LBIN(), NTRT()));
  grow(eh, trait_column, std::max(LBIN(), NTRT()));
  if (stop()) return false;
  if (lm.responses.allocated() && lm.responses.size() >= 1 && lm.responses(1) >= 1) {
    AIDATA_EXPAND_TRAITS(lm.responses, t.FLEVEL, t.NLEV, t.INTER, NTRT(), trait_factor, trait_column);
  }

  if (NTRT() > 1) {
    bool trait_factor_present = false;
    for (i8 i = 1; i <= NVAR(); ++i) trait_factor_present = trait_factor_present || t.INTER(1, i) == KIND_TRAIT_FACTOR;
    if (!trait_factor_present) {
      EHT_ADD_MESSAGE(eh, {.message = "it is usual to include " + trim(ct.VARIABLE_NAME_TRAIT) +
                                      " in the multivariate analysis model",
                           .etype = ETYPE_WARNING});
    }
  }

  AIDATA_CHECK_TERM_FACTORS(eh, lm.NEWORD, nterms, NVAR());
  if (stop()) return false;
  for (i8 i = 1; i <= nterms; ++i) {
    const i8 v = lm.NEWORD(i);
    if (v <= 0) continue;
    if (cd.settings.impute > 0 && lm.link_groups(i) == 0) lm.link_groups(i) = submodel_values(i);
    if (submodel_values(i) > 0) SUBMODEL_CODES_PRESENT = 1;
    if (t.INTER(1, v) == KIND_MV_FACTOR) mv_factor = v;
  }
  grow(eh, SUBMDS, std::max(NVAR(), nterms));
  if (stop()) return false;
  for (i8 i = 1; i <= nterms; ++i) SUBMDS(i) = SUBMODEL_CODES_PRESENT != 0 ? submodel_values(i) : 0;

  AIDATA_ANALYSIS_TRAIT(eh, lm.NYFAC, t.INTER, LBIN(), NYCOL);
  if (stop()) return false;
  cd.long_state(LW_NYCOL) = NYCOL;

  AIDATA_MULTIVARIATE_SWITCH(cd.settings.asuv, mv_factor, NTRT(), lm.FAMILY, lm.LINK, multivariate);
  lm.MV_FACTOR = mv_factor;

  HANDLE_HIGH(eh, cd.known_matrices, cd.known_matrix_count(), second_known_entry, lm.NEWORD, t.INTER, lm.NFACTP,
              t.FACTOR, t.FLEVEL, t.NLEV, high_terms, EQHIGH);
  return !stop();
}

// A residual formula keeps the records whose response is missing in its
// layout (the residual structures need every record in place).  Their values
// are estimated, as the mv term does, so that the fit is the REML fit of the
// observed records; a record kept without that would count as an observed
// response.  The term is added here, to a single normal response whose model
// has a residual formula and no mv term, and dropped again once the data show
// no missing response.
bool AIDATA_RUN::add_missing_value_term(JPTR model) {
  mv_added = false;
  bool found = false;
  json.child_named(model, "residual", found);
  if (!found || lm.NRESPONSES != 1 || NTRT() > 1 || lm.GLM != 0 || lm.FAMILY[0] > 1 || lm.LINK[0] > 1) return true;
  for (i8 v = 1; v <= NVAR(); ++v)
    if (t.INTER(1, v) == KIND_MV_FACTOR) return true;
  const JPTR part = json.add_object(model, "sparse");
  VALUE_STRING_TO_JPTR(ct, json, part, trim(ct.VARIABLE_NAME_MV), "terms", false, true);
  const i8 before = lm.NFACTP;
  MODEL_TERM_CONTEXT context{.factors = factors(), .NTRAIT = lm.NTRT, .known_matrices = &cd.known_matrices,
                             .initial_values = &cd.initial_values, .user_datasets = &cd.user_datasets};
  MODEL_TERM_LISTS lists{lm.NFACTP, lm.NEWORD, lm.link_groups, &lm.GAMMAS, &lm.submodels};
  PARSE_MODEL_FORMULA_FROM_JPTR(eh, ct, json, part, context, lists);
  json.remove(part);
  if (stop()) return false;
  mv_added = lm.NFACTP == before + 1;
  return true;
}

// After the data summary: an added mv term without missing responses leaves
// the model; with them, a notice says how many values are estimated.
bool AIDATA_RUN::drop_unused_missing_value_term() {
  if (!mv_added || mv_factor < 1) return true;
  const i8 missing = t.FLEVEL(mv_factor);
  if (missing > 0) {
    EHT_ADD_MESSAGE(eh, {.message = "there were " + std::to_string(missing) +
                                    " missing observations in the response; the residual model keeps their "
                                    "records and estimates their values (mv)",
                         .etype = ETYPE_NOTICE});
    return true;
  }
  i8 p = 0;
  for (i8 i = 1; i <= lm.NFACTP && p == 0; ++i)
    if (lm.NEWORD(i) == mv_factor) p = i;
  if (p == 0) return true;
  const auto remove_at = [&](auto& v) {
    if (!v.allocated()) return;
    for (i8 i = p; i < std::min(lm.NFACTP, v.ubound()); ++i) v(i) = v(i + 1);
    if (lm.NFACTP <= v.ubound()) v(lm.NFACTP) = 0;
  };
  remove_at(lm.NEWORD);
  remove_at(lm.GAMMAS);
  remove_at(lm.link_groups);
  remove_at(submodel_values);
  remove_at(term_marks);
  remove_at(SUBMDS);
  lm.NFACTP -= 1;
  mv_factor = 0;
  lm.MV_FACTOR = 0;
  mv_added = false;
  return true;
}

// The terms of at(f) without levels take the levels that the data gave f
// beyond those the model was read with.
bool AIDATA_RUN::complete_level_terms() {
  if (open_level_terms.empty()) return true;
  MODEL_TERM_CONTEXT context{.factors = factors(), .NTRAIT = lm.NTRT, .known_matrices = &cd.known_matrices,
                             .initial_values = nullptr, .user_datasets = &cd.user_datasets};
  MODEL_TERM_LISTS lists{lm.NFACTP, lm.NEWORD, lm.link_groups, &lm.GAMMAS};
  COMPLETE_LEVEL_TERMS(eh, ct, json, context, lists, open_level_terms, {&submodel_values, &term_marks, &SUBMDS});
  if (stop()) return false;
  // The term lists keep one entry per factor, 0 behind the last term.
  REALLOCATE_FACTOR_INFORMTAION(eh, NVAR(), t.FLEVEL, t.FACTOR, t.NLEV, t.INTER, &t.FACONST);
  for (fvector<i8>* v : {&lm.NEWORD, &lm.link_groups, &submodel_values, &term_marks, &SUBMDS}) grow(eh, *v, NVAR());
  grow(eh, lm.GAMMAS, NVAR());
  if (stop()) return false;
  for (i8 i = lm.NFACTP + 1; i <= lm.NEWORD.size(); ++i) lm.NEWORD(i) = 0;
  return true;
}

// Steps 34 to 43.
bool AIDATA_RUN::data() {
  grid_mode = -1;
  if (cd.settings.rowfactor > 0 && cd.settings.columnfactor > 0) {
    if (mv_factor < 1) {
      EHT_ADD_MESSAGE(eh, {.message = "you must include mv in the linear model if you want to fill-out the spatial grid",
                           .etype = ETYPE_NOTICE});
    } else if (t.INTER(3, cd.settings.rowfactor) == cd.settings.rowfactor - 1 &&
               t.INTER(3, cd.settings.columnfactor) == cd.settings.columnfactor - 1) {
      grid_mode = 0;
    }
  }

  // The reading loop works field by field: each field carries its
  // variable's name and label code.
  std::vector<std::string> field_names;
  std::vector<i8> field_kind;
  for (i8 v = 1; v <= NVAR() && static_cast<i8>(field_names.size()) < t.NFLD; ++v) {
    for (i8 k = 1; k <= std::max<i8>(t.NLEV(v), 0); ++k) {
      field_names.push_back(trim(t.FACTOR(v)));
      field_kind.push_back(t.FLEVEL(v) == -1 ? -1 : 0);
    }
  }
  field_names.resize(static_cast<std::size_t>(std::max<i8>(t.NFLD, 0)), "");
  field_kind.resize(field_names.size(), 0);
  grow(eh, declared_levels, t.NFLD);
  if (stop()) return false;
  for (i8 k = 1; k <= t.NFLD; ++k) declared_levels(k) = 0;
  std::vector<i8> traits(trait_column.begin(), trait_column.begin() + std::max<i8>(NTRT(), 1));
  const i8 response_column = NYCOL;

  timed_start("READ_DATA_FILE");
  READING_LOOP_ARGS loop{.json = json,
                         .description = dataset,
                         .records_stored = records_stored,
                         .records_retained = records_retained,
                         .records_read = records_read,
                         .grid_records = grid_mode,
                         .NFLD = t.NFLD,
                         .fields = t.NFLD,
                         .field_names = field_names,
                         .field_kind = field_kind,
                         .declared_levels = declared_levels,
                         .FLLKEY = t.FLLKEY,
                         .FCTRLL = t.FCTRLL,
                         .skip_counts = {},
                         .grid_keys = grid_keys,
                         .level_values = t.level_values,
                         .listing_unit = 0,
                         .LREAD = t.LREAD,
                         .upper_case = cd.pedigree.uppercase,
                         .pedigree_mode = t.PEDFACTOR ? cd.pedigree.identifier_mode : 1,
                         .pedigree_codes = t.PEDFACTOR ? cd.pedigree.identifier_store : pedigree_codes,
                         .listing_first = 1,
                         .listing_last = t.NFLD,
                         .NFCTRLL = t.NFCTRLL,
                         .transformations = t.transformations,
                         .FLLCODE = t.FLLCODE,
                         .binary_kind = 0,
                         .zero_counts = zero_counts,
                         .missing_counts = missing_counts,
                         .response_column = response_column,
                         .filter_text = "",
                         .statistics = statistics,
                         .pedigree_count = pedigree_entries(),
                         .pedigree_lookup = t.PEDFACTOR ? cd.pedigree.identifier_order : pedigree_lookup,
                         .missing_action = 1,
                         .checked_column = 0,
                         .traits = std::max<i8>(NTRT(), 1),
                         .trait_columns = traits,
                         .code_numeric_factors = false,
                         .columns = nullptr,
                         .all_traits_missing = all_traits_missing,
                         .checked_value = checked_value,
                         .filter_column = 0,
                         .filter_text_length = 0,
                         .select_value = select_value,
                         .exclude_value = 0,
                         .pedigree_not_found = pedigree_not_found,
                         .alphanumeric_fields = 0,
                         .csv = csv,
                         .record_limit = 0,
                         .copy_mode = 0,
                         .copy_unit = 0,
                         .label_length = t.FCTRLL.length() > 0 ? t.FCTRLL.length() : FCTRLL_LABEL_LENGTH,
                         .file_name = "",
                         .random = cd.random_streams,
                         .grid_fields = {},
                         .hash_is_ordinary = false,
                         .from_file = false,
                         .unit = data_unit,
                         .store = cd.record_store,
                         .datasets = &cd.user_datasets,
                         .adjustments = t.factor_adjustments,
                         .stop_on_missing = false,
                         .gd = gd};
  READ_DATA_FILE(eh, ct, json,
                 {.job = job, .dataset = dataset, .nvar = NVAR(), .record_length = LBIN(), .NFACT = NVAR(),
                  .FACTOR = &t.FACTOR, .INTER = &t.INTER, .pedigree = t.PEDFACTOR, .label_factors = t.NLABTAB,
                  .file_root = cd.settings.FILE_ROOT,
                  .cycle_fold = cd.settings.kcv > 0 ? part_number : 0},
                 loop, data_settings);
  timed_stop("READ_DATA_FILE");
  if (data_unit >= 0) UNIT_CLOSE(data_unit);
  if (stop()) return false;

  if (t.transformations.NTRAN > 0) CHECKTRN(eh, NVAR(), t.transformations);
  if (t.SORTLABELS > 0) {
    REORDD(eh, level_order, t.level_values, t.FCTRLL, t.NLABTAB, t.FLLKEY, sort_count);
    if (stop()) return false;
  } else {
    level_order = fmatrix<i8>(std::vector<i8>{}, 2, 0);
  }

  multiplicity = 1;
  if (lm.FAMILY[0] == FAMILY_ORDINAL) {
    multiplicity = 2;
    const bool have = statistics.allocated() && NYCOL >= 1 && NYCOL <= statistics.columns();
    const wp ymin = have ? statistics(1, NYCOL) : 0.0, ymax = have ? statistics(3, NYCOL) : 0.0;
    i8 ntrt = NTRT();
    i8* trait_levels = nullptr;
    for (i8 i = 1; i <= NVAR() && trait_levels == nullptr; ++i) {
      if (t.INTER(1, i) == KIND_UNITS_FACTOR && text_eq(t.FACTOR(i), ct.VARIABLE_NAME_TRAIT)) trait_levels = &t.FLEVEL(i);
    }
    grow(eh, trait_factor, std::max(lm.K, ntrt));
    grow(eh, trait_column, std::max(lm.K, ntrt));
    if (stop()) return false;
    AIDATA_ORDINAL_TRAITS(eh, lm.K, ntrt, ymin, ymax, trait_factor, trait_column, trait_levels);
    NTRT() = ntrt;
    if (stop()) return false;
  }

  ADJUST_DATA_SUMMARY(eh, statistics, LBIN(), records_retained, 0, missing_counts, NYCOL, zero_counts);
  PRINT_ERROR_MESSAGES(eh, ct.OUTPUT_TO_FILE, UNIT_LISTING);
  WRITE_ANALYSIS_HEADER(ct, NTRT(), lm.NYFAC, t.FACTOR, lm.responses);
  if (stop()) return false;

  const i8 ntraits = std::max<i8>(NTRT(), 1);
  const std::vector<i8> response_columns(trait_column.begin(), trait_column.begin() + ntraits);
  std::vector<i8> model_terms(lm.NEWORD.begin(), lm.NEWORD.begin() + std::max<i8>(lm.NFACTP, 0));
  const fvector<i8> message_bound;
  const auto column_of = [&](i8 f) { return f >= 1 && f <= NVAR() ? t.INTER(3, f) + 1 : 0; };
  timed_start("AIDSUM");
  AIDSUM(eh, ct,
         {.NFACT = NVAR(), .FACTOR = t.FACTOR, .FLEVEL = t.FLEVEL, .NLEV = t.NLEV, .INTER = t.INTER,
          .FACONST = t.FACONST, .statistics = statistics, .zero_counts = zero_counts,
          .missing_counts = missing_counts, .record_length = LBIN(), .nvar = data_variables,
          .records_read = records_read, .records = records_retained, .FLLCODE = t.FLLCODE, .FLLKEY = t.FLLKEY,
          .FCTRLL = t.FCTRLL, .NFCTRLL = t.NFCTRLL, .level_values = t.level_values, .NTRAIT = ntraits,
          .response_columns = response_columns, .mv_entry = std::max<i8>(mv_factor, 0),
          .weight_column = lm.WEIGHT_COLUMN[0], .second_weight_column = lm.WEIGHT_COLUMN[1],
          .offset_column = column_of(lm.OFFSET_FACTOR), .censor_column = 0, .excluded_column = 0,
          .weight_entry = lm.WEIGHTS_FACTOR, .model_terms = model_terms, .pedigree_size = pedigree_entries(),
          .special_terms = special_terms, .special_count = special_count, .known = cd.known_matrices,
          .store = cd.record_store, .missing_option = cd.settings.missing_values,
          .design_mode = cd.settings.design ? 1 : 0, .message_bound = message_bound,
          .marker_data = cd.marker_data.markers > 0, .markers = std::max<i8>(cd.marker_data.markers, 0),
          .transformations = t.transformations, .qtl_weights = qtl_weights, .gating_count = 0,
          .variate_mean = variate_mean, .declared_labels = t.declared_labels.span(),
          .spline_options = {.K0 = cd.settings.knots}, .bisquare_grid = &bisquare_grid});
  timed_stop("AIDSUM");
  if (stop()) return false;
  if (!drop_unused_missing_value_term()) return false;
  if (!complete_level_terms()) return false;
  // The levels are known: the rows of the job's relationship matrices follow them.
  MATCH_G_ROWS_TO_LEVELS(eh, cd);
  if (stop()) return false;
  if (cd.settings.summary > 0 && ct.OUTPUT_TO_FILE) {
    const std::string listing_root =
        cd.settings.OUTPUT_FOLDER.empty() ? cd.settings.FILE_ROOT
                                          : JOIN_FILE_NAME(cd.settings.OUTPUT_FOLDER, cd.settings.FILE_ROOT);
    AIDDIS(eh, {.store = cd.record_store, .zero_counts = zero_counts, .statistics = statistics, .NFACT = NVAR(),
                .record_length = LBIN(), .NLEV = t.NLEV, .INTER = t.INTER, .FLEVEL = t.FLEVEL, .FACTOR = t.FACTOR,
                .title = title, .file_root = listing_root, .records = records_retained});
    if (stop()) return false;
  }

  binomial = false;
  const auto largest = [&](i8 column) {
    return statistics.allocated() && column >= 1 && column <= statistics.columns() ? statistics(3, column) : 0.0;
  };
  if (lm.FAMILY[0] == FAMILY_BINOMIAL && lm.WEIGHT_COLUMN[0] > 0) binomial = largest(NYCOL) > 1.0;
  if (lm.FAMILY[1] == FAMILY_BINOMIAL && lm.WEIGHT_COLUMN[1] > 0 && NTRT() >= 2) {
    binomial = largest(trait_column(2)) > 1.0;
  }

  // k-fold cross-validation maps the levels to their folds in the first
  // cycle; the folds are kept for the cycles after it.
  if (part_number <= 1) {
    CROSSVALA_ARGS kcv{.store = cd.record_store,
                       .record_length = LBIN(),
                       .INTER = t.INTER,
                       .NLEV = t.FLEVEL,
                       .FACTOR = t.FACTOR,
                       .filter = data_settings.filter_factor,
                       .exclude = data_settings.exclude_value,
                       .records = records_retained};
    if (sort_count > 0) {
      kcv.level_table = DST_TABLE_OF(level_order);
      kcv.n_entries = t.NLABTAB;
      kcv.factor_table = DST_TABLE_OF(t.FLLKEY);
      kcv.translation_mode = 2;
    }
    // Cycles of folds to follow need the fold of every record (the filter)
    // and the records of a fold left out (exclude): without them the
    // mapping is the check of a cycle before the first.
    const bool folds_follow = part_number == 1 && final_cycle == KCV_CYCLES_FOLLOW;
    const bool unset = data_settings.filter_factor == 0 || data_settings.exclude_value == 0;
    CROSSVALA(eh, folds_follow && unset ? 0 : part_number, kcv, cd.KCVMAP, cd.KCVR, cd.settings.kcv);
    if (stop()) return false;
    cd.kcv_folds = folds_follow && cd.settings.kcv > 0 ? levels_of_factor(t.FLEVEL, data_settings.filter_factor) : 0;
  }
  // The table of the cross-validated effects is formed at the final cycle;
  // a call that is not followed by one must say that it forms none.
  if (cd.settings.kcv > 0 && final_cycle < part_number && !(final_cycle == KCV_CYCLES_FOLLOW && cd.kcv_folds > 0)) {
    EHT_ADD_MESSAGE(eh, {.message = "kcv: k-fold cross-validation needs a cycle per fold and a final cycle, and this "
                                    "call runs cycle " + std::to_string(part_number) + " only: no TABLE_KCV is formed",
                         .etype = ETYPE_WARNING});
  }
  PRINT_ERROR_MESSAGES(eh, ct.OUTPUT_TO_FILE, UNIT_LISTING);

  AIDATA_DROP_REPEATED_FACTORS(eh, lm.NEWORD, NVAR(), t.FACTOR, lm.GAMMAS, &lm.link_groups, &SUBMDS);
  return !stop();
}

// The predict statements of the job, read against the model as it stands
// after the residual sections; a term is random when its starting value is
// not 0.
void AIDATA_RUN::read_predict_statements() {
  const i8 nterms = std::max<i8>(lm.NFACTP, 0);
  fvector<i8> random_terms;
  REALLOCATE_INTEGER_I8B_1D(eh, random_terms, {.new_size = nterms, .fill = 0});
  if (eh.terminate) return;
  for (i8 k = 1; k <= nterms && k <= lm.GAMMAS.size(); ++k) random_terms(k) = lm.GAMMAS(k) != 0.0 ? 1 : 0;
  const PREDICT_MODEL model_view{.ct = ct,
                                 .NFACT = NVAR(),
                                 .FACTOR = t.FACTOR.vec(),
                                 // The variable table keeps the level counts in FLEVEL and the
                                 // record fields in NLEV; the prediction readers name them the
                                 // other way round.
                                 .NLEV = t.FLEVEL,
                                 .FLEVEL = t.NLEV,
                                 .INTER = t.INTER,
                                 .NFACTP = nterms,
                                 .NEWORD = lm.NEWORD,
                                 .SUBMDS = SUBMDS,
                                 .TYFACT = random_terms,
                                 .section = reference_submodel,
                                 .link = lm.LINK[0],
                                 .summary = &statistics};
  NEW_W7KPRS(eh, json, job, model_view, lm.TRANSFORM_POWER, cd.prediction);
}

// What the prediction design of the fit reads: the model as the fit has it
// (level and field counts under the prediction readers' names), the
// covariate means of the record fields, the design rows and the tables of
// the predict statements.
void AIDATA_RUN::describe_predictions(AIWORK_PREDICTION_INPUTS& in, AIWORK_FIT& w) {
  in.means.assign(static_cast<std::size_t>(std::max<i8>(LBIN(), 0) + 1), 0.0);
  for (i8 d = 1; d <= LBIN() && statistics.rows() >= 2 && d <= statistics.columns(); ++d)
    in.means[static_cast<std::size_t>(d)] = statistics(2, d);
  in.field0_levels = 0;
  for (i8 k = 1; k <= NVAR(); ++k)
    if (t.INTER(1, k) == KIND_TRAIT_FACTOR) in.field0_levels = std::max(in.field0_levels, t.FLEVEL(k));
  PREDICTION_TERM_MODEL& m = in.model;
  m.FACTOR = &t.FACTOR;
  m.NLEV = &t.FLEVEL;
  m.FLEVEL = &t.NLEV;
  m.INTER = &t.INTER;
  m.FACONST = &t.FACONST;
  m.NFACT = NVAR();
  m.NEWORD = &lm.NEWORD;
  m.SUBMDS = &SUBMDS;
  m.TYFACT = &w.TYFACT;
  m.NFACTP = lm.NFACTP;
  m.section = reference_submodel;
  m.NFIELD = LBIN();
  m.means = in.means;
  m.mu_name = trim(ct.VARIABLE_NAME_MU);
  // The function data of basis and stored-table terms: where the design
  // rows of the records read it.
  in.links = basis_link_table();
  in.known = &cd.known_matrices;
  m.bisquare = &bisquare_grid;
  m.markers = cd.marker_data.markers > 0 ? &cd.marker_data : nullptr;
  in.qtl_weights = &qtl_weights;
  in.records = &cd.design_matrix;
  in.tables = &cd.prediction;
  // What the report reads: the responses, the link's power and the level
  // texts of the labels, as the tabulate statements label the levels.
  in.summary = &statistics;
  in.responses.clear();
  for (i8 k = 1; k <= lm.responses.size() && lm.responses(k) >= 1; ++k) in.responses.push_back(lm.responses(k));
  in.NTRAIT = std::max<i8>(NTRT(), 1);
  in.trait_name = trim(ct.VARIABLE_NAME_TRAIT);
  in.power = lm.TRANSFORM_POWER;
  in.offset = lm.TRANSFORM_CONSTANT;
  in.labels.clear();
  for (i8 k = 1; k <= std::min(t.NFCTRLL, t.FCTRLL.size()); ++k) in.labels.push_back(t.FCTRLL(k));
  in.level_lists.clear();
  for (const RAGGED_COLUMN& values : t.level_values) in.level_lists.push_back(values.values);
  in.recode.clear();
  for (i8 c = 1; c <= level_order.columns(); ++c) in.recode.push_back(level_order(1, c));
  in.texts.emplace(FACTOR_LEVEL_TABLES{.inter = t.INTER, .codings = t.FLLCODE.span(), .label_sets = t.FLLKEY,
                                       .level_lists = in.level_lists, .labels = in.labels, .recode = in.recode,
                                       .known = &cd.known_matrices, .links = &special_terms});
  if (t.PEDFACTOR) {
    in.texts->identifiers = cd.pedigree.identifier_store.span();
    in.texts->identifier_mode = cd.pedigree.identifier_mode;
    in.texts->identifier_count = pedigree_entries();
  }
  w.PREDICTION = &in;
}

// Step 48, the tabulate statements: over the records as the design matrix
// reads them, labelled as the reports label the levels.
void AIDATA_RUN::tabulate_statements() {
  bool found = false;
  json.child_named(job, "tabulate", found);
  PARSE_ANY_JSON_ERRORS(eh, json);
  if (!found || stop()) return;
  STATEMENT_MODEL statements{ct, FACTOR_TABLES{NVAR(), t.FACTOR, t.FLEVEL, t.NLEV, t.INTER, t.FACONST, t.FACTOR_FLAG},
                             cd.known_matrices, statement_real, statement_traits};
  const MI_LEVNUM_TABLES levels{.codes = t.level_values, .labels = t.FCTRLL, .records = t.FLLKEY,
                                .order = &level_order, .INTER = t.INTER, .FLEVEL = t.FLEVEL, .FACTOR = t.FACTOR,
                                .FLLCODE = t.FLLCODE};
  std::vector<std::string> labels;
  for (i8 k = 1; k <= std::min(t.NFCTRLL, t.FCTRLL.size()); ++k) labels.push_back(t.FCTRLL(k));
  std::vector<fvector<i8>> level_lists;
  for (const RAGGED_COLUMN& values : t.level_values) level_lists.push_back(values.values);
  // A sorted label table: sorted level j of a table whose levels start after
  // N in the order table is level level_order(1, N + j) of its labels.
  std::vector<i8> recode;
  for (i8 c = 1; c <= level_order.columns(); ++c) recode.push_back(level_order(1, c));
  const FACTOR_LEVEL_TABLES texts{.inter = t.INTER, .codings = t.FLLCODE.span(), .label_sets = t.FLLKEY,
                                  .level_lists = level_lists, .labels = labels, .recode = recode,
                                  .known = &cd.known_matrices, .links = &special_terms};
  TABULATE_DATA d{.model = statements, .levels = &levels, .data = cd.record_store, .texts = texts,
                  .links = &special_terms, .record_length = LBIN(), .records = records_retained, .title = title,
                  .file_root = file_root, .position = position, .form = cd.settings.tabform};
  if (sort_count > 0) {
    d.reading = {.level_table = DST_TABLE_OF(level_order), .n_entries = t.NLABTAB,
                 .factor_table = DST_TABLE_OF(t.FLLKEY), .translation_mode = 2};
  }
  HANDLE_TABULATE(eh, json, job, d);
}

// Steps 44 to 56.
bool AIDATA_RUN::setup_model() {
  CHECK_AND_CONFORMITY(eh, NVAR(), lm.NFACTP, lm.NEWORD, t.NLEV, t.INTER, t.FLEVEL, t.FACTOR);
  if (stop()) return false;

  i8 dense = cd.settings.dense, gdense = cd.settings.gdense;
  timed_start("REORDER_MODEL_TERMS");
  REORDER_MODEL_TERMS(eh, ct, NVAR(), lm.NFACTP, t.FLEVEL, t.FACTOR, t.INTER, cd.settings.REORDER_TERMS, dense,
                      gdense, lm.NEWORD, lm.link_groups, SUBMODEL_CODES_PRESENT, SUBMDS, lm.GAMMAS);
  timed_stop("REORDER_MODEL_TERMS");
  if (stop()) return false;

  grow(eh, setup_work, NVAR());
  grow(eh, GCODE, NVAR());
  grow(eh, LEVELL, NVAR());
  if (stop()) return false;
  for (i8 i = 1; i <= setup_work.size(); ++i) setup_work(i) = 0;
  wp step_size = cd.settings.step_size;
  setup = MORE_AIDATA_SETUP_ARGS{.NFACT = NVAR(),
                                 .dense = dense,
                                 .known_limit = 3,
                                 .NTRT = NTRT(),
                                 .gdense = gdense,
                                 .family1 = lm.FAMILY[0],
                                 .family2 = lm.FAMILY[1],
                                 .NEWORD = &lm.NEWORD,
                                 .INTER = &t.INTER,
                                 .FACTOR = &t.FACTOR,
                                 .FLEVEL = &t.FLEVEL,
                                 .GMCSTR = &t.GMCSTR,
                                 .maxiterations = cd.MAXIT(),
                                 .GAMMAS = &lm.GAMMAS,
                                 .step_size = &step_size};
  setup.NFACTP = lm.NFACTP;
  setup.work = &setup_work;
  setup.GCODE = &GCODE;
  setup.LEVELL = &LEVELL;
  MORE_AIDATA_SETUP(eh, setup);
  if (stop()) return false;
  cd.settings.step_size = step_size;
  lm.NFACTP = setup.NFACTP;
  cd.long_state(LW_NEQR) = setup.NEQR - 1;
  cd.long_state(LW_NEQD) = setup.NEQD - 1;

  MODEL_TERM_CONTEXT context{.factors = factors(), .NTRAIT = lm.NTRT, .known_matrices = &cd.known_matrices,
                             .initial_values = &cd.initial_values, .user_datasets = &cd.user_datasets};
  NEW_GETRCOV(eh, ct, json, model, residuals, records_retained, context, NTRT(), cd.settings.varscale, mv_factor);
  if (stop()) return false;
  cd.long_state(LW_NSECT) = residuals.NSECT;
  cd.long_state(LW_NSPAT) = residuals.NSPAT;

  timed_start("W7KPRS");
  read_predict_statements();
  timed_stop("W7KPRS");
  if (stop()) return false;
  HANDLE_TPREDICT(eh, json, job, GINDEX, gindex_factors());
  if (stop()) return false;
  tabulate_statements();
  if (stop()) return false;

  AIDATA_CHECK_WEIGHT_COLUMN(eh, lm.WEIGHT_COLUMN[0], LBIN());
  if (stop()) return false;
  if (lm.FAMILY[0] == FAMILY_ORDINAL) {
    AIDATA_CHECK_THRESHOLD_TERM(eh, lm.NEWORD, lm.NFACTP, t.FACTOR, ct.VARIABLE_NAME_TRAIT);
    if (stop()) return false;
    grow(eh, thresholds, NTRT() * multiplicity * records_retained);
    if (stop()) return false;
  }

  // Label sorting names each table's owning field.
  fixed_text_vector field_names(FACTOR_NAME_LENGTH);
  REALLOCATE_CHARACTER_FIXED_1D_OUT(eh, field_names, std::max<i8>(t.NFLD, 1));
  if (stop()) return false;
  for (i8 v = 1, k = 1; v <= NVAR() && k <= t.NFLD; ++v) {
    for (i8 j = 1; j <= std::max<i8>(t.NLEV(v), 0) && k <= t.NFLD; ++j, ++k) field_names(k) = t.FACTOR(v);
  }
  AIDATA_LABEL_SORTING(eh, t.FLLKEY, t.NLABTAB, field_names);

  set_stage(STAGE_FORMING_DESIGN);
  std::vector<i8> terms;
  for (i8 i = 1; i <= lm.NFACTP; ++i) terms.push_back(lm.NEWORD(i));
  const i8 ntraits = std::max<i8>(NTRT(), 1);
  std::vector<i8> response_field(trait_column.begin(), trait_column.begin() + ntraits);
  std::vector<i8> response_factor(trait_factor.begin(), trait_factor.begin() + ntraits);
  AIDSGN_ARGS a;
  a.comm = &ct;
  a.store = &store;
  a.dm = &cd.design_matrix;
  a.data = &cd.record_store;
  if (sort_count > 0) {
    a.reading = {.level_table = DST_TABLE_OF(level_order), .n_entries = t.NLABTAB,
                 .factor_table = DST_TABLE_OF(t.FLLKEY), .translation_mode = 2};
  }
  a.amtxs = &cd.known_matrices;
  a.bisquare = &bisquare_grid;
  // The basis terms take their columns through the special-term table.
  const BASIS_LINK_TABLE basis_links = basis_link_table();
  a.links = &basis_links;
  a.nrecords = records_retained;
  a.ntraits = std::max<i8>(NTRT(), 1);
  a.nfields = LBIN();
  a.terms = terms;
  a.response_factor = response_factor;
  a.response_field = response_field;
  a.missing_response = mv_factor;
  a.missing_design = cd.settings.missing_values;
  a.glm = lm.FAMILY[0] != 1 || lm.FAMILY[1] > 1 || lm.LINK[0] > 1;
  a.weight_field = lm.WEIGHT_COLUMN[0];
  a.weight_field2 = lm.WEIGHT_COLUMN[1];
  a.weights = &row_weights;
  a.summaries = &statistics;
  // The marker values of grr terms and the flanking-marker weights of qtl
  // terms, as the data summary read and formed them.
  a.markers = cd.marker_data.markers > 0 ? &cd.marker_data : nullptr;
  a.qtl_weights = &qtl_weights;
  a.NFACT = NVAR();
  a.NLEV = &t.NLEV;
  a.INTER = &t.INTER;
  a.FLEVEL = &t.FLEVEL;
  a.FACONST = &t.FACONST;
  a.FACTOR = &t.FACTOR;
  a.design_output = cd.settings.design;
  a.row_records = &row_records;
  a.des_root = output_root();
  a.max_pedigree = pedigree_entries();
  timed_start("AIDSGN");
  AIDSGN(eh, a, nrows);
  timed_stop("AIDSGN");
  if (stop()) return false;
  if (cd.settings.design && ct.SA_LIKE) return true;

  // The pseudo-rows of the quadrature are dense over every column of a
  // design row: the response's and each equation's (NEQR of the set-up).
  SETUP_QUADRATURE_POINTS(eh, lm.QUADRATURE_FACTOR, lm.ZCOL, lm.NQP_TOTAL, NTRT(), cd.long_state(LW_NEQR) + 1,
                          t.FLEVEL, lm.NEWORD, t.FACTOR, cd.design_matrix, quadrature, first_quadrature_row, lm.NQP,
                          row_weights, nrows);
  if (stop()) return false;

  // The equations nested on the !NEST factor: the first equation of each
  // term counts on from the equations of the terms before it.
  if (lm.NEST_FACTOR > 0) {
    std::string line;
    AIDATA_NEST_FACTOR(eh, lm.NEST_FACTOR, lm.NEWORD, lm.NFACTP, LEVELL, t.NLEV, t.INTER, t.FACTOR, NVAR(), nest,
                       &line);
    if (ct.OUTPUT_TO_FILE && !line.empty()) UNIT_WRITE(UNIT_LISTING, line);
  }
  if (cd.AIOPT(AIOPT_EM_UPDATES) != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "allowing EM updates on US x I structures", .etype = ETYPE_NOTE});
  }
  DMT_FINISH(cd.design_matrix);
  return true;
}

// Step 57 and, when it lets the run go on, steps 58 to 60.
void AIDATA_RUN::fit() {
  // The response of every cell (trait fastest) from the records, for the
  // start values of the structures; the records are read through the store,
  // which holds them in memory or in its scratch file.
  const i8 ntraits = std::max<i8>(NTRT(), 1);
  const i8 width = std::max<i8>(LBIN(), 0);
  std::vector<wp> record(static_cast<std::size_t>(width));
  std::vector<wp> cells;
  std::vector<i8> cell_index;
  cells.reserve(static_cast<std::size_t>(std::max<i8>(records_retained, 0) * ntraits));
  cell_index.reserve(cells.capacity());
  for (i8 r = 1; r <= records_retained; ++r) {
    DST_READ_ROW(cd.record_store, eh, DST_TABLE{}, record, r, 0, DST_TABLE{}, 0, width);
    if (stop()) return;
    for (i8 k = 1; k <= ntraits; ++k) {
      const i8 c = trait_column(k);
      cells.push_back(c >= 1 && c <= width ? record[static_cast<std::size_t>(c - 1)] : MISSING);
      cell_index.push_back(static_cast<i8>(cell_index.size()));
    }
  }
  structures = BIG_CHUNK_OF_AIDATA_ARGS{};
  BIG_CHUNK_OF_AIDATA_ARGS& a = structures;
  a.comm = &ct;
  a.cd = &cd;
  a.json = &json;
  a.job = job;
  a.initial_values = &cd.initial_values;
  a.labels = &parameter_labels;
  a.NFACT = NVAR();
  a.FACTOR = &t.FACTOR;
  a.FLEVEL = &t.FLEVEL;
  a.NLEV = &t.NLEV;
  a.INTER = &t.INTER;
  a.FACONST = &t.FACONST;
  a.NFACTP = lm.NFACTP;
  a.NEWORD = &lm.NEWORD;
  a.LEVELL = &LEVELL;
  a.SUBMDS = &SUBMDS;
  a.link_groups = &lm.link_groups;
  a.FIRST_RANDOM_TERM = setup.FIRST_RANDOM_TERM;
  a.RANDOM_TERM_COUNT = setup.RANDOM_TERM_COUNT;
  a.NEQR = setup.NEQR;
  a.NEQD = setup.NEQD;
  a.residual = &residuals;
  a.residual_factor = cd.settings.section;
  a.response = RESPONSE_TABLE{cells, cell_index};
  a.design_rows = nrows;
  a.data_rows = first_quadrature_row;
  a.used_records = records_retained;
  a.lbin = LBIN();
  a.row_weights = &row_weights;
  a.row_index = &row_index;
  a.NTRT = ntraits;
  a.ASMV = cd.settings.asuv;
  a.missing_values = cd.settings.missing_values;
  a.response_field = NYCOL;
  a.family = std::max<i8>(lm.FAMILY[0], 1);
  a.family2 = std::max<i8>(lm.FAMILY[1], 1);
  a.link = std::max<i8>(lm.LINK[0], 1);
  a.link2 = std::max<i8>(lm.LINK[1], 1);
  a.weight1 = lm.WEIGHT_COLUMN[0];
  a.weight2 = lm.WEIGHT_COLUMN[1];
  a.quadrature_factor = lm.QUADRATURE_FACTOR;
  a.thresholds = lm.FAMILY[0] == FAMILY_ORDINAL ? lm.K : 0;
  a.varscale = cd.settings.varscale != 0 ? static_cast<wp>(cd.settings.varscale) : GAMMA_UNSET;
  a.step_size = cd.settings.step_size;
  a.deviance = &deviance;
  a.ncovar = &ncovar;
  a.residual_inputs.cell_index = cell_index;
  a.residual_inputs.level_map = DST_TABLE_OF(level_order);
  a.residual_inputs.factor_table = DST_TABLE_OF(t.FLLKEY);
  a.residual_inputs.nfields = LBIN();
  a.residual_inputs.recode = data_settings.recode;
  a.residual_inputs.idlimit = cd.settings.idlimit;
  a.residual_inputs.secfac = cd.settings.section;
  a.residual_inputs.rowfac = cd.settings.rowfactor;
  a.residual_inputs.colfac = cd.settings.columnfactor;
  a.STRUC = &STRUC;
  a.NSECT = residuals.NSECT;
  a.NRSECT = &NRSECT;
  a.NSPAT = residuals.NSPAT;
  a.GAMMAS = &lm.GAMMAS;
  a.GCODE = &GCODE;
  a.GKIND = &GKIND;
  a.GKEY = &GKEY;
  a.GSAME = &GSAME;
  a.STRLNK = &STRLNK;
  a.pedigree_size = pedigree_entries();
  // The known matrices of the fac() terms hold the coordinates of their
  // levels; a distance-based structure over such a factor takes them.
  a.positions = &special_terms;
  timed_start("BIG_CHUNK_OF_AIDATA");
  BIG_CHUNK_OF_AIDATA(eh, a);
  timed_stop("BIG_CHUNK_OF_AIDATA");
  lm.NFACTP = a.NFACTP;
  cd.long_state(LW_NEQR) = a.NEQR - 1;
  cd.long_state(LW_NEQD) = a.NEQD - 1;
  cd.long_state(LW_NGAMMA) = a.NGAMMA;
  cd.long_state(LW_NSTRUC) = a.NSTRUC;
  cd.long_state(LW_NSECT) = a.NSECT;
  cd.long_state(LW_NSPAT) = a.NSPAT;
  const i8 stop_code = a.status;
  if (stop() && stop_code == 0) return;
  if (stop_code != 0) {
    if (eh.n_messages > 0) {
      print_state();
      cd.settings.rename = 0;
    }
    return;
  }

  // Parameters.
  const i8 nkeys = cd.design_matrix.entry_count;
  grow(eh, key_ranks, nkeys);
  if (stop()) return;
  RANK_INTEGER_KEYS(cd.design_matrix.KEYD.span(), key_ranks.span(), nkeys);
  AIDATA_GLM_RESIDUAL_VARIANCES(lm.FAMILY, lm.LINK, a.NSECT, NRSECT, lm.DISPERSION, lm.NO_DISPERSION, lm.GAMMAS,
                                GCODE);
  i8 first = a.FIRST_RANDOM_TERM;
  const i8 ngamma = a.NGAMMA;
  AIDATA_ADVANCE_PARAMETER_POSITION(first, ngamma, lm.GAMMAS);
  VARIANCE_PARAMETER_STATE parameters{.comm = &ct,
                                      .NGAMMA = ngamma,
                                      .STRUC = &STRUC,
                                      .NSTRUC = a.NSTRUC,
                                      .NSECT = a.NSECT,
                                      .NRSECT = &NRSECT,
                                      .NFACTP = lm.NFACTP,
                                      .NEWORD = &lm.NEWORD,
                                      .NFACT = NVAR(),
                                      .NLEV = &t.NLEV,
                                      .INTER = &t.INTER,
                                      .FLEVEL = &t.FLEVEL,
                                      .FACTOR = &t.FACTOR,
                                      .FACONST = &t.FACONST,
                                      .TYFACT = &STRLNK,
                                      .RP_GN = &GSAME,
                                      .RP_SCALE = &GVCM,
                                      .GAMMAS = &lm.GAMMAS,
                                      .GCODE = &GCODE,
                                      .GKIND = &GKIND,
                                      .NTRT = std::max<i8>(NTRT(), 1),
                                      .known = &cd.known_matrices,
                                      .AIOPT = &cd.AIOPT,
                                      .FIRST_RANDOM_TERM = first,
                                      .labels = &parameter_labels};
  HANDLE_VCM(eh, ct, json, job, GVCM, GSAME, ngamma, lm.GAMMAS, first, parameter_labels);
  if (stop()) return;
  i8 vcc_offset = 0;
  STATEMENT_MODEL constraint_terms{
      ct, FACTOR_TABLES{NVAR(), t.FACTOR, t.FLEVEL, t.NLEV, t.INTER, t.FACONST, t.FACTOR_FLAG}, cd.known_matrices,
      statement_real, statement_traits};
  parameters.statements = &constraint_terms;
  HANDLE_VCC_CONSTRAINTS(eh, ct, json, job, vcc_offset, parameters);
  describe_templates();
  parameters.templates = &templates;
  parameters.NEQ = a.NEQR;
  parameters.TERM_EQUATION_COUNTS =
      LEVELL.span().first(static_cast<std::size_t>(std::clamp<i8>(lm.NFACTP, 0, LEVELL.size())));
  parameters.NSPAT = a.NSPAT;
  parameters.step_size = &cd.settings.step_size;
  parameters.aipenalty = &cd.settings.aipenalty;
  parameters.MAXIT = cd.MAXIT();
  HANDLE_RSV_FILE(eh, ct,
                  {.tsv = cd.settings.CONTINUE_TSV, .msv = cd.settings.CONTINUE_MSV,
                   .continuation = cd.settings.CONTINUE_RUN, .continuation_name = cd.settings.CONTINUE_FILE,
                   .tmp_file_root = source_root, .output_root = output_root(), .rsv_in_use = rsv_in_use},
                  parameters, rsv_table);
  // The template files of every pass link parameters in the mode the
  // parameter files of an earlier run left.
  rp_mode = parameters.RP_MODE;
  AIDATA_ADVANCE_PARAMETER_POSITION(first, ngamma, lm.GAMMAS);
  a.FIRST_RANDOM_TERM = first;
  DEFAULT_MAXIMUM_ITERATIONS(cd.MAXIT(), cd.settings.impute, lm.LINK[0], lm.LINK[1], a.NSECT, ngamma, first);
  i8 solver_mode = 0;
  AIDATA_SOLVER_CHOICE(eh, cd.settings.blup, cd.MAXIT(), lm.FAMILY[0], lm.LINK[0], cd.long_state(LW_NEQR),
                       solver_mode);
  // The iterative solvers take the place of the absorption in the first
  // pass; the lower modes end a pass early and are not the job's to choose.
  if (solver_mode >= 4) cd.AIOPT(5) = solver_mode;
  AIDATA_DEFAULT_EM_UPDATES(cd.AIOPT(AIOPT_EM_UPDATES));

  if (!AIDATA_GATE(eh)) return;
  CHECK_SELINDEX(eh, GINDEX, gindex_factors(), lm.NFACTP, lm.NEWORD);
  if (stop()) return;
  i8 ngamma_checked = ngamma;
  STRUCTURECHECK_ARGS check{.NSTRUC = a.NSTRUC,
                            .STRUC = &STRUC,
                            .NSECT = a.NSECT,
                            .NRSECT = &NRSECT,
                            .STRLNK = &STRLNK,
                            .GSAME = &GSAME,
                            .NGAMMA = &ngamma_checked,
                            .GKIND = &GKIND,
                            .NFACTP = lm.NFACTP,
                            .GAMMAS = &lm.GAMMAS,
                            .FACTOR = &t.FACTOR,
                            .GCODE = &GCODE,
                            .link = std::max<i8>(lm.LINK[0], 1),
                            .weights = lm.WEIGHTS_FACTOR,
                            .NSPAT = a.NSPAT,
                            .NVTRT = a.NVTRT,
                            .aipenalty = static_cast<wp>(cd.settings.aipenalty),
                            .design_rows = nrows,
                            .missing_values = cd.settings.missing_values,
                            .GVCM = &GVCM,
                            .FIRST_RANDOM_TERM = &a.FIRST_RANDOM_TERM};
  STRUCTURECHECK(eh, check);
  if (stop()) return;
  a.NGAMMA = ngamma_checked;
  cd.long_state(LW_NGAMMA) = ngamma_checked;
  if (check.added > 0) name_parameters();
  if (stop()) return;
  STORE_INITIAL_VALUES_TABLE(eh, store, lm.GAMMAS, GCODE, parameter_labels);
  if (stop()) return;

  if (TEST_DEBUG_FLAG(eh.debug_level, "MODEL_STRUCTURES")) model_dump();
  if (AIDATA_STAGE_STOP(cd.settings.STAGE_STOP, STAGE_TEXT())) return;

  PROGRESS_TIMER progress;
  AIWORK_FIT w;
  std::vector<i8> kinds, levels;
  w.STAGE = STAGE_TEXT();
  w.MAXIT = cd.MAXIT();
  w.STEP_SIZE = cd.settings.step_size;
  w.EXTRA = cd.settings.extra;
  for (i8 k = 1; k <= AIWORK_AIOPT_SIZE; ++k) w.AIOPT(k) = cd.AIOPT(k);
  w.NSECT = a.NSECT;
  w.NRSECT = NRSECT;
  w.NSTRUC = a.NSTRUC;
  w.STRUC = STRUC;
  w.NSPAT = a.NSPAT;
  w.NGAMMA = a.NGAMMA;
  w.GAMMAS = lm.GAMMAS;
  w.CONSTRAINT_CODES = GCODE;
  w.TYPE_CODES = GKIND;
  w.NVPARAM = a.NGAMMA;
  w.NFACT = lm.NFACTP;
  w.RLEVEL = LEVELL;
  w.FACTOR_CODES = lm.NEWORD;
  w.TERM_SUBMODELS = SUBMDS;
  // The impute option runs the passes sub-model by sub-model; the table of
  // sub-models is indexed by the terms' codes, the largest of which counts
  // them.
  w.RBG = cd.settings.impute;
  w.IMREGRESS = cd.settings.imregress;
  w.NSUBMODELS = 0;
  for (i8 k = 1; k <= std::min(lm.NFACTP, SUBMDS.size()); ++k) w.NSUBMODELS = std::max(w.NSUBMODELS, SUBMDS(k));
  w.NPRED = cd.prediction.NPRED;
  REALLOCATE_INTEGER_I8B_1D(eh, w.TYFACT, {.new_size = std::max<i8>(lm.NFACTP, 1), .fill = 0});
  if (stop()) return;
  for (i8 k = a.FIRST_RANDOM_TERM; k >= 1 && k <= lm.NFACTP; ++k) w.TYFACT(k) = 1;
  for (i8 k = 1; k <= NVAR(); ++k) {
    w.FACTOR_NAMES.push_back(trim(t.FACTOR(k)));
    kinds.push_back(t.INTER(1, k));
    levels.push_back(t.FLEVEL(k));
  }
  w.FACTOR_KINDS = fvector<i8>(kinds);
  w.FACTOR_LEVELS = fvector<i8>(levels);
  // The fit counts the response as equation 1, in all three counts: the
  // leading fixed terms whose equations lie wholly inside the fixed model
  // are those whose level counts sum to less than NEQF.
  w.NEQR = a.NEQR;
  w.NEQD = a.NEQD;
  w.NEQF = setup.NEQ_DENSE_FIXED;
  // The first variance parameter of the random terms; the terms before it
  // are fixed, and the fit tests those by Wald F statistics.
  w.FIRST_TRACE = std::max<i8>(a.FIRST_RANDOM_TERM, 1);
  // The denominator degrees of freedom as the ddf option asks (0 lets the
  // fit choose, a negative value none), the Kenward adjustment in test mode
  // only, and the incremental Wald F statistics of the fixed terms always.
  w.DDF = cd.settings.kenward;
  w.KADJ = cd.settings.kadj;
  w.TESTMODE = cd.settings.testmode;
  w.WALD_REQUEST = 1;
  // The conditional Wald F statistics when the job asks for them (fcon).
  w.REPORT.NCOND = cd.settings.typeiii;
  // Responses analysed as univariate (asuv: one trait in the variance
  // model) are fitted as one stacked response whose residual structure is
  // the model's own, not by presence patterns of several traits.
  w.NTRT = a.NVTRT == 1 ? 1 : NTRT();
  w.DISTRIBUTION = lm.FAMILY[0];
  w.LINK = lm.LINK[0];
  w.DISTRIBUTION2 = std::max<i8>(lm.FAMILY[1], 1);
  w.LINK2 = std::max<i8>(lm.LINK[1], 1);
  w.NQUAD = lm.NQP_TOTAL;
  if (lm.QUADRATURE_FACTOR >= 1 && lm.QUADRATURE_FACTOR <= NVAR()) {
    w.QUADRATURE = &quadrature;
    w.QUADRATURE_DIMENSION = lm.ZCOL;
    w.QUADRATURE_FIELD = t.INTER(3, lm.QUADRATURE_FACTOR) + 1;
    w.QUADRATURE_LEVELS = t.FLEVEL(lm.QUADRATURE_FACTOR);
    w.QUADRATURE_ROWS = first_quadrature_row;
  }
  w.DATA_SUMMARY = &statistics;
  w.TOTAL_FIELDS = lm.WEIGHT_COLUMN;
  w.PHI = lm.PHI;
  w.OFFSET_FIELD = lm.OFFSET_FACTOR >= 1 && lm.OFFSET_FACTOR <= NVAR() ? t.INTER(3, lm.OFFSET_FACTOR) + 1 : 0;
  w.RESPONSE_FIELDS = fvector<i8>(std::vector<i8>(trait_column.begin(), trait_column.begin() + std::max<i8>(NTRT(), 1)));
  w.DEBUG = eh.debug_level;
  w.ALL_OUTPUT = all_output;
  w.BINOMIAL_COUNTS = binomial;
  w.FILE_LOOKUP = std::string(file_text);
  w.BLUP = cd.settings.blup;
  w.AISING = cd.settings.aisingularities;
  w.NRECORDS = records_retained;
  w.NROWS = nrows;
  w.VALUE_ROWS = a.residual_inputs.value_rows;
  w.RECORD_WIDTH = LBIN();
  w.RESPONSE_FIELD = NYCOL;
  w.RECORDS = &cd.record_store;
  w.OPEN_MODE = position;
  w.RESPONSES = lm.responses;
  w.CYCLE_PEAK = &cd.cycle_peak;
  w.FILE_ROOT = output_root();
  w.TITLE = title;
  w.PVS_FORM = cd.settings.pvsform;
  w.PVS_OPENED = &cd.pvs_opened;
  // The genomic relationship matrix of the job's marker file: its entry (the
  // component after the last marker file's count) and the marker data.
  if (cd.LASTGIV > 0 && cd.marker_data.markers > 0) {
    w.MARKER_REGRESSORS = cd.marker_data.markers;
    w.GRM_ENTRY = cd.known_matrices.ainv_id(cd.LASTGIV + 1);
    w.MARKER_SET = cd.LASTGIV;
    w.MARKERS = &cd.marker_data;
  }
  w.CINV = cd.settings.cinv;
  w.SCORE = cd.settings.score;
  w.OWN_PROGRAM = cd.settings.own_program;
  describe_templates();
  w.TEMPLATES = &templates;
  w.PARAMETER_LABELS = &parameter_labels;
  w.WEIGHTS = row_weights;
  // The model's tables that the reports after the fit read.
  AIWORK_REPORT_INPUTS& report = w.REPORT;
  report.FACTOR = &t.FACTOR;
  report.INTER = &t.INTER;
  // The reports count a term's equations by its levels (FLEVEL); NLEV, the
  // data fields a factor takes, marks below the terms read from the data.
  report.NLEV = &t.FLEVEL;
  report.FLEVEL = &t.FLEVEL;
  report.MODEL_LABELS = &cd.structure_names;
  report.STRUCTURE_LINKS = STRLNK;
  report.PARAMETER_GROUPS = GKEY;
  report.PLAIN_COUNTS = lm.link_groups;
  report.WEIGHT_INDICATOR = lm.WEIGHT_COLUMN[0];
  report.GINDEX = GINDEX;
  report.FOWN_PRESENT = fown_mark && fown_list.given != 0;
  report.FOWN_LISTS = fown_list.list;
  if (cd.settings.kcv > 0) {
    report.KCV_FACTOR = cd.settings.kcv;
    report.KCV_FILTER = data_settings.filter_factor;
    report.KCV_CYCLE = part_number;
    report.KCV_FOLD_COUNT = cd.kcv_folds;
    report.KCV_EFFECTS = &cd.KCVR;
    report.KCV_FOLDS = &cd.KCVMAP;
  }
  report.SCREEN = cd.settings.screen;
  report.NVTRT = a.NVTRT;
  // The analysis record of each data value in the order the fit keeps
  // them: data value i is design row VALUE_ROWS(i) when the residual
  // structures need another order than the rows'.
  report.ROW_RECORDS = row_records;
  for (i8 i = 1; i <= std::min(w.VALUE_ROWS.size(), row_records.size()); ++i) {
    const i8 row = w.VALUE_ROWS(i);
    report.ROW_RECORDS(i) = row >= 1 && row <= row_records.size() ? row_records(row) : 0;
  }
  report.ANALYSIS_RECORDS = records_retained * std::max<i8>(NTRT(), 1);
  // A term whose values come from data fields of its own (a data variable,
  // or a term built directly on one) is reported as one factor, with the
  // number of its fields: its first INTER entry is then its level count, not
  // the outer factor of an interaction, so the INTER code alone cannot tell.
  std::vector<i8> single(static_cast<std::size_t>(std::max<i8>(NVAR(), 0)), 0);
  for (i8 k = 1; k <= NVAR() && k <= t.NLEV.size(); ++k) single[static_cast<std::size_t>(k - 1)] = t.NLEV(k);
  report.SINGLE_FACTOR = fvector<i8>(std::move(single));
  // A sorted label table (row 3 its start N in the sort order, negative when
  // unsorted) has its level map from column N + 1 on; the reports apply a map
  // from column 2 and read column c at position c + 1 of LEVEL_MAP.
  report.LABEL_SETS = t.FLLKEY;
  for (i8 k = 1; k <= report.LABEL_SETS.columns(); ++k)
    if (report.LABEL_SETS(FLLKEY_SORT, k) >= 0 && report.LABEL_SETS(FLLKEY_KIND, k) != 0) report.LABEL_SETS(FLLKEY_SORT, k) += 2;
  report.LEVEL_CODE_KIND.assign(t.FLLCODE.begin(), t.FLLCODE.end());
  // The levels of a pedigree factor are named by the pedigree's identifiers.
  if (t.PEDFACTOR) {
    report.IDENTIFIERS = cd.pedigree.identifier_store;
    report.IDENTIFIER_MODE = cd.pedigree.identifier_mode;
    report.IDENTIFIER_COUNT = pedigree_entries();
  }
  for (i8 k = 1; k <= std::min(t.NFCTRLL, t.FCTRLL.size()); ++k) report.LABELS.push_back(t.FCTRLL(k));
  report.LABELS.emplace_back();  // the scratch slot of the solutions report
  // The level values of the integer-coded factors, by label table: their
  // labels, and the codes that name the blocks of an interaction.
  for (const RAGGED_COLUMN& values : t.level_values) {
    report.FACTOR_LEVEL_CODES.push_back(values.values);
    report.LABEL_INDEX.push_back(values.values);
  }
  // Sorted label tables: the level behind each sorted level number, the j-th
  // of a table at position N + 2 + j.
  if (level_order.rows() >= 1 && level_order.columns() >= 1) {
    std::vector<i8> sorted(static_cast<std::size_t>(level_order.columns() + 2), 0);
    for (i8 c = 1; c <= level_order.columns(); ++c) sorted[static_cast<std::size_t>(c + 1)] = level_order(1, c);
    report.LEVEL_MAP = fvector<i8>(std::move(sorted));
  }
  // The equations the LAST qualifier asks to absorb last, numbered as the
  // fit numbers them: the terms in their fitted order (the set-up may have
  // reordered them since the qualifier was read), each with its level count
  // of equations; only the sparse ones can be placed.
  std::vector<i8> leading;
  if (EQHIGH.rows() == 2 && EQHIGH.columns() >= 1 && EQHIGH(1, 1) > 0) {
    fvector<i8> listed;
    SETHIGH(eh, listed, lm.NEWORD, t.INTER, lm.NFACTP, t.FACTOR, t.FLEVEL, t.NLEV, EQHIGH);
    if (stop()) return;
    i8 differs = 0;
    for (i8 k = 1; k <= lm.NFACTP && differs == 0; ++k) {
      const i8 f = lm.NEWORD(k);
      if (f < 1 || f > NVAR() || k > LEVELL.size() || t.FLEVEL(f) != LEVELL(k)) differs = std::max<i8>(f, 1);
    }
    if (differs != 0) {
      EHT_ADD_MESSAGE(eh, {.message = "!LAST qualifier ignored: the equations of " +
                                      (differs <= NVAR() ? trim(t.FACTOR(differs)) : std::string("a term")) +
                                      " are not one per level",
                           .etype = ETYPE_NOTICE});
    } else {
      for (i8 k = 1; k <= listed.size(); ++k)
        if (listed(k) > w.NEQD && listed(k) <= w.NEQR) leading.push_back(listed(k));
    }
  }
  W7KITR_FIT_RECORDS equations;
  AIDATA_DESCRIBE_EQUATIONS(eh, {.comm = &ct,
                                 .design = &cd.design_matrix,
                                 .rows = nrows,
                                 .value_rows = a.residual_inputs.value_rows.span(),
                                 .NEQ = w.NEQR,
                                 .NEQD = w.NEQD,
                                 .NFACT = lm.NFACTP,
                                 .RLEVEL = &LEVELL,
                                 .VCODE = &STRLNK,
                                 .term_factor = &lm.NEWORD,
                                 .factor_names = &w.FACTOR_NAMES,
                                 .NGAMMA = a.NGAMMA,
                                 .GKIND = &GKIND,
                                 .GSAME = &GSAME,
                                 .GVCM = &GVCM,
                                 .NSTRUC = a.NSTRUC,
                                 .random = &cd.random_streams,
                                 .leading_equations = leading},
                            equations);
  if (stop()) return;
  w.EQUATIONS = &equations.args;
  AIWORK_PREDICTION_INPUTS predictions;
  if (w.NPRED > 0) describe_predictions(predictions, w);
  AIWORK(eh, {.ct = ct, .fo = cd.fit_options, .store = store, .known = cd.known_matrices, .timers = cd.timers,
              .progress = progress},
         w, cd.fit_seam);
  STAGE_TEXT() = w.STAGE;
  cd.MAXIT() = w.MAXIT;
  if (stop()) return;
  if (w.RESULT != AIWORK_RESULT_NOT_PROCESSED) print_state();
}

// The labels of the variance parameters made again from the structures, as
// the structure set-up made them: the structure check may have added a
// variance, which moves every later parameter up one place.
void AIDATA_RUN::name_parameters() {
  const BIG_CHUNK_OF_AIDATA_ARGS& a = structures;
  static const fvector<i8> no_groups;
  const fvector<i8> listed = EVERY_PLAIN_PARAMETER_LISTED(SUBMDS.size());
  parameter_labels.SAT_RESET();
  VARIABLE_TABLE_GUTS(eh, {.comm = ct, .report = false, .nstruc = a.NSTRUC, .struc = STRUC, .nplain = lm.NFACTP,
                           .nsect = a.NSECT, .nspat = a.NSPAT, .ngamma = a.NGAMMA, .nrecords = a.used_records,
                           .ntrt = a.NVTRT, .link = STRLNK, .gammas = lm.GAMMAS, .position_counts = LEVELL,
                           .weight_indicator = a.weight1,
                           .plain_counts = lm.link_groups.allocated() ? lm.link_groups : no_groups,
                           .plain_terms = lm.NEWORD, .nrsect = NRSECT, .types = GKIND,
                           .kind_names = cd.structure_names, .inter = t.INTER, .factor = t.FACTOR,
                           .flevel = t.FLEVEL, .codes = GCODE, .excluded = listed, .names = &parameter_labels});
}

// The parameter template files as the structures stand: a line for each
// term's own parameter, each section's variance and each structure's
// parameters, named by the factors; simple relationships (in the mode
// rp_mode, 1 unless the parameter files changed it) from the parameter links
// and the VCM scale factors.
void AIDATA_RUN::describe_templates() {
  const BIG_CHUNK_OF_AIDATA_ARGS& a = structures;
  factor_names = t.FACTOR.vec();
  const i8 nterms = std::min<i8>(lm.NFACTP, lm.NEWORD.size());
  templates = TSVIO_ARGS{.files = ct.OUTPUT_TO_FILE,
                         .iop = TSVIO_TSV,
                         .NGAMMA = a.NGAMMA,
                         .STRUC = &STRUC,
                         .NSTRUC = a.NSTRUC,
                         .type_codes = &GKIND,
                         .C = a.NSECT,
                         .sections = &NRSECT,
                         .NFACT = std::min<i8>(nterms, STRLNK.size()),
                         .TERM_LABELS = lm.NEWORD.span().first(static_cast<std::size_t>(std::max<i8>(nterms, 0))),
                         .TYFACT = STRLNK.span(),
                         .RP_GN = GSAME.span(),
                         .RP_SCALE = GVCM.span(),
                         .RP_BASE = a.NGAMMA,
                         .RP_MODE = rp_mode,
                         .GAMMAS = lm.GAMMAS.span(),
                         .labels = factor_names,
                         .constraint_codes = GCODE.span(),
                         .root = file_root,
                         .folder = "",
                         .responses = lm.responses.span()};
}

// The listing of the model state after a run that did not end cleanly.
void AIDATA_RUN::print_state() {
  PRTERRTXT(eh, ct.OUTPUT_TO_FILE,
            {.stage_text = STAGE_TEXT(), .nt = lm.NFACTP, .term_levels = &LEVELL, .term_factor = &lm.NEWORD,
             .nsect = residuals.NSECT, .nf = NVAR(), .factor_codes = &t.INTER, .factor_levels = &t.FLEVEL,
             .gammas = &lm.GAMMAS, .cycle = cycle_value, .file_root = cd.settings.FILE_ROOT,
             .file_root_length = cd.settings.FILE_ROOT_LENGTH});
}

// The model as it goes into the fit (switch MODEL_STRUCTURES).
void AIDATA_RUN::model_dump() {
  pp_section_marker("JUST PRIOR TO AIWORK");
  const i8 k = OTST_FIND_TABLE(store, "TABLE_INITVALS");
  if (k > 0) {
    pp_section_marker("INITIAL VALUES");
    if (const OUTPUT_TABLE* table = store.table(k)) OTT_PRETTY_PRINT(*table, eh);
    UNIT_WRITE(UNIT_STDOUT, "");
  } else {
    pp_dump_string_scalar("INITIAL VALUES", "no information available");
  }
  const std::vector<std::string>& names = t.FACTOR.vec();
  pp_dump_model_factors(NVAR(), names, t.FLEVEL.span(), t.NLEV.span(), t.INTER.vec());
  pp_dump_integer_i8b_matrix_alloc("FLLKEY", t.FLLKEY);
  pp_dump_integer_i8b_scalar("NSTRUC", cd.long_state(LW_NSTRUC));
  pp_dump_integer_i8b_scalar("NSECT", residuals.NSECT);
  pp_section_marker("JUST PRIOR TO AIWORK", {.closing = true});
  UNIT_FLUSH(UNIT_STDOUT);
}

// Step 61.
void AIDATA_RUN::results() {
  if (!stop()) {
    REPORT_KCV_TABLE(eh,
                     {.ct = ct, .store = store, .KCVR = cd.KCVR, .KCVMAP = cd.KCVMAP, .NLEV = t.FLEVEL,
                      .FACTOR = t.FACTOR, .filter = data_settings.filter_factor, .cycle = part_number,
                      .final_cycle = final_cycle, .file_root = output_root(),
                      .slnform = cd.settings.slnform},
                     cd.settings.kcv);
  }
  t.FCTRLL.release();
  t.NFCTRLL = 0;
  t.NLABTAB = 0;
  // The functions of variance components, with the listing's root and
  // position word for their .pvc file.
  if (!stop()) NEW_HANDLE_VPREDICT(eh, ct, store, json, job, "", file_root, position);
}

// Step 62, on every path.
void AIDATA_RUN::end() {
  // Files of the run that could not be written whole were removed at their
  // close: the job fails with a word on each.
  REPORT_UNWRITTEN_FILES(eh);
  if (eh.terminate && ct.OUTPUT_TO_FILE) EHT_DUMP(eh, {.unit = UNIT_LISTING});
  PRINT_ERROR_MESSAGES(eh, ct.OUTPUT_TO_FILE, UNIT_LISTING);
  PROCESS_ERRTXT(eh, ct.OUTPUT_TO_FILE, store, STAGE_TEXT());
  if (ct.OUTPUT_TO_FILE) {
    DST_CLOSE(cd.record_store, true);
    for (const i4 u : {7, 10, 11, 16, 17}) UNIT_CLOSE(u);
    // The listings themselves are closed only now; their failure still
    // reaches the status of the call.
    REPORT_UNWRITTEN_FILES(eh);
  }
  timed_stop("AIDATA_BODY");
  TST_REPORT(cd.timers, {.title = "END OF AIDATA_BODY"});
  if (TEST_DEBUG_FLAG(eh.debug_level, "ALL_OUTPUT_FULL")) {
    OTST_DUMP(store, {.title = "ALL OUTPUT", .full = true, .pretty = true});
  } else if (TEST_DEBUG_FLAG(eh.debug_level, "ALL_OUTPUT_INFO")) {
    OTST_DUMP(store, {.title = "ALL OUTPUT", .full = false, .pretty = true});
  }
}

void AIDATA_RUN::run() {
  set_timer_flags();
  timed_start("AIDATA_BODY");
  set_stage("");
  if (start() && job_parts() && terms() && data() && setup_model()) {
    if (!(cd.settings.design && ct.SA_LIKE)) fit();
    results();
  }
  end();
}

}  // namespace

void AIDATA_BODY(ERROR_HANDLER& eh, COMMUNICATION& ct, JSON_CORE& json, JPTR job, CORE_DATA& cd,
                 OUTPUT_TABLE_STORE& store, bool renew_known, std::string_view file_text,
                 std::string_view /*date_text*/, std::string& file_root, std::string_view source_root,
                 std::string& position, std::string_view /*part_text*/, i8 version_stamp, i8 part_number,
                 i8 append_part, std::string_view cycle_value) {
  MIV_ROUTINE(eh, "AIDATA_BODY");
  AIDATA_RUN r{.eh = eh, .ct = ct, .json = json, .job = job, .cd = cd, .store = store,
               .renew_known = renew_known, .file_text = file_text,
               .file_root = file_root, .source_root = source_root, .position = position,
               .part_number = part_number, .final_cycle = append_part, .cycle_value = cycle_value,
               .version_stamp = version_stamp};
  r.run();
}

std::string_view AIDATA_STAGE_TEXT() { return STAGE_TEXT(); }

}  // namespace miv
