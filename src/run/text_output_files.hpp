// Opening of the secondary text output files (.wvr, .pvs, .tab, .sln, ...):
// the file name from the job's file root, an extension and an output form,
// and the field separator of that form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The file name of a form: 0 "<root>.<ext>"; 1 "<root>_<ext>.txt"; 3
// "<root>_<ext>.tex"; 2 and other positive forms "<root>_<ext>.csv".  A root
// longer than four characters that already ends in "." + ext loses that
// ending.  The separator goes to `delimiter`: two blanks (form 0), TAB and
// three blanks (1), "& \\" (3) or ", " (2 and others).
std::string TEXT_OUTPUT_FILE_NAME(std::string_view fileroot, std::string_view ext, i8 form,
                                  std::string* separator = nullptr);

// Opens the file of `form` as a formatted sequential text file with the
// position word `position` ("ASIS" or "APPEND", trailing blanks ignored), on
// `unitno` or on a new unit returned in *newunitno; exactly one of the two is
// given (otherwise the internal message "expected exactly one of unitno and
// newunitno" and nothing is opened).  `delimiter` receives the separator,
// blank-padded or cut to its own length, before the open.  A failed open is
// the terminating error "unable to open file " + the name.
void OPENTXTCSV(ERROR_HANDLER& eh, std::string_view fileroot, std::string_view ext, i8 form, std::string& delimiter,
                std::string_view position, std::optional<i4> unitno, i4* newunitno);

}  // namespace miv
