/*
 * Numbers become text here in one or two passes. A finite real without a descriptor is written by
 * default_field straight into a character buffer; a descriptor goes through format_with, and one
 * that cannot be used falls back to append_default. The compact form is a second pass,
 * compact_from_field, over the field already written, so its digits are those the field shows and
 * not the value's own. The array versions run the scalar ones on each element through
 * join_elements.
 */
#include "core/text/value_to_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/base/ftext.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/format_io.hpp"

namespace miv {
namespace {

// Longest text the compact form returns.
constexpr std::size_t COMPACT_LIMIT = 40;

std::string_view strip_blanks(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  s.remove_prefix(b);
  return s.substr(0, len_trim(s));
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Parses one real edit descriptor such as "f8.3", "3g14.5", "E22.15" or
// "F0.2" (an optional repeat count, which a single value does not use).
// Returns false for anything else; such texts go through the full formatter.
bool parse_real_descriptor(std::string_view f, REAL_EDIT& ed) {
  // Each part of the descriptor is read from i and leaves i just past itself. `ed` may be partly
  // filled when the result is false, so it must not be used then.
  std::size_t i = 0;
  const std::size_t n = f.size();
  auto number = [&](i4& v) {
    const std::size_t start = i;
    long long acc = 0;
    while (i < n && f[i] >= '0' && f[i] <= '9' && acc < 100000) acc = acc * 10 + (f[i++] - '0');
    v = static_cast<i4>(acc);
    // The run of digits must have ended: accumulation stops once acc reaches 100000, so 1234567
    // leaves a digit unread and is refused before it could overflow.
    return i > start && (i == n || f[i] < '0' || f[i] > '9');
  };
  while (i < n && f[i] >= '0' && f[i] <= '9') ++i;
  if (i == n) return false;
  char k = upper(f[i++]);
  if (k == 'E' && i < n && upper(f[i]) == 'S') {
    k = 'S';
    ++i;
  }
  if (k != 'F' && k != 'E' && k != 'D' && k != 'G' && k != 'S') return false;
  ed.kind = k;
  if (!number(ed.w)) return false;
  if (i == n) {
    // A width with no point is accepted only for G0; F8 or G12 is left to the full formatter.
    if (k != 'G' || ed.w != 0) return false;
    ed.d = -1;  // G0
    return true;
  }
  if (f[i++] != '.' || !number(ed.d)) return false;
  if (i < n && upper(f[i]) == 'E' && (k == 'E' || k == 'S' || k == 'G')) {
    ++i;
    if (!number(ed.e)) return false;
  }
  if (len_trim(f.substr(i)) != 0) return false;
  switch (k) {
    case 'F':
      return true;
    case 'E':
    case 'D':
      return ed.w > 0 && ed.d > 0;
    case 'S':
      return ed.w > 0;
    default:  // G
      // With w 0 a given exponent width, as in G0.5E3, is refused; otherwise d must be at least 1,
      // so G12.0 is refused.
      return ed.w == 0 ? ed.e < 0 : ed.d > 0;
  }
}

// The field of the value under `fmt`, as written (leading blanks kept);
// false when `fmt` cannot write one real.
bool format_with(wp value, std::string_view fmt, std::string& field) {
  REAL_EDIT ed;
  if (parse_real_descriptor(fmt, ed)) {
    append_real_field(field, value, ed);
    return true;
  }
  std::string text;
  text.reserve(fmt.size() + 2);
  text.push_back('(');
  text.append(fmt);
  text.push_back(')');
  const EDIT_FORMAT f(text);
  i4 status = IO_OK;
  const FORMAT_VALUE v = value;
  std::vector<std::string> lines = f.write_lines(std::span<const FORMAT_VALUE>(&v, 1), &status);
  // Only the first line is used when the format writes several. On failure `field` is left
  // untouched.
  if (status != IO_OK || lines.empty()) return false;
  field = std::move(lines.front());
  return true;
}

// The default descriptor E22.15 for a finite value, straight into `out`
// (at least 24 characters): "-" or a blank, "0.", 15 digits and the
// exponent.  Returns the length written.
std::size_t default_field(wp value, char* out) {
  const double ax = std::fabs(value);
  std::size_t n = 0;
  out[n++] = std::signbit(value) ? '-' : ' ';
  out[n++] = '0';
  out[n++] = '.';
  int x = 0;
  if (ax == 0.0) {
    for (int k = 0; k < 15; ++k) out[n++] = '0';
  } else {
    char b[32];
    // Precision 14 gives 15 significant digits, already rounded, and ax has no sign, so the
    // positions used below are fixed: b[0] the first digit, b[1] the point, b[16] the 'e', b[17]
    // the exponent's sign.
    const auto r = std::to_chars(b, b + sizeof(b), ax, std::chars_format::scientific, 14);
    // b holds D.DDDDDDDDDDDDDDe+XX
    out[n++] = b[0];
    for (int k = 2; k < 16; ++k) out[n++] = b[k];
    const char* e = b + 17;
    const bool neg = *e == '-';
    for (++e; e < r.ptr; ++e) x = x * 10 + (*e - '0');
    // Moving the point in front of the first digit raises the exponent by one: 1.0 arrives as
    // 1.00000000000000e+00 and leaves as 0.100000000000000E+01.
    x = (neg ? -x : x) + 1;
  }
  const int ex = x < 0 ? -x : x;
  // A three-digit exponent takes the place of the letter: 1e100 ends in "+101" where 1.0 ends in
  // "E+01". Both endings have four characters, so the field is 22 long either way.
  if (ex <= 99) out[n++] = 'E';
  out[n++] = x < 0 ? '-' : '+';
  if (ex > 99) out[n++] = static_cast<char>('0' + ex / 100);
  out[n++] = static_cast<char>('0' + (ex / 10) % 10);
  out[n++] = static_cast<char>('0' + ex % 10);
  return n;
}

void append_default(std::string& field, wp value) {
  if (std::isfinite(value)) {
    char b[32];
    field.append(b, default_field(value, b));
  } else {
    append_real_field(field, value, REAL_EDIT{.kind = 'E', .w = 22, .d = 15});
  }
}

// Steps 4 to 12 of the compact form, on the formatted field.
std::string compact_from_field(std::string_view field) {
  const std::size_t epos = field.find('E');
  // This covers a three-digit exponent too, which has no letter: 1e-200 keeps all 15 digits and
  // its "-199".
  if (epos == std::string_view::npos) return std::string(strip_blanks(field));
  // The mantissa M is worked on as a text of its own fixed length.
  std::string m_text;
  char m_small[64];
  char* m = m_small;
  if (epos > sizeof(m_small)) {
    m_text.assign(field.substr(0, epos));
    m = m_text.data();
  } else {
    field.copy(m_small, epos);
  }
  {
    // REMOVE_TRAILING_CHARACTER(M, "0") on the buffer.
    std::size_t k = len_trim(std::string_view(m, epos));
    const bool any = k > 0;
    while (k > 0 && m[k - 1] == '0') m[--k] = ' ';
    const std::size_t t = len_trim(std::string_view(m, epos));
    // A fraction of zeros alone gets one back: " 1.000" goes through " 1." to " 1.0". The test t <
    // epos makes sure there is a freed place to write to.
    if (any && t > 0 && m[t - 1] == '.' && t < epos) m[t] = '0';
  }
  const std::string_view mv(m, len_trim(std::string_view(m, epos)));
  const std::string_view x = field.substr(epos + 1);
  i8 e = 0;
  const bool readable = read_integer_field(x.substr(0, 16), e) == IO_OK;
  char buf[COMPACT_LIMIT + 64];
  std::size_t n = 0;
  auto put = [&](std::string_view t) {
    // Appends are cut at the end of buf. The direct writes further down need no such check: at
    // most two leading characters, five digits and a point come before the last put.
    const std::size_t c = std::min(t.size(), sizeof(buf) - n);
    t.copy(buf + n, c);
    n += c;
  };
  // In the default field mv still has its sign column, so a length of 11 means " 0." and eight
  // digits; from there on small values keep the exponent form, and 0.000012345678 is written
  // 0.12345678E-4.
  if (!readable || e > 5 || e < -5 || (e < 0 && mv.size() >= 11)) {
    put(mv);
    put("E");
    if (readable) {
      char d[24];
      put(std::string_view(d, static_cast<std::size_t>(std::to_chars(d, d + sizeof(d), e).ptr - d)));
    } else {
      put(strip_blanks(x));
    }
  } else if (e == 0) {
    put(mv);
  } else {
    const std::string_view ml = strip_blanks(mv);
    const char c0 = ml.empty() ? ' ' : ml[0];
    std::size_t p;  // characters after the point start here (0-based)
    if (c0 == '+' || c0 == '-') {
      p = 3;
      // The zero before the point is kept only for negative exponents: -0.25E+01 becomes -2.5,
      // while -0.25E-01 becomes -0.025.
      const bool keep_digit = e < 0 || (ml.size() > 1 && ml[1] != '0');
      put(ml.substr(0, keep_digit ? 2 : 1));
    } else if (c0 == '0') {
      p = 2;
      if (e < 0) put("0");
    } else {
      p = 2;
      put(ml.substr(0, 1));
    }
    if (e > 0) {
      const auto ue = static_cast<std::size_t>(e);
      // Missing mantissa digits are filled with zeros: 0.1 with exponent 4 gives "1000.".
      for (std::size_t k = 0; k < ue; ++k) buf[n++] = p + k < ml.size() ? ml[p + k] : '0';
      buf[n++] = '.';
      if (p + ue < ml.size()) put(ml.substr(p + ue));
    } else {
      buf[n++] = '.';
      for (i8 k = 0; k < -e; ++k) buf[n++] = '0';
      if (p < ml.size()) put(ml.substr(p));
    }
  }
  // The cut comes before the strip, so a leading blank counts towards the limit. A default field
  // stays well below it.
  return std::string(strip_blanks(std::string_view(buf, std::min(n, COMPACT_LIMIT))));
}

template <class T>
std::string join_elements(std::span<const T> values, bool comma, auto&& convert) {
  std::string out;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) out.append(comma ? ", " : " ");
    out.append(convert(values[k]));
  }
  return out;
}

}  // namespace

