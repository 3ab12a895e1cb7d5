// Holds MI_OPTION, READ_QUALIFIER_DIGITS (declared in job/statements/qualifier_reader.hpp).

#include "job/statements/qualifier_reader.hpp"

#include <algorithm>
#include <cstdint>

namespace miv {
namespace {

// Caps how far a value may stand behind its keyword, so that a long blank stretch is not crossed
// to a number that belongs to something else.
constexpr i8 MAX_SEPARATORS = 13;

// The end is inclusive and is cut to the line, so a caller may pass the line's length itself.
void blank(std::string& line, std::size_t from, std::size_t to_inclusive) {
  for (std::size_t i = from; i <= to_inclusive && i < line.size(); ++i) line[i] = ' ';
}

}  // namespace

i8 READ_QUALIFIER_DIGITS(ERROR_HANDLER& eh, std::string_view line, std::size_t& at, std::string_view form) {
  i8 v = 0;
  bool too_large = false;
  const std::size_t first = at;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
    const i8 d = line[at] - '0';
    // Tested before multiplying, so v cannot overflow: with v at 922337203685477580 a further 7
    // still fits, while an 8 sets the flag. The loop then runs on, so that `at` passes the whole
    // run and the message shows all its digits.
    if (too_large || v > (INT64_MAX - d) / 10) {
      too_large = true;
      v = INT64_MAX;
    } else {
      v = v * 10 + d;
    }
  }
  if (too_large) {
    EHT_ADD_MESSAGE(eh, {.message = "integer too large parsing: " + std::string(form) + " " +
                                    std::string(line.substr(first, at - first)),
                         .etype = ETYPE_ERROR, .ecode = ehc_invalid_input, .terminate = true});
  }
  return v;
}

// Example: in "!SKIP = -2 !X" with q = 5 the keyword is blanked, the blanks and "=" count as
// separators, "-" sets the sign, 2 ends the scan, and -2 is returned with " !X" still on the line.
// A result of 0 may mean an absent qualifier or a value of 0.
i8 MI_OPTION(ERROR_HANDLER& eh, std::string& line, std::string_view qualifier, i8 q, i8 default_value,
             std::optional<bool> level_marker, std::string* text_out, i8* text_length) {
  MIV_ROUTINE(eh, "MI_OPTION");
  if (text_length) *text_length = 0;
  const std::size_t n = line.size();
  std::size_t m = 0;      // where the qualifier starts (0-based)
  std::size_t start = 0;  // where the scan starts
  std::string_view form;
  std::string_view found;  // the form met in the line
  if (q >= 1) {
    const auto len = static_cast<std::size_t>(q);
    if (qualifier.size() < 2 * len) return 0;
    form = qualifier.substr(0, len);
    found = form;
    std::size_t pos = line.find(form);
    if (pos == std::string::npos) {
      found = qualifier.substr(len, len);
      pos = line.find(found);
    }
    if (pos == std::string::npos) return 0;
    m = pos;
    // Blanks replace the keyword one for one, so later columns keep their places.
    blank(line, m, m + len - 1);
    start = m + len;
  } else {
    m = static_cast<std::size_t>(-q);
    start = m;
  }

  i8 value = default_value;
  i8 sign = 1;
  // A form that ends in a blank already holds its separator, so a letter next to it starts a value
  // and does not extend the keyword.
  i8 separators = (!form.empty() && form.back() == ' ') ? 1 : 0;
  std::size_t last = start;  // one past the last character consumed
  for (std::size_t k = start; k < n; ++k) {
    const char c = line[k];
    if (c == '!' || c == '~') break;
    if (c == '"' || c == '\'') {
      if (text_out) {
        // The text ends at the first blank even inside the quotes: "a b" gives a.
        std::size_t e = line.find(' ', k + 1);
        if (e == std::string::npos) e = n;
        std::size_t text_end = e;
        if (text_end > k + 1 && line[text_end - 1] == c) --text_end;
        *text_out = line.substr(k + 1, text_end - k - 1);
        if (text_length) *text_length = static_cast<i8>(text_out->size());
        last = e;
      } else if (level_marker) {
        EHT_ADD_MESSAGE(eh, {.message = "not expecting to have to call mi_levnum in mi_option",
                             .etype = ETYPE_INTERNAL});
        if (eh.terminate) return sign * value;
        last = k + 1;
      } else {
        // The qualifier is shown as it was written.
        const std::string shown = std::string(found) + line.substr(m + found.size(), k + 11 - (m + found.size()));
        EHT_ADD_MESSAGE(eh, {.message = "unexpected quote parsing: " + shown, .etype = ETYPE_ERROR});
        last = k + 1;
      }
      break;
    }
    if (c == '-') {
      sign = -1;
      last = k + 1;
      continue;
    }
    if (c > '@') {
      if (separators == 0) {
        last = k + 1;
        continue;
      }
      // Taken from the first form even when the second was found, so both spellings meet the same
      // test.
      const std::string_view word = form.size() >= 4 ? form.substr(1, 3) : std::string_view();
      const bool takes_name = ((word == "NAM" || word == "USE") && text_out) || word == "CON" ||
                              (form.size() >= 4 && form.substr(2, 2) == "SV");
      if (takes_name) {
        if (text_out) {
          std::size_t e = line.find(' ', k);
          if (e == std::string::npos) e = n;
          std::size_t name_end = e;
          if (k > 0 && name_end > k + 1 && line[name_end - 1] == line[k - 1]) --name_end;
          *text_out = line.substr(k, name_end - k);
          if (text_length) *text_length = static_cast<i8>(text_out->size());
          blank(line, m, e);
        }
      } else {
        EHT_ADD_MESSAGE(eh, {.message = "not expecting to have to pick a column in mi_option",
                             .etype = ETYPE_INTERNAL});
      }
      // Leaves before the final blanking: unless a name was stored above, what follows the keyword
      // stays on the line.
      return sign * value;
    }
    if (c >= '0' && c <= '9') {
      std::size_t e = k;
      value = READ_QUALIFIER_DIGITS(eh, line, e, found);
      last = e;
      break;
    }
    if (std::string_view(":;<=>?@").find(c) != std::string_view::npos) {
      ++separators;
      last = k + 1;
      continue;
    }
    if (separators >= MAX_SEPARATORS) break;
    ++separators;
    last = k + 1;
  }
  // With q = 0 and nothing consumed, last is 0 and last - 1 would wrap round and blank the whole
  // line.
  if (last > m) blank(line, m, last - 1);
  // The sign also applies to the default: a lone "-" turns 1 into -1.
  return sign * value;
}

}  // namespace miv
