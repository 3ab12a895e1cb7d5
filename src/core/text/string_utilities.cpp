/*
 * Edits and searches blank-padded texts, using the blank and white-space tests from ftext.hpp and
 * text_to_number.hpp. No state is kept between calls, so each result depends only on the
 * arguments, or on the lines a source still delivers. Routines that change a text in place blank
 * or refill positions to hold its length, while the others build a new string. Indexes are 0-based
 * inside the functions and become 1-based when returned, which leaves 0 free for "not found".
 * Reading a unit passes through the line-source version, which compresses each line before
 * appending it.
 */
#include "core/text/string_utilities.hpp"

#include <algorithm>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {
namespace {

// Only blanks are skipped here, not tabs; trim_view then takes care of the other end.
std::string_view left_trimmed(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return trim_view(s.substr(b));
}

}  // namespace

void TO_UPPER(std::string& text) {
  const std::size_t n = len_trim(text);
  for (std::size_t k = 0; k < n; ++k)
    if (text[k] >= 'a' && text[k] <= 'z') text[k] = static_cast<char>(text[k] - 'a' + 'A');
}

void TO_LOWER(std::string& text) {
  const std::size_t n = len_trim(text);
  for (std::size_t k = 0; k < n; ++k)
    if (text[k] >= 'A' && text[k] <= 'Z') text[k] = static_cast<char>(text[k] - 'A' + 'a');
}

// The output is built apart from the input because IS_WHITESPACE_AT looks at neighbouring bytes,
// which must still be the original ones. For "a", blank, tab, blank, "b" the run shrinks to one
// blank, and two blanks are added at the end to restore the length of 5.
void COMPRESS_WHITESPACE(std::string& text, std::optional<bool> to_blank) {
  const bool blank = to_blank.value_or(true);
  const std::size_t n = text.size();
  const std::string t = adjustl(text);
  const std::size_t last = len_trim(t);
  std::string out;
  out.reserve(n);
  bool previous_white = false;
  for (std::size_t k = 0; k < last; ++k) {
    // IS_WHITESPACE_AT counts from 1, hence k + 1.
    if (IS_WHITESPACE_AT(t, k + 1)) {
      if (!previous_white) out.push_back(blank ? ' ' : t[k]);
      previous_white = true;
    } else {
      out.push_back(t[k]);
      previous_white = false;
    }
  }
  out.resize(n, ' ');
  text = std::move(out);
}

std::string JUSTIFY_STRING(std::string_view text, i4 width, std::optional<i8> code) {
  const std::string_view t = left_trimmed(text);
  const std::size_t n = t.size();
  // The test for width <= 0 must come first, since a negative width cast to size_t would become a
  // huge number and the padding would follow it.
  if (width <= 0 || n >= static_cast<std::size_t>(width)) return std::string(t);
  const std::size_t surplus = static_cast<std::size_t>(width) - n;
  std::string out;
  switch (code.value_or(su_justify_left)) {
    case su_justify_left:
      out.assign(t);
      out.append(surplus, ' ');
      break;
    case su_justify_right:
      out.assign(surplus, ' ');
      out.append(t);
      break;
    case su_justify_center:
      out.assign(surplus / 2, ' ');
      out.append(t);
      // The right side gets what the halving left over: "ab" in width 7 has a surplus of 5, so 2
      // blanks go before it and 3 after.
      out.append(surplus - surplus / 2, ' ');
      break;
    default:
      out.assign(t);
  }
  return out;
}

std::string JUSTIFY_NAME_FROM_CODE(i8 code, std::optional<bool> with_code) {
  std::string out;
  switch (code) {
    case su_justify_unknown:
      out = "su_justify_unknown";
      break;
    case su_justify_left:
      out = "su_justify_left";
      break;
    case su_justify_right:
      out = "su_justify_right";
      break;
    case su_justify_center:
      out = "su_justify_center";
      break;
    default:
      out = "<UNKNOWN>";
  }
  if (with_code.value_or(true)) {
    out.append(" (");
    out.append(INTEGER_I8B_TO_STRING(code));
    out.push_back(')');
  }
  return out;
}

// The comparison is case-sensitive, and "su_justify_unknown" needs no test of its own because the
// fall-through already returns its code.
i8 JUSTIFY_CODE_FROM_NAME(std::string_view name) {
  const std::string_view t = trim_view(name);
  if (t == "su_justify_left") return su_justify_left;
  if (t == "su_justify_right") return su_justify_right;
  if (t == "su_justify_center") return su_justify_center;
  return su_justify_unknown;
}

void REPLACE_CHARACTERS(std::string& text, std::string_view set, char ch) {
  const std::string_view s = trim_view(set);
  if (s.size() == 1 && s[0] == ch) return;
  // The lookup uses the untrimmed set, so a blank in it counts as a character to replace; the
  // trimmed copy serves only the shortcut above.
  for (char& c : text)
    if (set.find(c) != std::string_view::npos) c = ch;
}

