// The description of a dataset handed over by the host: its name, the counts
// of observations and variables, the variable names, the storage order of
// the matrix and free tags, read from JSON.
//
// The JSON form (the text given with the matrix, or a `dataset` member of
// the job):
//   {"name": "trial", "number_of_observations": 120,
//    "storage_order": "so_column_major",           (or "so_row_major")
//    "variables": [{"name": "yield"}, {"name": "block"}],
//    "tags": ["first year"]}
// `number_of_variables` may stand in for `variables`; the variables then have
// no names.  Members not read here stay in the stored JSON text unchanged.
//
// Names compare with trailing blanks ignored and letter case significant; a
// name of blanks only counts as empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// Storage orders of a dataset's matrix.
inline constexpr i8 so_column_major = 1;  // element (observation, variable); the default
inline constexpr i8 so_row_major = 2;     // element (variable, observation)
inline constexpr i8 so_unknown = -99;     // not set, or a text not recognised

struct USER_DATASET_INFO {
  bool is_defined = false;          // a description was read to its end without error
  std::string name;                 // "" when the description gives none
  i8 number_of_observations = 0;    // >= 1 when defined
  i8 storage_order = so_unknown;    // so_column_major or so_row_major when defined
  i8 number_of_variables = 0;       // >= 1 when defined
  std::optional<std::string> jstr;  // the description as JSON text (UDIT_FROM_JSTR only)
  STRING_ARRAY variables;           // one name per variable; empty when only a count was given
  STRING_ARRAY tags;                // in the order supplied
};

// Reads the description from JSON text: the value of a single top-level
// member `dataset`, or the whole text when it is itself a description.  jstr
// receives the description object serialised, also when reading it failed.
void UDIT_FROM_JSTR(USER_DATASET_INFO& info, ERROR_HANDLER& eh, std::string_view text);

// Reads the description from a node (or from its member `dataset`).  A
// description read before is replaced, with a warning.  Every error
// terminates; the fields read before it keep their values and is_defined
// stays false.
void UDIT_FROM_JSON(USER_DATASET_INFO& info, ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr);

// Back to the state of a new description.
void UDIT_RESET(USER_DATASET_INFO& info) noexcept;

// Position of the first variable with this name; 1 when it is the dataset's
// own name (and no variable bears it); 0 otherwise.  A blank name is never
// found.
i8 UDIT_FIND_VAR(const USER_DATASET_INFO& info, std::string_view name) noexcept;

// Diagnostic print on a unit (standard output by default).
void UDIT_DUMP(const USER_DATASET_INFO& info, std::optional<i4> unit = std::nullopt);

// "so_column_major", "so_row_major", "so_unknown", or "UNKNOWN" for any other
// code; followed by " (" code ")" unless with_code is false.
std::string STORAGE_ORDER_TO_STRING(i8 code, std::optional<bool> with_code = std::nullopt);

// The code of a text (trailing blanks ignored, letter case significant):
// so_column_major, so_row_major, or so_unknown.
i8 STORAGE_ORDER_FROM_STRING(std::string_view text) noexcept;

// True when the node has a member `number_of_observations` and a member
// `variables` or `number_of_variables`, whatever their values.
bool JPTR_IS_DATASET_INFO(JSON_CORE& json, JPTR jptr);

}  // namespace miv
