// Holds REPORT_UNKNOWN_JOB_MEMBERS (declared in job/options/unknown_job_members.hpp).

#include "job/options/unknown_job_members.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "json/json_errors.hpp"

namespace miv {
namespace {

// The members of the job's top level that its readers take.
constexpr std::array<std::string_view, 32> JOB_MEMBERS = {
    "model",      "options",   "dataset",  "data_file",       "api_options",    "title",      "part_id",
    "part",       "do",        "dopart",   "comments",        "macro_variables", "wald",      "na_action",
    "predict",    "tpredict",  "tabulate", "vpredict",        "grm_file",       "marker_file", "pedigree_file",
    "spline",     "knot_points", "mbf",    "fam",             "gindex",         "pval",       "contrast",
    "fown",       "initial_values", "vcm_values", "vcc_constraint"};

// The members of "model".
constexpr std::array<std::string_view, 8> MODEL_MEMBERS = {"response", "fixed",  "random",  "sparse",
                                                           "residual", "family", "weights", "options"};

// The members of "data_file".
constexpr std::array<std::string_view, 13> DATA_FILE_MEMBERS = {"name",   "skip",   "rskip",  "rrec",  "recode",
                                                                "print",  "save",   "filter", "exclude", "select",
                                                                "format", "type",   "noscratch"};

// The array length is a template parameter, so tables of different sizes share this one function
// and a name added to a table needs no change here beyond that table's own declared size.
template <std::size_t N>
void check_members(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, const std::array<std::string_view, N>& known,
                   std::string_view object_name) {
  // A null node or one that is not an object, such as a "data_file" given as plain text, has no
  // members to compare and passes without a warning.
  if (node == nullptr || json.kind(node) != json_object) return;
  for (JPTR child = json.child_at(node, 1); child != nullptr; child = json.next(child)) {
    const std::string name = json.name(child);
    // Names are compared exactly, with no trimming or change of case, so "Model" is reported
    // although "model" is known.
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    // The report is a warning that does not terminate, so the loop goes on and one run lists every
    // unknown member of the object.
    REPORT_JSON_ERROR(eh, {.key = name,
                           .object_name = std::string(object_name),
                           .kind = JSON_REPORT_UNKNOWN_KEY,
                           .etype = ETYPE_WARNING,
                           .terminate = false});
  }
}

}  // namespace

// The top level is checked completely before the nested objects, so its warnings come first. Only
// "model" and "data_file" are entered; the members of the other objects are not examined here.
void REPORT_UNKNOWN_JOB_MEMBERS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job) {
  MIV_ROUTINE(eh, "REPORT_UNKNOWN_JOB_MEMBERS");
  check_members(eh, json, job, JOB_MEMBERS, "");
  // The null test is needed here as well, because the guard inside check_members protects only
  // that call and not this loop.
  for (JPTR child = job != nullptr ? json.child_at(job, 1) : nullptr; child != nullptr; child = json.next(child)) {
    const std::string name = json.name(child);
    // The loop does not stop at the first match, so if the job holds "model" twice, both objects
    // are checked.
    if (name == "model") check_members(eh, json, child, MODEL_MEMBERS, "model");
    if (name == "data_file") check_members(eh, json, child, DATA_FILE_MEMBERS, "data_file");
  }
}

}  // namespace miv
