// Internal to src/json: the number/text conversions the JSON layer needs
// for its messages and for numeric text in getters.
#pragma once

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "core/base/ftext.hpp"
#include "core/base/kinds.hpp"

namespace miv {

// Decimal text without blanks.
inline std::string JSON_I8_TEXT(i8 v) { return std::to_string(v); }

// Text to an 8-byte integer; error_flag 0 on success, 1 on failure (value 0).
inline void JSON_TEXT_TO_I8(std::string_view text, i8& value, i4& error_flag) {
  value = 0;
  error_flag = 1;
  std::string_view s = trim_view(text);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return;
  i8 v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return;
  value = v;
  error_flag = 0;
}

// Text to a real; a text without "." is read as an integer.
inline void JSON_TEXT_TO_REAL(std::string_view text, wp& value, i4& error_flag) {
  value = 0.0;
  error_flag = 1;
  std::string_view s = trim_view(text);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (s.empty() || s == "." || s == "+" || s == "-") return;
  if (s.find('.') == std::string_view::npos) {
    i8 iv = 0;
    JSON_TEXT_TO_I8(s, iv, error_flag);
    value = static_cast<wp>(iv);
    return;
  }
  if (s.front() == '+') s.remove_prefix(1);
  wp v = 0.0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return;
  value = v;
  error_flag = 0;
}

}  // namespace miv
