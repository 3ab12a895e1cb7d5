/*
 * Compiles a format text into a flat list of items, then walks that list to write values into
 * lines or to read fields from them. EDIT_FORMAT::parse runs PARSER, which checks the syntax once,
 * and then fixes where the list resumes when values outlast it. write and read refuse to work
 * without a successful parse; they hand the list to run_format, which keeps the item index, group
 * counts and value index and leaves the text to a handler. WRITER and READER are the two handlers
 * and offer the same member functions, so a new kind of item touches PARSER, run_format and both
 * handlers.
 */
#include "core/text/edit_format.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/text/edit_fields.hpp"

namespace miv {
namespace {

// Numbers inside a format (repeat counts, widths) above this are refused, so
// that a mistyped format cannot ask for gigabytes of blanks.
constexpr i4 MAX_FORMAT_NUMBER = 10000000;
// Groups may nest this deep.
constexpr std::size_t MAX_GROUP_DEPTH = 64;

// Maps ASCII letters only, independent of the locale; quotes, digits and '\0' come back unchanged,
// which the callers rely on.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One left-to-right pass over the text that appends to the caller's vector. Its checks are what
// run_format builds on: groups are balanced and no deeper than MAX_GROUP_DEPTH, repeat counts and
// tab numbers are at least 1. After a failure the vector may hold a partial list, which parse()
// discards.
class PARSER {
 public:
  PARSER(std::string_view s, std::vector<EDIT_FORMAT::ITEM>& items) : s_(s), items_(items) {}

