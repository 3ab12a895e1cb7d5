// Holds PROCESS_PREDICT_OPTIONS (declared in job/predict/predict_options.hpp).

#include "job/predict/predict_options.hpp"

#include <optional>
#include <string>

#include "job/vocabulary/glm_family.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "json/json_node_search.hpp"

namespace miv {

namespace {

// Turns the key and value pairs of one statement's options object into control numbers in that
// statement's PRDCTL column, with two settings going to the statement state instead. A single pass
// takes the children in stored order, so the order of keys matters wherever two of them touch the
// same row. Reports go through one helper that fills in the fixed object name. A terminated
// handler ends the pass at once, while an unknown key still lets pending JSON errors be reported.
void report(ERROR_HANDLER& eh, const std::string& key, i8 kind, i8 etype, bool terminate = false,
            std::optional<std::string> value = std::nullopt) {
  REPORT_JSON_ERROR(eh, {.value = std::move(value),
                         .key = key,
                         .object_name = "options",
                         .kind = kind,
                         .etype = etype,
                         .terminate = terminate});
}

}  // namespace

void PROCESS_PREDICT_OPTIONS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR statement, PREDICTION_TABLES& p, i8 s,
                             PREDICT_STATEMENT_STATE& st) {
  MIV_ROUTINE(eh, "PROCESS_PREDICT_OPTIONS");
  bool found = false;
  const JPTR options = json.child_named(statement, "options", found);
  if (!found) return;
  const auto row = [&](i8 r) -> i8& { return p.PRDCTL(r, s); };
  const i8 n = json.count(options);
  JPTR option = n > 0 ? json.child_at(options, 1) : nullptr;
  for (i8 k = 1; k <= n && option != nullptr; ++k, option = json.next(option)) {
    const std::string key = json.name(option);
    const bool on = IS_JSON_LOGICAL_TRUE(json, option);
    if (key == "crossass") {
      GET_VALUE_FROM_JPTR_INTEGER(eh, json, option, st.crossass, {.default_value = -1});
    } else if (key == "dec") {
      GET_VALUE_FROM_JPTR_INTEGER(eh, json, option, row(1), {.default_value = 7});
    } else if (key == "est" || key == "nonest" || key == "aliased" || key == "print") {
      if (!on) continue;
      if (row(2) != 0) {
        report(eh, key, JSON_REPORT_VALUE_IGNORED, ETYPE_WARNING);
        continue;
      }
      // The three codes are all nonzero, so a nonzero row 2 doubles as the mark that a choice was
      // made; this relies on the row being 0 when the options are first read.
      row(2) = key == "est" ? 1 : key == "nonest" ? -1 : -2;
    } else if (key == "turningpoints") {
      GET_VALUE_FROM_JPTR_INTEGER(eh, json, option, row(3), {.default_value = 1});
    } else if (key == "fitmargin") {
      if (on) row(5) = 1;
    } else if (key == "vpv") {
      // Row 6 packs several switches as powers of two, and the formulas keep only some of the bits
      // already there, so order counts: sed then vpv gives 2, then 2 * 1 + 1 = 3, but vpv then sed
      // gives 1, then 4 * 0 + 2 = 2.
      if (on) row(6) = 2 * (row(6) / 2) + 1;
    } else if (key == "sed") {
      if (on) row(6) = 4 * (row(6) / 4) + 2;
    } else if (key == "twostageweights") {
      if (on) row(6) = row(6) % 4 + 4;
    } else if (key == "tdiff") {
      if (on) row(6) = row(6) % 8 + 8;
    } else if (key == "link") {
      std::string name;
      GET_VALUE_FROM_JPTR_STRING(eh, json, option, name);
      if (eh.terminate) return;
      const i8 code = LINK_NAME_TO_CODE(name);
      if (code == -999) {
        report(eh, key, JSON_REPORT_INVALID_VALUE, ETYPE_ERROR, true, name);
        return;
      }
      // read_statement replaces this code with 11 when a response transformation is in force.
      row(11) = code;
    } else if (key == "inrandom") {
      if (on) row(13) = 1;
    } else if (key == "exrandom") {
      if (on) row(13) = -1;
    } else if (key == "debug") {
      if (on) row(15) = 1;
    } else if (key == "scalemmap") {
      st.scalemmap = on;
    } else if (key == "plot") {
      report(eh, key, JSON_REPORT_NOT_IMPLEMENTED, ETYPE_NOTICE);
    } else {
      report(eh, key, JSON_REPORT_UNKNOWN_KEY, ETYPE_WARNING);
      break;
    }
    if (eh.terminate) return;
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
