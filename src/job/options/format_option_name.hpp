// The name of a job option as the user's notation writes it, for messages.
// Holds FORMAT_OPTION_NAME.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "run/communication_type.hpp"

namespace miv {

// Statement style (SA_LIKE): "!" + name (no second "!"), then a blank and the
// trimmed value when a non-blank value is given.  JSON style: "the " + the
// name in lower case without a leading "!" + " option" ("aising" written as
// "aisingularities"); the value is not shown.  A name of fewer than two
// characters (after trimming) comes back as passed.
std::string FORMAT_OPTION_NAME(const COMMUNICATION& comm, std::string_view name,
                               std::optional<std::string_view> value = std::nullopt);

}  // namespace miv