  // Empty string on success, else the reason.
  std::string run() {
    skip_blanks();
    if (i_ >= s_.size() || s_[i_] != '(') return fail("the format does not begin with \"(\"");
    ++i_;
    std::vector<std::size_t> open;  // indices of open group_begin items
    // Set by each item and cleared by "," and by an opening bracket, so "(,I4)" and "(I4,,I5)" are
    // refused. A left-out comma is never an error, because nothing tests the flag before an item.
    bool after_item = false;        // a comma is allowed here
    for (;;) {
      skip_blanks();
      if (i_ >= s_.size()) return fail("the format ends before its closing \")\"");
      const char c = s_[i_];
      if (c == ',') {
        if (!after_item) return fail("unexpected \",\"");
        after_item = false;
        ++i_;
        continue;
      }
      if (c == ')') {
        ++i_;
        // The outermost brackets are not kept in `open` and produce no items, so "()" gives an
        // empty list.
        if (open.empty()) break;
        EDIT_FORMAT::ITEM end;
        end.op = EDIT_FORMAT::OP::group_end;
        end.link = static_cast<i4>(open.back());
        // items_.size() is the index the group_end gets two lines below, so the link must be set
        // before the push. In "(I4,2(I5))" the items are 0 I4, 1 group_begin, 2 I5, 3 group_end;
        // item 1 gets link 3 and item 3 gets link 1.
        items_[open.back()].link = static_cast<i4>(items_.size());
        open.pop_back();
        items_.push_back(std::move(end));
        after_item = true;
        continue;
      }
      // Kept so that an error points at the start of the descriptor, repeat count included, and
      // not at the place where parsing gave up.
      const std::size_t start = i_;
      // -1 tells a missing count from a written 1, which matters below: "1:" is refused while ":"
      // is valid.
      i4 repeat = -1;
      if (is_digit(c)) {
        if (!number(repeat)) return error_;
        if (repeat == 0) return fail_at(start, "a repeat count must be positive");
        skip_blanks();
        if (i_ >= s_.size()) return fail("the format ends before its closing \")\"");
      }
      const char u = upper(s_[i_]);
      EDIT_FORMAT::ITEM it;
      if (u == '(') {
        // run_format keeps its open groups in a fixed array sized from this limit, so this test is
        // what prevents an overrun there.
        if (open.size() >= MAX_GROUP_DEPTH) return fail("groups are nested too deeply");
        ++i_;
        it.op = EDIT_FORMAT::OP::group_begin;
        it.repeat = repeat < 0 ? 1 : repeat;
        // The index is taken before the push and is therefore that of the group_begin itself.
        open.push_back(items_.size());
        items_.push_back(std::move(it));
        after_item = false;
        continue;
      }
      if (u == '/') {
        ++i_;
        it.op = EDIT_FORMAT::OP::slash;
        it.repeat = repeat < 0 ? 1 : repeat;
        items_.push_back(std::move(it));
        after_item = true;  // a comma after "/" is optional
        continue;
      }
      if (u == 'X') {
        ++i_;
        it.op = EDIT_FORMAT::OP::skip;
        // The count goes into w and not into repeat, since run_format passes only w to skip():
        // "5X" is one item that moves by 5.
        it.w = repeat < 0 ? 1 : repeat;
        items_.push_back(std::move(it));
        after_item = true;
        continue;
      }
      if (u == 'P') return fail_at(start, "the scale factor (P) is not supported");
      // Must come after the "(", "/" and X branches, which use up their own count. What reaches
      // this line with a count, such as "2'ab'" or "3T5", has no use for it.
      if (repeat >= 0 && u != 'I' && u != 'F' && u != 'E' && u != 'D' && u != 'G' && u != 'L' && u != 'A')
        return fail_at(start, "a repeat count stands before an item that cannot be repeated");
      if (u == ':') {
        ++i_;
        it.op = EDIT_FORMAT::OP::colon;
        items_.push_back(std::move(it));
        after_item = true;
        continue;
      }
      if (u == '\'' || u == '"') {
        std::string lit;
        // literal() expects i_ on the opening quote, hence no advance here, unlike in the other
        // branches.
        if (!literal(u, lit)) return error_;
        it.op = EDIT_FORMAT::OP::literal;
        it.text = std::move(lit);
        items_.push_back(std::move(it));
        after_item = true;
        continue;
      }
      // From here on the descriptor letter is consumed, and i_ stands on whatever follows it.
      ++i_;
      if (u == 'T') {
        skip_blanks();
        // '\0' stands in for the end of the text and matches none of the letters tested.
        const char v = i_ < s_.size() ? upper(s_[i_]) : '\0';
        if (v == 'L' || v == 'R') ++i_;
        i4 n = -1;
        skip_blanks();
        if (i_ >= s_.size() || !is_digit(s_[i_])) return fail_at(start, "a tab needs a column or a distance");
        if (!number(n)) return error_;
        // Columns count from 1 and the handlers compute column - 1 in an unsigned type, so a 0
        // would wrap to a huge position.
        if (n == 0) return fail_at(start, "a tab needs a positive number");
        // TRn becomes the same item as nX: "TR3" and "3X" both give skip with w = 3.
        it.op = v == 'L' ? EDIT_FORMAT::OP::tab_left : v == 'R' ? EDIT_FORMAT::OP::skip : EDIT_FORMAT::OP::tab;
        it.w = n;
        items_.push_back(std::move(it));
        after_item = true;
        continue;
      }
      if (u == 'S') {
        const char v = i_ < s_.size() ? upper(s_[i_]) : '\0';
        if (v == 'P' || v == 'S') ++i_;
        // S and SS end up as the same item.
        it.op = v == 'P' ? EDIT_FORMAT::OP::sign_plus : EDIT_FORMAT::OP::sign_none;
        items_.push_back(std::move(it));
        after_item = true;
        continue;
      }
      if (u == 'B') {
        const char v = i_ < s_.size() ? upper(s_[i_]) : '\0';
        if (v != 'N' && v != 'Z') return fail_at(start, "unknown edit descriptor");
        ++i_;
        it.op = v == 'Z' ? EDIT_FORMAT::OP::blank_zero : EDIT_FORMAT::OP::blank_null;
        items_.push_back(std::move(it));
        after_item = true;
        continue;
      }
      if (u != 'I' && u != 'F' && u != 'E' && u != 'D' && u != 'G' && u != 'L' && u != 'A')
        return fail_at(start, "unknown edit descriptor");
      it.op = EDIT_FORMAT::OP::data;
      it.repeat = repeat < 0 ? 1 : repeat;
      it.letter = u;
      if (u == 'E') {
        const char v = i_ < s_.size() ? upper(s_[i_]) : '\0';
        if (v == 'S') {
          // ES is stored under the single letter 'S'. This cannot be confused with the sign
          // descriptors, which have their own OP values and leave letter at 0.
          it.letter = 'S';
          ++i_;
        } else if (v == 'N') {
          return fail_at(start, "the EN edit descriptor is not supported");
        }
      }
      if (!descriptor(it, start)) return error_;
      items_.push_back(std::move(it));
      after_item = true;
    }
    // Only blanks may follow the closing bracket.
    skip_blanks();
    if (i_ < s_.size()) return fail("text follows the closing \")\" of the format");
    return {};
  }

