// The listing files of a run: the file root of the job and the four files
// that stay open for the whole run, addressed by their units: 7 the main
// listing (.miv), 10 the variance-parameter file (.vvp), 17 the parameter
// values (.veo, unformatted) and 11 the residual file (.res).
// Holds AIOPEN.
#pragma once

#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;
struct CORE_DATA;

inline constexpr i4 UNIT_VVP = 10;
inline constexpr i4 UNIT_RES = 11;
inline constexpr i4 UNIT_VEO = 17;

// Settles the file root and opens the listing files.
//   FILE_ROOT (settings of cd): file_root without trailing blanks and without
//     its extension, FILE_ROOT_LENGTH its length; then the digits of the yvar
//     setting when it is above 0 ("_" before three digits or more), then
//     part_id when the rename setting is above 0 and part_id is not blank.  A
//     part_id holding "/" or "\" would move the listings elsewhere: it is
//     refused with a terminating Error before anything is opened.
//   The output path root: FILE_ROOT, or FILE_ROOT inside the folder that the
//     "outfolder" member of options names (blank: a folder named after the
//     root without its suffixes), kept as OUTPUT_FOLDER.  No folder is made.
//   With OUTPUT_TO_FILE the four files are opened in the order 7, 10, 17, 11
//     (status unknown, read and write); the main listing and the residual
//     file are continued when append is true, the others start afresh; the
//     residual file receives its heading line.  A file that cannot be opened
//     records "unable to open file " and its name; the others are still
//     tried.
//   Without an error file_root receives the output path root and
//   OUTPUT_ROOT_LENGTH its length; after one both are left as they were.
void AIOPEN(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR options, std::string_view part_id,
            std::string& file_root, bool append, CORE_DATA& cd);

}  // namespace miv
