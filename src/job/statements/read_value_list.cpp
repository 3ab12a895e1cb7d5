// Holds REPLACE_ELLIPSIS, READ_VALUE_LIST (declared in job/statements/read_value_list.hpp).

#include "job/statements/read_value_list.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/numeric_field.hpp"
#include "core/text/value_to_text.hpp"
#include "job/statements/line_numeric_field.hpp"

namespace miv {

namespace {

constexpr std::size_t RECORD_LENGTH = GTLINE_LINE_LENGTH;
// Ranges of this many values or more change a step pointing away silently.
constexpr i8 QUIET_STEP_CHANGE = 50;

bool is_quote(char c) { return c == '\'' || c == '"'; }
bool starts_number(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// The columns first .. last of a text (blanks outside it).
std::string columns(const TEXT_COLUMNS& t, i8 first, i8 last) {
  std::string s;
  for (i8 k = std::max<i8>(first, 1); k <= last; ++k) s += t.at(k);
  return s;
}

// A number read with ININTR: its value and the column the scan has consumed.
struct NUMBER_READ {
  wp value = MISSING_VALUE;
  i8 whole = 0;
  i8 last = 0;
  bool point = false;  // the text read holds a decimal point
};

NUMBER_READ read_number(ERROR_HANDLER& eh, bool echo, std::string& text, i8 from) {
  NUMBER_READ r;
  i8 q = from;
  ININTR(eh, echo, q, r.whole, r.value, {.line = &text});
  TEXT_COLUMNS t{text};
  // A missing code ("*" or "." before a separator) leaves the position past
  // its separator, on the next item: the scan consumes only the separator.
  if (r.value == MISSING_VALUE && q > from + 1 && (t.at(q - 1) == ' ' || t.at(q - 1) == ',')) --q;
  for (i8 k = from; k <= q && !r.point; ++k) r.point = t.at(k) == '.';
  r.last = q;
  return r;
}

// Closes a unit on every way out of the scope that opened it.
struct UNIT_CLOSER {
  i4 unit;
  ~UNIT_CLOSER() { UNIT_CLOSE(unit); }
};

enum class FILE_LIST { no_file_name, not_opened, read };

// What the scan does after an item.
enum class NEXT { advance, stay, end, fail, leave };

class VALUE_LIST_READER {
 public:
  VALUE_LIST_READER(ERROR_HANDLER& eh, const VALUE_LIST_INPUT& in, i8& position, std::span<wp> list, i8& count,
                    bool real_list, i8& flag, const VALUE_LIST_LEVELS& levels)
      : eh_(eh), in_(in), p_(position), list_(list), count_(count), real_(real_list), flag_(flag), lv_(levels),
        R_(static_cast<i8>(list.size())) {}

  void run();

 private:
  ERROR_HANDLER& eh_;
  const VALUE_LIST_INPUT& in_;
  i8& p_;
  std::span<wp> list_;
  i8& count_;
  bool real_;
  i8& flag_;
  const VALUE_LIST_LEVELS& lv_;
  const i8 R_;
  wp step_ = 1.0;
  i8 group_ = 0;  // first value of an open brace group
  bool range_ = false;
  bool force_ = false;

  std::string& line() { return in_.gd.current_line; }
  TEXT_COLUMNS text() { return {in_.gd.current_line}; }
  char at(i8 k) { return text().at(k); }
  bool blank_from(i8 k) { return text().next_non_blank(k) == 0; }
  i8 length() { return static_cast<i8>(line().size()); }
  wp& value(i8 k) { return list_[static_cast<std::size_t>(k - 1)]; }
  void append(wp v) { value(++count_) = v; }

  bool next_line();
  NEXT item(char c);
  NEXT blank();
  NEXT range_mark();
  NEXT number();
  NEXT repeat_or_divide(char op);
  NEXT group_weight();
  NEXT level_name();
  void warn(const std::string& message, std::optional<std::string> continuation = std::nullopt);
  FILE_LIST read_list_file();
  bool append_from_file(wp v, std::string_view statement);
};

void VALUE_LIST_READER::warn(const std::string& message, std::optional<std::string> continuation) {
  EHT_ADD_MESSAGE(eh_, {.message = message, .etype = ETYPE_WARNING});
  if (continuation) EHT_ADD_MESSAGE(eh_, {.message = *continuation, .etype = ETYPE_CONTINUATION});
}

// The next line of the input as the list's line; false (the flag set at the
// end of the input) when there is none.
bool VALUE_LIST_READER::next_line() {
  i8 end_of_file = 0;
  GTLINE(eh_, in_.echo, in_.gd, in_.unit, in_.path, end_of_file, std::nullopt, in_.kind);
  if (eh_.terminate) return false;
  if (end_of_file != 0) {
    flag_ = 1;
    return false;
  }
  REPLACE_ELLIPSIS(line(), length());
  p_ = 0;
  return true;
}

void VALUE_LIST_READER::run() {
  count_ = 0;
  flag_ = 0;
  if (lv_.factor != 0 && lv_.tables == nullptr) {
    EHT_ADD_MESSAGE(eh_, {.message = "Not all the required arguments are present", .etype = ETYPE_INTERNAL});
    return;
  }
  if (p_ < 0) p_ = 0;

  // A list that ends with FORCE goes on over the following lines.
  const auto end = static_cast<i8>(len_trim(line()));
  if (end >= 5 && line().compare(static_cast<std::size_t>(end - 5), 5, "FORCE") == 0) {
    force_ = true;
    line().replace(static_cast<std::size_t>(end - 5), 5, 5, ' ');
    if (blank_from(p_ + 1) && !next_line()) return;
  }
  REPLACE_ELLIPSIS(line(), length());
  step_ = 1.0;

  if (!blank_from(p_ + 1)) {
    p_ = text().next_non_blank(p_ + 1);
    if (is_quote(at(p_)) && count_ == 0 && read_list_file() == FILE_LIST::read) return;
    for (;;) {
      const NEXT n = item(at(p_));
      if (n == NEXT::leave) return;
      if (n == NEXT::fail) flag_ = 1;
      if (n == NEXT::end || n == NEXT::fail) break;
      if (n == NEXT::advance) ++p_;
    }
  }
  if (group_ != 0) {
    warn("invalid syntax on predict statement weight/values list, valid syntax example is {10 12 : 20} / 3");
    flag_ = 1;
  }
  if (flag_ != 0) flag_ = 1;
}

NEXT VALUE_LIST_READER::item(char c) {
  switch (c) {
    case ' ':
      return blank();
    case ',':
      if (blank_from(p_ + 1)) return next_line() ? NEXT::advance : NEXT::leave;
      return NEXT::advance;
    case '(':
    case ')':
    case '[':
    case ']':
      warn(std::string("illegal character '") + c + "' in predict is ignored",
           "context: " + trim(columns(text(), p_ - 10, p_ + 10)));
      return NEXT::advance;
    case '!':
      --p_;
      return NEXT::end;
    case '{':
      group_ = count_ + 1;
      return NEXT::advance;
    case '}':
      return group_weight();
    case ':':
      return range_mark();
    case '*':
    case '/':
      return repeat_or_divide(c);
    default:
      break;
  }
  if (is_quote(c) && lv_.factor > 0) return level_name();
  if (static_cast<unsigned char>(c) >= static_cast<unsigned char>('@')) {
    --p_;
    return NEXT::end;
  }
  if (starts_number(c)) return number();
  return NEXT::advance;
}

NEXT VALUE_LIST_READER::blank() {
  if (!blank_from(p_)) return NEXT::advance;
  if (p_ <= 1) return NEXT::end;
  if (at(p_ - 1) == ',' || (force_ && count_ < R_)) {
    // A comma before the blank rest: the list goes on on the next line.
    text().set(p_ - 1, ',');
    --p_;
    return NEXT::stay;
  }
  return NEXT::end;
}

NEXT VALUE_LIST_READER::range_mark() {
  if (count_ == 0) return NEXT::fail;
  if (count_ == 1) {
    step_ = 1.0;
  } else if (lv_.factor > 0 || real_) {
    step_ = value(count_) - value(count_ - 1);
  }
  range_ = true;
  return NEXT::advance;
}

NEXT VALUE_LIST_READER::number() {
  const NUMBER_READ r = read_number(eh_, in_.echo, line(), p_);
  p_ = r.last;
  if (r.point) real_ = true;
  const wp b = r.value;
  if (!range_) {
    if (count_ >= R_) return NEXT::fail;
    append(b);
    return NEXT::advance;
  }

  // A repeat count of 0 after the range mark may have emptied the list.
  if (count_ == 0) return NEXT::fail;
  const wp a = value(count_);
  if (b == a || step_ == 0.0) return NEXT::fail;
  if (step_ / (b - a) < 0.0) {
    if (count_ == 1) {
      step_ = -step_;
    } else {
      if (count_ < QUIET_STEP_CHANGE) {
        warn("list step size changed from " + REAL_WP_TO_STRING(step_, "f8.2") + REAL_WP_TO_STRING(a, "f8.2") +
                 REAL_WP_TO_STRING(b, "f8.2"),
             "parsing: " + columns(text(), p_ - 20, p_));
      }
      step_ = step_ < 0.0 ? 1.0 : -1.0;
    }
  }
  // Also false for a NaN quotient, so the test reads "not within the room".
  if (!((b - a) / step_ <= static_cast<wp>(R_ - count_))) return NEXT::fail;
  if (step_ != 1.0) {
    const std::string shown = columns(text(), p_ - 10, p_);
    const std::string notice =
        format_text(R"(("Expanded ... ",A," with STEP of",G12.4))", {std::string_view(shown), step_});
    EHT_ADD_MESSAGE(eh_, {.message = fixed_length(notice, 56), .etype = ETYPE_NOTICE});
  }
  // a + step, a + 2 step, ... up to the last grid value short of b + 1% of a
  // step: b itself only when it lies on the grid.
  for (i8 k = 1;; ++k) {
    if (count_ >= R_) return NEXT::fail;
    const wp v = a + static_cast<wp>(k) * step_;
    append(v);
    const wp reach = v + 0.99 * step_;
    if (step_ > 0.0 ? reach >= b : reach <= b) break;
  }
  range_ = false;
  return NEXT::advance;
}

NEXT VALUE_LIST_READER::repeat_or_divide(char op) {
  ++p_;
  if (at(p_) == ' ') ++p_;
  wp v = 0.0;
  if (is_quote(at(p_)) && lv_.factor > 0) {
    const i8 level = MI_LEVNUM(eh_, line(), p_, lv_.factor, *lv_.tables, length());
    if (level < 0) return NEXT::fail;
    v = static_cast<wp>(level);
  } else {
    const NUMBER_READ r = read_number(eh_, in_.echo, line(), p_);
    p_ = r.last;
    if (r.point) real_ = true;
    v = r.value;
  }
  if (count_ == 0) return NEXT::fail;
  if (op == '/') {
    if (v == 0.0) return NEXT::fail;
    value(count_) /= v;
    return NEXT::advance;
  }
  // n*v: the last value is the count n of copies of v.  A negative count is
  // a syntax error like the others: the values before it stay.
  const wp n = std::trunc(value(count_));
  if (!(n >= 0.0) || static_cast<wp>(count_) + n - 1.0 > static_cast<wp>(R_)) return NEXT::fail;
  const i8 copies = static_cast<i8>(n);
  for (i8 k = count_; k <= count_ + copies - 1; ++k) value(k) = v;
  count_ += copies - 1;
  return NEXT::advance;
}

NEXT VALUE_LIST_READER::group_weight() {
  if (group_ == 0 || blank_from(p_ + 1)) return NEXT::fail;
  p_ = text().next_non_blank(p_ + 1);
  const char op = at(p_);
  if (op != '/' && op != '*') return NEXT::fail;
  const NUMBER_READ r = read_number(eh_, in_.echo, line(), p_ + 1);
  const wp w = r.value;
  // A zero divisor is refused as it is for x/d.
  if (op == '/' && w == 0.0) return NEXT::fail;
  for (i8 k = group_; k <= count_; ++k) value(k) = op == '/' ? value(k) / w : value(k) * w;
  group_ = 0;
  p_ = r.last;
  return NEXT::advance;
}

NEXT VALUE_LIST_READER::level_name() {
  if (count_ >= R_) return NEXT::fail;
  const i8 level = MI_LEVNUM(eh_, line(), p_, lv_.factor, *lv_.tables, length());
  if (level < 0) return NEXT::fail;
  append(static_cast<wp>(level));
  return NEXT::advance;
}

// Appends one value read from a secondary file; false, with the Warning,
// when the list is full.
bool VALUE_LIST_READER::append_from_file(wp v, std::string_view statement) {
  if (count_ >= R_) {
    warn("Exhausted space for levels list:" + trim(statement.substr(0, std::min<std::size_t>(50, statement.size()))));
    return false;
  }
  append(v);
  return true;
}

FILE_LIST VALUE_LIST_READER::read_list_file() {
  const i8 open = p_;
  const char quote = at(open);
  i8 close = 0;
  for (i8 k = open + 1; k <= length() && close == 0; ++k)
    if (at(k) == quote) close = k;
  if (close == 0) return FILE_LIST::no_file_name;
  const std::string name = trim(columns(text(), open + 1, close - 1));
  if (name.empty()) return FILE_LIST::no_file_name;

  i4 unit = -1;
  if (UNIT_OPEN_NEW(unit, {.file = name, .form = "formatted", .action = "read", .status = "old"}) != IOSTAT_OK) {
    warn("Failed to open " + name);
    p_ = close + 1;
    return FILE_LIST::not_opened;
  }
  const UNIT_CLOSER closer{unit};

  // ",c" takes field c of each record (0 and 1 the first, below 0 all of
  // them); ",*" and nothing take every field.
  i8 field = -1;
  if (const char c = at(close + 2); at(close + 1) == ',' && ((c >= '0' && c <= '9') || c == '+' || c == '-')) {
    const NUMBER_READ r = read_number(eh_, in_.echo, line(), close + 1);
    field = r.whole < 0 ? -1 : std::max<i8>(r.whole, 1);
    const i8 last = at(r.last) == ',' ? r.last - 1 : r.last;
    for (i8 k = close + 1; k <= last; ++k) text().set(k, ' ');
  }
  const std::string statement = line();
  const std::string in_file = "in secondary input file: " + trim(columns(text(), 1, close + 2));

  std::string record;
  bool room = true;
  while (room) {
    if (UNIT_READ_LINE(unit, record) != IOSTAT_OK) break;
    if (record.size() > RECORD_LENGTH) record.resize(RECORD_LENGTH);
    if (const std::size_t hash = record.find('#'); hash != std::string::npos) record.resize(hash);
    std::replace_if(record.begin(), record.end(), [](char c) { return c == ',' || c == '\t'; }, ' ');
    TEXT_COLUMNS r{record};
    const auto end = static_cast<i8>(len_trim(record));
    if (end == 0) continue;

    if (field >= 1) {
      // One field: the record's field `field`, when it has that many.
      i8 start = 0;
      for (i8 k = 1, n = 0; k <= end && start == 0; ++k)
        if (r.at(k) != ' ' && r.at(k - 1) == ' ' && ++n == field) start = k;
      if (start == 0) continue;
      room = append_from_file(read_number(eh_, in_.echo, record, start).value, statement);
      continue;
    }

    const std::size_t dq = record.find('"');
    const std::size_t quote_at = dq != std::string::npos ? dq : record.find('\'');
    if (lv_.factor > 0 && quote_at != std::string::npos) {
      // Level names, from the first quote on.
      i8 q = static_cast<i8>(quote_at) + 1;
      while (q < end - 1) {
        const i8 from = q;
        const i8 level = MI_LEVNUM(eh_, record, q, lv_.factor, *lv_.tables, static_cast<i8>(record.size()));
        if (level < 0) {
          flag_ = 1;
          room = false;
          break;
        }
        if (!(room = append_from_file(static_cast<wp>(level), statement))) break;
        if (q <= from) break;  // an item that does not move the position on ends the record
      }
      continue;
    }

    // Every field a number.  A field that is no number (or a number joined to
    // other characters) is dropped with a Warning, and the rest of the record
    // with it, unless it is the record's last item, which is kept as read.
    i8 q = 0;
    while (room) {
      const i8 from = q;
      i8 whole = 0;
      wp v = MISSING_VALUE;
      ININTR(eh_, in_.echo, q, whole, v, {.line = &record});
      const bool plain = v != MISSING_VALUE && r.at(q) == ' ';
      const bool last_item = r.next_non_blank(q) == 0;
      if (plain || last_item) {
        room = append_from_file(v, statement);
        if (last_item) break;
        continue;
      }
      const i8 shown = std::max<i8>(from, 1);
      warn("Ignoring non-numeric value: " + trim(columns(r, shown, shown + 10)), in_file);
      break;
    }
  }

  for (i8 k = open; k <= close; ++k) text().set(k, ' ');
  p_ = close;
  group_ = 0;
  return FILE_LIST::read;
}

}  // namespace

void REPLACE_ELLIPSIS(std::string& text, i8 length) {
  const auto n = static_cast<std::size_t>(std::clamp<i8>(length, 0, static_cast<i8>(text.size())));
  for (std::size_t k = text.find("..."); k != std::string::npos && k + 3 <= n; k = text.find("...", k + 3))
    text.replace(k, 3, "  :");
}

void READ_VALUE_LIST(ERROR_HANDLER& eh, const VALUE_LIST_INPUT& in, i8& position, std::span<wp> list, i8& count,
                     bool real_list, i8& list_flag, const VALUE_LIST_LEVELS& levels) {
  MIV_ROUTINE(eh, "W7KPVCLIT");
  VALUE_LIST_READER(eh, in, position, list, count, real_list, list_flag, levels).run();
}

}  // namespace miv
