// Opening the run's restart file ("<root>.rsv") before the fit, filled first
// from an earlier run's restart file when the job names one, or, when the
// run's own file is empty, from the file the previous opening used.
// Holds AIOPENRSV, COPY_TEXT_LINES.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "model/parameter_files/restart_file.hpp"

namespace miv {

// Lines of a copied restart file are taken in this many characters.
inline constexpr std::size_t RSV_COPY_LINE_LENGTH = 120;

// Opens "<root>.rsv" on `unit` (read and write, created when missing, never
// emptied by the opening; a unit left connected by an earlier job is closed
// first) and leaves it at its start:
//   * a `given` name other than the run's file that contains ".rsv" is copied
//     into the run's file, which then holds exactly the copied lines;
//   * when the run's file has no content and `remembered` names another file
//     that exists, that file is copied and `given` becomes its name;
//   * `remembered` becomes "<root>.rsv".
// A file that is the run's own file under another spelling ("./b.rsv", a
// link) is never copied into it.  A run's file that cannot be opened records
// the error "failed to open .rsv file: " + its name and changes nothing else;
// a given or remembered file that cannot be opened is passed over silently.
void AIOPENRSV(ERROR_HANDLER& eh, std::string_view root, std::optional<std::string>& remembered,
               std::string& given, i4 unit = RSV_UNIT);

// Copies the source unit to the target unit line by line until a read
// fails: each line cut to 120 characters, written with its trailing blanks
// removed.
void COPY_TEXT_LINES(i4 source, i4 target);

}  // namespace miv
