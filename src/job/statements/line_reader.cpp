// Holds GTLINE (declared in job/statements/line_reader.hpp).

#include "job/statements/line_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"
#include "job/vocabulary/text_utilities.hpp"
#include "job/statements/qualifier_reader.hpp"
#include "job/statements/upcase_directives.hpp"

namespace miv {

void GTLINE_DATA::GTDAT_RESET_FOR_CLARITY(ERROR_HANDLER& eh, std::optional<bool> check) {
  if (check.value_or(false)) {
    if (split_pending) {
      EHT_ADD_MESSAGE(eh, {.message = "problem parsing \"//" + trim(split_text) +
                                      "\", move this text onto a seperate line",
                           .etype = ETYPE_ERROR,
                           .terminate = true,
                           .routine = "GTDAT_RESET_FOR_CLARITY"});
    }
    return;
  }
  split_pending = false;
  split_text.assign(GTLINE_SPLIT_LENGTH, ' ');
  current_line.assign(GTLINE_LINE_LENGTH, ' ');
}

namespace {

constexpr char CTRL_Z = 26;
constexpr i8 UPCASE_LIMIT = 350;

enum class PIECE { line, end };

// The state of one call of GTLINE.
struct CALL {
  ERROR_HANDLER& eh;
  bool echo;
  GTLINE_DATA& st;
  i4& unit;
  std::string_view path;
  bool special;
  bool report_hash;
  i4 kind;
  i8 pieces = 0;  // pieces read in this call
  std::size_t raw_length = GTLINE_LINE_LENGTH;  // the last raw piece lies within this many characters