 private:
  void skip_blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }

  // The message doubles as the failure signal, since run() reports success by an empty string. It
  // is also kept in error_, so that helpers returning bool can fail and run() can pass the reason
  // on.
  std::string fail(std::string_view why) { return fail_at(i_, why); }
  std::string fail_at(std::size_t at, std::string_view why) {
    error_ = std::string(why) + " at character " + std::to_string(at + 1);
    return error_;
  }

  // Reads an unsigned number (blanks between its digits are ignored).
  bool number(i4& v) {
    // v is written only on success. Blanks inside a number join its digits, so "I4 5X" is read as
    // I45 followed by X; a comma is needed where a number ends one item and a digit begins the
    // next. Blanks after the last digit are left unread.
    const std::size_t start = i_;
    long long acc = 0;
    bool any = false;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (is_digit(c)) {
        acc = acc * 10 + (c - '0');
        // Tested after each digit, so acc stays below ten times the limit plus ten and cannot
        // overflow, however many digits follow.
        if (acc > MAX_FORMAT_NUMBER) {
          fail_at(start, "a number in the format is too large");
          return false;
        }
        any = true;
        ++i_;
      } else if (c == ' ' && any) {
        std::size_t j = i_;
        while (j < s_.size() && s_[j] == ' ') ++j;
        if (j < s_.size() && is_digit(s_[j])) {
          i_ = j;
        } else {
          break;
        }
      } else {
        break;
      }
    }
    if (!any) {
      fail_at(start, "a number is missing");
      return false;
    }
    v = static_cast<i4>(acc);
    return true;
  }

  // A missing number is no error and leaves v alone, so the -1 default of the ITEM field goes on
  // meaning "absent".
  bool optional_number(i4& v) {
    skip_blanks();
    if (i_ < s_.size() && is_digit(s_[i_])) return number(v);
    return true;
  }

  // Only the quote that opened the text can end it; the other kind is an ordinary character. A
  // doubled quote yields one: 'it''s' gives it's, and '' alone gives an empty text.
  bool literal(char quote, std::string& out) {
    const std::size_t start = i_;
    ++i_;
    for (;;) {
      if (i_ >= s_.size()) {
        fail_at(start, "a quoted text is not closed");
        return false;
      }
      if (s_[i_] == quote) {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == quote) {
          out.push_back(quote);
          i_ += 2;
          continue;
        }
        ++i_;
        return true;
      }
      out.push_back(s_[i_++]);
    }
  }

  // Width, digits and exponent of a data descriptor whose letter was read.
  bool descriptor(EDIT_FORMAT::ITEM& it, std::size_t start) {
    if (!optional_number(it.w)) return false;
    skip_blanks();
    const bool point = i_ < s_.size() && s_[i_] == '.';
    if (point) {
      ++i_;
      skip_blanks();
      if (i_ >= s_.size() || !is_digit(s_[i_])) {
        fail_at(start, "digits are missing after the point");
        return false;
      }
      if (!number(it.d)) return false;
    }
    const char L = it.letter;
    if (L == 'E' || L == 'D' || L == 'S' || L == 'G') {
      skip_blanks();
      // The E counts as an exponent part only after a point. "(G0E12.4)" is therefore G0 followed
      // by E12.4, and since F never gets here, "(F8.2E12.4)" is two items as well.
      if (i_ < s_.size() && upper(s_[i_]) == 'E' && point) {
        ++i_;
        skip_blanks();
        if (i_ >= s_.size() || !is_digit(s_[i_])) {
          fail_at(start, "the exponent width is missing");
          return false;
        }
        if (!number(it.e)) return false;
        if (L == 'D') {
          fail_at(start, "D does not take an exponent width");
          return false;
        }
      }
    }
    switch (L) {
      case 'I':
        if (it.w < 0) return bad(start, "I needs a width");
        if (point) {
          it.m = it.d;
          it.d = -1;
          if (it.w > 0 && it.m > it.w) return bad(start, "the minimum digits exceed the width");
        }
        return true;
      case 'F':
        if (it.w < 0 || !point) return bad(start, "F needs a width and decimals (Fw.d)");
        return true;
      case 'E':
      case 'D':
        if (it.w <= 0 || !point) return bad(start, "E and D need a positive width and digits (Ew.d)");
        if (it.d == 0) return bad(start, "E and D need at least one digit");
        return true;
      case 'S':
        if (it.w <= 0 || !point) return bad(start, "ES needs a positive width and digits (ESw.d)");
        return true;
      case 'G':
        if (it.w < 0) return bad(start, "G needs a width");
        if (it.w > 0) {
          if (!point) return bad(start, "G needs digits (Gw.d)");
          if (it.d == 0) return bad(start, "G needs at least one digit");
        } else if (it.e >= 0) {
          return bad(start, "G0 takes no exponent width");
        }
        return true;
      case 'L':
        if (point) return bad(start, "L takes no digits");
        if (it.w == 0) return bad(start, "L needs a positive width");
        // L alone becomes L1 here, so later code sees a positive width. A keeps w = -1 instead,
        // which means the natural length of the text.
        if (it.w < 0) it.w = 1;
        return true;
      case 'A':
        if (point) return bad(start, "A takes no digits");
        if (it.w == 0) return bad(start, "A needs a positive width");
        return true;
      default:
        return bad(start, "unknown edit descriptor");
    }
  }

  // Turns fail_at() into a false result so that the checks in descriptor() fit on one line.
  bool bad(std::size_t start, std::string_view why) {
    fail_at(start, why);
    return false;
  }

  std::string_view s_;
  std::vector<EDIT_FORMAT::ITEM>& items_;
  std::size_t i_ = 0;
  std::string error_;
};