// Scanning continues behind each match in the source text, so inserted text is never searched
// again and the loop ends even when new_text contains old_text. Replacing "aa" by "b" in "aaa"
// gives "ba".
std::string REPLACE_SUBSTRING(std::string_view text, std::string_view old_text, std::string_view new_text) {
  // An empty old_text would match at every position without moving k forward, so it has to leave
  // here.
  if (text_eq(old_text, new_text) || old_text.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t k = 0;
  while (k + old_text.size() <= text.size()) {
    if (text.compare(k, old_text.size(), old_text) == 0) {
      out.append(new_text);
      k += old_text.size();
    } else {
      out.push_back(text[k++]);
    }
  }
  // What remains is shorter than old_text and cannot match; for a text shorter than old_text this
  // copies all of it.
  out.append(text.substr(k));
  return out;
}

void UNQUOTE_STRING(std::string& text) {
  std::size_t b = 0;
  while (b < text.size() && text[b] == ' ') ++b;
  if (b == text.size() || !IS_QUOTE_CHARACTER(text[b])) return;
  // A quote was found at b, so len_trim is at least 1 and the subtraction cannot wrap.
  const std::size_t last = len_trim(text) - 1;
  // A lone quote is both first and last character; it is blanked instead of being taken for a
  // pair.
  if (last == b) {
    text[b] = ' ';
    return;
  }
  if (text[last] != text[b]) return;
  // The closing quote is blanked before the erase, which would shift it one place left and make
  // last point past it. The blank pushed at the end makes up for the erased opening quote.
  text[last] = ' ';
  text.erase(b, 1);
  text.push_back(' ');
}

// Blanks before a break stay and those after it go, so "ab", blank, line feed, blank, "cd" becomes
// "ab cd". Without a blank before the break the two words run together.
std::string REMOVE_LINE_BREAKS(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    std::size_t brk = 0;
    if (text[i] == '\n') {
      brk = 1;
    } else if (text[i] == '\\' && i + 1 < n && text[i + 1] == 'n') {
      // The two-character form is a literal backslash followed by the letter n, and both
      // characters are skipped.
      brk = 2;
    }
    if (brk == 0) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t j = i + brk;
    while (j < n && text[j] == ' ') ++j;
    if (j >= n) break;
    i = j;
  }
  out.resize(len_trim(out));
  return out;
}

std::string JOIN_WITH_SEPARATOR(std::string_view first_text, std::string_view second_text, std::string_view separator) {
  const bool first_blank = is_blank(first_text);
  const bool second_blank = is_blank(second_text);
  if (first_blank && second_blank) return {};
  if (first_blank) return std::string(second_text);
  if (second_blank) return std::string(first_text);
  std::string out;
  out.reserve(first_text.size() + separator.size() + second_text.size());
  out.append(first_text);
  out.append(separator);
  out.append(second_text);
  return out;
}

// Without a match, find returns npos and substr takes the whole text. For "a.b.c" and a point the
// result is "a", or "c" with after set.
std::string TEXT_BEFORE_OR_AFTER(std::string_view text, char ch, std::optional<bool> after) {
  if (after.value_or(false)) {
    const std::size_t p = text.rfind(ch);
    if (p == std::string_view::npos) return {};
    return std::string(text.substr(p + 1));
  }
  return std::string(text.substr(0, text.find(ch)));
}

std::string ORDINAL_STRING(i8 value) {
  switch (value) {
    case 1:
      return "1st";
    case 2:
      return "2nd";
    case 3:
      return "3rd";
    default:
      return INTEGER_I8B_TO_STRING(value) + "th";
  }
}

std::string ORDINAL_STRING_I4B(i4 value) { return ORDINAL_STRING(value); }

// Whole-valued reals are allowed, so "3.0" gives "3rd" while "2.5" comes back unchanged.
std::string ORDINAL_STRING_FROM_TEXT(std::string_view text) {
  i8 v = 0;
  if (STRING_TO_INTEGER_I8B(text, v, true)) return ORDINAL_STRING(v);
  return std::string(text);
}

std::string READ_LINES_INTO_STRING(const LINE_SOURCE& source) {
  std::string out;
  std::string line;
  while (source(line)) {
    COMPRESS_WHITESPACE(line);
    // Compressing removes leading blanks first and turns tabs into blanks afterwards, so a line
    // starting with a tab still begins with a blank; left_trimmed drops it along with the padding
    // at the end.
    out.append(left_trimmed(line));
  }
  return out;
}

std::string READ_LINES_INTO_STRING(i4 unit) {
  return READ_LINES_INTO_STRING([unit](std::string& line) { return UNIT_READ_LINE(unit, line) == IOSTAT_OK; });
}

