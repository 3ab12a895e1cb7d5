// Files that could not be written whole.
//
// A file opened for writing is never reached through a symbolic link in the
// last part of its name (the open fails), so that a link planted under an
// output name cannot have another file overwritten.  A file whose writes did
// not all succeed (a full disk, a file-size limit) is removed when its unit is
// closed, and UNIT_CLOSE returns IOERR_SYSTEM: a later job never reads a cut
// file as if it were whole.
#pragma once

#include <string>
#include <vector>

#include "core/errors/error_handler_type.hpp"

namespace miv {

// The names of the files so removed since the last call, in the order closed.
std::vector<std::string> UNIT_TAKE_UNWRITTEN_FILES();

// Records an error for every file that UNIT_TAKE_UNWRITTEN_FILES returns, so
// that a job never ends as if its files were there.
void REPORT_UNWRITTEN_FILES(ERROR_HANDLER& eh);

}  // namespace miv
