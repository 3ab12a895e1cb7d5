// Requests for user-supplied relationship matrices: the kind of a matrix file
// told by its extension, and the reader of a G, GRM or G-inverse entry.
#pragma once

#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "store/ainv_mtx_type.hpp"
#include "store/user_dataset_store_type.hpp"

namespace miv {

// File kinds by extension.  The extension is compared in upper case with
// trailing blanks ignored; a leading blank is part of it, so " grm" is none
// of them.
bool IS_GIV_FILE(std::string_view extension);     // GIV, BGIV, SGIV, DGIV: a G inverse
bool IS_GRM_FILE(std::string_view extension);     // GRM, BGRM, SGRM, DGRM, RGRM: a G to invert
bool IS_MARKER_FILE(std::string_view extension);  // MKR, MAT: markers
bool IS_GRR_FILE(std::string_view extension);     // GRR: regressors

// Reads the G, GRM or G-inverse file (or user dataset) that a "grm_file"
// entry names into the known-matrix entry `matrix`, inverted where needed;
// on success adds one to the running number `number` and to the matrix count
// `count`.
// This build records "GETGIV is not available in this build" (code
// ehc_not_implemented, terminating) and counts nothing.
void GETGIV(ERROR_HANDLER& eh, JSON_CORE& json, JPTR entry, i8& number, AINV_MTX& matrix, i8& count,
            USER_DATASET_STORE& datasets);

}  // namespace miv
