// The label of one level of a named term: the name, the level separator of
// the formula-symbol settings and the level ("site" and 3 give "site_3").
// Holds JOIN_NAME_AND_LEVEL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

struct COMMUNICATION;

// The name without trailing blanks alone when the settings are stand-alone
// like (SA_LIKE) or a count below 2 is given; otherwise the trimmed name,
// LEVEL_SEP_SYMBOL and the level without leading and trailing blanks.
void JOIN_NAME_AND_LEVEL(std::string& result, const COMMUNICATION& settings, std::string_view name,
                         std::string_view level, std::optional<i8> count = std::nullopt);

}  // namespace miv
