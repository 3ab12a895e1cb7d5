// Checking and processing a model object.
#pragma once

#include <string_view>

#include "api/miv_object_type.hpp"

namespace miv {

// The check before processing: accepts every object.
void MIV_CHECK(ERROR_HANDLER& eh, MIV_OBJECT& obj);

// Processes the object once with the options text of the process call.
void MIV_PROCESS(ERROR_HANDLER& eh, MIV_OBJECT& obj, std::string_view options);

}  // namespace miv
