// The dispatchers behind the input exports (cmiv_input_info,
// cmiv_input_real_2d, cmiv_register_function): each checks the object
// pointer of the kind, hands the input to the object of that kind and
// records "Unknown handle" (internal) for a kind it does not serve.
#pragma once

#include <string>
#include <string_view>

#include "api/handle_record.hpp"
#include "mivern_api.h"

namespace miv {

// Model object: the API options are read from the text, which is rewritten
// when options were moved out of the job options; unless that stopped the
// call the text (as rewritten) is appended to the stored job texts.
// Pedigree-inverse object: the text replaces the pedigree text.
void XXX_INPUT_INFO(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh, std::string& text);

// Model object: the matrix of rows x cols (held by reference) is added to the
// host's datasets with its description; the user-dataset store refuses a null
// address, counts below 1 and a matrix smaller than described.
// Pedigree-inverse object: refused (internal error).
void XXX_INPUT_REAL_2D(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh,
                       std::string_view description, const double* data, std::int32_t rows,
                       std::int32_t cols);

// Model object: the function is registered under the (upper-cased) name.
// Pedigree-inverse object: refused (error).
void XXX_REGISTER_FUNCTION(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh,
                           cmiv_monitor_function function, std::string_view name);

}  // namespace miv
