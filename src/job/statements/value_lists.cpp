// Holds W7KPVCLIT (declared in job/statements/value_lists.hpp).

#include "job/statements/value_lists.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string_view>

#include "core/base/ftext.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/numeric_field.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/value_to_text.hpp"
#include "job/statements/numeric_field_scan.hpp"

namespace miv {

namespace {

// The columns from ... to of the text (clipped to column 1), trailing blanks removed.
std::string columns(const TEXT_COLUMNS& t, i8 from, i8 to) {
  std::string s;
  for (i8 k = std::max<i8>(from, 1); k <= to; ++k) s += t.at(k);
  return trim(s);
}

// The reading state of one list.
struct LIST {
  ERROR_HANDLER& eh;
  std::string& text;
  TEXT_COLUMNS t;
  std::span<wp> v;
  i8& n;
  bool& error;
  i8 room() const { return static_cast<i8>(v.size()); }
  wp& at(i8 k) { return v[static_cast<std::size_t>(k - 1)]; }
  // Appends one value; false (with the error flag) when there is no room.
  bool append(wp x) {
    if (n >= room()) {
      error = true;
      return false;
    }
    ++n;
    at(n) = x;
    return true;
  }
};

// Reads the value at column p; the position is left where MI_ININTR leaves it.
wp read_number(LIST& l, i8& p) {
  i8 ival = 0;
  wp rval = MISSING_VALUE;
  MI_ININTR(l.eh, l.text, p, ival, rval, l.t.length);
  return rval;
}

// L_READ_VALUES_FROM_FILE: the list starts with a quote at column p.  True
// when no file was read and the list goes on in the text from `position`;
// false when the values came from the file (or processing stopped).
bool L_READ_VALUES_FROM_FILE(LIST& l, i8 p, i8& position) {
  const char quote = l.t.at(p);
  const std::size_t close0 = l.text.find(quote, static_cast<std::size_t>(p));
  if (close0 == std::string::npos || static_cast<i8>(close0) + 1 > l.t.length) return true;
  const i8 close = static_cast<i8>(close0) + 1;
  if (close == p + 1) return true;
  const std::string name = l.text.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(close - p - 1));
  std::ifstream in(name);
  if (!in) {
    EHT_ADD_MESSAGE(l.eh, {.message = "Failed to open " + name, .etype = ETYPE_WARNING});
    position = close + 1;
    return true;
  }
  // ",n": the n-th field of each line (the first for 0 or 1); ",*", a
  // negative n or nothing: every number of each line.
  i8 field = -1;
  if (l.t.at(close + 1) == ',' && l.t.at(close + 2) != '*') {
    i8 q = close + 2;
    const wp f = read_number(l, q);
    if (l.eh.terminate) return false;
    if (f != MISSING_VALUE) field = std::max<i8>(static_cast<i8>(f), 1);
    if (f < 0 && f != MISSING_VALUE) field = -1;
  }
  const auto full = [&] {
    EHT_ADD_MESSAGE(l.eh, {.message = "Exhausted space for levels list:" + columns(l.t, 1, 50),
                           .etype = ETYPE_WARNING});
  };
  std::string line;
  bool stop = false;
  // Lines are read whole, however long.
  while (!stop && std::getline(in, line)) {
    if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    REPLACE_CHARACTERS(line, ",\t\r", ' ');
    const i8 last = static_cast<i8>(line.find_last_not_of(' ')) + 1;
    if (last == 0) continue;
    TEXT_COLUMNS lt{line, static_cast<i8>(line.size())};
    if (field >= 1) {
      // The field-th blank-separated field, or nothing when the line has fewer.
      i8 k = 0, start = 0;
      for (i8 c = 1; c <= last; ++c)
        if (lt.at(c) != ' ' && (c == 1 || lt.at(c - 1) == ' ') && ++k == field) start = c;
      if (start == 0) continue;
      i8 end = start;
      while (end < last && lt.at(end + 1) != ' ') ++end;
      std::string word = line.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(end - start + 1));
      const NUMERIC_FIELD f = SCAN_NUMERIC_FIELD(TEXT_COLUMNS{word, static_cast<i8>(word.size())}, 1);
      if (l.n >= l.room()) {
        full();
        break;
      }
      ++l.n;
      l.at(l.n) = f.kind == NUMERIC_FIELD_KIND::number && f.position >= static_cast<i8>(word.size())
                      ? f.value
                      : MISSING_VALUE;
      continue;
    }
    for (i8 q = 1;;) {
      const i8 from = q;
      i8 ival = 0;
      wp x = MISSING_VALUE;
      MI_ININTR(l.eh, line, q, ival, x, static_cast<i8>(line.size()));
      if (l.eh.terminate) return false;
      if (l.n >= l.room()) {
        full();
        stop = true;
        break;
      }
      ++l.n;
      l.at(l.n) = x;
      if (q >= last) break;
      if (x == MISSING_VALUE) {
        --l.n;
        EHT_ADD_MESSAGE(l.eh, {.message = "Ignoring non-numeric value: " + columns(lt, q, q + 10),
                               .etype = ETYPE_WARNING});
        EHT_ADD_MESSAGE(l.eh, {.message = "in secondary input file: " + columns(l.t, 1, close + 2),
                               .etype = ETYPE_CONTINUATION});
        break;
      }
      q = std::max(q, from) + 1;
    }
  }
  for (i8 k = p; k <= close; ++k) l.t.set(k, ' ');
  position = close;
  return false;
}

}  // namespace

