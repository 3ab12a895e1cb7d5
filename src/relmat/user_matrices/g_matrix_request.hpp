// Requests for user-supplied relationship matrices: the kind of a matrix file
// told by its extension, and the reader of a G, GRM or G-inverse entry.
// Holds IS_GIV_FILE, IS_GRM_FILE, IS_MARKER_FILE, IS_GRR_FILE, GETGIV_OPTIONS, GETGIV.
#pragma once

#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "relmat/user_matrices/g_matrix_options.hpp"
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

// One "grm_file" entry: a G, GRM or G-inverse file, or a variable of the
// user-dataset store when its "type" is "ft_data" (case-sensitive, trailing
// blanks ignored).  `matrix` is cleared, the options are read (a G or GRM
// file is inverted unless "invert" is false, a G-inverse file or dataset is
// taken as an inverse unless "invert" is true), the matrix is read, inverted
// or checked as an inverse, and left in `matrix`.  A file entry opens its
// message block with the note "GRM <number>: <name>".  On success `number`
// (the running number of G matrices) and `count` (the matrix count) go up by
// one.  Whatever the outcome, `matrix` is named with the entry's full name
// and pending JSON errors are reported.
// The options of one "grm_file" entry (the first steps of GETGIV): `o` is
// reset and filled from the entry's keys, the message block opened for a
// file, the dataset variable found for a dataset (an unknown name
// terminates).  Singularity mode: a present "psd" alone decides, else a
// present "nsd", else "nd".  The criterion is 1e-10 for precision below 2,
// 1e-4 for 2 and 3, else 10^-precision in single precision; the add amount
// is add * 0.000001 in single precision; with add and nonull both positive
// nullsing becomes -nonull, and nonull is 0 afterwards.
void GETGIV_OPTIONS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR entry, i8 number, const USER_DATASET_STORE& datasets,
                    G_MATRIX_OPTIONS& o);

void GETGIV(ERROR_HANDLER& eh, JSON_CORE& json, JPTR entry, i8& number, AINV_MTX& matrix, i8& count,
            USER_DATASET_STORE& datasets);

}  // namespace miv
