/*
 * Turns text into integers and reals, and answers small questions about characters and text ends.
 * The integer conversions share one template that tries an integer field first and, if allowed, a
 * real afterwards; the real conversion tries the integer reader first for texts without a point.
 * Classification and the leading-integer and format-width helpers build on these conversions.
 * Outputs are set before parsing begins, so callers that ignore the returned success still get a
 * defined value. White-space tests inside a text look at the surrounding bytes to keep UTF-8
 * characters whole.
 */
#include "core/text/text_to_number.hpp"

#include <cmath>
#include <limits>

#include "core/base/ftext.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/free_format.hpp"
#include "core/text/format_io.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {
namespace {

// Implied decimals of a real read from a mantissa without a point.
constexpr i4 IMPLIED_DECIMALS = 25;

// Texts without a single digit that could otherwise reach the field readers are refused up front.
bool is_unreadable(std::string_view t) { return t.empty() || t == "." || t == "+" || t == "-"; }

// The flag runs opposite to the returned bool, 0 meaning success, and a null pointer means the
// caller does not want it.
void set_flag(i8* flag, bool ok) {
  if (flag != nullptr) *flag = ok ? 0 : 1;
}

// A number in exponent form without a point, as list input reads it: an
// optional sign, digits, an exponent letter (E or D, either case), an optional
// sign and digits ("1e5", "-2D+3").
bool is_exponent_form(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const std::size_t digits = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  // At least one digit must precede the exponent letter, so "e5" fails, and so does plain "15",
  // which has no letter.
  if (i == digits || i >= t.size() || std::string_view("eEdD").find(t[i]) == std::string_view::npos) return false;
  ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const std::size_t exponent = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  // Digits must follow the letter and reach the end of the text: "1e" and "1e5x" both fail.
  return i > exponent && i == t.size();
}

// A real: a text with a point by the E edit descriptor, one in exponent form
// without a point as list input reads it (a finite value only).
bool read_real(std::string_view t, wp& r) {
  if (t.find('.') != std::string_view::npos) return read_real_field(t, IMPLIED_DECIMALS, r) == IO_OK;
  if (!is_exponent_form(t)) return false;
  wp v = 0.0;
  // A value too large for wp that reads as infinity counts as a failure, and r is left alone then.
  if (free_format_read_text(t, {v}) != IO_OK || !std::isfinite(v)) return false;
  r = v;
  return true;
}

// The field is always read into 8 bytes and only then compared with the range of T, so
// "3000000000" fails for a 4-byte result instead of wrapping. The value is set to 0 first and
// stays 0 on each failing path.
template <class T>
bool to_integer(std::string_view text, T& value, bool allow_real, i8* error_flag) {
  value = 0;
  const std::string_view t = trim_view(text);
  if (is_unreadable(t)) {
    set_flag(error_flag, false);
    return false;
  }
  i8 v = 0;
  if (read_integer_field(t, v) == IO_OK && v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) {
    value = static_cast<T>(v);
    set_flag(error_flag, true);
    return true;
  }
  if (allow_real) {
    // A real is accepted exactly when its compact text is an integer: a whole
    // number within the 4-byte range.
    wp r = 0;
    // The 4-byte bounds hold for 8-byte results too, so "3000000000.0" fails where "3000000000"
    // succeeds. They also guarantee that the cast below is in range for either type.
    if (read_real(t, r) && std::round(r) == r && r >= -2147483648.0 && r <= 2147483647.0) {
      value = static_cast<T>(r);
      set_flag(error_flag, true);
      return true;
    }
  }
  set_flag(error_flag, false);
  return false;
}

// Continuation bytes have the bit pattern 10xxxxxx, which covers 133 (85 hex) and 160 (A0 hex);
// that is why these two codes can be part of a longer character.
bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the UTF-8 sequence a lead byte opens (0 when it opens none).
std::size_t utf8_length(unsigned char c) {
  // C0, C1 and everything above F4 never start a valid UTF-8 sequence, so they yield 0.
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// The byte at 0-based index i (a continuation byte) belongs to a complete
// multi-byte UTF-8 character.
bool inside_utf8_character(std::string_view s, std::size_t i) {
  std::size_t j = i;
  for (std::size_t back = 1; back <= 3 && j > 0; ++back) {
    --j;
    const auto c = static_cast<unsigned char>(s[j]);
    if (is_utf8_continuation(c)) continue;
    const std::size_t len = utf8_length(c);
    // The lead byte must announce enough bytes to reach i. In C3 A9 A0 the lead C3 covers only A9,
    // so the A0 at index 2 stands alone and false is returned.
    if (len == 0 || back >= len || j + len > s.size()) return false;
    for (std::size_t k = j + 1; k < j + len; ++k)
      if (!is_utf8_continuation(static_cast<unsigned char>(s[k]))) return false;
    return true;
  }
  return false;
}

}  // namespace

bool STRING_TO_INTEGER_I4B(std::string_view text, i4& value, std::optional<bool> allow_real, i8* error_flag) {
  return to_integer(text, value, allow_real.value_or(false), error_flag);
}

bool STRING_TO_INTEGER_I8B(std::string_view text, i8& value, std::optional<bool> allow_real, i8* error_flag) {
  return to_integer(text, value, allow_real.value_or(false), error_flag);
}

// A caller without an error flag can recognise a failure by the NaN, except for the texts caught
// by is_unreadable, which give 0 either way.
bool STRING_TO_REAL_WP(std::string_view text, wp& value, i8* error_flag) {
  value = 0.0;
  const std::string_view t = trim_view(text);
  if (is_unreadable(t)) {
    set_flag(error_flag, false);
    return false;
  }
  bool ok;
  i8 iv = 0;
  wp r = 0.0;
  // Whole numbers go through the 8-byte integer reader. A digit string beyond that range fails
  // here and again in read_real, as it has neither a point nor an exponent.
  if (t.find('.') == std::string_view::npos && STRING_TO_INTEGER_I8B(t, iv)) {
    ok = true;
    value = static_cast<wp>(iv);
  } else {
    ok = read_real(t, r);
    if (ok) value = r;
  }
  if (!ok) value = error_flag != nullptr ? 0.0 : std::numeric_limits<wp>::quiet_NaN();
  set_flag(error_flag, ok);
  return ok;
}

bool IS_INTEGER_STRING(std::string_view text) {
  i8 v;
  return STRING_TO_INTEGER_I8B(text, v);
}

// Integer texts count as real too, since "5" converts to a real.
bool IS_REAL_STRING(std::string_view text) {
  wp v;
  i8 flag;
  return STRING_TO_REAL_WP(text, v, &flag);
}

i8 CLASSIFY_VALUE_STRING(std::string_view text, i8& ivalue, wp& rvalue, std::string& svalue, i8& kind,
                         std::optional<bool> allow_real) {
  svalue.clear();
  // The integer test has to come first because each integer text would also pass as a real. "3.0"
  // is kind 1 with allow_real and kind 2 without it.
  if (STRING_TO_INTEGER_I8B(text, ivalue, allow_real)) {
    kind = 1;
  } else {
    i8 flag = 0;
    // Passing the flag makes a failed conversion leave 0 in rvalue, not a NaN.
    if (STRING_TO_REAL_WP(text, rvalue, &flag)) {
      kind = 2;
    } else {
      std::size_t b = 0;
      while (b < text.size() && text[b] == ' ') ++b;
      svalue.assign(trim_view(text.substr(b)));
      kind = 3;
    }
    ivalue = 0;
  }
  return kind;
}

namespace {

// Measures the sign and digits first, then converts just that piece. Leading blanks are not
// skipped, so " 12" fails.
template <class T>
bool leading_integer(std::string_view text, T& value, i8& length, i8* error_flag) {
  value = 0;
  length = 0;
  const std::string_view t = trim_view(text);
  if (t.empty()) {
    set_flag(error_flag, false);
    return false;
  }
  std::size_t n = 0;
  if (t[0] == '+' || t[0] == '-' || (t[0] >= '0' && t[0] <= '9')) {
    n = 1;
    while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
  }
  length = static_cast<i8>(n);
  if (n == 0) {
    set_flag(error_flag, false);
    return false;
  }
  // A sign alone gives n = 1 and is refused by to_integer, as is a number too large for T; length
  // then returns to 0. The flag is reported once, after this result is known.
  const bool ok = to_integer(t.substr(0, n), value, false, nullptr);
  if (!ok) length = 0;
  set_flag(error_flag, ok);
  return ok;
}

}  // namespace

bool READ_LEADING_INTEGER_I4B(std::string_view text, i4& value, i8& length, i8* error_flag) {
  return leading_integer(text, value, length, error_flag);
}

bool READ_LEADING_INTEGER_I8B(std::string_view text, i8& value, i8& length, i8* error_flag) {
  return leading_integer(text, value, length, error_flag);
}

// The scan stops at the first non-digit after a run: "E15.8" gives first 2 and last 3, and the 8
// is never looked at.
void FIND_FIRST_DIGIT_RUN(std::string_view text, i4& first, i4& last) {
  first = 0;
  last = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const bool digit = text[k] >= '0' && text[k] <= '9';
    if (digit) {
      if (first == 0) first = static_cast<i4>(k + 1);
      last = static_cast<i4>(k + 1);
    } else if (first != 0) {
      break;
    }
  }
}

