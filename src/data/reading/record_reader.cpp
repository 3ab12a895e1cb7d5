// Holds RDDATA, FIND_INTEGER_LEVEL, FIND_LABEL_LEVEL, MERGE_INTEGER_LEVEL_INDEX,
//   MERGE_LABEL_LEVEL_INDEX (declared in data/reading/record_reader.hpp).

#include "data/reading/record_reader.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <string>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/free_format.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/value_to_text.hpp"
#include "data/identifiers/identifier_codes.hpp"
#include "data/identifiers/factor_labels.hpp"
#include "numeric/sorting/index_sort.hpp"
#include "data/transformations/parse_date_time.hpp"
#include "data/reading/prepare_data_line.hpp"
#include "job/vocabulary/text_utilities.hpp"
#include "data/identifiers/unpack_identifier.hpp"

namespace miv {
namespace {

constexpr i8 BLOCK = 17;

i8 sorted_part(i8 count) { return BLOCK * (count / BLOCK); }

// Sorts the k new entries among themselves, then merges them into the s
// sorted ones from the back; greater(a, b): level a sorts after level b.
template <class Greater>
void merge_levels(ERROR_HANDLER& eh, i8 k, i8 s, RAGGED_COLUMN& index, Greater greater) {
  if (k <= 0) return;
  if (!allocation_permitted(static_cast<std::size_t>(k) * sizeof(i8))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = k});
    return;
  }
  std::vector<i8> fresh;
  fresh.reserve(static_cast<std::size_t>(k));
  for (i8 j = 1; j <= k; ++j) {
    const i8 level = s + j;
    auto at = fresh.end();
    while (at != fresh.begin() && greater(*(at - 1), level)) --at;
    fresh.insert(at, level);
  }
  fvector<i8>& idx = index.values;
  i8 i = s;
  i8 out = s + k;
  for (i8 j = k - 1; j >= 0;) {
    const i8 level = fresh[static_cast<std::size_t>(j)];
    if (i >= 1 && greater(idx(i), level)) {
      idx(out--) = idx(i--);
    } else {
      idx(out--) = level;
      --j;
    }
  }
}

