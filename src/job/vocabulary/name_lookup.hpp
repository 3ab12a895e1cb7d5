// Requests for user-supplied relationship matrices, and the name lookup that
// the whole engine shares.
// Holds FIND_NAME_IN_LIST.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

// The 1-based position of the first of the first min(count, size) names that
// equals name (exact and case-sensitive, trailing blanks ignored on both
// sides, leading blanks significant); 0 when none does or count <= 0.
i8 FIND_NAME_IN_LIST(i8 count, std::span<const std::string> names, std::string_view name) noexcept;

}  // namespace miv