i4 FIRST_INTEGER_IN_STRING(std::string_view text) {
  i4 first = 0;
  i4 last = 0;
  FIND_FIRST_DIGIT_RUN(text, first, last);
  if (first == 0) return 0;
  i4 v = 0;
  // The result can be ignored because a failed conversion leaves v at 0.
  STRING_TO_INTEGER_I4B(text.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1)), v);
  return v;
}

// A descriptor without digits leaves both arguments as they were.
void WIDEN_FORMAT_WIDTH(std::string& fmt, i4& width) {
  i4 first = 0;
  i4 last = 0;
  FIND_FIRST_DIGIT_RUN(fmt, first, last);
  if (first == 0) return;
  const auto b = static_cast<std::size_t>(first - 1);
  const auto len = static_cast<std::size_t>(last - first + 1);
  i4 d = 0;
  STRING_TO_INTEGER_I4B(std::string_view(fmt).substr(b, len), d);
  if (d < width) {
    // The replacement may be longer than the digits it replaces, so "A9" with width 12 grows to
    // "A12".
    fmt.replace(b, len, INTEGER_I4B_TO_STRING(width));
  } else {
    width = d;
  }
}

bool IS_WHITESPACE(char ch) {
  // char may be signed, in which case codes 133 and 160 would compare as negative numbers without
  // this cast.
  const auto c = static_cast<unsigned char>(ch);
  return (c >= 9 && c <= 13) || c == 32 || c == 133 || c == 160;
}

