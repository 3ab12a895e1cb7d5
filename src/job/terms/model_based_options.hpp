// The options that name model factors (tau, section, rowfactor,
// columnfactor, kcv, cinv) and the job's "fown" entries.
// Holds UPDATE_MODEL_BASED_OPTIONS_FROM_JPTR, HANDLE_FOWN.
#pragma once

#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/definitions/fown_list.hpp"
#include "json/json_core.hpp"

namespace miv {

struct COMMUNICATION;
struct JOB_SETTINGS;

// Reads the members of the options node (null: nothing is done) named
// exactly "tau", "section", "rowfactor", "columnfactor", "kcv" or "cinv":
// each member's own value names a factor among the first nvar of VARNAME by
// number or by name (GET_FACTOR_ID_FROM_JPTR); tau stores minus the number,
// cinv reads "NoValueSupplied" as -1.  Other members are skipped and an
// absent key leaves its setting.  An unknown name records "unable to find a
// factor called <name>" and ends the walk.
void UPDATE_MODEL_BASED_OPTIONS_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR options,
                                          i8 nvar, const fixed_text_vector& VARNAME, JOB_SETTINGS& s);

// The parser of one fown entry (GETFOWN, or a test's stand-in).
using GETFOWN_ROUTINE = void (*)(ERROR_HANDLER&, STATEMENT_MODEL&, JSON_CORE&, JPTR, FOWN_LIST&);

// Clears the fown mark and empties the text setting, then hands every
// top-level member of the job named "fown", in order, to getfown with the
// model m, setting the mark; stops when the handler is terminated.
void HANDLE_FOWN(ERROR_HANDLER& eh, STATEMENT_MODEL& m, JSON_CORE& json, JPTR job, FOWN_LIST& fown_list,
                 bool& fown_mark, std::string& fown_text, GETFOWN_ROUTINE getfown = GETFOWN);

}  // namespace miv