  bool job() const { return kind == GTLINE_JOB_KIND; }
  bool in_include() const { return !st.include_units.empty(); }
};

void echo_line(const std::string& text) {
  if (UNIT_IS_OPEN(UNIT_LISTING)) UNIT_WRITE(UNIT_LISTING, text);
}

// The line becomes the text, blank-padded; only the part that may hold text
// is rewritten.
std::size_t set_line(GTLINE_DATA& st, std::string_view text) {
  std::string& line = st.current_line;
  if (line.size() != GTLINE_LINE_LENGTH) line.assign(GTLINE_LINE_LENGTH, ' ');
  const std::size_t k = std::min(text.size(), GTLINE_LINE_LENGTH);
  const std::size_t old = TRIMMED_LENGTH(line);
  if (k > 0) std::memmove(line.data(), text.data(), k);
  if (old > k) std::memset(line.data() + k, ' ', old - k);
  return k;
}

// REPLACE_CHARACTER over the first n characters.
void replace_in(std::string& line, std::size_t n, char from, char to) {
  for (std::size_t i = 0; i < n; ++i) {
    if (line[i] == from) line[i] = to;
  }
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The text without leading and trailing blanks.
std::string strip(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  return b == std::string_view::npos ? std::string() : trim(s.substr(b));
}

// ---------------------------------------------------------------------------
// Repeated lines

// The first position (1-based) at or after `from` that is not blank; 0 when none.
i8 next_non_blank(const std::string& s, i8 from) {
  for (i8 i = std::max<i8>(from, 1); i <= static_cast<i8>(s.size()); ++i) {
    if (s[static_cast<std::size_t>(i - 1)] != ' ') return i;
  }
  return 0;
}

std::string assigned_value(const GTLINE_DATA& st, i8 entry) {
  const auto& span = st.assigned_span[static_cast<std::size_t>(entry - 1)];
  if (span[1] < span[0]) return {};
  return st.assigned_pool.substr(static_cast<std::size_t>(span[0] - 1), static_cast<std::size_t>(span[1] - span[0] + 1));
}

// Starts a "!FOR list !DO template" run; the line itself is not returned.
void start_repeated_lines(GTLINE_DATA& st, const std::string& line) {
  std::size_t d = line.find("!DO ");
  const std::size_t d2 = line.find("!do ");
  if (d == std::string::npos || (d2 != std::string::npos && d2 < d)) d = d2;
  st.for_template = fixed_length(std::string_view(line).substr(d + 4), GTLINE_SPLIT_LENGTH);
  st.for_list = fixed_length(std::string_view(line).substr(5, d > 5 ? d - 5 : 0), GTLINE_SPLIT_LENGTH);
  for (i8 e = 1; e <= st.assigned_count; ++e) {
    const std::string name = fixed_length(st.assigned_name[static_cast<std::size_t>(e - 1)], GTLINE_NAME_LENGTH);
    const std::size_t p = st.for_list.find(name);
    if (p == std::string::npos) continue;
    if (p > 0 && st.for_list[p - 1] == '$') st.for_list[p - 1] = ' ';
    st.for_list = fixed_length(st.for_list.substr(0, p) + assigned_value(st, e), GTLINE_SPLIT_LENGTH);
    break;
  }
  st.for_position = next_non_blank(st.for_list, 1);
}

// The next line of the active run into current_line, and the run advanced.
void next_repeated_line(GTLINE_DATA& st) {
  std::string& list = st.for_list;
  const auto p = static_cast<std::size_t>(st.for_position - 1);
  std::size_t e = list.find(' ', p);
  if (e == std::string::npos) e = list.size();
  const std::string item = list.substr(p, e - p);
  const std::size_t colon = item.find(':');
  const std::string current = colon == std::string::npos ? item : item.substr(0, colon);

  std::string line;
  const std::string_view tmpl = trim_view(st.for_template);
  std::size_t from = 0;
  for (std::size_t s = tmpl.find("$S"); s != std::string_view::npos; s = tmpl.find("$S", from)) {
    line.append(tmpl.substr(from, s - from)).append(current);
    from = s + 2;
  }
  line.append(tmpl.substr(from));
  set_line(st, line);

  bool advance = true;
  if (colon != std::string::npos) {
    const std::string last = item.substr(colon + 1);
    i8 a = 0, b = 0;
    // A range that cannot be read, or whose start lies beyond its end, gives its one line.
    if (current != last && STRING_TO_INTEGER_I8B(current, a) && STRING_TO_INTEGER_I8B(last, b) && a < b) {
      advance = false;
      const std::string next = INTEGER_I8B_TO_STRING(a + 1);
      list = fixed_length(list.substr(0, p) + next + list.substr(p + colon), GTLINE_SPLIT_LENGTH);
    }
  }
  if (advance) st.for_position = e < list.size() ? next_non_blank(list, static_cast<i8>(e) + 1) : 0;
}

// ---------------------------------------------------------------------------
// The piece reader

// Reads up to n characters of the current record behind `out`.  Returns 0
// for a complete line, 1 when n characters were read before the record's
// end, -1 at the end of the input (nothing read).
// `part` is the storage the characters are read into first.
int read_characters(i4 unit, std::size_t n, std::string& out, std::string& part) {
  const i8 s = UNIT_READ_CHARS(unit, n, part);
  out += part;
  if (s == IOSTAT_OK) return 1;
  if (s == IOSTAT_EOR) return 0;
  if (s == IOSTAT_END && !part.empty()) return 0;
  return -1;
}

bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t'; }

// A piece that filled its room before the record's end is cut at its last
// field separator (not inside a quoted text); the unfinished field goes to carry.
void cut_piece(GTLINE_DATA& st, std::string& piece) {
  st.more_pending = true;
  st.carry.clear();
  const std::size_t tab = piece.rfind('\t');
  if (tab != std::string::npos) piece[tab] = ' ';
  const i8 len = static_cast<i8>(piece.size());
  auto last_of = [&](char c) -> i8 {
    const std::size_t p = piece.rfind(c);
    return p == std::string::npos ? 0 : static_cast<i8>(p) + 1;
  };
  // A comma or blank at 1-based position p.
  auto comma_or_blank = [&](i8 p) {
    return p >= 1 && p <= len && (piece[static_cast<std::size_t>(p - 1)] == ',' || piece[static_cast<std::size_t>(p - 1)] == ' ');
  };
  i8 q = std::max(last_of('"'), last_of('\''));
  i8 limit = 0;
  while (q > 0) {
    // A quote after a separator opens a text: cut before it.
    if (comma_or_blank(q - 1)) {
      limit = q;
      break;
    }
    if (q == len) {
      const std::size_t prev = q >= 2 ? piece.rfind(piece[static_cast<std::size_t>(q - 1)], static_cast<std::size_t>(q - 2))
                                      : std::string::npos;
      q = prev == std::string::npos ? 0 : static_cast<i8>(prev) + 1;
      continue;
    }
    // A quote before a separator closes a text: cut after it.
    if (comma_or_blank(q + 1)) limit = std::min(q + 2, len);
    break;
  }
  if (limit == 0) {
    if (is_separator(piece.back())) return;
    limit = len;
  }
  i8 cut = 0;
  for (i8 i = limit; i >= 1; --i) {
    if (is_separator(piece[static_cast<std::size_t>(i - 1)])) {
      cut = i;
      break;
    }
  }
  // No separator to cut at: the piece goes out as it is and the record goes on.
  if (cut == 0) return;
  st.record_end = st.record_start + cut;
  st.carry.assign(piece, static_cast<std::size_t>(cut));
  piece.resize(static_cast<std::size_t>(cut));
}

// The next raw piece into current_line; PIECE::end at the end of the input.
PIECE read_raw_piece(CALL& c) {
  GTLINE_DATA& st = c.st;
  c.raw_length = GTLINE_LINE_LENGTH;
  if (c.job() && st.split_pending) {
    set_line(st, st.split_text);
    st.split_text.assign(GTLINE_SPLIT_LENGTH, ' ');
    st.split_pending = false;
    return PIECE::line;
  }
  if (st.for_position >= 1) {
    next_repeated_line(st);
    return PIECE::line;
  }
  std::string& piece = st.piece_buffer;
  piece.clear();
  int status = 0;
  if (st.more_pending) {
    if (c.pieces == 0) st.continued = true;
    st.more_pending = false;
    piece.swap(st.carry);  // the carry is left empty, with the piece's storage
    const std::size_t carried = piece.size();
    // (A carried field longer than a piece is read on by at least one character.)
    status = read_characters(c.unit, carried < GTLINE_PIECE_LENGTH ? GTLINE_PIECE_LENGTH - carried : 1, piece, st.read_buffer);
    if (status < 0) {
      if (carried == 0) return PIECE::end;
      status = 0;  // the record ended with the carried field
    }
    st.record_start = st.record_end;
    st.record_end += static_cast<i8>(piece.size());
  } else {
    st.continued = false;
    st.carry.clear();
    status = read_characters(c.unit, GTLINE_PIECE_LENGTH, piece, st.read_buffer);
    if (status < 0) return PIECE::end;
    st.record_start = 0;
    st.record_end = static_cast<i8>(piece.size());
  }
  ++c.pieces;
  // A piece that holds no field separator is the start of one long field: it
  // is read on up to the room of the line, so that the field comes whole.  A
  // field that fills the whole line is delivered as it is; no blank follows
  // it, which tells the reader that it is too long.
  while (status == 1 && piece.size() < GTLINE_LINE_LENGTH && piece.find_first_of(" ,\t") == std::string::npos) {
    status = read_characters(c.unit, std::min(GTLINE_PIECE_LENGTH, GTLINE_LINE_LENGTH - piece.size()), piece, st.read_buffer);
    if (status < 0) status = 0;  // the file ended after the field
    st.record_end = st.record_start + static_cast<i8>(piece.size());
  }
  if (status == 1) cut_piece(st, piece);
  c.raw_length = set_line(st, piece);
  return PIECE::line;
}

// Reads and drops the rest of a cut record.
void drop_rest_of_record(CALL& c) {
  if (!c.st.more_pending) return;
  UNIT_SKIP_LINE(c.unit);
  c.st.more_pending = false;
  c.st.carry.clear();
}

void blank_from(std::string& s, std::size_t p) {
  for (std::size_t i = p; i < s.size(); ++i) s[i] = ' ';
}

i8 trimmed_plus_one(const std::string& s) { return static_cast<i8>(TRIMMED_LENGTH(s)) + 1; }

// The next cleaned piece: blank pieces, comment lines and white-out are
// dealt with here.  PIECE::end at the end of the input (or a Ctrl-Z line).
PIECE next_piece(CALL& c) {
  GTLINE_DATA& st = c.st;
  std::string& line = st.current_line;
  for (;;) {
    if (read_raw_piece(c) == PIECE::end) return PIECE::end;
    st.line_length = static_cast<i8>(TRIMMED_LENGTH(std::string_view(line).substr(0, c.raw_length))) + 1;
    if (st.line_length == 1) continue;
    if (st.line_length == 2 && line[0] == CTRL_Z) return PIECE::end;
    std::size_t n = static_cast<std::size_t>(st.line_length - 1);
    if (!c.job()) {
      replace_in(line, n, '\t', ',');
    } else {
      replace_in(line, n, '\t', ' ');
      line = adjustl(line);
      st.line_length = trimmed_plus_one(line);
      if (st.line_length == 1) continue;
      if (line[0] == '#') {
        drop_rest_of_record(c);
        continue;
      }
      if (st.current_part > 0 && st.current_part != st.selected_part && line[0] != '!') continue;
    }
    ++st.lines_read;

    n = static_cast<std::size_t>(st.line_length - 1);
    const std::size_t w = std::string_view(line).substr(0, n).find('#');
    if (w != std::string::npos) {
      const std::string_view before = std::string_view(line).substr(0, w);
      char quote = 0;
      if (before.find('"') != std::string_view::npos) {
        quote = '"';
      } else if (before.find('\'') != std::string_view::npos) {
        quote = '\'';
      }
      const bool quoted = quote != 0 && line.find(quote, w) != std::string::npos;
      if (!quoted) {
        if (c.report_hash) {
          if (c.special) {
            EHT_ADD_MESSAGE(c.eh, {.message = "# is treated as a normal alpha character in data file",
                                   .etype = ETYPE_NOTICE,
                                   .unique = true});
          } else {
            bool held = false;
            EHT_ADD_MESSAGE(c.eh, {.message = "# is honoured as a special white-out character in data file",
                                   .etype = ETYPE_NOTICE,
                                   .unique = true,
                                   .duplicate_found = &held});
            if (!held) {
              EHT_ADD_MESSAGE(c.eh, {.message = "Use !SPECIALCHAR to treat # as normal character in data file",
                                     .etype = ETYPE_CONTINUATION,
                                     .unique = true});
            }
          }
        }
        if (!c.special) {
          drop_rest_of_record(c);
          std::memset(line.data() + w, ' ', n - w);
          n = w;
          st.line_length = static_cast<i8>(w) + 1;
          if (TRIMMED_LENGTH(std::string_view(line).substr(0, n)) == 0) continue;
        }
      }
    }

    if (c.job()) {
      const std::size_t p = std::string_view(line).substr(0, n).find("//");
      if (p != std::string::npos) {
        st.split_text = fixed_length(std::string_view(line).substr(p + 2), GTLINE_SPLIT_LENGTH);
        blank_from(line, p);
        st.line_length = static_cast<i8>(p) + 1;
        st.split_pending = true;
      }
    }
    replace_in(line, n, '\r', ' ');
    if (TRIMMED_LENGTH(std::string_view(line).substr(0, n)) == 0) continue;
    return PIECE::line;
  }
}

// ---------------------------------------------------------------------------
// Assigned strings

void refuse(CALL& c, const std::string& prefix, const std::string& line) {
  EHT_ADD_MESSAGE(c.eh, {.message = prefix + line.substr(0, 20) + "...", .etype = ETYPE_ERROR});
}

void ASSIGN_STRING(CALL& c, std::string line) {
  GTLINE_DATA& st = c.st;
  const std::size_t bang = line.find('!');
  std::size_t p = line.find(' ', bang);
  if (st.assigned_count >= GTLINE_MAX_ASSIGNED) {
    refuse(c, "Too many: Ignoring ", line);
    return;
  }
  const std::size_t t = len_trim(line);
  if (p == std::string::npos || p >= t) return;
  const std::size_t name_start = line.find_first_not_of(' ', p);
  const std::size_t name_end = std::min(line.find(' ', name_start), t);
  const std::string full_name = line.substr(name_start, name_end - name_start);
  if (name_end >= t) return;  // nothing follows the name
  const std::string name = full_name.substr(0, GTLINE_NAME_LENGTH);
  const std::size_t value_start = line.find_first_not_of(' ', name_end);

  std::string value;
  const std::string_view rest = std::string_view(line).substr(value_start, t - value_start);
  if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "!>") {
    std::string_view inner = rest.substr(0, rest.size() - 2);
    if (starts_with(inner, "!<")) inner.remove_prefix(2);
    value = strip(inner);
  } else if (starts_with(rest, "!<")) {
    std::string tag = strip(rest.substr(2));
    bool closed = false;
    for (;;) {
      if (next_piece(c) == PIECE::end) break;
      if (c.eh.terminate) return;
      const std::string_view piece = trim_view(st.current_line);
      const std::size_t close = piece.find("!>");
      const std::string_view part = close == std::string_view::npos ? piece : piece.substr(0, close);
      if (!tag.empty() && !part.empty()) tag += ' ';
      tag.append(part);
      if (tag.size() > GTLINE_TAG_LENGTH) {
        refuse(c, "Too long: Ignoring ", line);
        // The rest of the tag is read and dropped.
        while (close == std::string_view::npos && next_piece(c) == PIECE::line &&
               trim_view(st.current_line).find("!>") == std::string_view::npos) {
        }
        return;
      }
      if (close != std::string_view::npos) {
        closed = true;
        break;
      }
    }
    if (!closed) {
      EHT_ADD_MESSAGE(c.eh, {.message = "in Extended !ASSIGN tag !< ... !>, failed to detect closing !>",
                             .etype = ETYPE_ERROR});
      return;
    }
    st.tag_buffer = fixed_length(tag, GTLINE_TAG_LENGTH);
    value = tag;
  } else {
    value = std::string(rest);
  }

  // The value goes behind every value stored so far; a value that does not
  // fit the pool is refused.
  i8 first = 1;
  for (i8 e = 0; e < st.assigned_count; ++e) first = std::max(first, st.assigned_span[static_cast<std::size_t>(e)][1] + 1);
  if (first - 1 + static_cast<i8>(value.size()) > static_cast<i8>(GTLINE_POOL_LENGTH)) {
    refuse(c, "Too long: Ignoring ", line);
    return;
  }

  if (full_name.size() > GTLINE_NAME_LENGTH) {
    EHT_ADD_MESSAGE(c.eh, {.message = "!ASSIGN string names are restricted to 8 characters", .etype = ETYPE_WARNING});
    EHT_ADD_MESSAGE(c.eh, {.message = "use \"" + name + "\" rather than \"" + full_name + "\"",
                           .etype = ETYPE_CONTINUATION});
  }
  st.assigned_pool.replace(static_cast<std::size_t>(first - 1), value.size(), value);
  const std::array<i8, 2> span = {first, first + static_cast<i8>(value.size()) - 1};
  if (c.echo) echo_line(" !ASSIGN " + fixed_length(name, GTLINE_NAME_LENGTH) + " " + value);

  const i8 n = st.assigned_count + 1;
  auto& names = st.assigned_name;
  auto& spans = st.assigned_span;
  names[static_cast<std::size_t>(n - 1)] = name;
  spans[static_cast<std::size_t>(n - 1)] = span;
  for (i8 e = 1; e < n; ++e) {
    const auto i = static_cast<std::size_t>(e - 1);
    if (text_eq(names[i], name)) {
      spans[i] = span;
      if (c.echo) echo_line(" NB !ASSIGN " + name + " redefined!");
      return;
    }
    if (starts_with(name, trim_view(names[i]))) {
      std::swap(names[i], names[static_cast<std::size_t>(n - 1)]);
      std::swap(spans[i], spans[static_cast<std::size_t>(n - 1)]);
      break;
    }
  }
  st.assigned_count = n;
}

// ---------------------------------------------------------------------------
// Part numbers of "!PART" and "!PATH" lines

i8 PART_NUMBER(std::string line, i8 selected) {
  REPLACE_CHARACTER(line, '-', ':');
  const std::size_t n = len_trim(line);
  i8 result = selected;
  i8 previous = -1;          // the number before a ":" (a range start), else -1
  bool range_open = false;   // a ":" followed the last number
  std::size_t k = 5;
  while (k < n) {
    const auto ch = static_cast<unsigned char>(line[k]);
    if (ch >= 64) break;
    if (ch == ':') {
      range_open = previous >= 0;
      ++k;
      continue;
    }
    if (ch < '0' || ch > '9') {
      ++k;
      continue;
    }
    i8 v = 0;
    while (k < n && line[k] >= '0' && line[k] <= '9') {
      if (v < INT64_MAX / 10 - 9) v = v * 10 + (line[k] - '0');
      ++k;
    }
    if (v == 0) break;
    const i8 candidate = (range_open && previous < selected && selected < v) ? selected : v;
    result = candidate;
    if (candidate == selected) return result;
    if (is_blank(std::string_view(line).substr(k, n - std::min(k, n)))) return result;
    previous = v;
    range_open = false;
  }
  return result;
}

// ---------------------------------------------------------------------------
// INCLUDE files

// The unit an INCLUDE file is opened on: 23 for the outermost one while it
// is free, otherwise a free unit.
bool open_include(CALL& c, const std::string& name, i4& opened) {
  auto try_open = [&](const std::string& file) {
    const UNIT_OPEN_ARGS args{.file = file, .form = "formatted", .action = "read", .status = "old"};
    if (c.st.include_units.empty() && !UNIT_IS_OPEN(GTLINE_INCLUDE_UNIT)) {
      if (UNIT_OPEN(GTLINE_INCLUDE_UNIT, args) != IOSTAT_OK) return false;
      opened = GTLINE_INCLUDE_UNIT;
      return true;
    }
    return UNIT_OPEN_NEW(opened, args) == IOSTAT_OK;
  };
  UNIT_INQUIRY found;
  const bool exists = UNIT_INQUIRE_FILE(name, found) == IOSTAT_OK && found.exists;
  const std::string chosen = exists ? name : trim(c.st.include_folder) + name;
  if (try_open(chosen)) return true;
  const std::size_t sep = c.path.find_last_of("/\\");
  if (sep == std::string_view::npos) return false;
  return try_open(std::string(c.path.substr(0, sep + 1)) + name);
}

// Handles an INCLUDE line; false when the line names no file.
bool include_file(CALL& c, const std::string& line) {
  GTLINE_DATA& st = c.st;
  const bool word = starts_with(line, "INCLUDE ") || starts_with(line, "Include ") ||
                    starts_with(line, "include ") || starts_with(line, "!INC");
  if (!word) return false;
  const std::size_t blank = line.find(' ');
  const std::size_t t = len_trim(line);
  if (blank == std::string::npos || blank >= t) return false;
  std::size_t s = line.find_first_not_of(' ', blank);
  char delimiter = ' ';
  if (line[s] == '"') {
    delimiter = '"';
    ++s;
  }
  if (s < line.size() && line[s] == '\'') {
    delimiter = '\'';
    ++s;
  }
  std::size_t e = line.find(delimiter, s);
  if (e == std::string::npos) e = t;
  const std::string name = line.substr(s, e - s);

  i4 opened = -1;
  if (!open_include(c, name, opened)) {
    EHT_ADD_MESSAGE(c.eh, {.message = "failed to open !INCLUDE file " + name, .etype = ETYPE_ERROR, .terminate = true});
    return true;
  }
  if (c.echo) {
    echo_line(" At Input line" + INTEGER_I8B_TO_STRING(st.lines_read, 9) + "   Include " +
              trim(std::string_view(line).substr(blank + 1)));
  }
  std::string qualifiers = line;
  const i8 skip = MI_OPTION(c.eh, qualifiers, "!S!s", 2, 1);
  if (c.eh.terminate) {
    UNIT_CLOSE(opened);
    return true;
  }
  for (i8 i = 0; i < skip; ++i) {
    if (UNIT_SKIP_LINE(opened) != IOSTAT_OK) break;  // a short file reads as empty
  }
  if (st.include_units.empty()) {
    st.resume_unit = c.unit;
    st.resume_kind = c.kind;
  }
  st.include_units.push_back(opened);
  st.more_pending = false;
  st.carry.clear();
  c.unit = opened;
  c.kind = GTLINE_INCLUDE_UNIT;
  c.report_hash = false;
  return true;
}

// The end of an INCLUDE file: reading goes back to the file that included it.
void end_include(CALL& c) {
  GTLINE_DATA& st = c.st;
  UNIT_CLOSE(st.include_units.back());
  st.include_units.pop_back();
  st.more_pending = false;
  st.carry.clear();
  if (!st.include_units.empty()) {
    c.unit = st.include_units.back();
    return;
  }
  c.unit = st.resume_unit;
  c.kind = st.resume_kind;
}

void internal_error(CALL& c, const std::string& text, const std::string& line, bool with_line = true) {
  EHT_ADD_MESSAGE(c.eh, {.message = text, .etype = ETYPE_INTERNAL});
  if (with_line) EHT_ADD_MESSAGE(c.eh, {.message = "line: " + trim(line), .etype = ETYPE_CONTINUATION});
}

}  // namespace

void GTLINE(ERROR_HANDLER& eh, bool echo, GTLINE_DATA& state, i4& unit, std::string_view path, i8& end_of_file,
            std::optional<bool> special_char, std::optional<i4> kind, std::optional<i4> report_hash) {
  MIV_ROUTINE(eh, "GTLINE");
  end_of_file = 0;
  CALL c{.eh = eh,
         .echo = echo,
         .st = state,
         .unit = unit,
         .path = path,
         .special = special_char.value_or(false),
         .report_hash = report_hash.value_or(0) != 0,
         .kind = kind.value_or(unit)};
  GTLINE_DATA& st = state;
  if (c.in_include()) {
    // The caller's own kind comes back when the INCLUDE files end.
    if (kind && *kind != GTLINE_INCLUDE_UNIT) st.resume_kind = *kind;
    c.kind = GTLINE_INCLUDE_UNIT;
    c.report_hash = false;
  }
  std::string& line = st.current_line;

  if (c.job()) {
    if (st.stopped) {
      set_line(st, "!STOP");
      end_of_file = 1;
      return;
    }
    if (st.repeat_line) {
      st.repeat_line = false;
      return;
    }
    st.job_unit = unit;
    const std::size_t bang = line.find('!');
    if (bang != std::string::npos) {
      if (starts_with(line, "!STOP") || starts_with(line, "!JOB")) {
        UNIT_CLOSE(unit);
        if (st.stopped) end_of_file = 1;
        return;
      }
      EHT_ADD_MESSAGE(eh, {.message = "unrecognised qualifier at character " + INTEGER_I8B_TO_STRING(static_cast<i8>(bang) + 1),
                           .etype = ETYPE_WARNING});
      EHT_ADD_MESSAGE(eh, {.message = trim(line), .etype = ETYPE_CONTINUATION});
    }
  }

  auto skipped_part = [&]() { return st.current_part > 0 && st.current_part != st.selected_part; };
  for (;;) {
    if (next_piece(c) == PIECE::end) {
      if (eh.terminate) return;
      if (c.in_include()) {
        end_include(c);
        continue;
      }
      break;
    }
    if (eh.terminate) return;

    // Text stands only within the first line_length characters.
    const std::string_view text = std::string_view(line).substr(0, static_cast<std::size_t>(std::max<i8>(st.line_length, 1)));
    const std::size_t lf = text.find('\n');
    if (lf != std::string::npos) {
      EHT_ADD_MESSAGE(eh, {.message = "unexpected LineFeed character in character string",
                           .etype = ETYPE_ERROR,
                           .terminate = true});
      EHT_ADD_MESSAGE(eh, {.message = "at character" + INTEGER_I8B_TO_STRING(static_cast<i8>(lf) + 1) + " of line",
                           .etype = ETYPE_CONTINUATION});
      EHT_ADD_MESSAGE(eh, {.message = line.substr(0, lf), .etype = ETYPE_CONTINUATION});
      EHT_ADD_MESSAGE(eh, {.message = "you probably need to convert the file from Unix ASCII to PC ASCII format",
                           .etype = ETYPE_CONTINUATION});
      return;
    }
    if ((starts_with(line, "!FOR ") || starts_with(line, "!for ")) &&
        (text.find("!DO ") != std::string::npos || text.find("!do ") != std::string::npos)) {
      start_repeated_lines(st, line);
      continue;
    }
    if (text.find('$') != std::string::npos) {
      if (c.job()) {
        internal_error(c, "did not expect to be doing macro expansion in gtline", line);
      } else {
        // A file the user wrote: "$" would ask for the macro expansion of the
        // statement syntax, which data and other files do not have.
        EHT_ADD_MESSAGE(c.eh, {.message = "unexpected $ character in a line of " + trim(c.path) +
                                          ", macro expansion is not available in this file",
                               .etype = ETYPE_ERROR,
                               .terminate = true});
        EHT_ADD_MESSAGE(c.eh, {.message = "line: " + trim(line), .etype = ETYPE_CONTINUATION});
      }
      return;
    }
    const bool has_bang = text.find('!') != std::string::npos;
    if (has_bang) {
      UPCASE_DIRECTIVES(line, std::min<i8>(st.line_length, UPCASE_LIMIT));
      if (starts_with(line, "!PATH") || starts_with(line, "!PART")) {
        if (st.selected_part == 0) st.selected_part = 1;
        st.current_part = PART_NUMBER(line, st.selected_part);
        continue;
      }
    }
    if (skipped_part()) continue;
    if (starts_with(line, "!IF")) {
      internal_error(c, "do not expect to be processing the !IF directive in gtline", line);
      return;
    }
    if (starts_with(line, "!PI") || starts_with(line, "!VP") || starts_with(line, "vpr") ||
        starts_with(line, "VPR")) {
      internal_error(c, "not expecting to have to handle VPREDICT in gtline", line, false);
      return;
    }
    if (starts_with(line, "!CALL ") && !is_blank(line.substr(6, 6))) {
      internal_error(c, "no longer supporting the !CALL directive", line, false);
      return;
    }
    if (include_file(c, line)) {
      if (eh.terminate) return;
      continue;
    }
    if (line[0] == '!') {
      if (starts_with(line, "!TRACE")) continue;
      if (starts_with(line, "! ")) {
        if (echo) echo_line(trim(line));
        continue;
      }
      if (line.substr(0, 10).find("!ASS") != std::string::npos) {
        ASSIGN_STRING(c, line);
        if (eh.terminate) return;
        continue;
      }
      if (starts_with(line, "!EN")) set_line(st, "!STOP");
      if (starts_with(line, "!STO")) {
        st.stopped = true;
        if (c.job()) UNIT_CLOSE(c.unit);
        st.line_length = trimmed_plus_one(line);
        end_of_file = 1;
        return;
      }
      if (starts_with(line, "!JOB")) {
        st.job_seen = 1;
        if (c.job()) UNIT_CLOSE(c.unit);
        return;
      }
      if (line.substr(0, 10).find("!CY") != std::string::npos) {
        internal_error(c, "was not expecting to get to the !CYCLE code in GTLINE anymore", line, false);
        return;
      }
    }
    if (skipped_part()) continue;
    if (!has_bang) return;  // no directive or qualifier left to look at
    const i8 part = MI_OPTION(eh, line, "!DOP!dop", 4, 1);
    if (eh.terminate) return;
    if (part > 0) st.selected_part = part;
    if (TRIMMED_LENGTH(line) == 0) continue;
    if (line.find("!?") != std::string::npos) {
      internal_error(c, "not expecting to hit the !? directive in GTLINE", line, false);
      return;
    }
    return;
  }

  // The end of the input.
  set_line(st, "");
  if (c.job()) {
    set_line(st, "!STOP");
    st.stopped = true;
    st.current_part = 0;
    UNIT_CLOSE(c.unit);
  }
  st.line_length = trimmed_plus_one(line);
  if (is_blank(line) || st.stopped) end_of_file = 1;
}

}  // namespace miv