void W7KPVCLIT(ERROR_HANDLER& eh, std::string& text, i8& position, std::span<wp> values, i8& n, bool step_flag,
               bool& error) {
  MIV_ROUTINE(eh, "W7KPVCLIT");
  error = false;
  n = 0;
  const i8 L = static_cast<i8>(text.size());
  LIST l{eh, text, TEXT_COLUMNS{text, L}, values, n, error};
  TEXT_COLUMNS& t = l.t;
  const i8 from = std::max<i8>(position, 0);

  if (const std::string_view body = trim_view(text); body.ends_with("FORCE")) {
    for (i8 k = static_cast<i8>(body.size()) - 4; k <= static_cast<i8>(body.size()); ++k) t.set(k, ' ');
    if (t.next_non_blank(std::max<i8>(from, 1)) == 0) {
      EHT_ADD_MESSAGE(eh, {.message = "SHOULD NOT BE GETTING HERE - AS IT REQUIRED READING FROM THE PMI_FILE??",
                           .etype = ETYPE_INTERNAL});
      return;
    }
  }
  for (std::size_t k = text.find("..."); k != std::string::npos; k = text.find("...", k + 3)) text.replace(k, 3, "  :");
  i8 p = t.next_non_blank(from + 1);
  if (p == 0) return;
  position = p;
  if ((t.at(p) == '"' || t.at(p) == '\'') && !L_READ_VALUES_FROM_FILE(l, p, position)) return;
  p = position;

  bool steps_from_values = step_flag;  // turned on by a number written with a point
  bool pending = false;                // a range mark waits for its end
  wp step = 1.0;
  i8 group = 0;  // the first value of an open brace group
  const auto finish = [&](i8 at) {
    position = at;
    if (group != 0) {
      EHT_ADD_MESSAGE(eh, {.message = "invalid syntax on predict statement weight/values list, valid syntax example "
                                      "is {10 12 : 20} / 3",
                           .etype = ETYPE_WARNING});
      error = true;
    }
  };
  const auto fail = [&](i8 at) {
    position = at;
    error = true;
  };
  // Past the sign at p, and past one blank after it.
  const auto past_sign = [&](i8 at) { return t.at(at + 1) == ' ' ? at + 2 : at + 1; };

  for (;; ++p) {
    const char c = t.at(p);
    const auto code = static_cast<unsigned char>(c);
    if (c == ' ') {
      // A list that ends on a comma, or a forced list short of its room,
      // asks for more than the text holds: it ends with what was read.
      if (t.next_non_blank(p) == 0) return finish(p);
      continue;
    }
    if (c == ',') continue;
    if (c == '!') return finish(p - 1);
    if (c == '(' || c == ')' || c == '[' || c == ']') {
      EHT_ADD_MESSAGE(eh, {.message = std::string("illegal character '") + c + "' in predict is ignored",
                           .etype = ETYPE_WARNING});
      EHT_ADD_MESSAGE(eh, {.message = "context: " + columns(t, p - 10, p + 10), .etype = ETYPE_CONTINUATION});
      continue;
    }
    if (c == '{') {
      group = n + 1;
      continue;
    }
    if (c == '}') {
      if (group == 0) return fail(p);
      ++p;
      const i8 q0 = t.next_non_blank(p);
      if (q0 == 0) return fail(p);
      p = q0;
      const char op = t.at(p);
      if (op != '/' && op != '*') return fail(p);
      ++p;
      const wp f = read_number(l, p);
      if (eh.terminate) return void(position = p);
      if (op == '/' && f == 0.0) return fail(p);
      for (i8 k = group; k <= n; ++k) l.at(k) = op == '/' ? l.at(k) / f : l.at(k) * f;
      group = 0;
      --p;  // scanning resumes where the factor's reader stopped
      continue;
    }
    if (c == ':') {
      if (n == 0) return fail(p);
      if (n == 1) step = 1.0;
      else if (steps_from_values) step = l.at(n) - l.at(n - 1);
      pending = true;
      continue;
    }
    if (c == '/') {
      p = past_sign(p);
      const wp d = read_number(l, p);
      if (eh.terminate) return void(position = p);
      if (n == 0 || d == 0.0) return fail(p);
      l.at(n) /= d;
      continue;
    }
    if (c == '*') {
      if (n == 0) return fail(p);
      p = past_sign(p);
      const wp x = read_number(l, p);
      if (eh.terminate) return void(position = p);
      // A count that would take the list below its start or beyond its room
      // is refused, the values untouched (a count too large for an integer too).
      if (!(std::abs(l.at(n)) <= static_cast<wp>(l.room()))) return fail(p);
      const i8 k = static_cast<i8>(l.at(n));
      if (n + k - 1 > l.room() || n + k - 1 < 0) return fail(p);
      for (i8 j = n; j <= n + k - 1; ++j) l.at(j) = x;
      n += k - 1;
      continue;
    }
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      i8 q = p;
      const wp x = read_number(l, q);
      if (eh.terminate) return void(position = q);
      if (columns(t, p, q).find('.') != std::string::npos) steps_from_values = true;
      // A missing value written "." leaves the position past its separator;
      // the step below must not pass over the next value.
      if (x == MISSING_VALUE && q > p + 1 && (t.at(q - 1) == ' ' || t.at(q - 1) == ',')) --q;
      q = std::max(q, p);
      if (!pending) {
        if (!l.append(x)) return void(position = q);
        p = q;
        continue;
      }
      const wp last = l.at(n);
      if (x == last || step == 0.0) return fail(q);
      if (step / (x - last) < 0.0) {
        if (n == 1) {
          step = -step;
        } else {
          if (n < 50) {
            EHT_ADD_MESSAGE(eh, {.message = "list step size changed from " + REAL_WP_TO_STRING(step, "f8.2") + " " +
                                            REAL_WP_TO_STRING(last, "f8.2") + " " + REAL_WP_TO_STRING(x, "f8.2"),
                                 .etype = ETYPE_WARNING});
            EHT_ADD_MESSAGE(eh, {.message = "parsing: " + columns(t, q - 20, q), .etype = ETYPE_CONTINUATION});
          }
          step = step < 0.0 ? 1.0 : -1.0;
        }
      }
      if (static_cast<wp>(l.room() - n) < (x - last) / step) return fail(q);
      if (step != 1.0) {
        std::string notice = "Expanded ... ";
        for (i8 k = std::max<i8>(q - 10, 1); k <= q; ++k) notice += t.at(k);
        notice += " with STEP of" + EDIT_FORMAT("(G12.4)").write_text({step});
        notice.resize(std::max<std::size_t>(notice.size(), 56), ' ');
        EHT_ADD_MESSAGE(eh, {.message = notice, .etype = ETYPE_NOTICE});
      }
      for (wp v = last;;) {
        v += step;
        if (!l.append(v)) return void(position = q);
        if (step > 0.0 ? v + 0.99 * step >= x : v + 0.99 * step <= x) break;
      }
      pending = false;
      p = q;
      continue;
    }
    // Any other sign at or above "@" (letters, "_", "~") ends the list;
    // the rest below it is passed over.
    if (code >= '@') return finish(p - 1);
  }
}

}  // namespace miv