std::string INTEGER_I8B_TO_STRING(i8 value, std::optional<i4> width) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof(buf), value);
  const auto n = static_cast<std::size_t>(r.ptr - buf);
  // The sign test comes before the cast, as a negative width would turn into a huge size. A width
  // that is too small never cuts the number: -42 in width 2 is still "-42".
  if (width && *width > 0 && static_cast<std::size_t>(*width) > n) {
    std::string out(static_cast<std::size_t>(*width) - n, ' ');
    out.append(buf, n);
    return out;
  }
  return std::string(buf, n);
}

std::string INTEGER_I4B_TO_STRING(i4 value, std::optional<i4> width) {
  return INTEGER_I8B_TO_STRING(static_cast<i8>(value), width);
}

std::string REAL_WP_TO_STRING(wp value, std::optional<std::string_view> fmt, std::optional<bool> compact) {
  const bool short_form = compact.value_or(false);
  if (short_form) {
    // Whole numbers within the 4-byte range are written as integers; halves
    // round away from zero, and -0.0 gives "0".
    const wp r = std::round(value);
    // The range test guards the cast and is false for NaN. 2147483648.0 lies just outside and goes
    // on to 0.2147483648E10.
    if (r >= -2147483648.0 && r <= 2147483647.0 && r == value) return INTEGER_I8B_TO_STRING(static_cast<i8>(r));
  }
  if (!fmt && std::isfinite(value)) {
    char b[32];
    const std::size_t n = default_field(value, b);
    const std::string_view field(b, n);
    if (short_form) return compact_from_field(field);
    // default_field fills its whole width, so the sign column is the only place for a blank.
    return std::string(b[0] == ' ' ? field.substr(1) : field);
  }
  std::string field;
  if (!fmt || !format_with(value, *fmt, field)) {
    field.clear();
    append_default(field, value);
  }
  if (short_form) return compact_from_field(field);
  return std::string(strip_blanks(field));
}