// Goes through the format for n values, calling the handler for each item.
// The handler has: data(item, k) for value k (0-based), literal(text),
// skip(n), tab(column), tab_left(n), new_line(), sign(plus), blanks(zero);
// each returns IO_OK or an error status that ends the transfer.
template <class H>
i4 run_format(const std::vector<EDIT_FORMAT::ITEM>& items, std::size_t reversion, std::size_t n_values, H& h) {
  // An open group: the index of its group_begin and the passes still to run, the current one
  // included.
  struct FRAME {
    std::size_t begin;
    i4 left;
  };
  FRAME stack[MAX_GROUP_DEPTH + 1];
  std::size_t depth = 0;
  std::size_t next = 0;
  std::size_t pc = 0;
  bool data_since_start = false;  // a data descriptor was met since the last return to the start
  for (;;) {
    if (pc == items.size()) {
      if (next >= n_values) return IO_OK;
      // Without any data descriptor on the way back the format would never
      // take another value.
      if (!data_since_start) return IO_BAD_FORMAT;
      // Reset so that the test above judges only the stretch from the reversion point. With
      // "(I4,2(1X))" and two values the first pass takes one value, the second starts at the
      // group, meets no data and ends in IO_BAD_FORMAT instead of looping forever.
      data_since_start = false;
      if (i4 st = h.new_line(); st != IO_OK) return st;
      // The reversion point is an outermost group_begin or item 0, so an empty stack fits it, and
      // executing the group_begin again restores its full repeat count.
      pc = reversion;
      depth = 0;
      continue;
    }
    const EDIT_FORMAT::ITEM& it = items[pc];
    i4 st = IO_OK;
    switch (it.op) {
      case EDIT_FORMAT::OP::group_begin:
        stack[depth++] = FRAME{pc, it.repeat};
        break;
      case EDIT_FORMAT::OP::group_end:
        // pc goes back to the group_begin, and the ++pc at the end of the loop steps past it, so
        // the count is not set anew. For a repeat of 2, left goes 2, 1 (run again), 0 (leave the
        // group).
        if (depth > 0 && --stack[depth - 1].left > 0) {
          pc = stack[depth - 1].begin;
        } else if (depth > 0) {
          --depth;
        }
        break;
      case EDIT_FORMAT::OP::data:
        data_since_start = true;
        for (i4 r = 0; r < it.repeat; ++r) {
          // Tested before each repetition: "3I4" with two values handles two and stops. Items
          // between the last value and the next data descriptor still run, so "(I4,' a',I4)" with
          // one value writes the " a" as well.
          if (next >= n_values) return IO_OK;
          st = h.data(it, next++);
          if (st != IO_OK) return st;
        }
        break;
      case EDIT_FORMAT::OP::literal:
        st = h.literal(it.text);
        break;
      case EDIT_FORMAT::OP::skip:
        st = h.skip(it.w);
        break;
      case EDIT_FORMAT::OP::tab:
        st = h.tab(it.w);
        break;
      case EDIT_FORMAT::OP::tab_left:
        st = h.tab_left(it.w);
        break;
      case EDIT_FORMAT::OP::slash:
        // Stops at the first failing line end, so a reader that runs out of lines reports it at
        // once.
        for (i4 r = 0; r < it.repeat && st == IO_OK; ++r) st = h.new_line();
        break;
      case EDIT_FORMAT::OP::colon:
        if (next >= n_values) return IO_OK;
        break;
      case EDIT_FORMAT::OP::sign_plus:
      case EDIT_FORMAT::OP::sign_none:
        // sign() and blanks() only set a mode in the handler and give no status, so st stays
        // IO_OK.
        h.sign(it.op == EDIT_FORMAT::OP::sign_plus);
        break;
      case EDIT_FORMAT::OP::blank_null:
      case EDIT_FORMAT::OP::blank_zero:
        h.blanks(it.op == EDIT_FORMAT::OP::blank_zero);
        break;
    }
    if (st != IO_OK) return st;
    ++pc;
  }
}