template <class Compare>
i8 find_level(i8 s, const RAGGED_COLUMN& index, Compare compare_with_level) {
  i8 lo = 1, hi = s;
  while (lo <= hi) {
    const i8 mid = lo + (hi - lo) / 2;
    const i8 level = index.values(mid);
    const int c = compare_with_level(level);
    if (c == 0) return level;
    if (c < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return 0;
}

enum class STEP { next, reread, done };

// A number read from a field as a free-format read takes it: plain decimal
// texts directly, every other spelling through the free-format reader.
bool read_number(std::string_view field, wp& value) {
  const std::size_t b = field.find_first_not_of(' ');
  if (b == std::string_view::npos) return free_format_read_text(field, {value}) == IO_OK;
  std::string_view t = field.substr(b);
  t = t.substr(0, t.find(' '));
  const bool plain = !t.empty() && t.front() != '+' &&
                     t.find_first_not_of("0123456789.eE+-") == std::string_view::npos;
  if (plain) {
    wp v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec == std::errc() && r.ptr == t.data() + t.size()) {
      value = v;
      return true;
    }
  }
  wp v = MISSING_VALUE;
  if (free_format_read_text(t, {v}) != IO_OK) return false;
  value = v;
  return true;
}

class RECORD_READER {
 public:
  RECORD_READER(ERROR_HANDLER& eh, RDDATA_ARGS& a) : eh_(eh), a_(a), line_(a.gd.current_line) {}

  void run();

 private:
  ERROR_HANDLER& eh_;
  RDDATA_ARGS& a_;
  std::string& line_;
  std::size_t pos_ = 0;  // scan position, 0-based
  std::size_t end_ = 0;  // the line's text ends before this position
  i8 lines_ = 0;         // lines read for this record

  i2 code(i8 field) const {
    return field >= 1 && a_.FLLCODE.allocated() && field <= a_.FLLCODE.ubound() ? a_.FLLCODE(field) : 0;
  }
  bool read_line();
  void next_line(i8& eof);
  void skip_rest_of_line();
  void field_error(std::size_t column) {
    a_.error_locator = -(500 * a_.field_counter + static_cast<i8>(column) + 1);
  }
  void apply_filter(std::size_t fs);
  bool build_indexes();
  void free_format();
  void fixed_format();
  STEP convert(std::size_t fs, std::size_t& fe, wp& value);
  STEP pedigree(std::size_t fs, std::size_t m, wp& value);
  STEP integer_level(i8 t, std::size_t fs, std::size_t m, wp& value);
  STEP label_level(i8 t, std::size_t fs, std::size_t& fe, wp& value);
  bool add_to_index(i8 t, i8 old_count, bool labels);
};

// The next line of the data.  A "#" that cuts a line is reported (once); in
// a comma-separated file the line reader leaves "#" alone: the line's
// preparation takes one in column 1 for a comment and keeps one inside a field
// as data.
void RECORD_READER::next_line(i8& eof) {
  GTLINE(eh_, false, a_.gd, a_.unit, a_.file_name, eof, a_.hash_is_ordinary || a_.csv, std::nullopt,
         a_.csv ? 0 : 1);
}

// Passes over what is left of a physical line that the line reader cut.
void RECORD_READER::skip_rest_of_line() {
  GTLINE_DATA& gd = a_.gd;
  if (!gd.more_pending) return;
  UNIT_SKIP_LINE(a_.unit);
  gd.more_pending = false;
  gd.carry.clear();
}

bool RECORD_READER::read_line() {
  GTLINE_DATA& gd = a_.gd;
  if (a_.field_counter > 0 && !gd.more_pending) ++a_.continuation_lines;
  // A line that its preparation leaves blank (a comment line of a
  // comma-separated file) holds no field: the next one is read.
  do {
    i8 eof = 0;
    next_line(eof);
    if (eh_.terminate || eof == 1) return false;
    ++lines_;
    PREPARE_DATA_LINE(eh_, a_.record_number, a_.stored_columns, a_.field_counter, gd.current_line, gd.line_length,
                      gd.more_pending, a_.csv, a_.dsv, a_.hash_is_ordinary);
    if (eh_.terminate) return false;
    pos_ = 0;
    // line_length (the trimmed length plus one, kept by the preparation) bounds the text.
    const std::size_t bound = gd.line_length > 0
                                  ? std::min(gd.current_line.size(), static_cast<std::size_t>(gd.line_length) + 1)
                                  : gd.current_line.size();
    end_ = TRIMMED_LENGTH(std::string_view(gd.current_line).substr(0, bound));
    if (end_ == 0) skip_rest_of_line();
  } while (end_ == 0);
  return true;
}

void RECORD_READER::apply_filter(std::size_t fs) {
  if (a_.field_counter != a_.filter_field || a_.filter_length <= 0) return;
  a_.filter_result = RDDATA_FILTER_REACHED;
  const std::string text = fixed_length(a_.filter_text, 24);
  const std::string_view field = std::string_view(line_).substr(fs, static_cast<std::size_t>(a_.filter_length) + 1);
  const bool equal = text_eq(text, field);
  if (equal == (a_.filter_mode == 0)) a_.filter_result = RDDATA_FILTER_HOLDS;
}

// At the first record the tables that start with 17 or more levels get their
// sorted index, text and integer tables alike.
bool RECORD_READER::build_indexes() {
  const i8 last = std::min<i8>(a_.n, a_.FLLCODE.allocated() ? a_.FLLCODE.ubound() : 0);
  for (i8 k = 1; k <= last; ++k) {
    const i8 t = code(k);
    if (t <= 0) continue;
    const i8 count = a_.FLLKEY(2, t);
    const i8 kind = a_.FLLKEY(5, t);
    if (count <= 16 || (kind != 1 && kind != 2)) continue;
    const i8 s = sorted_part(count);
    RAGGED_COLUMN& index = a_.level_index[static_cast<std::size_t>(t - 1)];
    RCT_RESERVE(index, eh_, s, false);
    if (eh_.terminate) return false;
    std::span<i8> idx = index.values.span().subspan(0, static_cast<std::size_t>(s));
    if (kind == 1) {
      const auto first = static_cast<std::size_t>(a_.FLLKEY(1, t));
      INDEX_SORT_TEXT(s, std::span<const std::string>(a_.FCTRLL.vec()).subspan(first, static_cast<std::size_t>(s)), idx,
                      a_.FCTRLL.length());
    } else {
      INDEX_SORT_INTEGER(s, a_.level_values[static_cast<std::size_t>(t - 1)].values.span(), idx);
    }
  }
  return true;
}

void RECORD_READER::run() {
  GTLINE_DATA& gd = a_.gd;
  a_.error_locator = 0;
  if (a_.record_number <= 1 && !build_indexes()) return;
  a_.field_counter = 0;
  a_.continuation_lines = 0;
  if (a_.extra_fields != nullptr) *a_.extra_fields = false;
  skip_rest_of_line();  // every record starts on a new physical line
  const bool fixed = a_.columns && a_.columns->columns() >= 1 && (*a_.columns)(2, 1) > 0;
  if (!read_line()) return;
  if (fixed) {
    fixed_format();
  } else {
    free_format();
  }
}

void RECORD_READER::fixed_format() {
  GTLINE_DATA& gd = a_.gd;
  i8 offset = 0;  // record columns before the piece in the line
  // Characters of the line that the last conversion overwrote.
  std::vector<std::pair<std::size_t, char>> saved;
  auto save = [&](std::size_t p, char c) {
    if (p >= line_.size()) return;
    saved.emplace_back(p, line_[p]);
    line_[p] = c;
  };
  auto next_line = [&]() {
    i8 eof = 0;
    this->next_line(eof);
    return !eh_.terminate && eof == 0;
  };
  while (a_.field_counter < a_.n) {
    if (!gd.continued) offset = 0;
    ++a_.field_counter;
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) line_[it->first] = it->second;
    saved.clear();
    const i8 k = a_.field_counter;
    const i8 first = k <= a_.columns->columns() ? (*a_.columns)(1, k) : 0;
    const i8 second = k <= a_.columns->columns() ? (*a_.columns)(2, k) : 0;
    // The lines the format moves to ("/") belong to the record's layout:
    // they are not continuation lines.
    for (i8 i = 0; i < first / 10; ++i) {
      if (!next_line()) return;
      offset = 0;
    }
    const i8 c = second / 10000;
    const i8 w = (second / 100) % 100;
    const i8 d = second % 100;
    if (gd.more_pending && offset + gd.line_length - 1 < c + w) {
      // The field runs into the next piece: the part on this piece is kept
      // in front of it, so that record columns keep their positions.
      const i8 end = gd.record_end;
      const std::string kept = end > c && c >= offset ? line_.substr(static_cast<std::size_t>(c - offset),
                                                                     static_cast<std::size_t>(end - c))
                                                      : std::string();
      if (!next_line()) return;
      if (end > c) {
        line_ = fixed_length(kept + line_, GTLINE_LINE_LENGTH);
        offset = c;
      } else {
        offset = end;
      }
    }
    if (c - offset < 0 || w <= 0) {
      EHT_ADD_MESSAGE(eh_, {.message = "unexpected values for IC and ID in RDDATA", .etype = ETYPE_INTERNAL});
      return;
    }
    const auto fs = static_cast<std::size_t>(c - offset);
    const std::string field = fixed_length(std::string_view(line_).substr(std::min(fs, line_.size())), static_cast<std::size_t>(w));
    wp value = MISSING_VALUE;
    auto& out = a_.values[static_cast<std::size_t>(k - 1)];
    if (is_blank(field)) {
      out = first % 10 == 0 ? 0.0 : MISSING_VALUE;
      continue;
    }
    if (field.find('*') != std::string::npos) {
      out = MISSING_VALUE;
      continue;
    }
    const std::size_t na = field.find("NA");
    if (na != std::string::npos) {
      if (w == 2 || (is_blank(std::string_view(field).substr(na + 2)) && (na == 0 || field[na - 1] == ' '))) {
        out = MISSING_VALUE;
        continue;
      }
      field_error(fs);
      return;
    }
    std::size_t width = static_cast<std::size_t>(w);
    if (d > 0 && d <= w && field.find('.') == std::string::npos) {
      // A point before the last d characters: the field grows by one.
      const std::size_t at = fs + width - static_cast<std::size_t>(d);
      save(fs + width, line_[fs + width - 1]);
      for (std::size_t p = fs + width - 1; p > at; --p) line_[p] = line_[p - 1];
      line_[at] = '.';
      ++width;
    }
    if (code(k) == 0) {
      wp v = MISSING_VALUE;
      if (free_format_read_text(std::string_view(line_).substr(fs, width), {v}) != IO_OK) {
        field_error(fs);
        return;
      }
      out = v;
      continue;
    }
    save(fs + width, ' ');
    apply_filter(fs);
    std::size_t fe = fs + width - 1;
    const STEP step = convert(fs, fe, value);
    if (step == STEP::done) return;
    if (step == STEP::reread) continue;
    out = value;
  }
}

