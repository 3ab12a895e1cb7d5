// Holds AIDFMT (declared in job/statements/fixed_column_format.hpp).

#include "job/statements/fixed_column_format.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "core/base/ftext.hpp"
#include "job/statements/numeric_field_scan.hpp"

namespace miv {

namespace {

// Column counters and record advances are held below this, so that absurd
// counts cannot overflow; anything beyond column 2048 fails anyway.
constexpr i8 counter_cap = i8{1} << 40;

i8 capped_add(i8 a, i8 b) { return std::min(a + std::min(b, counter_cap), counter_cap); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct GROUP {
  std::size_t start;  // index after its '('
  i8 repeat;          // passes still to make, this one included
};

struct FORMAT_READER {
  ERROR_HANDLER& eh;
  std::string& text;
  fmatrix<i8>& table;
  i8 n;

  std::size_t next = 0;  // index of the next character to read
  std::size_t last = 0;  // index of the last character read
  std::vector<GROUP> groups;
  GROUP reversion{0, 1};  // the last outer group opened (start of the format at first)
  bool reversion_is_group = false;
  i8 fields_since_reversion = 0;

  i8 blank_mode = 1;
  i8 advances = 0;
  i8 column = 0;
  i8 pending_count = 0;  // a number read before what it counts
  char kind = ' ';       // the last field descriptor, its width and decimals
  i8 width = 0, decimals = 0;
  i8 repeats_left = 0;   // further fields that descriptor still stands for

  void fail(i8 site) {
    EHT_ADD_MESSAGE(eh, {.message = "error parsing the format: " + trim(text),
                         .etype = ETYPE_ERROR,
                         .ecode = ehc_invalid_syntax,
                         .terminate = true,
                         .iv = site});
  }

  // The character at `next`, upper-cased in the text, consumed.
  char take() {
    char& c = text[next];
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    last = next++;
    return c;
  }
  bool at_end() const { return next >= text.size(); }
  char peek() const { return at_end() ? ' ' : text[next]; }

  // The number that starts at `next` (a digit there), read by MI_ININTR.
  bool number(i8& whole, wp& value) {
    i8 position = static_cast<i8>(next) + 1;
    MI_ININTR(eh, text, position, whole, value, static_cast<i8>(text.size()));
    if (eh.terminate) return false;
    // MI_ININTR leaves the position on the number's last character, or on
    // the separator right behind it, which stays to be read.
    std::size_t end = static_cast<std::size_t>(position);  // one past the number, 0-based
    if (const char c = text[end - 1]; c == ' ' || c == ',') --end;
    last = end - 1;
    next = end;
    return true;
  }

  // A width after A, I or F: digits right after the letter, 1 to 99.
  bool read_width(i8& w, wp& x) {
    if (!is_digit(peek())) {
      fail(5);
      return false;
    }
    if (!number(w, x)) return false;
    if (w < 1 || w > 99) {
      fail(5);
      return false;
    }
    return true;
  }

  // Reads up to the next field descriptor; false when the call is to end.
  bool descriptor() {
    for (;;) {
      if (at_end() || peek() == ' ') {
        fail(2);
        return false;
      }
      const char c = take();
      if (c == ',' || c == 'D') continue;
      if (is_digit(c)) {
        next = last;
        i8 count = 0;
        wp x = 0.0;
        if (!number(count, x)) return false;
        if (peek() == '/') {
          take();
          advances = capped_add(advances, count);
          column = 0;
        } else {
          pending_count = count;
        }
        continue;
      }
      if (c == '/') {
        advances = capped_add(advances, 1);
        column = 0;
      } else if (c == 'T') {
        i8 to = 0;
        wp x = 0.0;
        if (!is_digit(peek())) {
          fail(5);
          return false;
        }
        if (!number(to, x)) return false;
        if (to < 1) {
          fail(5);
          return false;
        }
        column = std::min(to - 1, counter_cap);
      } else if (c == 'X') {
        column = capped_add(column, pending_count > 0 ? pending_count : 1);
        pending_count = 0;
      } else if (c == 'B') {
        const char m = peek();
        if (m == 'M' || m == 'Z' || m == 'N' || m == 'm' || m == 'z' || m == 'n') {
          const char u = take();
          blank_mode = u == 'M' ? 1 : u == 'Z' ? 0 : 2;
        }
      } else if (c == '(') {
        const i8 repeat = pending_count > 0 ? pending_count : 1;
        if (pending_count > 0 && !groups.empty()) {
          fail(4);
          return false;
        }
        pending_count = 0;
        if (groups.empty()) {
          reversion = {next, repeat};
          reversion_is_group = true;
        }
        groups.push_back({next, repeat});
      } else if (c == ')') {
        if (!groups.empty()) {
          GROUP& g = groups.back();
          if (g.repeat >= 2) {
            --g.repeat;
            next = g.start;
          } else {
            groups.pop_back();
          }
        } else {
          // The end of the format: the last outer group again, on a new record.
          if (fields_since_reversion == 0) {
            fail(2);
            return false;
          }
          fields_since_reversion = 0;
          advances = capped_add(advances, 1);
          column = 0;
          next = reversion.start;
          if (reversion_is_group) groups.push_back(reversion);
        }
      } else if (c == 'A' || c == 'I') {
        wp x = 0.0;
        if (!read_width(width, x)) return false;
        kind = c;
        decimals = 0;
        break;
      } else if (c == 'F') {
        wp x = 0.0;
        if (!read_width(width, x)) return false;
        // One decimal digit counts: F6.12 has 1 decimal.
        decimals = static_cast<i8>(std::round((x - static_cast<wp>(width)) * 10.0));
        if (decimals > width) {
          fail(3);
          return false;
        }
        kind = c;
        break;
      } else {
        fail(5);
        return false;
      }
    }
    repeats_left = (pending_count > 0 ? pending_count : 1) - 1;
    pending_count = 0;
    return true;
  }

  void run() {
    const std::size_t open = text.find('(');
    if (n > AIDFMT_MAX_FIELDS || open == std::string::npos) {
      fail(1);
      return;
    }
    REALLOCATE_INTEGER_I8B_2D(eh, table, {.new_rows = 2, .new_columns = std::max<i8>(n, 0), .fill = 0});
    if (eh.terminate) return;
    last = open;
    next = open + 1;
    reversion = {next, 1};
    for (i8 field = 1; field <= n; ++field) {
      if (repeats_left > 0) {
        --repeats_left;
      } else if (!descriptor()) {
        return;
      }
      table(1, field) = blank_mode + 10 * advances;
      table(2, field) = (column * 100 + width) * 100 + decimals;
      advances = 0;
      column += width;
      ++fields_since_reversion;
      if (column > AIDFMT_MAX_COLUMN) {
        fail(6);
        return;
      }
    }
    std::fill(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(last) + 1, ' ');
  }
};

}  // namespace

void AIDFMT(ERROR_HANDLER& eh, std::string& text, fmatrix<i8>& table, i8 n) {
  MIV_ROUTINE(eh, "AIDFMT");
  FORMAT_READER{eh, text, table, n}.run();
}

}  // namespace miv
