// Reading an optional argument once, on entry: the value the caller gave, or
// the routine's own default.  "Given" and "absent" stay distinct, so a given
// value equal to the default's opposite is honoured.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

inline bool OPTIONAL_OR_DEFAULT_LOGICAL(bool def, std::optional<bool> opt) { return opt.value_or(def); }
inline i4 OPTIONAL_OR_DEFAULT_INTEGER(i4 def, std::optional<i4> opt) { return opt.value_or(def); }
inline i8 OPTIONAL_OR_DEFAULT_I8B(i8 def, std::optional<i8> opt) { return opt.value_or(def); }
inline wp OPTIONAL_OR_DEFAULT_REAL_WP(wp def, std::optional<wp> opt) { return opt.value_or(def); }

// The result becomes the given text, whole (trailing blanks included), or the default.
inline void OPTIONAL_OR_DEFAULT_STRING(std::string& result, std::string_view def,
                                       std::optional<std::string_view> opt) {
  result.assign(opt ? *opt : def);
}

}  // namespace miv