// Write handler --------------------------------------------------------------

class WRITER {
 public:
  // Lives for one write and keeps references to the caller's record and sink. plus_ starts off, so
  // an SP from an earlier write does not carry over, but within a write it lasts across lines and
  // reversion.
  WRITER(std::span<const FORMAT_VALUE> values, OUTPUT_RECORD& rec, const LINE_SINK& sink)
      : values_(values), rec_(rec), sink_(sink) {}

  // Formats value k at the current position. The types are matched before text is added, so
  // IO_WRONG_TYPE leaves the line and the position as they were.
  i4 data(const EDIT_FORMAT::ITEM& it, std::size_t k) {
    std::string& out = target();
    const FORMAT_VALUE& v = values_[k];
    switch (it.letter) {
      case 'I':
        if (const i4* p = std::get_if<i4>(&v)) {
          append_integer_field(out, *p, it.w, it.m, plus_);
        } else if (const i8* q = std::get_if<i8>(&v)) {
          append_integer_field(out, *q, it.w, it.m, plus_);
        } else {
          return IO_WRONG_TYPE;
        }
        break;
      case 'F':
      case 'E':
      case 'D':
      case 'S': {
        // `single` is not set here because it only affects the default digits of G0.
        const REAL_EDIT ed{.kind = it.letter, .w = it.w, .d = it.d, .e = it.e, .plus = plus_};
        if (const wp* p = std::get_if<wp>(&v)) {
          append_real_field(out, *p, ed);
        } else if (const sp* q = std::get_if<sp>(&v)) {
          append_real_field(out, static_cast<wp>(*q), ed);
        } else {
          return IO_WRONG_TYPE;
        }
        break;
      }
      // G takes its form from the type of the value. Integers, logicals and texts ignore d and e,
      // and a width of 0 becomes 1 for a logical and -1, the unchanged text, for a text.
      case 'G':
        if (const wp* p = std::get_if<wp>(&v)) {
          append_real_field(out, *p, REAL_EDIT{.kind = 'G', .w = it.w, .d = it.d, .e = it.e, .plus = plus_});
        } else if (const sp* q = std::get_if<sp>(&v)) {
          append_real_field(out, static_cast<wp>(*q),
                            REAL_EDIT{.kind = 'G', .w = it.w, .d = it.d, .e = it.e, .plus = plus_, .single = true});
        } else if (const i4* a = std::get_if<i4>(&v)) {
          append_integer_field(out, *a, it.w, -1, plus_);
        } else if (const i8* b = std::get_if<i8>(&v)) {
          append_integer_field(out, *b, it.w, -1, plus_);
        } else if (const bool* c = std::get_if<bool>(&v)) {
          append_logical_field(out, *c, it.w == 0 ? 1 : it.w);
        } else {
          // std::get throws if the value is of another type, so a new alternative in FORMAT_VALUE
          // needs its own branch above.
          append_text_field(out, std::get<std::string_view>(v), it.w == 0 ? -1 : it.w);
        }
        break;
      case 'L':
        if (const bool* c = std::get_if<bool>(&v)) {
          append_logical_field(out, *c, it.w);
        } else {
          return IO_WRONG_TYPE;
        }
        break;
      case 'A':
        if (const std::string_view* t = std::get_if<std::string_view>(&v)) {
          append_text_field(out, *t, it.w);
        } else {
          return IO_WRONG_TYPE;
        }
        break;
      default:
        return IO_BAD_FORMAT;
    }
    commit();
    return IO_OK;
  }

