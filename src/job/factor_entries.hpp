// Appending entries to the factor list of a model.
#pragma once

#include <optional>

#include "core/errors/error_handler_type.hpp"
#include "job/factor_information.hpp"

namespace miv {

// With append [true]: NFACT rises by one, every table is grown to hold the
// new entry (REALLOCATE_FACTOR_INFORMTAION) and its constraint code becomes
// 1; the entry's other fields are the caller's to fill.  With append false
// nothing changes.
void APPEND_FACTOR_ENTRY(ERROR_HANDLER& eh, FACTOR_TABLES& f, std::optional<bool> append = std::nullopt);

}  // namespace miv
