// The catalogue of the model functions a formula may call: for one name,
// a freshly built description of the function, its arguments and where a
// call may stand.
// Holds MODEL_FUNCTION_NAME, GET_MODEL_FUNCTION_INFO.
#pragma once

#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "job/model_functions/model_function_info.hpp"

namespace miv {

// Number of functions in the catalogue.
inline constexpr int MODEL_FUNCTION_COUNT = 106;

// The name of catalogue entry k (1 .. MODEL_FUNCTION_COUNT), in catalogue order.
std::string_view MODEL_FUNCTION_NAME(int k);

// Fills info for the named function (exact, case-sensitive; trailing blanks
// do not count), finalised; for a name outside the catalogue info is empty
// (NAME "", no arguments, WHERE empty, both placement flags true).  Records
// nothing itself.
void GET_MODEL_FUNCTION_INFO(ERROR_HANDLER& eh, std::string_view name, MODEL_FUN_INFO& info);

}  // namespace miv
