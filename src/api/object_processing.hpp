// Checking and processing a model object.
//
// Processing builds one job from what the host handed in (MOT_GET_FULL_JSTR),
// standardises it, reads the API options out of it, empties the output store
// and hands the job to the preprocessing driver once.
//
// The job tree is an object named "TOP_LEVEL" holding, in order:
//   - one member "dataset" per user dataset, its parsed description;
//   - the top-level members of the options text of the process call (unless
//     it is absent, empty or only blanks);
//   - the top-level members of each stored job text, in the order stored
//     (an empty or blank text is skipped).
// Several top-level "options" members are then merged into the last of them:
// its own members first, then those of the one before it in reverse order,
// and so on back to the first.  Only the exact name "options" (trailing
// blanks aside) is merged.
//
// A text that does not parse stops the build with the JSON library's error
// and the continuation line "JSON error occurred in the " + the source's name:
// "JSON file for the 2nd dataset", "additional JSON file" (the options text)
// or "3rd stored JSON file".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/object_type.hpp"
#include "drivers/data_driver.hpp"
#include "json/json_core.hpp"

namespace miv {

// The check before processing: accepts every object.
void MIV_CHECK(ERROR_HANDLER& eh, MIV_OBJECT& obj);

// Processes the object once with the options text of the process call.
// Stops at the first step that terminates the handler; the output store is
// emptied only once the job was built, standardised and its API options
// read, so a call that fails before leaves the earlier results readable.
void MIV_PROCESS(ERROR_HANDLER& eh, MIV_OBJECT& obj, std::string_view options);

// Builds the job tree of the object into `job` (replacing what it held),
// with the settings object returned to its defaults first.  On an error the
// tree holds what was built before it.
void MOT_GET_FULL_JSTR(MIV_OBJECT& obj, ERROR_HANDLER& eh, JSON_CORE& json, JSON_OWNED& job,
                       std::optional<std::string_view> options = std::nullopt);

// Parses one text into `tree`; the tree is null when the text is absent,
// empty or only blanks (no message) or when it does not parse (the JSON
// library's error, then "JSON error occurred in the " + name).
void L_PARSE_JSON_TEXT(ERROR_HANDLER& eh, JSON_CORE& json, JSON_OWNED& tree,
                       std::optional<std::string_view> text, std::string_view name);

// Merges the top-level "options" members of the job into the last of them
// (see above).  When several are present they must all be JSON objects;
// otherwise nothing is merged and the terminating error "several options
// members were supplied and not all of them are JSON objects" is recorded.
void L_MERGE_OPTIONS_NODES(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job);

// ---------------------------------------------------------------------------
// The two stages that processing hands the job to.  Tests may put their own in
// place to watch what processing passes on; an empty member stands for the
// engine's own routine (API_STANDARDISE_AND_EXPAND_JSON, AIDATA_BODY).

using STANDARDISE_STAGE = std::function<void(ERROR_HANDLER&, COMMUNICATION&, JSON_CORE&, JPTR, bool)>;
using DRIVER_STAGE = std::function<decltype(AIDATA_BODY)>;

struct MIV_PROCESS_STAGES {
  STANDARDISE_STAGE standardise;
  DRIVER_STAGE driver;
};

// Replaces the stages; MIV_PROCESS_STAGES{} restores the engine's own.
void SET_MIV_PROCESS_STAGES(MIV_PROCESS_STAGES stages);

}  // namespace miv
