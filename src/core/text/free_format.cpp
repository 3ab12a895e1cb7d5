/*
 * Turns lists of values into free-format text and reads such text back into typed targets. On the
 * writing side, append_free_format lays out the items, and free_format_write places them behind
 * whatever the record already holds and hands the line on when told to advance. On the reading
 * side, free_format_read builds a FREE_READER for the one call, asks it for a value per target in
 * order and lets store convert the text to the target's type. Line, column and pending repeats
 * live in that reader, so nothing carries over from one read to the next.
 */
#include "core/text/free_format.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/text/edit_fields.hpp"

namespace miv {

// The two flags start afresh on each call, so a text that opens a second write onto an open line
// gets its blank even where that line already ends in a text.
void append_free_format(std::string& line, std::span<const FORMAT_VALUE> items) {
  bool previous_text = false;
  bool first = true;
  for (const FORMAT_VALUE& v : items) {
    if (const std::string_view* t = std::get_if<std::string_view>(&v)) {
      if (first || !previous_text) line.push_back(' ');
      line.append(*t);
      previous_text = true;
    } else {
      if (const i4* a = std::get_if<i4>(&v)) {
        append_free_integer(line, *a, false);
      } else if (const i8* b = std::get_if<i8>(&v)) {
        append_free_integer(line, *b, true);
      } else if (const wp* c = std::get_if<wp>(&v)) {
        append_free_real(line, *c, false);
      } else if (const sp* d = std::get_if<sp>(&v)) {
        append_free_real(line, static_cast<wp>(*d), true);
      } else {
        line.push_back(' ');
        line.push_back(std::get<bool>(v) ? 'T' : 'F');
      }
      previous_text = false;
    }
    first = false;
  }
}

std::string free_format_line(std::span<const FORMAT_VALUE> items) {
  std::string line;
  append_free_format(line, items);
  return line;
}

void free_format_write(std::span<const FORMAT_VALUE> items, OUTPUT_RECORD& record, const LINE_SINK& sink,
                       bool advance) {
  if (!items.empty()) {
    // Makes blanks that positioning left pending real before the items go on: with text "ab" and
    // position 5, three blanks are added and the items start in column 5.
    if (record.position > record.text.size()) record.text.append(record.position - record.text.size(), ' ');
    append_free_format(record.text, items);
    record.position = record.text.size();
  }
  if (advance) {
    // The string is unspecified after the move, so the record must be cleared before its next use.
    // Blanks still pending at this point are dropped, since only the position recorded them.
    sink(std::move(record.text));
    record.clear();
  }
}

namespace {

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }
// A quote is not among these, so one inside an unquoted text belongs to it. Because "/" is, "1/2"
// yields 1 and then ends the read.
bool ends_token(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }

// Hands out the values of one free-format read, one item at a time.
class FREE_READER {
 public:
  enum class KIND { value, null, slash, end, bad };

  // A given `current` is copied and used before the source is asked for a line. The source is held
  // by reference and must outlive the reader.
  FREE_READER(const LINE_SOURCE& source, std::optional<std::string_view> current) : source_(source) {
    if (current) {
      line_.assign(*current);
      have_line_ = true;
    }
  }

  // Passes over one line (a read of no items).
  bool skip_line() { return have_line_ || source_(line_); }

  // The next value: its kind, and its text in `value` with `quoted` set for a
  // quoted text.
  KIND next(std::string& value, bool& quoted) {
    // Repeats are served before the line is looked at again: "3*5" returns 5 once from the scan
    // below and twice from here.
    if (repeat_left_ > 0) {
      --repeat_left_;
      value = repeat_value_;
      quoted = repeat_quoted_;
      return repeat_null_ ? KIND::null : KIND::value;
    }
    for (;;) {
      if (!have_line_) {
        if (!source_(line_)) return KIND::end;
        have_line_ = true;
        pos_ = 0;
      }
      while (pos_ < line_.size() && is_blank_char(line_[pos_])) ++pos_;
      // Nothing but blanks is left, so the next line is fetched; blank lines are thereby passed
      // over and use up no item.
      if (pos_ >= line_.size()) {
        have_line_ = false;
        continue;
      }
      break;
    }
    const char c = line_[pos_];
    // The comma that closes a value is consumed together with that value, so one met here marks an
    // empty item. In "1,,3" the first comma goes with 1, the second gives the null, and 3 follows.
    if (c == ',') {
      ++pos_;
      return KIND::null;
    }
    if (c == '/') return KIND::slash;
    // A repeat count: digits followed by "*".
    i8 repeat = 1;
    bool repeated = false;
    if (c >= '0' && c <= '9') {
      std::size_t j = pos_;
      while (j < line_.size() && line_[j] >= '0' && line_[j] <= '9') ++j;
      // Digits are a count only with "*" right behind them; otherwise pos_ has not moved and they
      // are scanned again as the value.
      if (j < line_.size() && line_[j] == '*') {
        i8 r = 0;
        const auto digits = std::string_view(line_).substr(pos_, j - pos_);
        // A count of 0, or one read_integer_field refuses, makes the item bad.
        if (read_integer_field(digits, r) != IO_OK || r <= 0) return KIND::bad;
        repeat = r;
        repeated = true;
        pos_ = j + 1;
      }
    }
    KIND kind = KIND::value;
    quoted = false;
    value.clear();
    // Must be tested first, because after "r*" pos_ may stand at the line's end, where there is no
    // character to compare with a quote. "3* 7" gives three nulls and then 7.
    if (repeated && (pos_ >= line_.size() || ends_token(line_[pos_]))) {
      kind = KIND::null;
    } else if (line_[pos_] == '\'' || line_[pos_] == '"') {
      quoted = true;
      // The input ran out before the closing quote, so the partial text is discarded and the item
      // counts as not read.
      if (!quoted_text(value)) return KIND::end;
    } else {
      const std::size_t start = pos_;
      while (pos_ < line_.size() && !ends_token(line_[pos_])) ++pos_;
      value.assign(line_, start, pos_ - start);
    }
    // The separator after the value: blanks and at most one comma.
    while (pos_ < line_.size() && is_blank_char(line_[pos_])) ++pos_;
    if (pos_ < line_.size() && line_[pos_] == ',') ++pos_;
    // This call delivers the first of the repeats, so one fewer is kept. Nulls are kept the same
    // way, which lets "r*" skip r targets.
    if (repeat > 1) {
      repeat_left_ = repeat - 1;
      repeat_value_ = value;
      repeat_quoted_ = quoted;
      repeat_null_ = kind == KIND::null;
    }
    return kind;
  }

