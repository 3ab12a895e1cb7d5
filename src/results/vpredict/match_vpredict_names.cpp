// Names in VPREDICT statements replaced by entry numbers: MATCH_VPREDICT_NAMES

#include "results/vpredict/match_vpredict_names.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "results/vpredict/vpredict_state.hpp"

namespace miv {

namespace {

// The working line, columns 1..length, with its end mark.
struct LINE {
  std::string t;
  // Adjusted by move but not by set, so blanking the last character leaves it where it was.
  i8 end = 1;  // one past the last non-blank column

  i8 length() const { return static_cast<i8>(t.size()); }
  // Columns outside the line read as blank, and set ignores them, so scans may step past the end
  // without a check of their own.
  char at(i8 k) const { return k >= 1 && k <= length() ? t[static_cast<std::size_t>(k - 1)] : ' '; }
  void set(i8 k, char c) {
    if (k >= 1 && k <= length()) t[static_cast<std::size_t>(k - 1)] = c;
  }
  // Moves the text from column `from` on to start at column `to`, blanks
  // filling what is freed; text pushed past the end is lost.
  void move(i8 from, i8 to) {
    // On 8 columns holding "abcdefgh", move(3, 5) gives "ab  cdef" and move(5, 3) gives "abefgh
    // ".
    if (from == to) return;
    const std::string rest = from <= length() ? t.substr(static_cast<std::size_t>(from - 1)) : std::string();
    t.resize(static_cast<std::size_t>(std::max<i8>(std::min(from, to) - 1, 0)));
    t.resize(static_cast<std::size_t>(std::max<i8>(to - 1, 0)), ' ');
    t += rest;
    // The width comes from length_ because t itself shrinks and grows in the steps above.
    t.resize(static_cast<std::size_t>(length_), ' ');
    end = std::clamp<i8>(end + (to - from), 1, length_ + 1);
  }
  i8 length_ = 0;
};

// Characters that begin a name: ";" and above, except the statement syntax
// of copies and brace groups.
bool name_character(char c) {
  // Digits, signs, the point, "*" and ":" sort below the semicolon, so numbers and operators are
  // passed over; the unsigned comparison lets bytes above 127 begin a name.
  const auto u = static_cast<unsigned char>(c);
  return u >= static_cast<unsigned char>(';') && c != '=' && c != '{' && c != '}';
}
bool name_end(char c) {
  // Digits are not in this list, so they may stand inside a name although they cannot begin one.
  return c == ':' || c == '+' || c == '*' || c == '[' || c == '-' || c == ' ' || c == '=' || c == '{' || c == '}';
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The label's text up to its first blank (nothing when it holds none).
std::string_view label_text(std::string_view label) {
  // A label that fills its whole width has no blank, so it never counts as an exact match for a
  // name.
  const std::size_t b = label.find(' ');
  return b == std::string_view::npos ? std::string_view() : label.substr(0, b);
}

std::string full(const fixed_text_vector& labels, i8 i) { return fixed_length(labels(i), VPREDICT_LABEL_LENGTH); }

// The first integer of a text in free form (blanks around it allowed).
std::optional<i8> free_integer(std::string_view text) {
  std::size_t k = text.find_first_not_of(' ');
  if (k == std::string_view::npos) return std::nullopt;
  std::size_t e = text.find_first_of(" ,", k);
  if (e == std::string_view::npos) e = text.size();
  const std::string_view token = text.substr(k, e - k);
  const std::size_t d = (token[0] == '+' || token[0] == '-') ? 1 : 0;
  // The limit of 18 digits keeps std::stoll from overflowing; a sign on its own is refused.
  if (d == token.size() || token.size() - d > 18 || token.find_first_not_of("0123456789", d) != std::string_view::npos)
    return std::nullopt;
  return std::stoll(std::string(token));
}

void name_failure(ERROR_HANDLER& eh, const std::string& name, i8& skip) {
  EHT_ADD_MESSAGE(eh, {.message = "failed to locate model term which matches: " + name,
                       .etype = ETYPE_ERROR,
                       .terminate = false,
                       .location = 2});
  EHT_ADD_MESSAGE(eh, {.message = "use the names as given here; some may be truncated",
                       .etype = ETYPE_CONTINUATION,
                       .terminate = false});
  skip = 1;
}

// The entry a name selects by the substring, exact and semicolon rules; 0 none.
i8 match_component(const std::string& T, const fixed_text_vector& labels, i8 ncomp, bool& by_semicolon) {
  by_semicolon = false;
  // An exact label beats an earlier partial one: with the labels AB and A, the name A is contained
  // in entry 1 but selects entry 2.
  for (i8 i = 1; i <= ncomp; ++i) {
    if (!contains(full(labels, i), T)) continue;
    for (i8 k = i; k <= ncomp; ++k)
      if (label_text(full(labels, k)) == T) return k;
    return i;
  }
  // Leaving out the last character and refusing position 0 ensures that the parts on both sides of
  // the semicolon are non-empty.
  const std::size_t q = T.size() >= 2 ? T.substr(0, T.size() - 1).find(';') : std::string::npos;
  if (q == std::string::npos || q == 0) return 0;
  const std::string P = T.substr(0, q), S = T.substr(q + 1);
  for (i8 i = 1; i <= ncomp; ++i) {
    const std::string l = full(labels, i);
    const std::size_t semi = l.find(';');
    if (semi != std::string::npos && contains(l, P) && contains(std::string_view(l).substr(semi + 1), S)) {
      by_semicolon = true;
      return i;
    }
  }
  return 0;
}

}  // namespace

void MATCH_VPREDICT_NAMES(ERROR_HANDLER& eh, std::string& line, std::string& copy, const fixed_text_vector& labels,
                          i8 nk, i8 ncomp, const fixed_text_vector& klabels, i8& skip, i8 length) {
  skip = 0;
  const i8 n = std::max<i8>(length, 0);
  if (static_cast<i8>(line.size()) < n) line.resize(static_cast<std::size_t>(n), ' ');
  LINE L{.t = line.substr(0, static_cast<std::size_t>(n)), .end = 1, .length_ = n};
  for (i8 k = n; k >= 1; --k) {
    if (L.at(k) != ' ') {
      L.end = k + 1;
      break;
    }
  }
  // This runs on failure too, so names replaced before the failing one stay replaced in line;
  // columns past n are untouched.
  auto finish = [&] { line.replace(0, static_cast<std::size_t>(n), L.t); };

  if (static_cast<unsigned char>(L.at(1)) >= static_cast<unsigned char>('a'))
    L.set(1, static_cast<char>(static_cast<unsigned char>(L.at(1)) - 32));
  copy = L.t;
  std::replace(L.t.begin(), L.t.end(), ',', ' ');

  // The scan for names starts at the first blank from column 4 on, so that the label's own text is
  // not taken for a name.
  i8 p = 4;
  while (p <= n && L.at(p) != ' ') ++p;
  for (;;) {
    while (p < L.end && !name_character(L.at(p))) {
      if (L.at(p) == '/') {
        L.set(p, ' ');
        L.set(1, 'H');
      }
      ++p;
    }
    if (p >= L.end) return finish();

    // The name and the character that ends it.
    const i8 s = p;
    i8 q = p + 1;
    while (q <= n) {
      // With the slash blanked, term below reads as a blank and the name is handled like one that
      // ends at a space.
      if (L.at(q) == '/') {
        L.set(q, ' ');
        break;
      }
      if (name_end(L.at(q))) break;
      ++q;
    }
    const std::string T = L.t.substr(static_cast<std::size_t>(s - 1), static_cast<std::size_t>(q - s));
    const i8 len = q - s;
    const char term = L.at(q);

    // first..last is the selected range and s..f the columns the result overwrites; f moves right
    // when brackets, blanks or a second name belong to the item.
    i8 first = 0, last = 0, f = q - 1;
    bool semicolon = false;
    const i8 i = match_component(T, labels, ncomp, semicolon);
    if (i > 0) {
      // This single index stands before a colon, where the text after it supplies the other end,
      // and before "*" on X statements; the other cases below may widen it.
      first = last = i;
      if (term == ':' || (term == '*' && L.at(1) == 'X')) {
      } else if (term == '[') {
        // The nearer closing bracket; a number or a:b between the brackets.
        i8 close = 0;
        for (i8 k = q + 1; k < L.end && close == 0; ++k)
          if (L.at(k) == ']' || L.at(k) == '}') close = k;
        // close is 0 when there is no closing bracket and q + 1 when the brackets are empty; both
        // are refused.
        if (close <= q + 1) {
          name_failure(eh, T, skip);
          return finish();
        }
        const std::string inner = L.t.substr(static_cast<std::size_t>(q), static_cast<std::size_t>(close - q - 1));
        const std::size_t colon = inner.find(':');
        const std::optional<i8> a = free_integer(colon == std::string::npos ? inner : inner.substr(0, colon));
        std::optional<i8> b = a;
        if (colon != std::string::npos) b = free_integer(inner.substr(colon + 1));
        if (!a || !b) {
          name_failure(eh, T, skip);
          return finish();
        }
        // Offsets count the matched entry as 1: with i = 5, [2:3] gives 6:7, while the reversed
        // [3:2] collapses to the single entry 7.
        first = i + *a - 1;
        last = std::max(first, i + *b - 1);
        if (first < 1 || first > ncomp || last > ncomp) {
          name_failure(eh, T, skip);
          return finish();
        }
        f = close;
      } else {
        // The run of entries that agree with entry i over the name's extent.
        const std::string li = full(labels, i);
        const std::size_t at = semicolon ? std::string::npos : li.find(T);
        const i8 c = at == std::string::npos ? 0 : static_cast<i8>(at) + 1;
        i8 e = c + len - 1;
        // Taking in a blank that follows the name keeps the run from A in "A x" from going on into
        // "AB", since the extent compared is then "A ".
        if (e >= 0 && e + 1 <= VPREDICT_LABEL_LENGTH && li[static_cast<std::size_t>(e)] == ' ') ++e;
        e = std::clamp<i8>(e, 0, VPREDICT_LABEL_LENGTH);
        // Labels are compared from their first column, so any text before the name has to agree as
        // well.
        while (last + 1 <= ncomp && full(labels, last + 1).compare(0, static_cast<std::size_t>(e), li, 0,
                                                                    static_cast<std::size_t>(e)) == 0)
          ++last;
      }
    } else if (L.at(1) == 'M' && nk > 0) {
      i8 m0 = 0;
      for (i8 k = 1; k <= nk && m0 == 0; ++k)
        if (contains(full(klabels, k), T)) m0 = k;
      if (m0 == 0) {
        name_failure(eh, T, skip);
        return finish();
      }
      first = last = m0;
      while (last + 1 <= nk && contains(full(klabels, last + 1), T)) ++last;
      i8 r = q;
      while (r <= n && L.at(r) == ' ') ++r;
      if (r > n) {
        f = q - 1;
      } else if (L.at(r) != ':') {
        // The blanks before the next item join the field, which gives a longer result room without
        // shifting the rest of the line.
        f = r - 1;
      } else {
        i8 n0 = r + 1;
        while (n0 <= n && L.at(n0) == ' ') ++n0;
        if (n0 > n) {
          f = r - 1;
        } else {
          i8 n1 = n0;
          while (n1 <= n && L.at(n1) != ' ') ++n1;
          const std::string N = L.t.substr(static_cast<std::size_t>(n0 - 1), static_cast<std::size_t>(n1 - n0));
          i8 k = m0 + 1;
          while (k <= nk && !contains(full(klabels, k), N)) ++k;
          if (k > nk) {
            EHT_ADD_MESSAGE(eh, {.message = "failed to locate Kvector term which matches " + N,
                                 .etype = ETYPE_ERROR,
                                 .terminate = false,
                                 .location = 2});
            // Without a match for the second name the range extends to the last vector; skip is
            // not set here, and the rewriting goes on.
            last = nk;
          } else {
            last = k;
            while (last + 1 <= nk && contains(full(klabels, last + 1), N)) ++last;
          }
          f = n1 - 1;
        }
      }
    } else {
      name_failure(eh, T, skip);
      return finish();
    }

    // The result in the field s..f.
    const bool range = last > first;
    const std::string text = INTEGER_I8B_TO_STRING(first) + (range ? ":" + INTEGER_I8B_TO_STRING(last) : "");
    const auto tl = static_cast<i8>(text.size());
    // When 3:5 replaces a one-column name at s = 8, the rest moves from column 9 to 18 and the
    // field becomes 8..17.
    if (range && f - s + 1 < 10) {
      L.move(f + 1, s + 10);
      f = s + 9;
    }
    if (tl > f - s + 1) {
      L.move(f + 1, s + tl);
      f = s + tl - 1;
    }
    for (i8 k = s; k <= f; ++k) L.set(k, k - s < tl ? text[static_cast<std::size_t>(k - s)] : ' ');
    // When 5 replaces a 12-column name at s = 7, the field is 7..18; the text from column 19 moves
    // to 9, which keeps one blank in column 8.
    if (f - s + 1 >= 11) {
      L.move(f + 1, s + tl + 1);
      p = s + tl + 1;
    } else {
      // The scan resumes behind the written field, so the new digits are not read again.
      p = f + 1;
    }
  }
}

}  // namespace miv
