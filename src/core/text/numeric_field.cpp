#include "core/text/numeric_field.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace miv {

namespace {

bool separator(char c) { return c == ' ' || c == ','; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool na_form(char a, char b) { return (a == 'N' && b == 'A') || (a == 'n' && b == 'a'); }

// Free-format conversion of a delimited number: optional sign, digits with
// an optional point (at least one digit), optional exponent letter E or D in
// either case with an optional sign and at least one digit.  A value beyond
// the range is an infinity, as a list-directed read gives it.
bool convert(std::string s, wp& x) {
  std::size_t k = 0;
  if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
  std::size_t digits = 0;
  while (k < s.size() && digit(s[k])) ++k, ++digits;
  if (k < s.size() && s[k] == '.') {
    ++k;
    while (k < s.size() && digit(s[k])) ++k, ++digits;
  }
  if (digits == 0) return false;
  if (k < s.size()) {
    if (s[k] != 'E' && s[k] != 'e' && s[k] != 'D' && s[k] != 'd') return false;
    s[k] = 'E';
    ++k;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    std::size_t e = 0;
    while (k < s.size() && digit(s[k])) ++k, ++e;
    if (e == 0 || k != s.size()) return false;
  }
  x = std::strtod(s.c_str(), nullptr);
  return !std::isnan(x);
}

i8 saturated(wp x) {
  const wp t = std::trunc(x);
  if (t >= 9223372036854775807.0) return std::numeric_limits<i8>::max();
  if (t <= -9223372036854775808.0) return std::numeric_limits<i8>::min();
  return static_cast<i8>(t);
}

// Whether only blanks follow a column, answered from one look ahead for a
// run of blanks: the scan steps over a run one column at a time.
struct BLANK_RUN {
  const TEXT_COLUMNS& t;
  i8 from = 0;
  i8 found = -1;  // first non-blank at or after `from`; 0 none; -1 not looked for

  bool only_blanks_from(i8 k) {
    if (found < 0 || k < from || (found > 0 && k > found)) {
      from = k;
      found = t.next_non_blank(k);
    }
    return found == 0;
  }
};

NUMERIC_FIELD missing_at(i8 position) {
  NUMERIC_FIELD f;
  f.position = position;
  return f;
}

NUMERIC_FIELD ended(NUMERIC_FIELD_KIND kind, i8 start) {
  NUMERIC_FIELD f;
  f.kind = kind;
  f.start = start;
  f.position = start;
  return f;
}

// The number that starts at column s.
NUMERIC_FIELD read_number(TEXT_COLUMNS& t, i8 s) {
  i8 e = s;
  if (t.at(s) != '.') {
    ++e;
    while (digit(t.at(e))) ++e;
  }
  if (t.at(e) == '.') {
    ++e;
    while (digit(t.at(e))) ++e;
  }
  if (const char x = t.at(e); x == 'D' || x == 'E' || x == 'd' || x == 'e') {
    ++e;
    if (t.at(e) == '+' || t.at(e) == '-') ++e;
    while (digit(t.at(e))) ++e;
  }
  std::string number;
  number.reserve(static_cast<std::size_t>(e - s));
  for (i8 k = s; k < e; ++k) number += t.at(k);
  wp x = 0.0;
  NUMERIC_FIELD f = ended(NUMERIC_FIELD_KIND::unconvertible, s);
  f.stop = e;
  if (!convert(number, x)) return f;
  f.kind = NUMERIC_FIELD_KIND::number;
  f.whole = saturated(x);
  f.value = (number[0] == '-' && x == 0.0) ? MISSING_VALUE : x;
  // On the separator behind the number (a tab there made a blank), else on
  // the number's last character.
  const char c = t.at(e);
  if (separator(c)) {
    f.position = e;
  } else if (c == '\t') {
    t.set(e, ' ');
    f.position = e;
  } else {
    f.position = e - 1;
  }
  return f;
}

}  // namespace

i8 TEXT_COLUMNS::next_non_blank(i8 from) const {
  const i8 end = std::min(length, static_cast<i8>(text.size()));
  const i8 first = std::max<i8>(from, 1);
  if (first > end) return 0;
  const std::size_t k = text.find_first_not_of(' ', static_cast<std::size_t>(first - 1));
  return k == std::string::npos || static_cast<i8>(k) >= end ? 0 : static_cast<i8>(k) + 1;
}

NUMERIC_FIELD SCAN_NUMERIC_FIELD(TEXT_COLUMNS t, i8 p, SCAN_NUMERIC_FIELD_OPTIONS options) {
  if (options.field_start) {
    if (p == 0) p = 1;
    if (t.at(p) == ',') ++p;
    const char c = t.at(p);
    if ((c == '*' || c == '.') && separator(t.at(p + 1))) return missing_at(p + 2);
    if (na_form(c, t.at(p + 1)) && separator(t.at(p + 2))) return missing_at(p + 3);
    if (static_cast<unsigned char>(c) > static_cast<unsigned char>('9')) {
      NUMERIC_FIELD f = ended(NUMERIC_FIELD_KIND::no_number, p);
      f.position = p - 1;
      return f;
    }
  }

  BLANK_RUN run{t};
  for (;;) {
    const char c0 = t.at(p), c1 = t.at(p + 1), c2 = t.at(p + 2), c3 = t.at(p + 3);
    if (options.trailing_comma && c0 == ',' && run.only_blanks_from(p + 1)) {
      return ended(NUMERIC_FIELD_KIND::trailing_comma, p);
    }
    if (c0 == ',' && c1 == 'N' && c2 == 'A' && separator(c3)) return missing_at(p + 3);
    if (c0 == ',' && (c1 == '*' || c1 == '.') && separator(c2)) return missing_at(p + 2);
    if (c0 == ',' && c1 == ',') return missing_at(p + 1);
    if (c0 == ' ') {
      ++p;
      if (run.only_blanks_from(p)) return missing_at(p);
      if ((c1 == '*' || c1 == '.') && separator(c2)) return missing_at(p + 2);
      if (na_form(c1, c2) && separator(c3)) return missing_at(p + 3);
      continue;
    }
    if (c0 == ',') {
      ++p;
      continue;
    }
    if (digit(c0) || c0 == '+' || c0 == '-' || c0 == '.') return read_number(t, p);
    NUMERIC_FIELD f = ended(NUMERIC_FIELD_KIND::no_number, p);
    f.position = p - 1;
    return f;
  }
}

std::string NUMERIC_FIELD_SHOWN(const TEXT_COLUMNS& t, i8 from) {
  std::string shown;
  for (i8 k = from; k <= from + 10; ++k) shown += t.at(k);
  shown.erase(shown.find_last_not_of(' ') + 1);
  return shown;
}

}  // namespace miv