bool IS_WHITESPACE_AT(std::string_view text, std::size_t position) {
  if (position == 0 || position > text.size()) return false;
  const std::size_t i = position - 1;
  const auto c = static_cast<unsigned char>(text[i]);
  // Only these two codes can be part of a multi-byte character, so the neighbours are examined for
  // them alone.
  if (c == 133 || c == 160) return !inside_utf8_character(text, i);
  return (c >= 9 && c <= 13) || c == 32;
}

// Unlike len_trim, this also drops tabs and line ends: "ab" followed by a tab and a blank gives 2.
i4 LEN_TRIM_WHITESPACE(std::string_view text) {
  for (std::size_t k = text.size(); k > 0; --k)
    if (!IS_WHITESPACE_AT(text, k)) return static_cast<i4>(k);
  return 0;
}

// Only the unaccented letters A to Z count by themselves; others must be supplied in extra.
bool IS_LETTER(char ch, std::optional<std::string_view> extra) {
  if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) return true;
  return extra && extra->find(ch) != std::string_view::npos;
}

bool IS_DIGIT(char ch, std::optional<bool> allow_point) {
  return (ch >= '0' && ch <= '9') || (ch == '.' && allow_point.value_or(false));
}

bool IS_QUOTE_CHARACTER(char ch) { return ch == '\'' || ch == '"'; }

bool IS_BRACKET(char ch, std::optional<bool> opening) {
  const bool open = ch == '(' || ch == '[' || ch == '{';
  const bool close = ch == ')' || ch == ']' || ch == '}';
  if (!opening) return open || close;
  return *opening ? open : close;
}

// The two quotes may differ here, whereas UNQUOTE_STRING removes only a matching pair. The length
// test comes first because it protects the access to text[0].
bool IS_QUOTED_STRING(std::string_view text) {
  const std::size_t n = len_trim(text);
  return n >= 2 && IS_QUOTE_CHARACTER(text[0]) && IS_QUOTE_CHARACTER(text[n - 1]);
}

bool CONTAINS_ANY_CHARACTER(std::string_view text, std::string_view set) {
  return trim_view(text).find_first_of(set) != std::string_view::npos;
}

bool ENDS_WITH(std::string_view text, std::string_view suffix) {
  const std::string_view t = trim_view(text);
  const std::string_view s = trim_view(suffix);
  // The size comparison must precede the subtraction, which would wrap around for a suffix longer
  // than the text.
  return s.size() <= t.size() && t.substr(t.size() - s.size()) == s;
}

// When ch is a blank, leading and inner blanks are counted but trailing ones are not.
i8 COUNT_CHARACTER(std::string_view text, char ch) {
  i8 n = 0;
  for (const char c : trim_view(text))
    if (c == ch) ++n;
  return n;
}

i4 LEN_TRIM_IF(std::string_view text, bool trimmed) {
  return static_cast<i4>(trimmed ? len_trim(text) : text.size());
}

}  // namespace miv