  i4 literal(std::string_view s) {
    target().append(s);
    commit();
    return IO_OK;
  }
  i4 skip(i4 n) {
    // Only the position moves; the blanks are filled in by commit() when a later field lands
    // beyond the end of the line.
    rec_.position += static_cast<std::size_t>(n);
    return IO_OK;
  }
  i4 tab(i4 col) {
    rec_.position = static_cast<std::size_t>(col - 1);
    return IO_OK;
  }
  i4 tab_left(i4 n) {
    const auto un = static_cast<std::size_t>(n);
    // Stops at the first column: position 3 with TL5 gives 0, where a plain unsigned subtraction
    // would wrap.
    rec_.position = rec_.position > un ? rec_.position - un : 0;
    return IO_OK;
  }
  i4 new_line() {
    sink_(std::move(rec_.text));
    // The moved-from string is left in an unspecified state, so the record has to be cleared
    // before the next field is built.
    rec_.clear();
    return IO_OK;
  }
  void sign(bool plus) { plus_ = plus; }
  // Blank handling concerns input only; the function exists because run_format calls it on both
  // handlers.
  void blanks(bool) {}

 private:
  // Where the next field is built: straight onto the line when the position
  // is at its end, else into a scratch text placed by commit().
  std::string& target() {
    // Equality is needed, not >=: a position beyond the end must take the scratch path so that
    // commit() can fill the gap. Each target() is to be followed by commit(), which reads direct_.
    direct_ = rec_.position == rec_.text.size();
    if (direct_) return rec_.text;
    field_.clear();
    return field_;
  }
  void commit() {
    if (direct_) {
      rec_.position = rec_.text.size();
      return;
    }
    std::string& t = rec_.text;
    const std::size_t p = rec_.position;
    // Padding comes first, otherwise t.size() - p would wrap below. An empty field pads too, so 5X
    // followed by an empty quoted text does lengthen the line.
    if (p > t.size()) t.append(p - t.size(), ' ');
    // The field overwrites and does not insert. "XY" at position 2 of "abcdef" gives "abXYef" and
    // position 4; "UVWXYZ" there replaces the last 4 characters and extends the line to
    // "abUVWXYZ".
    const std::size_t over = std::min(field_.size(), t.size() - p);
    t.replace(p, over, field_);
    rec_.position = p + field_.size();
  }

  std::span<const FORMAT_VALUE> values_;
  OUTPUT_RECORD& rec_;
  const LINE_SINK& sink_;
  std::string field_;
  bool direct_ = true;
  bool plus_ = false;
};

// Read handler ---------------------------------------------------------------

class READER {
 public:
  READER(const LINE_SOURCE& source, std::span<const READ_TARGET> targets) : source_(source), targets_(targets) {}

  // Has to run before run_format, as it supplies the first line. A given `current` is copied and
  // the source is not asked; otherwise false means that the source had no line.
  bool start(std::optional<std::string_view> current) {
    if (current) {
      line_.assign(*current);
      return true;
    }
    return source_(line_);
  }