void RECORD_READER::free_format() {
  GTLINE_DATA& gd = a_.gd;
  i8 taken_for = 0;          // the field whose skip count is in `remaining`
  i8 taken_at = -1;          // lines_ when that count was taken
  i8 remaining = 0;
  i8 negative_done_for = 0;  // the field whose negative skip count was honoured
  while (a_.field_counter < a_.n) {
    std::size_t fs = pos_ < end_ ? std::string_view(line_).substr(0, end_).find_first_not_of(' ', pos_) : std::string::npos;
    if (fs == std::string::npos) {
      if (!gd.more_pending && a_.csv) {
        for (i8 k = a_.field_counter + 1; k <= a_.n; ++k) a_.values[static_cast<std::size_t>(k - 1)] = MISSING_VALUE;
        a_.field_counter = a_.n;
        ++a_.short_records;
        return;
      }
      if (!read_line()) return;
      continue;
    }
    const i8 k = a_.field_counter + 1;
    if (a_.field_counter < static_cast<i8>(a_.skip_counts.size())) {
      // The count is taken once per field, and again on a new line that does
      // not continue the one it was taken on; passing a skipped field keeps
      // what is left of it.
      if (taken_for != k || (taken_at != lines_ && !gd.continued)) {
        remaining = a_.skip_counts[static_cast<std::size_t>(k - 1)];
        taken_for = k;
        taken_at = lines_;
      }
      if (remaining < 0) {
        if (negative_done_for != k) {
          negative_done_for = k;
          if (!read_line()) return;
          continue;
        }
        remaining = 0;
      }
    } else {
      remaining = 0;
    }
    // The line reader delivers a field whole, followed by a blank, unless
    // it is longer than the line can hold.
    std::size_t fe = line_.find(' ', fs);
    if (fe == std::string::npos) {
      ++a_.field_counter;
      field_error(fs);
      return;
    }
    if (remaining > 0) {
      --remaining;
      pos_ = fe;
      continue;
    }
    ++a_.field_counter;
    apply_filter(fs);
    wp value = MISSING_VALUE;
    const STEP step = convert(fs, fe, value);
    if (step == STEP::done) return;
    if (step == STEP::reread) continue;
    a_.values[static_cast<std::size_t>(a_.field_counter - 1)] = value;
    pos_ = fe;
  }
  // The next record starts on a new line: what is left of this one is passed
  // over, so fields left there are told of (a comma-separated line may well
  // end in empty fields).
  if (a_.extra_fields != nullptr && !a_.csv && !a_.dsv) {
    const std::size_t rest =
        pos_ < end_ ? std::string_view(line_).substr(0, end_).find_first_not_of(' ', pos_) : std::string::npos;
    *a_.extra_fields = rest != std::string::npos || gd.more_pending;
  }
}

