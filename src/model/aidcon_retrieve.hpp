// Taking the variance parameters of an earlier run back from its restart
// file (".rsv").
#pragma once

#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/errors/error_handler_type.hpp"
#include "model/variance_parameter_state.hpp"

namespace miv {

// Reads the restart file `name` into the parameter tables; `table` receives
// the equation order it holds.  Not available in this build: records the
// terminating "AIDCON_RETRIEVE is not available in this build".
void AIDCON_RETRIEVE(ERROR_HANDLER& eh, std::string_view name, VARIANCE_PARAMETER_STATE& s, fmatrix<i8>& table);

}  // namespace miv
