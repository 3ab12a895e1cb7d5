// Holds MOT_OUTPUT_JSON, MOT_GET_INFO_FROM_JSON, MOT_INPUT_JSON_FROM_TREE, MOT_WALK_JSON_PATH.

#include "api/output_items.hpp"

#include <algorithm>

#include "api/object_processing.hpp"
#include "core/base/ftext.hpp"
#include "core/containers/split_string.hpp"
#include "json/error_information.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/text_to_number.hpp"
#include "json/json_errors.hpp"
#include "job/standardise/standardise_job.hpp"

namespace miv {
namespace {

constexpr std::string_view kOptional = "OPTIONAL";
constexpr std::string_view kErrorInformation = "ERROR_INFORMATION";
constexpr std::string_view kInputJson = "INPUT_JSON";
constexpr std::string_view kCurrentOptions = "CURRENT_OPTIONS";

void record_not_available(ERROR_HANDLER& eh, std::string_view id) {
  EHT_ADD_MESSAGE(eh, {.message = "the output information with ID " + trim(id) + " can not be output via JSON",
                       .ecode = ehc_invalid_input});
}

}  // namespace

void MOT_OUTPUT_JSON(ERROR_HANDLER& eh, std::string_view id, std::optional<std::string>& text,
                     const OUTPUT_TABLE_STORE& store, const ERROR_HANDLER& object_eh, const MIV_OBJECT* obj,
                     STRING_ARRAY* parts) {
  MIV_ROUTINE(eh, "MOT_OUTPUT_JSON");
  text.reset();
  STRING_ARRAY p;
  SPLIT_STRING(p, id, {.delimiters = ":", .clean = false});
  if (p.SAT_SIZE() < 1) return;

  const bool optional = text_eq(p.text(1), kOptional);
  // OPTIONAL:SALES:TITLES has 3 parts, so k is 2 and n is 2, and both remaining parts must be
  // answered. OPTIONAL alone gives n = 0: nothing is looked up, 0 equals 0, and the text is set to
  // the empty answer.
  const i8 k = optional ? 2 : 1;        // position of the keyword or name
  const i8 n = p.SAT_SIZE() - (k - 1);  // parts that must be answered
  i8 answered = 0;
  std::string answer;
  if (n >= 1) {
    const std::string_view key = p.text(k);
    // This keyword answers exactly one part. ERROR_INFORMATION:X has n = 2, so the count below
    // does not match and the identifier is refused, or gives the empty text when optional.
    if (text_eq(key, kErrorInformation)) {
      answer = EHT_TO_JSTR(object_eh);
      answered = 1;
    } else if (text_eq(key, kInputJson)) {
      // The early return skips the count test, which would refuse the item. Without parts nothing
      // is answered, and the test treats the keyword as an unknown name.
      if (parts != nullptr) {
        // The job itself is read by MOT_GET_INFO_FROM_JSON.
        p.SAT_MOVE(*parts);
        return;
      }
    } else if (text_eq(key, kCurrentOptions) && obj != nullptr) {
      answer = MOPT_TO_JSTR(obj->options, eh);
      answered = 1;
    } else {
      answered = OTST_ANSWER_JSON_ID(store, eh, p, k, optional, answer);
    }
  }
  if (eh.terminate) return;
  if (answered == n) {
    text = std::move(answer);
  } else if (optional) {
    text.emplace();
  } else {
    record_not_available(eh, id);
  }
}

JPTR MOT_WALK_JSON_PATH(JSON_CORE& json, JPTR node, const STRING_ARRAY& parts, i8 first) {
  // Each part moves node one level down. For INPUT_JSON:DATA:2 with first = 2, the first step
  // takes the member "data" and the next its element 2. A step that finds nothing sets node to
  // null, which ends the loop.
  for (i8 i = std::max<i8>(first, 1); i <= parts.SAT_SIZE() && node != nullptr; ++i) {
    bool found = false;
    switch (json.kind(node)) {
      case json_object: {
        std::string member(parts.text(i));
        TO_LOWER(member);
        node = json.child_named(node, member, found);
        break;
      }
      case json_array: {
        i8 position = 0;
        if (STRING_TO_INTEGER_I8B(trim_view(parts.text(i)), position, true))
          node = json.child_at(node, position, found);
        break;
      }
      default:  // no path goes on below a value
        break;
    }
    if (!found) node = nullptr;
  }
  return node;
}

void MOT_INPUT_JSON_FROM_TREE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, const STRING_ARRAY& parts,
                              std::optional<std::string>& text) {
  MIV_ROUTINE(eh, "MOT_INPUT_JSON_FROM_TREE");
  text.reset();
  if (parts.SAT_SIZE() < 1) return;
  const bool optional = text_eq(parts.text(1), kOptional);
  const i8 p = optional ? 2 : 1;  // position of INPUT_JSON
  if (JPTR node = MOT_WALK_JSON_PATH(json, job, parts, p + 1); node != nullptr) {
    text = json.print_to_string(node);
  } else if (optional) {
    text.emplace();
  } else {
    // The identifier itself is not passed in, so it is put together again from the parts, prefix
    // included, for the message.
    std::string joined;
    for (i8 i = 1; i <= parts.SAT_SIZE(); ++i) {
      if (i > 1) joined += ':';
      joined += parts.text(i);
    }
    record_not_available(eh, joined);
  }
  // Comes after the walk and the print so that an error met in either is seen as well; the reset
  // then drops a text that may already have been set.
  PARSE_ANY_JSON_ERRORS(eh, json);
  if (eh.terminate) text.reset();
}

void MOT_GET_INFO_FROM_JSON(MIV_OBJECT& obj, ERROR_HANDLER& eh, const STRING_ARRAY& parts,
                            std::optional<std::string>& text) {
  MIV_ROUTINE(eh, "MOT_GET_INFO_FROM_JSON");
  text.reset();
  // The job as processing would build it from what is stored now, without
  // the options text of a process call; wald, na_action and predict stay as
  // the job gave them.
  JSON_CORE json;
  // Declared after json, so it is destroyed before it. Keep this order: the tree belongs to that
  // core.
  JSON_OWNED job;
  MOT_GET_FULL_JSTR(obj, eh, json, job);
  if (!eh.terminate) API_STANDARDISE_AND_EXPAND_JSON(eh, obj.communication, json, job.get(), false);
  // Runs only on a tree that was built and standardised without failure; otherwise the text stays
  // unset.
  if (!eh.terminate) MOT_INPUT_JSON_FROM_TREE(eh, json, job.get(), parts, text);
  PARSE_ANY_JSON_ERRORS(eh, json);
  if (eh.terminate) text.reset();
}

}  // namespace miv