STEP RECORD_READER::convert(std::size_t fs, std::size_t& fe, wp& value) {
  const std::size_t m = fe - fs;
  const std::string_view field = std::string_view(line_).substr(fs, m);
  value = MISSING_VALUE;
  // A NUL would end a label where the flat texts of the tables are cut, and
  // a number where it is converted: a field that holds one is refused.
  if (field.find('\0') != std::string_view::npos) {
    EHT_ADD_MESSAGE(eh_, {.message = "field " + INTEGER_I8B_TO_STRING(a_.field_counter) + " of record " +
                                     INTEGER_I8B_TO_STRING(a_.record_number) + " holds a NUL character",
                          .etype = ETYPE_ERROR,
                          .ecode = ehc_invalid_input,
                          .terminate = true});
    return STEP::done;
  }
  if (field == "!") {
    if (a_.field_counter != a_.n || a_.gd.more_pending) {
      --a_.field_counter;
      for (std::size_t i = fs; i < end_; ++i) line_[i] = ' ';
      end_ = fs;
      return read_line() ? STEP::reread : STEP::done;
    }
    return STEP::next;
  }
  if (field == "*" || field == "." || field == "NA" || field == "na") return STEP::next;
  const i8 c = code(a_.field_counter);
  if (c == 0 || c < -1000) {
    if (static_cast<unsigned char>(field[0]) > '9') {
      EHT_ADD_MESSAGE(eh_, {.message = "Maybe you want !A !L qualifiers for this factor: " + std::string(field),
                            .etype = ETYPE_NOTICE});
      field_error(fs);
      return STEP::done;
    }
    if (!read_number(field, value)) {
      field_error(fs);
      return STEP::done;
    }
    return STEP::next;
  }
  if (c == -2 || c == -3) {
    value = PARSE_DATE_TIME(eh_, std::string_view(line_).substr(fs, m + 1), c);
    if (eh_.terminate) return STEP::done;
    if (value == MISSING_VALUE) {
      if (a_.date_errors++ < 4) {
        EHT_ADD_MESSAGE(eh_, {.message = "error parsing !DATE (!TIME) field " + INTEGER_I8B_TO_STRING(a_.field_counter) +
                                         " of record " + INTEGER_I8B_TO_STRING(a_.record_number) + " \"" +
                                         std::string(field) + "\"",
                              .ecode = ehc_invalid_syntax});
        if (eh_.terminate) return STEP::done;
      }
    }
    return STEP::next;
  }
  if (c == -1) return pedigree(fs, m, value);
  if (c > 0) {
    if (a_.FLLKEY(5, c) == 2) return integer_level(c, fs, m, value);
    return label_level(c, fs, fe, value);
  }
  return STEP::next;
}

