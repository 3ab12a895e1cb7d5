// Predict statements of the job in their standard form: one "predict" array
// of statements, formula members as term arrays, "present" and "average" in
// fixed shapes, and the classifying set as a flat list of factors in which a
// factor with chosen levels carries them.
// Holds API_STANDARDISE_AND_EXPAND_PREDICT, API_EXPAND_PREDICT, L_EXPAND_TERM_LIST,
//   L_CHECK_DUPLICATE_KEY, API_EXPAND_PREDICT_CLASSIFY.
#pragma once

#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;

// Gathers the job's "predict" objects, in order, into one array at the place
// of the first (a single "predict" array stays as it is) and expands every
// statement.  An array beside any other "predict" member is an error.
void API_STANDARDISE_AND_EXPAND_PREDICT(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR job);

// One statement in place: the ten keys classify, present, ignore, onlyuse,
// except, use, average, parallel, associate and levels may each stand once;
// "present" becomes an array; "average" a list of {"term_name"[, "values"]};
// the formula keys arrays of terms without repeats or cancelled terms; then
// the classifying set (API_EXPAND_PREDICT_CLASSIFY).
void API_EXPAND_PREDICT(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR statement);

// A factor name, an array of names or an object mapping names to levels
// becomes the array `key` of {"term_name": name[, "values": levels]}, in the
// member's place.
void L_EXPAND_TERM_LIST(ERROR_HANDLER& eh, JSON_CORE& json, JPTR& member, std::string_view key);

// Reports the key as given more than once when seen is set; sets it.
void L_CHECK_DUPLICATE_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR statement, std::string_view key, bool& seen);

// The expanded classify (plain factors, or one interaction) becomes the flat
// list of its factors, where a factor given levels (a dictionary by factor,
// or an array or number for a single factor) is {"term_name", "values"};
// the levels member then goes.  Levels for factors not in the classify are
// reported.  Without levels a list of plain factors is left as it is.
void API_EXPAND_PREDICT_CLASSIFY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR& classify, JPTR levels);

}  // namespace miv