i4 FUNCTION_ARGUMENTS_START(std::string_view text, std::optional<char> open_bracket, std::optional<char> close_bracket) {
  const std::size_t n = len_trim(text);
  if (n == 0 || text[n - 1] != close_bracket.value_or(')')) return 0;
  const std::size_t p = text.find(open_bracket.value_or('('));
  if (p == std::string_view::npos || p == 0) return 0;
  // p is 0-based, so p + 2 is the 1-based position after the bracket: 3 for "f(x)". For "f()" that
  // is the position of the closing bracket itself.
  return static_cast<i4>(p + 2);
}

// When both substring and set are given, substring wins and set is ignored. In "a\,b,c" with a
// comma and a backslash as escape, the comma at 3 is rejected, the search restarts at offset 3 and
// returns 5.
i4 INDEX_NOT_ESCAPED(std::string_view text, std::optional<std::string_view> substring,
                     std::optional<std::string_view> set, std::optional<char> escape) {
  if (!substring && !set) return 0;
  std::size_t offset = 0;  // of the part searched now within the text
  for (;;) {
    const std::string_view rest = text.substr(offset);
    const std::size_t p = substring ? rest.find(*substring) : rest.find_first_of(*set);
    if (p == std::string_view::npos) return 0;
    if (p == 0 || !escape || rest[p - 1] != *escape) return static_cast<i4>(offset + p + 1);
    offset += p + (substring ? substring->size() : 1);
    if (offset > text.size()) return 0;
  }
}

char COLUMN_OF(std::string_view text, i8 c) {
  return c >= 1 && c <= static_cast<i8>(text.size()) ? text[static_cast<std::size_t>(c - 1)] : ' ';
}

std::string COLUMNS_OF(std::string_view text, i8 a, i8 b) {
  std::string r;
  for (i8 c = a; c <= b; ++c) r += COLUMN_OF(text, c);
  return r;
}

i8 INDEX_FROM(std::string_view text, i8 start, std::string_view substring) {
  if (start <= 0 || static_cast<std::size_t>(start) > text.size()) return 0;
  // find reports an offset from the start of the text, not from the search start, so only the
  // change to 1-based counting is needed.
  const std::size_t p = text.find(substring, static_cast<std::size_t>(start - 1));
  return p == std::string_view::npos ? 0 : static_cast<i8>(p + 1);
}

// Two phases follow the optional skipping of leading separators: run to the end of the current
// field, then over the separators behind it. For ",,b" with a comma, skipping makes "b" the
// current field and gives 0; without skipping the first field is empty and the result is 3.
i8 NEXT_FIELD_START(std::string_view text, std::optional<char> separator, std::optional<i8> start,
                    std::optional<bool> skip_leading) {
  const char sep = separator.value_or(' ');
  // With a blank separator, trailing blanks are padding and must not count as the end of a field;
  // any other separator keeps the full length.
  const auto n = static_cast<i8>(sep == ' ' ? len_trim(text) : text.size());
  i8 f = start.value_or(1);
  if (f < 1) f = 1;
  if (f > n) return 0;
  auto at = [&](i8 k) { return text[static_cast<std::size_t>(k - 1)]; };
  if (skip_leading.value_or(true) && at(f) == sep) {
    while (f <= n && at(f) == sep) ++f;
    if (f > n) return 0;
  }
  while (f <= n && at(f) != sep) ++f;
  if (f > n) return 0;
  while (f <= n && at(f) == sep) ++f;
  return f <= n ? f : 0;
}

char SKIP_REPEATS(std::string_view text, i8& position, char ch, i8 text_length) {
  if (position < 1 || static_cast<std::size_t>(position) > text.size()) return ' ';
  const char c = text[static_cast<std::size_t>(position - 1)];
  if (c != ch) return c;
  const i8 end = std::min<i8>(text_length, static_cast<i8>(text.size()));
  while (position <= end && text[static_cast<std::size_t>(position - 1)] == ch) ++position;
  // A run that reaches the end jumps to text_length + 1 even if the text is shorter: "a--" from
  // position 2 with text_length 10 sets position to 11.
  if (position > end) position = text_length + 1;
  return c;
}

std::string TEXT_BEFORE_SEPARATOR(std::string_view text, std::optional<char> separator) {
  return std::string(text.substr(0, text.find(separator.value_or(' '))));
}

// A text starting with the separator has length 0.
i4 FIELD_LENGTH(std::string_view text, std::optional<char> separator) {
  const std::size_t p = text.find(separator.value_or(' '));
  return static_cast<i4>(p == std::string_view::npos ? text.size() : p);
}

void TRUNCATE_AT_MARKER(std::string& text, char marker, std::optional<char> escape) {
  std::size_t p = text.find(marker);
  while (p != std::string::npos) {
    if (p == 0 || !escape || text[p - 1] != *escape) {
      // Blanks overwrite the rest instead of cutting it, so the length stays the same.
      for (std::size_t k = p; k < text.size(); ++k) text[k] = ' ';
      return;
    }
    p = text.find(marker, p + 1);
  }
}

}  // namespace miv