STEP RECORD_READER::pedigree(std::size_t fs, std::size_t m, wp& value) {
  std::string text = line_.substr(fs, m + 1);
  if (a_.upper_case) TO_UPPER_CASE(text);
  // A look-up in the closed table: its mode and count stay as they are.
  i8 words_used = 0, key_mode = a_.pedigree_mode, count = a_.pedigree_count, row = 0;
  bool is_new = false;
  AIPACK(eh_, text, a_.pedigree_codes, words_used, key_mode, row, a_.pedigree_count, a_.pedigree_lookup, count, is_new,
         a_.not_found);
  if (eh_.terminate) return STEP::done;
  if (row != 0 && a_.not_found == 0) {
    value = static_cast<wp>(row);
    return STEP::next;
  }
  const std::string field = line_.substr(fs, m);
  EHT_ADD_MESSAGE(eh_, {.message = field + " " + " was not present in the pedigree", .etype = ETYPE_ERROR});
  std::string previous;
  for (i8 j = 1; j <= a_.pedigree_count; ++j) {
    i8 len = 0;
    const std::string current(
        UNPACK_IDENTIFIER(a_.pedigree_codes.span(), j, a_.pedigree_mode, a_.pedigree_count, len).text().substr(0, 24));
    if (j > 1 && text_compare(previous, current) > 0) {
      EHT_ADD_MESSAGE(eh_, {.message = INTEGER_I8B_TO_STRING(j) + " " +
                                       RIGHT_JUSTIFY_TO_WIDTH(INTEGER_I8B_TO_STRING(a_.pedigree_codes(j - 1)), 7) + " " +
                                       RIGHT_JUSTIFY_TO_WIDTH(INTEGER_I8B_TO_STRING(a_.pedigree_codes(j)), 7) + " " +
                                       JUSTIFY_STRING(previous, 20) + " " + JUSTIFY_STRING(current, 20) + " " +
                                       line_.substr(fs, 21),
                            .etype = ETYPE_CONTINUATION});
    }
    previous = current;
  }
  field_error(fs);
  return STEP::done;
}

