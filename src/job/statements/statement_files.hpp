// What the statements that name a data file of their own (covariate files
// of basis functions, family code files) share: the file name written on the
// statement and a unit that is closed on every way out.
// Holds NAME_BEFORE_THREE_BLANKS.
#pragma once

#include <string>
#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

// The name that starts at the first non-blank character at or after column
// `first_column` (1-based) of `text` and ends before the first run of three
// blanks that follows it; empty when no character starts it or no such run
// follows within the text.
std::string NAME_BEFORE_THREE_BLANKS(std::string_view text, std::size_t first_column);

// Closes its unit (when one was opened: unit above 0) when it goes out of scope.
struct UNIT_CLOSER {
  i4 unit = -1;
  UNIT_CLOSER() = default;
  UNIT_CLOSER(const UNIT_CLOSER&) = delete;
  UNIT_CLOSER& operator=(const UNIT_CLOSER&) = delete;
  ~UNIT_CLOSER();
};

}  // namespace miv
