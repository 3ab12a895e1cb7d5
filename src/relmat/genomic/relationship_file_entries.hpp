// The relationship-matrix and marker files that the job names: each
// "grm_file" and "marker_file" entry of the job, in the order given, read by
// the reader of its kind and registered as a known matrix with a name.
// Holds HANDLE_GIV_GRM_MARKER_FILES.
#pragma once

#include <functional>
#include <string_view>

#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "relmat/genomic/marker_files.hpp"
#include "store/ainv_mtx_type.hpp"
#include "store/marker_data_type.hpp"
#include "store/user_dataset_store_type.hpp"

namespace miv {

// The readers the handler calls, replaceable by tests through
// CORE_DATA::file_readers; an empty member runs the real routine.
struct GIV_GRM_READERS {
  // GETGIV(eh, json, entry node, running number, known-matrix entry, matrix count, datasets)
  std::function<void(ERROR_HANDLER&, JSON_CORE&, JPTR, i8&, AINV_MTX&, i8&, USER_DATASET_STORE&)> getgiv;
  // GETMARKERS(eh, arguments, marker data)
  std::function<void(ERROR_HANDLER&, const GETMARKERS_ARGS&, MARKER_DATA&)> getmarkers;
  // GBLUPGIV(eh, known-matrix entry, marker data, print-codes flag), the set-up form
  std::function<void(ERROR_HANDLER&, AINV_MTX&, MARKER_DATA&, bool)> gblupgiv;
};

// What the marker reader needs of the run besides the core data.
struct GIV_GRM_FILE_ARGS {
  std::string_view file_text;  // handed on to the line reader
  std::string_view file_root;  // root of the job's output files
  i8 pedigree_ids = 0;         // individuals of the job's pedigree
};

// Resets the marker data (no markers, method -1), sets cd.LASTGIV to 0 and
// cd.NGIV to 1, then takes the job's "grm_file" and "marker_file" members in
// document order (other members are passed over) by the extension of their
// "name", upper or lower case alike:
//   * G inverse (giv, bgiv, sgiv, dgiv), G (grm, bgrm, sgrm, dgrm, rgrm), or
//     any "grm_file" whose "type" is "ft_data": a new known-matrix entry,
//     filled by GETGIV; the name is stored under the next known-matrix code
//     when GETGIV counted the matrix;
//   * markers (mkr, mat) or regressors (grr): GETMARKERS, then NGIV and
//     LASTGIV become NGIV + 1, the name is stored under the next code, and
//     GBLUPGIV forms the matrix into the entry registered for component
//     NGIV + 1, which is given the whole name and LC4 1;
//   * anything else, a missing name included: the terminating error
//     "unexpected extension on file <name> was expecting one of: ...".
// The walk stops at the first terminated step, the counters as reached and
// the entries already made kept.
void HANDLE_GIV_GRM_MARKER_FILES(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR job,
                                 CORE_DATA& cd, const GIV_GRM_FILE_ARGS& a = {});

}  // namespace miv
