// The listing files of a run: the file root of the job and the four files
// that stay open for the whole run (the main listing on stream 7, the .vvp,
// .veo and .res files).
#pragma once

#include <string>
#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;
struct CORE_DATA;

// Settles the file root from file_root (the caller's root; the root used is
// given back in it) and opens the listing files.  This build opens none:
// the root is kept as given (FILE_ROOT, FILE_ROOT_LENGTH of the settings),
// and a run whose listings go to files (OUTPUT_TO_FILE) records the
// terminating error "listing files are not available in this build".
void AIOPEN(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR options, std::string_view part_id,
            std::string& file_root, bool append, CORE_DATA& cd);

}  // namespace miv
