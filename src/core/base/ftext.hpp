// Text semantics shared by every subsystem: texts compare with trailing blanks
// ignored (the shorter is padded with blanks), "trimmed" drops trailing blanks
// only, leading blanks always count, and positions are 1-based with 0 for
// "not found".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace miv {

// Length without trailing blanks.
inline std::size_t len_trim(std::string_view s) noexcept {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

inline std::string_view trim_view(std::string_view s) noexcept { return s.substr(0, len_trim(s)); }
inline std::string trim(std::string_view s) { return std::string(trim_view(s)); }

// True when the text is empty or all blanks.
inline bool is_blank(std::string_view s) noexcept { return len_trim(s) == 0; }

// Equality with the shorter text padded with blanks.
inline bool text_eq(std::string_view a, std::string_view b) noexcept {
  return trim_view(a) == trim_view(b);
}

// Three-way comparison with blank padding (byte order, as unsigned characters).
inline int text_compare(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
    const unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

// Moves leading blanks to the end, keeping the length.
inline std::string adjustl(std::string_view s) {
  std::size_t k = 0;
  while (k < s.size() && s[k] == ' ') ++k;
  std::string r(s.substr(k));
  r.append(k, ' ');
  return r;
}

// Moves trailing blanks to the front, keeping the length.
inline std::string adjustr(std::string_view s) {
  const std::size_t n = len_trim(s);
  std::string r(s.size() - n, ' ');
  r.append(s.substr(0, n));
  return r;
}

// 1-based position of the first (or last, with back) occurrence of sub; 0 when absent.
inline std::size_t findex(std::string_view s, std::string_view sub, bool back = false) noexcept {
  const std::size_t p = back ? s.rfind(sub) : s.find(sub);
  return p == std::string_view::npos ? 0 : p + 1;
}

// 1-based position of the first (or last) character of s that is in set; 0 when none.
inline std::size_t fscan(std::string_view s, std::string_view set, bool back = false) noexcept {
  const std::size_t p = back ? s.find_last_of(set) : s.find_first_of(set);
  return p == std::string_view::npos ? 0 : p + 1;
}

// 1-based position of the first (or last) character of s that is not in set; 0 when none.
inline std::size_t fverify(std::string_view s, std::string_view set, bool back = false) noexcept {
  const std::size_t p = back ? s.find_last_not_of(set) : s.find_first_not_of(set);
  return p == std::string_view::npos ? 0 : p + 1;
}

// Assignment to a text of declared length n: cut or padded with blanks.
inline std::string fixed_length(std::string_view s, std::size_t n) {
  std::string r(s.substr(0, n < s.size() ? n : s.size()));
  r.resize(n, ' ');
  return r;
}

}  // namespace miv
