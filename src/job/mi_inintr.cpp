/*
 * Reads one value from a statement line in free format and returns it both as an integer and as a
 * real, moving the caller's column along. MI_ININTR first recognises the missing forms, then
 * passes blanks and commas to a number, cuts out its columns and has convert check and translate
 * them. After a number the position rests on the separator, and the next call steps over a comma
 * there: in "5,7" the first call gives 5 and position 2, the second gives 7.
 */
#include "job/mi_inintr.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace miv {

namespace {

// Columns count from 1. A column outside the text reads as blank and a write there is dropped, so
// looking up to three columns ahead needs no bounds test. Writes change the caller's string, which
// is held by reference.
struct TEXT_COLUMNS {
  std::string& text;
  i8 length;

  char at(i8 k) const {
    return k >= 1 && k <= length && k <= static_cast<i8>(text.size()) ? text[static_cast<std::size_t>(k - 1)] : ' ';
  }
  void set(i8 k, char c) {
    if (k >= 1 && k <= length && k <= static_cast<i8>(text.size())) text[static_cast<std::size_t>(k - 1)] = c;
  }
};

bool separator(char c) { return c == ' ' || c == ','; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool na_form(char a, char b) { return (a == 'N' && b == 'A') || (a == 'n' && b == 'a'); }

// Free-format conversion of a delimited number: optional sign, digits with
// an optional point (at least one digit), optional exponent letter E or D in
// either case with an optional sign and at least one digit.
bool convert(std::string s, wp& x) {
  std::size_t k = 0;
  if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
  std::size_t digits = 0;
  while (k < s.size() && digit(s[k])) ++k, ++digits;
  if (k < s.size() && s[k] == '.') {
    ++k;
    while (k < s.size() && digit(s[k])) ++k, ++digits;
  }
  // A lone sign or point ends here, while "5." and ".5" each have a digit and pass.
  if (digits == 0) return false;
  if (k < s.size()) {
    if (s[k] != 'E' && s[k] != 'e' && s[k] != 'D' && s[k] != 'd') return false;
    // strtod knows no D exponent, so 1D3 becomes 1E3 in this local copy and reads as 1000.
    s[k] = 'E';
    ++k;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    std::size_t e = 0;
    while (k < s.size() && digit(s[k])) ++k, ++e;
    if (e == 0 || k != s.size()) return false;
  }
  errno = 0;
  x = std::strtod(s.c_str(), nullptr);
  return !std::isnan(x);
}

i8 saturated(wp x) {
  const wp t = std::trunc(x);
  // As a real the literal rounds to 2 to the power 63, one above the largest i8, so the comparison
  // has to include equality to keep the cast in range. Values inside the range lose their
  // fraction: 2.9 gives 2 and -2.9 gives -2.
  if (t >= 9223372036854775807.0) return std::numeric_limits<i8>::max();
  if (t <= -9223372036854775808.0) return std::numeric_limits<i8>::min();
  return static_cast<i8>(t);
}

}  // namespace

void MI_ININTR(ERROR_HANDLER& eh, std::string& text, i8& position, i8& ival, wp& rval, i8 length) {
  MIV_ROUTINE(eh, "MI_ININTR");
  TEXT_COLUMNS t{text, length};
  // Set first because the early exits below return without assigning either value.
  ival = 0;
  rval = MISSING_VALUE;

  // The last non-blank column within the declared length.
  i8 last = std::min<i8>(length, static_cast<i8>(text.size()));
  while (last >= 1 && t.at(last) == ' ') --last;

  // The tail step: on a separator, on a tab made blank, or one column back.
  auto tail = [&](i8 q) {
    const char c = t.at(q);
    if (separator(c)) {
      position = q;
    } else if (c == '\t') {
      t.set(q, ' ');
      position = q;
    } else {
      position = q - 1;
    }
  };

  if (position == 0) position = 1;
  if (t.at(position) == ',') ++position;
  i8 p = position;
  const char c = t.at(p);

  // Missing forms and characters that start no value, at the start.
  if ((c == '*' || c == '.') && separator(t.at(p + 1))) {
    position = p + 2;
    return;
  }
  if (na_form(c, t.at(p + 1)) && separator(t.at(p + 2))) {
    position = p + 3;
    return;
  }
  // A letter or other character above '9' is not consumed: the position goes back one column and
  // the value stays missing.
  if (static_cast<unsigned char>(c) > static_cast<unsigned char>('9')) {
    position = p - 1;
    return;
  }

  for (;;) {
    const char c0 = t.at(p), c1 = t.at(p + 1), c2 = t.at(p + 2), c3 = t.at(p + 3);
    if (c0 == ',' && c1 == 'N' && c2 == 'A' && (c3 == ',' || c3 == ' ')) {
      position = p + 3;
      return;
    }
    if (c0 == ',' && (c1 == '*' || c1 == '.') && (c2 == ',' || c2 == ' ')) {
      position = p + 2;
      return;
    }
    if (c0 == ',' && c1 == ',') {
      position = p + 1;
      return;
    }
    if (c0 == ' ') {
      ++p;
      if (p > last) {
        tail(p);
        return;
      }
      // p has already moved on, so c1 is now the character at p and c2 the one after it.
      if ((c1 == '*' || c1 == '.') && separator(c2)) {
        position = p + 2;
        return;
      }
      if (na_form(c1, c2) && separator(c3)) {
        position = p + 3;
        return;
      }
      continue;
    }
    if (c0 == ',') {
      ++p;
      continue;
    }
    if (digit(c0) || c0 == '+' || c0 == '-' || c0 == '.') break;
    tail(p);
    return;
  }

  // A number from column s to e - 1.
  const i8 s = p;
  i8 e = s;
  // The first column is a digit or a sign unless it is a point, so it is taken without another
  // test.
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
  for (i8 k = s; k < e; ++k) number += t.at(k);
  wp x = 0.0;
  if (!convert(number, x)) {
    std::string shown;
    for (i8 k = s; k <= std::min(s + 10, length); ++k) shown += t.at(k);
    EHT_ADD_MESSAGE(eh, {.message = "Unable to parse value at " + shown, .etype = ETYPE_ERROR, .terminate = true});
    t.set(s, ' ');
    position = s;
    return;
  }
  ival = saturated(x);
  // A written minus zero, such as -0 or -0.0, gives the missing value as the real while ival is 0.
  rval = (number[0] == '-' && x == 0.0) ? MISSING_VALUE : x;
  tail(e);
}

}  // namespace miv