bool RECORD_READER::add_to_index(i8 t, i8 old_count, bool labels) {
  if (old_count % BLOCK != BLOCK - 1) return true;
  const i8 s = sorted_part(old_count);
  RAGGED_COLUMN& index = a_.level_index[static_cast<std::size_t>(t - 1)];
  RCT_RESERVE(index, eh_, s + BLOCK, false, true);
  if (eh_.terminate) return false;
  if (labels) {
    MERGE_LABEL_LEVEL_INDEX(eh_, BLOCK, s, index, a_.FCTRLL, a_.FLLKEY(1, t));
  } else {
    MERGE_INTEGER_LEVEL_INDEX(eh_, BLOCK, s, index, a_.level_values[static_cast<std::size_t>(t - 1)]);
  }
  return !eh_.terminate;
}

STEP RECORD_READER::integer_level(i8 t, std::size_t fs, std::size_t m, wp& value) {
  const std::string_view field = std::string_view(line_).substr(fs, m);
  i4 v = 0;
  if (m > 11 || (m == 10 && field.substr(0, 4) > "2147") ||
      free_format_read_text(std::string_view(line_).substr(fs, m + 1), {v}) != IO_OK) {
    field_error(fs);
    return STEP::done;
  }
  RAGGED_COLUMN& values = a_.level_values[static_cast<std::size_t>(t - 1)];
  const i8 count = a_.FLLKEY(2, t);
  const i8 s = sorted_part(count);
  i8 level = 0;
  if (RCT_CAPACITY(values) > 0 && s < count) {
    for (i8 j = s + 1; j <= count && level == 0; ++j) {
      if (values.values(j) == v) level = j;
    }
  }
  if (level == 0 && s >= 1) level = FIND_INTEGER_LEVEL(v, s, a_.level_index[static_cast<std::size_t>(t - 1)], values);
  if (level == 0) {
    i8 position = count;
    RCT_SET_VALUE(values, eh_, v, position, true);
    if (eh_.terminate) return STEP::done;
    a_.FLLKEY(2, t) = count + 1;
    level = count + 1;
    if (!add_to_index(t, count, false)) return STEP::done;
  }
  value = static_cast<wp>(level);
  return STEP::next;
}