 private:
  // A quoted text starting at pos_; it may go on over line ends.
  bool quoted_text(std::string& out) {
    const char q = line_[pos_++];
    for (;;) {
      if (pos_ >= line_.size()) {
        if (!source_(line_)) return false;
        pos_ = 0;
        continue;
      }
      const char c = line_[pos_];
      if (c == q) {
        // A doubled quote is recognised only within one line; a quote that is the last character
        // of its line closes the text.
        if (pos_ + 1 < line_.size() && line_[pos_ + 1] == q) {
          out.push_back(q);
          pos_ += 2;
          continue;
        }
        ++pos_;
        return true;
      }
      out.push_back(c);
      ++pos_;
    }
  }

  const LINE_SOURCE& source_;
  std::string line_;
  std::size_t pos_ = 0;
  bool have_line_ = false;
  i8 repeat_left_ = 0;
  std::string repeat_value_;
  bool repeat_quoted_ = false;
  bool repeat_null_ = false;
};

// Stores one value text into its target.
i4 store(const READ_TARGET& t, const std::string& value, bool quoted) {
  if (std::string* const* s = std::get_if<std::string*>(&t.ref)) {
    std::string& out = **s;
    if (t.length) {
      const std::size_t len = *t.length;
      out.assign(value, 0, std::min(len, value.size()));
      out.resize(len, ' ');
    } else {
      out = value;
    }
    return IO_OK;
  }
  // Quoted values suit text targets only, so '12' is refused for an integer.
  if (quoted || value.empty()) return IO_BAD_VALUE;
  if (bool* const* b = std::get_if<bool*>(&t.ref)) return read_logical_field(value, **b);
  if (wp* const* r = std::get_if<wp*>(&t.ref)) return read_real_field(value, 0, **r);
  if (sp* const* r = std::get_if<sp*>(&t.ref)) return read_real_field(value, 0, **r);
  i8 v = 0;
  if (value[0] == ' ') return IO_BAD_VALUE;
  if (const i4 st = read_integer_field(value, v); st != IO_OK) return st;
  if (i8* const* p = std::get_if<i8*>(&t.ref)) {
    **p = v;
    return IO_OK;
  }
  // Integers are read in 8 bytes and then narrowed, so 3000000000 overflows a 4-byte target, which
  // stays unchanged, but fits an 8-byte one.
  if (v < std::numeric_limits<i4>::min() || v > std::numeric_limits<i4>::max()) return IO_OVERFLOW;
  **std::get_if<i4*>(&t.ref) = static_cast<i4>(v);
  return IO_OK;
}

}  // namespace

i4 free_format_read(const LINE_SOURCE& source, std::span<const READ_TARGET> targets,
                    std::optional<std::string_view> current, i8* failed_item) {
  FREE_READER reader(source, current);
  if (targets.empty()) return reader.skip_line() ? IO_OK : IO_END;
  std::string value;
  bool quoted = false;
  // Targets are filled as the values arrive, so those before a failing item keep their new values.
  // `failed_item` is written for IO_END too, and left alone on success.
  for (std::size_t k = 0; k < targets.size(); ++k) {
    switch (reader.next(value, quoted)) {
      case FREE_READER::KIND::value:
        if (const i4 st = store(targets[k], value, quoted); st != IO_OK) {
          if (failed_item != nullptr) *failed_item = static_cast<i8>(k) + 1;
          return st;
        }
        break;
      case FREE_READER::KIND::null:
        break;
      case FREE_READER::KIND::slash:
        return IO_OK;
      case FREE_READER::KIND::end:
        if (failed_item != nullptr) *failed_item = static_cast<i8>(k) + 1;
        return IO_END;
      case FREE_READER::KIND::bad:
        if (failed_item != nullptr) *failed_item = static_cast<i8>(k) + 1;
        return IO_BAD_VALUE;
    }
  }
  return IO_OK;
}

i4 free_format_read_text(std::string_view text, std::span<const READ_TARGET> targets, i8* failed_item) {
  // There is no further line to fetch, so a text with too few values, or with an unclosed quote,
  // ends in IO_END.
  const LINE_SOURCE none = [](std::string&) { return false; };
  return free_format_read(none, targets, text, failed_item);
}

}  // namespace miv
