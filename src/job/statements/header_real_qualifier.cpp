// Holds MI_DPOPTN (declared in job/statements/header_real_qualifier.hpp).

#include "job/statements/header_real_qualifier.hpp"

#include <algorithm>

#include "job/statements/numeric_field_scan.hpp"

namespace miv {

wp MI_DPOPTN(ERROR_HANDLER& eh, std::string& line, std::string_view forms, i8 k, wp default_value) {
  MIV_ROUTINE(eh, "MI_DPOPTN");
  if (k < 1 || forms.size() < static_cast<std::size_t>(2 * k)) return 0.0;
  const auto len = static_cast<std::size_t>(k);
  // With both forms in the line the earlier one counts.
  const std::size_t at = std::min(line.find(forms.substr(0, len)), line.find(forms.substr(len, len)));
  if (at == std::string::npos) return 0.0;

  const i8 n = static_cast<i8>(line.size());
  const auto ch = [&](i8 p) { return p >= 1 && p <= n ? line[static_cast<std::size_t>(p - 1)] : ' '; };
  const auto no_value = [](char c) { return c == '!' || c == '~'; };
  const i8 g = static_cast<i8>(at) + 1;  // 1-based column of the qualifier
  i8 p = g + k;
  wp value = default_value;
  i8 last = p - 1;  // last column blanked
  bool read_number = !no_value(ch(p));
  if (read_number) {
    while (p <= n && static_cast<unsigned char>(ch(p)) >= 65) {
      ++p;
      if (no_value(ch(p))) {
        read_number = false;
        last = p - 1;
        break;
      }
    }
  }
  if (read_number) {
    // A field that cannot begin a number or a missing code ("NA", "na", "*",
    // "."): the number parser passes it by without a word, so its error is
    // recorded here.
    i8 start = p;
    while (start <= n && ch(start) == ' ') ++start;
    if (start <= n) {
      const char c = ch(start);
      const bool numeric = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ',' || c == '*' ||
                           ((c == 'N' || c == 'n') && (ch(start + 1) == 'A' || ch(start + 1) == 'a'));
      if (!numeric) {
        EHT_ADD_MESSAGE(eh, {.message = "Unable to parse value at " + line.substr(static_cast<std::size_t>(start - 1), 11),
                             .etype = ETYPE_ERROR,
                             .terminate = true});
        return default_value;
      }
    }
    const std::string kept = line;
    i8 position = p;
    i8 whole = 0;
    wp x = 0.0;
    MI_ININTR(eh, line, position, whole, x, n);
    if (eh.terminate) {
      line = kept;
      return default_value;
    }
    if (x != 0.0 && x != MISSING_VALUE) value = x;
    last = position;
  }
  for (i8 q = g; q <= last && q <= n; ++q) line[static_cast<std::size_t>(q - 1)] = ' ';
  return value;
}

}  // namespace miv
