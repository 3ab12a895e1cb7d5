// Factor levels that the job supplies as numbers: the integer factor_labels
// of the variables loaded as the first levels of their integer tables, and
// the level offset and recoding map applied to every record read.
// Holds L_GET_SUPPLIED_NUMERIC_LEVELS, L_APPLY_SUPPLIED_NUMERIC_LEVELS.
#pragma once

#include <span>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "store/factor_adjustments_type.hpp"
#include "store/ragged_column_type.hpp"

namespace miv {

// For each variable of the data description's "variables" whose data field
// has an integer label table (kind 2), its integer "factor_labels" replace
// the table's level column (an element without the key leaves it empty).  A
// variable's field is the first of the fields it owns: fields_per_variable[i]
// gives the fields of variable i + 1 (a variable of several fields shifts the
// later ones; when the list is shorter than the variables, one field each).
// Only the first n fields are examined.  The level counts are not changed.
// A missing "variables" key is reported as a JSON error.
void L_GET_SUPPLIED_NUMERIC_LEVELS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR description, i8 n,
                                   const fvector<i2>& FLLCODE, const fmatrix<i8>& FLLKEY,
                                   std::vector<RAGGED_COLUMN>& level_values,
                                   std::span<const i8> fields_per_variable = {});

// Fields 1 ... n of the record: a NaN becomes the missing code; with the
// adjustments set, the field's offset is added and, with a map, the value
// (an index, rounded half away from zero) becomes the map's level value; an
// index outside the map is an Error that stops at once.  Missing values stay
// missing.
void L_APPLY_SUPPLIED_NUMERIC_LEVELS(ERROR_HANDLER& eh, std::span<wp> record, i8 n,
                                     const FACTOR_ADJUSTMENTS& adjustments);

}  // namespace miv