std::string REAL_RP_TO_STRING(sp value, std::optional<std::string_view> fmt, std::optional<bool> compact) {
  // Widening brings out digits beyond the precision of a 32-bit real: 0.1 would read
  // 0.100000001490116E+00 under E22.15. E15.8 stops short of them.
  return REAL_WP_TO_STRING(static_cast<wp>(value), fmt ? fmt : std::optional<std::string_view>("E15.8"), compact);
}

std::string LOGICAL_TO_STRING(bool value) { return value ? "true" : "false"; }

std::string INTEGER_I8B_1D_TO_STRING(std::span<const i8> values, std::optional<i4> width,
                                     std::optional<bool> comma_separated) {
  return join_elements(values, comma_separated.value_or(false),
                       [&](i8 v) { return INTEGER_I8B_TO_STRING(v, width); });
}

std::string INTEGER_I4B_1D_TO_STRING(std::span<const i4> values, std::optional<i4> width,
                                     std::optional<bool> comma_separated) {
  return join_elements(values, comma_separated.value_or(false),
                       [&](i4 v) { return INTEGER_I4B_TO_STRING(v, width); });
}

std::string REAL_WP_1D_TO_STRING(std::span<const wp> values, std::optional<std::string_view> fmt,
                                 std::optional<bool> comma_separated) {
  return join_elements(values, comma_separated.value_or(false),
                       [&](wp v) { return REAL_WP_TO_STRING(v, fmt); });
}

std::string REAL_RP_1D_TO_STRING(std::span<const sp> values, std::optional<std::string_view> fmt,
                                 std::optional<bool> comma_separated) {
  return join_elements(values, comma_separated.value_or(false),
                       [&](sp v) { return REAL_RP_TO_STRING(v, fmt); });
}

std::string RIGHT_JUSTIFY_TO_WIDTH(std::string_view text, i4 width) {
  const std::size_t n = len_trim(text);
  std::string out;
  // A text longer than the width is returned whole: "abc  " gives "abc" in width 2 and "  abc" in
  // width 5.
  if (width > 0 && static_cast<std::size_t>(width) > n) out.assign(static_cast<std::size_t>(width) - n, ' ');
  out.append(text.substr(0, n));
  return out;
}

void REMOVE_TRAILING_CHARACTER(std::string& text, char ch) {
  if (ch == ' ') return;
  std::size_t k = len_trim(text);
  const std::size_t last = k;
  while (k > 0 && text[k - 1] == ch) text[--k] = ' ';
  // No point is looked for before the zeros go, so the text should have a fraction: "100" would
  // become "1" and two blanks. A text of zeros alone ends up blank.
  if (ch == '0' && last > 0) {
    const std::size_t t = len_trim(text);
    if (t > 0 && text[t - 1] == '.' && t < text.size()) text[t] = '0';
  }
}

}  // namespace miv
