// The preprocessing driver of a model object: takes the standardised job
// through its options and listing files, the pedigree, known matrices, the
// model, the data file, the design matrix and the variance structures to a
// model ready for fitting, runs the fit and its reports, and registers every
// result in the output store.
// Holds AIDATA_BODY, AIDATA_STAGE_TEXT.
#pragma once

#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;
struct CORE_DATA;
struct OUTPUT_TABLE_STORE;

// The final cycle number a caller gives the first cycle of a k-fold
// cross-validation when it runs the cycles of the other folds and the final
// cycle after it: the first cycle then needs the job's filter and exclude
// settings, without which the cross-validation is switched off with a
// warning.
inline constexpr i8 KCV_CYCLES_FOLLOW = -1;

// Runs the job below `job` once.  The arguments, in order:
//   ct               formula symbols and the monitor callback of the fit
//   json, job        the standardised job, read by every step
//   cd               the state of the job; set up afresh at the start
//   store            where the results are registered
//   renew_known      true: the known-matrix registry is released and its
//                    component ids 1 and 2 registered anew; false: kept
//   file_text        handed to the readers of pedigree, relationship-matrix,
//                    marker, basis-function and parameter files
//   date_text        the 24-character date and time of the run
//   file_root        overwritten with source_root, then names the listing
//                    files (.miv, .vvp, .veo, .res) and the other files
//   source_root      see file_root
//   position         how the listing files are opened: set to "ASIS" for
//                    part 1 and to "APPEND" for later parts
//   part_text, version_stamp, part_number
//                    handed to a step that does nothing for part 1; the
//                    stamp is also written into the pedigree cache file;
//                    part_number is the cycle number: k-fold
//                    cross-validation maps its folds at cycles 0 and 1
//   append_part      the final cycle number: compared with part_number when
//                    appending, and TABLE_KCV (with the .kcv file) is formed
//                    at the cycle equal to it; KCV_CYCLES_FOLLOW at cycle 1
//                    when the caller runs the folds' cycles after it (see
//                    CORE_DATA::kcv_folds)
//   cycle_value      when not blank, the note "cycle <part> value is <value>"
// It returns nothing: the caller reads the handler and the output store.
//
// Every path ends with the same sequence: the stored messages printed, the
// final scalars SCALAR_CONVERGENCE_FLG and SCALAR_FINAL_MESSAGE set from the
// stage reached, the listing streams closed and the timing report written.
void AIDATA_BODY(ERROR_HANDLER& eh, COMMUNICATION& ct, JSON_CORE& json, JPTR job, CORE_DATA& cd,
                 OUTPUT_TABLE_STORE& store, bool renew_known, std::string_view file_text,
                 std::string_view date_text, std::string& file_root, std::string_view source_root,
                 std::string& position, std::string_view part_text, i8 version_stamp, i8 part_number,
                 i8 append_part, std::string_view cycle_value);

// The stage text of the last call (120 characters): blank, "Forming Design
// Matrices", "Finished Preprocessing" or the outcome the fit wrote.
std::string_view AIDATA_STAGE_TEXT();

}  // namespace miv