STEP RECORD_READER::label_level(i8 t, std::size_t fs, std::size_t& fe, wp& value) {
  if (line_[fs] == '"') {
    std::size_t q = line_.find('"', fs + 1);
    while (q != std::string::npos && (q + 1 >= line_.size() || line_[q + 1] != ' ')) q = line_.find('"', q + 1);
    if (q == std::string::npos) {
      field_error(fs);
      return STEP::done;
    }
    fe = q + 1;
  }
  const std::size_t m = fe - fs;
  const std::size_t length = std::min<std::size_t>(m + 1, static_cast<std::size_t>(std::max<i8>(a_.label_length, 0)));
  const std::string text = line_.substr(fs, length);
  // A quoted label is looked for as it is stored: without its quotes.
  const std::string key(FACTOR_LABEL_TEXT(text));
  const i8 count = a_.FLLKEY(2, t);
  const i8 offset = a_.FLLKEY(1, t);
  const i8 s = sorted_part(count);
  i8 level = 0;
  for (i8 j = s + 1; j <= count && level == 0; ++j) {
    if (text_eq(a_.FCTRLL(offset + j), key)) level = j;
  }
  if (level == 0 && s >= 1) level = FIND_LABEL_LEVEL(key, s, a_.level_index[static_cast<std::size_t>(t - 1)], a_.FCTRLL, offset);
  if (level == 0) {
    if (static_cast<i8>(m) > a_.label_length) {
      // (A job sets the label length with the variable's "label_length".)
      EHT_ADD_MESSAGE(eh_, {.message = "Truncating label \"" + line_.substr(fs, m) +
                                       "\". Reset label length with \"label_length\": " +
                                       INTEGER_I8B_TO_STRING(static_cast<i8>(m)),
                            .etype = ETYPE_WARNING});
    }
    NEWALPHA(eh_, text, a_.FLLKEY, a_.field_counter, a_.FCTRLL, a_.NFCTRLL, a_.FLLCODE);
    if (eh_.terminate) return STEP::done;
    level = a_.FLLKEY(2, t);
    if (!add_to_index(t, count, true)) return STEP::done;
  }
  value = static_cast<wp>(level);
  return STEP::next;
}

}  // namespace

void RDDATA(ERROR_HANDLER& eh, RDDATA_ARGS& a) {
  MIV_ROUTINE(eh, "RDDATA");
  RECORD_READER(eh, a).run();
}

i8 FIND_INTEGER_LEVEL(i8 value, i8 s, const RAGGED_COLUMN& level_index, const RAGGED_COLUMN& level_values) {
  return find_level(s, level_index, [&](i8 level) {
    const i8 v = level_values.values(level);
    return value < v ? -1 : (value > v ? 1 : 0);
  });
}

i8 FIND_LABEL_LEVEL(std::string_view text, i8 s, const RAGGED_COLUMN& level_index, const variable_text_vector& labels,
                    i8 offset) {
  return find_level(s, level_index, [&](i8 level) { return text_compare(text, labels(offset + level)); });
}

void MERGE_INTEGER_LEVEL_INDEX(ERROR_HANDLER& eh, i8 k, i8 s, RAGGED_COLUMN& level_index,
                               const RAGGED_COLUMN& level_values) {
  MIV_ROUTINE(eh, "MERGE_INTEGER_LEVEL_INDEX");
  merge_levels(eh, k, s, level_index,
               [&](i8 a, i8 b) { return level_values.values(a) > level_values.values(b); });
}

void MERGE_LABEL_LEVEL_INDEX(ERROR_HANDLER& eh, i8 k, i8 s, RAGGED_COLUMN& level_index,
                             const variable_text_vector& labels, i8 offset) {
  MIV_ROUTINE(eh, "MERGE_LABEL_LEVEL_INDEX");
  merge_levels(eh, k, s, level_index,
               [&](i8 a, i8 b) { return text_compare(labels(offset + a), labels(offset + b)) > 0; });
}

}  // namespace miv
