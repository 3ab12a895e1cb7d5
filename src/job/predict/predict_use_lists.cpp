// Holds DROP_PREDICT_STATEMENT, PROCESS_PREDICT_IUEO, SETUP_IVALS_IUEO.

#include "job/predict/predict_use_lists.hpp"

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "job/predict/predict_terms.hpp"
#include "json/json_errors.hpp"

namespace miv {

void DROP_PREDICT_STATEMENT(PREDICTION_TABLES& p, i8 s) {
  for (i8 r = 1; r <= 15; ++r) p.PRDCTL(r, s) = 0;
  p.PRDCTL(16, s) = -1;
}

void PROCESS_PREDICT_IUEO(ERROR_HANDLER& eh, JSON_CORE& json, JPTR statement, JPTR member, std::string_view key,
                          PREDICTION_TABLES& p, i8 s, const PREDICT_MODEL& model, bool& drop) {
  MIV_ROUTINE(eh, "PROCESS_PREDICT_IUEO");
  drop = false;
  i8 others = 0, named = 0;
  // Neither code is 0 by accident: "use" relies on the initial 0 of others, and "ignore" does the
  // same, so changing that start value changes both keys.
  if (key == "use") {
    named = 1;
  } else if (key == "except") {
    others = 1;
    named = -1;
  } else if (key == "onlyuse") {
    bool has_except = false;
    json.child_named(statement, "except", has_except);
    if (has_except) {
      // This return comes before any space is reserved, so PRDCTL(14, s) and LIVALS keep what an
      // earlier member of the statement stored.
      REPORT_JSON_ERROR(eh, {.key = "onlyuse",
                             .object_name = "predict",
                             .kind = JSON_REPORT_VALUE_IGNORED,
                             .etype = ETYPE_WARNING});
      return;
    }
    others = -1;
    named = 1;
  } else if (key == "ignore") {
    named = -1;
  } else {
    EHT_ADD_MESSAGE(eh, {.message = "unknown value for what, what = " + std::string(key),
                         .etype = ETYPE_INTERNAL});
    return;
  }
  const i8 c = p.LIVALS;
  // Growth comes first: if it terminates, PRDCTL and LIVALS still describe the old, smaller table.
  PST_GROW_IVALS(eh, p, c + model.NFACTP);
  if (eh.terminate) return;
  p.PRDCTL(14, s) = c;
  p.LIVALS = c + model.NFACTP;
  // The fill must precede the call below, which overwrites only the named terms. With NFACTP = 4,
  // LIVALS = 10 and an "except" naming the second model term, IVALS(11) to IVALS(14) end as 1, -1,
  // 1, 1 and LIVALS as 14.
  for (i8 k = 1; k <= model.NFACTP; ++k) p.IVALS(c + k) = others;
  SETUP_IVALS_IUEO(eh, json, member, c, p, named, model, key, drop);
}

void SETUP_IVALS_IUEO(ERROR_HANDLER& eh, JSON_CORE& json, JPTR member, i8 c, PREDICTION_TABLES& p, i8 code,
                      const PREDICT_MODEL& model, std::string_view what, bool& drop) {
  MIV_ROUTINE(eh, "SETUP_IVALS_IUEO");
  drop = false;
  std::vector<i8> ids;
  GET_TERM_IDS_FROM_FORMULA_JPTR(eh, model.ct, json, member, ids, model.NFACT, model.FACTOR);
  if (eh.terminate) return;
  for (const i8 t : ids) {
    i8 found = 0;
    bool elsewhere = false;
    for (i8 k = 1; k <= model.NFACTP && found == 0; ++k) {
      if (model.NEWORD(k) != t) continue;
      if (model.SUBMDS(k) == 0) {
        found = k;
      } else {
        // Only remembered for the message: the search goes on, and a later match in section 0
        // still wins.
        elsewhere = true;
      }
    }
    if (found == 0) {
      std::string text = "in predict " + std::string(what) + " statement, " + trim(model.name(t)) +
                         " is not a term in the model";
      if (elsewhere) text += ", although it is part of one";
      EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_WARNING, .ecode = ehc_invalid_syntax});
      // Codes already written for earlier names stay in the block and the reserved space is not
      // given back, so the caller has to act on drop.
      drop = true;
      return;
    }
    p.IVALS(c + found) = code;
  }
}

}  // namespace miv