  i4 data(const EDIT_FORMAT::ITEM& it, std::size_t k) {
    // Recorded before anything can fail, so that an error return below is reported against this
    // value.
    failed_ = k;
    const READ_TARGET& t = targets_[k];
    switch (it.letter) {
      case 'I': {
        i8 v = 0;
        if (i4 st = read_integer_field(field(it.w), v, blank_zero_); st != IO_OK) return st;
        // The field is read as i8 first so that the i4 range can be checked: 3000000000 fits i8
        // but not i4 and gives IO_OVERFLOW with the target unchanged.
        if (i8* const* p = std::get_if<i8*>(&t.ref)) {
          **p = v;
        } else if (i4* const* q = std::get_if<i4*>(&t.ref)) {
          if (v < std::numeric_limits<i4>::min() || v > std::numeric_limits<i4>::max()) return IO_OVERFLOW;
          **q = static_cast<i4>(v);
        } else {
          return IO_WRONG_TYPE;
        }
        return IO_OK;
      }
      case 'F':
      case 'E':
      case 'D':
      case 'S':
      case 'G': {
        // F0.d and G0 pass the parser because they are valid for writing, but a width of 0 does
        // not say how many characters to read.
        if (it.w <= 0) return IO_BAD_FORMAT;
        const std::string_view f = field(it.w);
        // The type of the target picks the overload, so the range check is the one for that type.
        if (wp* const* p = std::get_if<wp*>(&t.ref)) return read_real_field(f, it.d, **p, blank_zero_);
        if (sp* const* q = std::get_if<sp*>(&t.ref)) return read_real_field(f, it.d, **q, blank_zero_);
        return IO_WRONG_TYPE;
      }
      case 'L': {
        bool* const* p = std::get_if<bool*>(&t.ref);
        if (p == nullptr) return IO_WRONG_TYPE;
        return read_logical_field(field(it.w), **p);
      }
      case 'A': {
        std::string* const* p = std::get_if<std::string*>(&t.ref);
        if (p == nullptr) return IO_WRONG_TYPE;
        std::size_t w;
        if (it.w > 0) {
          w = static_cast<std::size_t>(it.w);
        } else if (t.length) {
          w = *t.length;
        } else {
          // With neither a width nor a declared length, A takes the rest of the line, or nothing
          // when the position is already past its end.
          w = pos_ < line_.size() ? line_.size() - pos_ : 0;
        }
        // The cap keeps the conversion from std::size_t to i4 in range.
        std::string_view f = field(static_cast<i4>(std::min<std::size_t>(w, MAX_FORMAT_NUMBER)));
        std::string& s = **p;
        if (t.length) {
          const std::size_t len = *t.length;
          // A field longer than the declared length keeps its rightmost characters, a shorter one
          // is padded on the right: "HELLO" into length 3 gives "LLO", "HI" into length 4 gives
          // "HI" and two blanks.
          if (f.size() >= len) {
            s.assign(f.substr(f.size() - len));
          } else {
            s.assign(f);
            s.append(len - f.size(), ' ');
          }
        } else {
          s.assign(f);
        }
        return IO_OK;
      }
      default:
        return IO_BAD_FORMAT;
    }
  }
  // Refused only when reached, since the same parsed format may serve for writing: "(2I4,'x')"
  // with one target stops at the second I4 and never gets here.
  i4 literal(std::string_view) { return IO_BAD_FORMAT; }
  i4 skip(i4 n) {
    pos_ += static_cast<std::size_t>(n);
    return IO_OK;
  }
  i4 tab(i4 col) {
    pos_ = static_cast<std::size_t>(col - 1);
    return IO_OK;
  }
  i4 tab_left(i4 n) {
    const auto un = static_cast<std::size_t>(n);
    pos_ = pos_ > un ? pos_ - un : 0;
    return IO_OK;
  }
  i4 new_line() {
    pos_ = 0;
    return source_(line_) ? IO_OK : IO_END;
  }
  void sign(bool) {}
  void blanks(bool zero) { blank_zero_ = zero; }

  std::size_t failed() const { return failed_; }

 private:
  // The next w characters of the line (fewer, or none, past its end).
  std::string_view field(i4 w) {
    const std::size_t p = pos_;
    // Advances by the full width even when the line is shorter, so that later fields and tabs
    // count columns as if the line went on in blanks. On the line "12", I5 sees "12" and moves to
    // position 5; a second I5 sees an empty field.
    pos_ += static_cast<std::size_t>(w);
    // substr() throws for a start beyond the end, so this test must come first. The view returned
    // points into line_ and is valid only until the next new_line().
    if (p >= line_.size()) return {};
    return std::string_view(line_).substr(p, static_cast<std::size_t>(w));
  }

  const LINE_SOURCE& source_;
  std::span<const READ_TARGET> targets_;
  std::string line_;
  std::size_t pos_ = 0;
  std::size_t failed_ = 0;
  bool blank_zero_ = false;
};

}  // namespace

