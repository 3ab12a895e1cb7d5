// The pedigree JSON of the pedigree-inverse object: one JSON object whose
// members give the pedigree columns and options, read, checked and handed to
// the inverse computation.
//
//   {"id": ["a", "b", "c"], "male": ["0", "0", "a"], "female": ["0", "0", "b"],
//    "sex": [0, 1, 0], "fgen": [...], "mv": ["-"],
//    "fgen2": 0.01, "groups": 0, "groupoffset": 0, "selfing": 0, "inbreed": 0,
//    "mgs": 0, "psort": false}
//
// Keys are exact and case-sensitive; others (`options` among them) are
// ignored; a known key may occur once.  Identifiers may be strings, numbers
// or logicals and are taken as their text (7 and "7" are one individual).
// A single-valued key may be a scalar or an array of exactly one value.
// Holds CALL_AINVERSE_WITH_JPTR, CALL_AINVERSE_WITH_JSON.
#pragma once

#include <optional>
#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "relmat/pedigree/pedigree_record.hpp"

namespace miv {

// Reads the pedigree object at node into the record (put back to its initial
// values first) and forms its inverse (CALC_AINVERSE); with convert_to_sparse
// [false] the inverse is left in coordinate form (row, column, value) rather
// than in linked rows.  Every fault is a terminating error, the first in
// document order for the single-valued keys, then the presence and count
// checks; a pending error of the JSON core is reported on the way out.
void CALL_AINVERSE_WITH_JPTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, TAINVERSE& record,
                             std::optional<bool> convert_to_sparse = std::nullopt);

// The same from JSON text, parsed with a core of its own.
void CALL_AINVERSE_WITH_JSON(ERROR_HANDLER& eh, std::string_view text, TAINVERSE& record,
                             std::optional<bool> convert_to_sparse = std::nullopt);

}  // namespace miv
