// Holds FIND_NAME_IN_LIST (declared in job/vocabulary/name_lookup.hpp).

#include "job/vocabulary/name_lookup.hpp"

#include <algorithm>

#include "core/base/ftext.hpp"

namespace miv {

// Scans linearly for the first match and returns its 1-based position; clamping to names.size()
// lets count exceed the list without reading past it.
i8 FIND_NAME_IN_LIST(i8 count, std::span<const std::string> names, std::string_view name) noexcept {
  const i8 n = std::min<i8>(count, static_cast<i8>(names.size()));
  for (i8 i = 0; i < n; ++i)
    if (text_eq(names[static_cast<std::size_t>(i)], name)) return i + 1;
  return 0;
}

}  // namespace miv
