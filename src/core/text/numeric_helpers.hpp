// Small shared helpers: the date-and-time text of a run, the version stamp of
// the binary cache files, the missing-value test and a few numeric helpers.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/base/kinds.hpp"

namespace miv {

// The local date and time of day.
struct LOCAL_DATE_TIME {
  i4 year = 0;
  i4 month = 0;  // 1 to 12
  i4 day = 0;
  i4 hour = 0;
  i4 minute = 0;
  i4 second = 0;
  i4 millisecond = 0;
};

// Where the date and time come from: the system clock in local time, unless a
// test has set its own source.  An empty function restores the system clock.
using DATE_TIME_SOURCE = std::function<LOCAL_DATE_TIME()>;
void SET_DATE_TIME_SOURCE(DATE_TIME_SOURCE source);
LOCAL_DATE_TIME CURRENT_LOCAL_DATE_TIME();

// The current date and time as "05 Mar 2024 14:07:09.123" (24 characters),
// blank-padded or cut to `length` when given.  `seconds` receives the
// seconds since local midnight, milliseconds included.
std::string DATE_TIME_STRING(sp* seconds = nullptr, std::optional<std::size_t> length = std::nullopt);

// The version stamp of the binary cache files.
inline constexpr i8 VERSION_STAMP = 420;
i8 GET_VERSION_STAMP(i8& stamp);

// The value is the missing-value code -1e-37 exactly.
bool IS_MISSING_VALUE(wp value);

// The order k whose packed triangle holds n values, k(k+1)/2 = n; for other n
// the nearest order (4 gives 2, 5 gives 3).  Callers check k(k+1)/2 = n.
i8 PACKED_TRIANGLE_ORDER(i8 n);

// The nearest whole number, halves away from zero; 0 for NaN.  Values beyond
// the 8-byte range give its nearest end.
i8 NEAREST_INTEGER_OR_ZERO(wp value);

// The value lies within 1e-10 of a whole number in the 4-byte integer range.
bool IS_WHOLE_NUMBER(wp value);

}  // namespace miv
