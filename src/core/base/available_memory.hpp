// The memory the system can still give, for choosing between a faster way of
// working that needs a large work copy and one that needs none.
#pragma once

#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

// Bytes the system reports as available to new allocations without swapping
// (MemAvailable of /proc/meminfo); -1 when the system does not tell.
i8 AVAILABLE_MEMORY_BYTES();

// The same from the text of /proc/meminfo ("MemAvailable:  123456 kB"), for
// tests; -1 when the line is missing or malformed.
i8 AVAILABLE_MEMORY_FROM(std::string_view meminfo);

}  // namespace miv
