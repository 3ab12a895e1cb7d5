// Holds MIV_CHECK, MIV_PROCESS, MOT_GET_FULL_JSTR, L_PARSE_JSON_TEXT, L_MERGE_OPTIONS_NODES,
//   SET_MIV_PROCESS_STAGES (declared in api/object_processing.hpp).

#include "api/object_processing.hpp"

#include <utility>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/numeric_helpers.hpp"
#include "core/text/string_utilities.hpp"
#include "job/standardise/standardise_job.hpp"
#include "json/json_errors.hpp"
#include "json/json_nul_check.hpp"
#include "json/json_node_search.hpp"

namespace miv {
namespace {

// The stages in force; empty members stand for the engine's own routines.
// Processing runs one call at a time (the exported calls are serialised).
MIV_PROCESS_STAGES& process_stages() {
  static MIV_PROCESS_STAGES stages;
  return stages;
}

constexpr std::string_view TOP_LEVEL_NAME = "TOP_LEVEL";
constexpr std::string_view OPTIONS_NAME = "options";

std::string dataset_source_name(i8 i) { return "JSON file for the " + ORDINAL_STRING(i) + " dataset"; }
std::string stored_source_name(i8 k) { return ORDINAL_STRING(k) + " stored JSON file"; }
constexpr std::string_view OPTIONS_SOURCE_NAME = "additional JSON file";

void add_source_line(ERROR_HANDLER& eh, std::string_view name) {
  EHT_ADD_MESSAGE(eh, {.message = "JSON error occurred in the " + std::string(name), .etype = ETYPE_CONTINUATION});
}

// Appends the parsed description of every user dataset as a member "dataset".
void add_datasets(MIV_OBJECT& obj, ERROR_HANDLER& eh, JSON_CORE& json, JPTR top) {
  const USER_DATASET_STORE& store = obj.core_data.user_datasets;
  for (i8 i = 1; i <= store.UDST_NUMBER_OF_DATASETS(); ++i) {
    const std::optional<std::string>& jstr = store.dataset(i).info.jstr;
    JSON_OWNED tree;
    L_PARSE_JSON_TEXT(eh, json, tree, jstr ? std::optional<std::string_view>(*jstr) : std::nullopt,
                      dataset_source_name(i));
    if (eh.terminate) return;
    if (!tree) continue;
    // The parsed description is a root of its own: it joins the job whole.
    json.rename(tree.get(), "dataset");
    json.add(top, std::move(tree));
    PARSE_ANY_JSON_ERRORS(eh, json);
    if (eh.terminate) return;
  }
}

// Appends the top-level members of one job text, in their order.
void add_text_members(ERROR_HANDLER& eh, JSON_CORE& json, JPTR top, std::optional<std::string_view> text,
                      std::string_view name) {
  JSON_OWNED tree;
  L_PARSE_JSON_TEXT(eh, json, tree, text, name);
  if (eh.terminate || !tree) return;
  const JSON_KIND kind = json.kind(tree.get());
  if (kind != json_object) {
    // The members of an array have no names and a scalar has none at all:
    // taking either apart would give a job with nameless members or silently
    // drop the text.
    EHT_ADD_MESSAGE(eh, {.message = std::string("a job text must hold a JSON object, this one holds a JSON ") +
                                    JSON_KIND_NAME(kind),
                         .ecode = ehc_invalid_json});
    add_source_line(eh, name);
    return;
  }
  JPTR target = top;
  while (json.count(tree.get()) > 0) {
    MOVE_JSON_NODE(eh, json, json.child_at(tree.get(), 1), target);
    if (eh.terminate) return;
  }
}

void build_job(MIV_OBJECT& obj, ERROR_HANDLER& eh, JSON_CORE& json, JPTR top,
               std::optional<std::string_view> options) {
  add_datasets(obj, eh, json, top);
  if (eh.terminate) return;

  // The options text comes first (index 0) unless it is absent or blank.
  const i8 first = options && !is_blank(*options) ? 0 : 1;
  const i8 n_stored = std::min(obj.n_stored_jstr, obj.stored_jstr.SAT_SIZE());
  for (i8 k = first; k <= n_stored; ++k) {
    if (k == 0) {
      add_text_members(eh, json, top, options, OPTIONS_SOURCE_NAME);
    } else {
      const STRING_ARRAY_ELEMENT& e = obj.stored_jstr.element(k);
      add_text_members(eh, json, top, e.is_set() ? std::optional<std::string_view>(e.view()) : std::nullopt,
                       stored_source_name(k));
    }
    if (eh.terminate) return;
  }

  L_MERGE_OPTIONS_NODES(eh, json, top);
}

}  // namespace

void SET_MIV_PROCESS_STAGES(MIV_PROCESS_STAGES stages) { process_stages() = std::move(stages); }

void MIV_CHECK(ERROR_HANDLER& eh, MIV_OBJECT& /*obj*/) { MIV_ROUTINE(eh, "MIV_CHECK"); }

void L_PARSE_JSON_TEXT(ERROR_HANDLER& eh, JSON_CORE& json, JSON_OWNED& tree, std::optional<std::string_view> text,
                       std::string_view name) {
  MIV_ROUTINE(eh, "L_PARSE_JSON_TEXT");
  tree.reset();
  if (!text || is_blank(*text)) return;
  tree = json.parse(*text);
  PARSE_ANY_JSON_ERRORS(eh, json);
  if (!eh.terminate) REPORT_ANY_NUL_IN_JSON_TEXTS(eh, json, tree.get());
  if (eh.terminate) {
    tree.reset();
    add_source_line(eh, name);
  }
}

void L_MERGE_OPTIONS_NODES(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job) {
  MIV_ROUTINE(eh, "L_MERGE_OPTIONS_NODES");
  // The "options" members, from the last to the first.
  std::vector<JPTR> found;
  const i8 n = json.count(job);
  for (JPTR m = n > 0 ? json.child_at(job, n) : nullptr; m != nullptr; m = json.previous(m))
    if (text_eq(json.name(m), OPTIONS_NAME)) found.push_back(m);
  if (found.size() > 1) {
    for (JPTR m : found) {
      if (json.kind(m) == json_object) continue;
      EHT_ADD_MESSAGE(eh, {.message = "several options members were supplied and not all of them are JSON "
                                      "objects, so they can not be merged",
                           .ecode = ehc_invalid_input});
      return;
    }
  }
  JPTR keeper = found.empty() ? nullptr : found.front();
  for (std::size_t f = 1; f < found.size(); ++f) {
    const JPTR earlier = found[f];
    // Its members join the keeper from the last to the first.
    for (i8 c = json.count(earlier); c > 0; c = json.count(earlier)) {
      MOVE_JSON_NODE(eh, json, json.child_at(earlier, c), keeper);
      if (eh.terminate) return;
    }
    json.remove(earlier);
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void MOT_GET_FULL_JSTR(MIV_OBJECT& obj, ERROR_HANDLER& eh, JSON_CORE& json, JSON_OWNED& job,
                       std::optional<std::string_view> options) {
  json.initialize();
  MIV_ROUTINE(eh, "MOT_GET_FULL_JSTR");
  job = json.create_object(TOP_LEVEL_NAME);
  if (job) build_job(obj, eh, json, job.get(), options);
  // Whatever stopped the build, no error of the JSON library stays pending.
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void MIV_PROCESS(ERROR_HANDLER& eh, MIV_OBJECT& obj, std::string_view options) {
  JSON_CORE json;
  MIV_ROUTINE(eh, "MIV_PROCESS");
  JSON_OWNED job;

  MIV_CHECK(eh, obj);
  if (eh.terminate) return;

  MOT_GET_FULL_JSTR(obj, eh, json, job, options);
  if (eh.terminate) return;

  // A copy: a stage may replace the stages while it runs.
  const MIV_PROCESS_STAGES stages = process_stages();
  if (stages.standardise)
    stages.standardise(eh, obj.communication, json, job.get(), true);
  else
    API_STANDARDISE_AND_EXPAND_JSON(eh, obj.communication, json, job.get(), true);
  if (eh.terminate) return;

  MOT_CHECK_FOR_API_OPTIONS_FROM_JPTR(obj, eh, json, job.get());
  if (eh.terminate) return;

  // The results of an earlier processing are discarded here and only here.
  OTST_RESET(obj.output_store);

  // One debug level drives every diagnostic switch of the run: the model
  // object's API option, which the job option "debug" may replace.
  eh.debug_level = obj.options.debug_level;

  // The API option tmp_file_root names the job's files; where they go is
  // the job option outfolder's to say.  A root holding a folder could reach
  // anywhere, so it is refused, as a part_id that holds one is.
  {
    const std::string_view root = trim_view(obj.options.tmp_file_root);
    if (root.find_first_of("/\\") != std::string_view::npos || root == "." || root == "..") {
      EHT_ADD_MESSAGE(eh, {.message = "tmp_file_root " + std::string(root) +
                                      " cannot name the listing files: it holds a folder; give the folder as outfolder",
                           .etype = ETYPE_ERROR,
                           .terminate = true});
      return;
    }
  }

  // The listing and result files are written only when the host asks for
  // them; the stand-alone-like settings and the formula symbols stay as the
  // object was set up.
  obj.communication.OUTPUT_TO_FILE = obj.options.output_to_file;

  const std::string date_text = DATE_TIME_STRING();
  std::string file_root = obj.options.tmp_file_root;
  const std::string source_root = obj.options.tmp_file_root;
  std::string position = "ASIS";
  i8 version_stamp = 0;
  GET_VERSION_STAMP(version_stamp);
  constexpr bool renew_known_matrices = true;
  const auto run_cycle = [&](i8 cycle, i8 final_cycle) {
    file_root = source_root;
    position = "ASIS";
    if (stages.driver)
      stages.driver(eh, obj.communication, json, job.get(), obj.core_data, obj.output_store, renew_known_matrices,
                    "", date_text, file_root, source_root, position, "XXXX", version_stamp, cycle, final_cycle, "");
    else
      AIDATA_BODY(eh, obj.communication, json, job.get(), obj.core_data, obj.output_store, renew_known_matrices, "",
                  date_text, file_root, source_root, position, "XXXX", version_stamp, cycle, final_cycle, "");
  };
  // The first cycle; a k-fold cross-validation maps its folds there and, when
  // the job leaves a fold out per cycle, runs a cycle for each further fold
  // and a final cycle on all records, which forms TABLE_KCV.  The tables
  // returned are those of the final cycle.
  CORE_DATA& cd = obj.core_data;
  cd.kcv_folds = 0;
  run_cycle(1, KCV_CYCLES_FOLLOW);
  if (eh.terminate || cd.settings.kcv <= 0 || cd.kcv_folds <= 0) return;
  const i8 final_cycle = cd.kcv_folds + 1;
  for (i8 cycle = 2; cycle <= final_cycle && !eh.terminate; ++cycle) {
    OTST_RESET(obj.output_store);
    run_cycle(cycle, final_cycle);
  }
}

}  // namespace miv
