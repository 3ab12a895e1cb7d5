// Dataset descriptions of the job: group definitions, which gather several
// columns of a user matrix into one variable, expanded into the standard
// form, and the look-up of a variable by name in a description.
// Holds API_EXPAND_DATASETS, API_EXPAND_DATASET, L_API_PROCESS_GROUP, L_API_FIND_VAR_COLNO.
#pragma once

#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// API_EXPAND_DATASET on every member "dataset" of the job, in order; stops
// at the first terminating message.
void API_EXPAND_DATASETS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job);

// Expands the groups of one dataset description (L_API_PROCESS_GROUP).
void API_EXPAND_DATASET(ERROR_HANDLER& eh, JSON_CORE& json, JPTR dataset);

// A description with a member "group" {G: [references...], ...}: every
// variable gets "user_column_number" (its 1-based place unless given); the
// first member of each group becomes the group variable in its place ("name"
// G, "user_column_number" the members' numbers in the order written,
// "group" their count); the other members and "group" go.  A reference is a
// variable name or a column number (also as text).  Members must agree in
// level count and field type ("DEFAULT" when absent).  An error ends the
// routine with the description as far as it got (the members marked for
// deletion still in place); a description without "group" is left alone.
void L_API_PROCESS_GROUP(ERROR_HANDLER& eh, JSON_CORE& json, JPTR dataset);

// The first variable of the array whose "name" equals name: position out is
// its 1-based place, negated when it is marked for deletion, 0 when none;
// node out is the variable or null.  A variable without "name" ends the
// search with the terminating "missing key" error.
void L_API_FIND_VAR_COLNO(ERROR_HANDLER& eh, JSON_CORE& json, JPTR variables, std::string_view name,
                          i8* position = nullptr, JPTR* node = nullptr);

}  // namespace miv
