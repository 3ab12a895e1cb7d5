/*
 * Screens a text for list forms that it refuses, then walks it column by column and collects plain
 * numbers. MI_ININTR converts each number and moves the column on, while the loop itself decides
 * what separates values and what ends the list. Refusals and failed conversions are reported
 * through eh, whereas a list too long for values is reported through error, so a caller has to
 * look at both.
 */
#include "job/w7kpvclit.hpp"

#include <algorithm>
#include <string_view>

#include "core/base/ftext.hpp"
#include "core/text/numeric_field.hpp"
#include "job/job_part_checks.hpp"
#include "job/mi_inintr.hpp"

namespace miv {

void W7KPVCLIT(ERROR_HANDLER& eh, std::string& text, i8& position, std::span<wp> values, i8& n,
               [[maybe_unused]] bool step_flag, bool& error) {
  MIV_ROUTINE(eh, "W7KPVCLIT");
  error = false;
  n = 0;
  const i8 L = static_cast<i8>(text.size());
  TEXT_COLUMNS t{text, L};
  const i8 room = static_cast<i8>(values.size());
  // Columns count from 1, so position 0 means that nothing has been read yet; a negative position
  // is taken as 0.
  const i8 from = position < 0 ? 0 : position;
  const auto refuse = [&](std::string_view form) {
    const i8 first = t.next_non_blank(from + 1);
    const std::string list = first == 0 ? std::string() : trim(text.substr(static_cast<std::size_t>(first - 1)));
    REPORT_NOT_AVAILABLE(eh, "the value-list form " + std::string(form) + " in \"" + list + "\"");
  };

  if (trim_view(text).ends_with("FORCE")) {
    refuse("FORCE");
    return;
  }
  if (text.find("...", static_cast<std::size_t>(std::min(from, L))) != std::string::npos) {
    refuse("...");
    return;
  }
  i8 p = t.next_non_blank(from + 1);
  if (p == 0) return;
  if (t.at(p) == '"' || t.at(p) == '\'') {
    refuse("of a file name in quotes");
    return;
  }
  for (;; ++p) {
    const char c = t.at(p);
    switch (c) {
      case ' ':
        if (t.next_non_blank(p) == 0) {
          position = p;
          return;
        }
        continue;
      case ',':
        continue;
      case '!':
        position = p - 1;
        return;
      case '(': case ')': case '[': case ']': case '{': case '}': case ':': case '/': case '*':
        refuse(std::string("\"") + c + "\"");
        position = p;
        return;
      default:
        break;
    }
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      i8 ival = 0;
      wp rval = 0.0;
      i8 q = p;
      MI_ININTR(eh, text, q, ival, rval, L);
      if (eh.terminate) {
        position = q;
        return;
      }
      // The room is tested after a further number has been read, so a list that fits exactly is no
      // error: with room for 3, the fourth number sets error and n stays 3.
      if (n == room) {
        error = true;
        position = q;
        return;
      }
      values[static_cast<std::size_t>(n)] = rval;
      ++n;
      // A missing value written "." leaves the position past its
      // separator; the step below must not pass over the next value.
      if (rval == MISSING_VALUE && q > p + 1 && (t.at(q - 1) == ' ' || t.at(q - 1) == ',')) --q;
      // q is on the last column consumed, and the loop's own step then moves past it.
      p = q;
      continue;
    }
    // The cast makes bytes above 127 end the list too; as negative chars they would be passed over
    // like signs below "@".
    if (static_cast<unsigned char>(c) >= '@') {
      position = p - 1;
      return;
    }
  }
}

}  // namespace miv
