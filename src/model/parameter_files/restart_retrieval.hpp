// Taking the variance parameters of an earlier run back from its restart
// file (".rsv").
// Holds AIDCON_RETRIEVE, CHECK_RSV_RESPONSE, SPLIT_STRUCTURE_NAME, STRIP_NAME_PART,
//   RSV_LABEL_MATCHES.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/errors/error_handler_type.hpp"
#include "model/parameters/variance_parameter_state.hpp"

namespace miv {

// Takes the starting values of an earlier run back from its restart file
// (open on RSV_UNIT; `name` is named in the closing notice): the section
// variances and residual structures when the sections and structures per
// section agree, then every term of the file matched to a current term by
// label from FIRST_RANDOM_TERM on (a scale value of exactly 0 gives code 7;
// a structure whose form changed is converted, RSV_STRUCTURE_CONVERSION).
// When the header's NEQ and NGAMMA match, the equation order is taken from
// the ".veo" file into `table` (2 x NEQ, allocated afresh); with the ".veo"
// file open and nothing passed over or converted, step_size becomes its
// square root.  Problems with the file's content are notices or warnings and
// leave the current values ("failed to read .rsv file <name>", "ignoring
// initial parameter values from .rsv file, it pertains to <a> rather than
// <b>", "Implausible variance parameter value (...", "Parameter constraint
// difference in .rsv file: <c> ==> <f>", " Possible VCC/VCM constraint
// problem parsing .rsv file: <name>", "Fixed variance parameters NOT updated
// from .rsv file", the notice about an older version).  A fixed parameter
// keeps its value; a moved link that is no parameter number is refused; a
// value that is not finite counts as implausible.  Without files in use:
// the internal "attempting to read rsv and / or veo file, but we are not
// using files".
void AIDCON_RETRIEVE(ERROR_HANDLER& eh, std::string_view name, VARIANCE_PARAMETER_STATE& s, fmatrix<i8>& table);

// True when columns 10 to 60 of a "Response " line name the response;
// otherwise the notice "ignoring initial parameter values from .rsv file, it
// pertains to <written> rather than <response>".
bool CHECK_RSV_RESPONSE(ERROR_HANDLER& eh, std::string_view written, std::string_view response);

// The name parts a restart label is matched by: split at the first two full
// stops outside brackets, each part reduced by STRIP_NAME_PART (the text in
// its outer brackets, cut at a comma outside inner brackets):
// "xfa2(Site,2)" gives Site, "diag(at(Site,1))" gives at(Site,1).
std::array<std::string, 3> SPLIT_STRUCTURE_NAME(std::string_view name);
std::string STRIP_NAME_PART(std::string_view part);

// Whether the earlier label matches current term t (labels of terms 1 ...
// NFACT): equal, or its name parts found in order in t's label with no later
// term of the same head and bracketed text.
bool RSV_LABEL_MATCHES(std::string_view earlier, i8 t, const std::vector<std::string>& labels);

}  // namespace miv