// May be called again on the same object: text, items and reversion point are replaced, and after
// a failure the item list is empty, not left over from the earlier format.
bool EDIT_FORMAT::parse(std::string_view format_text) {
  text_.assign(format_text);
  items_.clear();
  reversion_ = 0;
  PARSER p(format_text, items_);
  error_ = p.run();
  ok_ = error_.empty();
  if (!ok_) {
    items_.clear();
    return false;
  }
  // The format continues after its end from the last group at the outermost
  // level: the group_begin whose group_end is the last outermost item closed.
  int depth = 0;
  for (std::size_t k = 0; k < items_.size(); ++k) {
    if (items_[k].op == OP::group_begin) {
      // Each outermost group overwrites the last one found, and nested groups do not count. In
      // "(I4,1(I5),2(1X,I6))" the group_begins are items 1 and 4, so reversion_ is 4: the first
      // line takes four values and the following ones two each.
      if (depth == 0) reversion_ = k;
      ++depth;
    } else if (items_[k].op == OP::group_end) {
      --depth;
    }
  }
  return true;
}

i4 EDIT_FORMAT::write(std::span<const FORMAT_VALUE> values, OUTPUT_RECORD& record, const LINE_SINK& sink,
                      bool advance) const {
  if (!ok_) return IO_BAD_FORMAT;
  WRITER w(values, record, sink);
  const i4 st = run_format(items_, reversion_, values.size(), w);
  // Only a successful write ends its last line; after an error the unfinished line stays in
  // `record` and is not passed to the sink.
  if (st == IO_OK && advance) w.new_line();
  return st;
}

std::vector<std::string> EDIT_FORMAT::write_lines(std::span<const FORMAT_VALUE> values, i4* status) const {
  std::vector<std::string> lines;
  OUTPUT_RECORD rec;
  // The record is local and advance is on, so a successful write gives at least one line, possibly
  // empty, while a line left unfinished by an error is dropped.
  const i4 st = write(values, rec, [&lines](std::string&& s) { lines.push_back(std::move(s)); });
  if (status != nullptr) *status = st;
  return lines;
}

std::string EDIT_FORMAT::write_text(std::span<const FORMAT_VALUE> values, i4* status) const {
  std::string out;
  OUTPUT_RECORD rec;
  // out.empty() could not replace this flag, because the first line may itself be empty: the lines
  // "" and "a" must give "\na".
  bool first = true;
  const i4 st = write(values, rec, [&](std::string&& s) {
    if (!first) out.push_back('\n');
    first = false;
    if (out.empty()) {
      out = std::move(s);
    } else {
      out.append(s);
    }
  });
  if (status != nullptr) *status = st;
  return out;
}

i4 EDIT_FORMAT::read(const LINE_SOURCE& source, std::span<const READ_TARGET> targets,
                     std::optional<std::string_view> current, i8* failed_item) const {
  if (!ok_) return IO_BAD_FORMAT;
  READER r(source, targets);
  // A line is fetched even when there are no targets. If there is none, failed_item is left
  // untouched, as it is on success.
  if (!r.start(current)) return IO_END;
  const i4 st = run_format(items_, reversion_, targets.size(), r);
  if (st != IO_OK && failed_item != nullptr) *failed_item = static_cast<i8>(r.failed()) + 1;
  return st;
}

i4 EDIT_FORMAT::read_text(std::string_view line, std::span<const READ_TARGET> targets, i8* failed_item) const {
  // A source without lines: `line` serves as the first one, and the first "/" or return to a group
  // then ends in IO_END.
  const LINE_SOURCE none = [](std::string&) { return false; };
  return read(none, targets, line, failed_item);
}

std::vector<std::string> format_lines(std::string_view format_text, std::span<const FORMAT_VALUE> values,
                                      i4* status) {
  // A parse failure shows up only through `status`; the reason in error() is lost with the local
  // object.
  const EDIT_FORMAT f(format_text);
  return f.write_lines(values, status);
}

std::string format_text(std::string_view format_text, std::initializer_list<FORMAT_VALUE> values, i4* status) {
  const EDIT_FORMAT f(format_text);
  return f.write_text(values, status);
}

}  // namespace miv
