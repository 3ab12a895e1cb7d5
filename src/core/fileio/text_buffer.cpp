/*
 * Reads the lines of a unit into a buffer, edits and prints that buffer, and turns one text into a
 * list of lines and back. Removing and inserting build a second vector beside the old one and move
 * it into LINES as the last step, so old lines can still be read while the new list grows.
 * Combining joins two lines in place and leaves the removal to TB_REMOVE_LINES. Room for a new
 * list is asked for through lines_permitted, and a refusal is reported to the ERROR_HANDLER.
 */
#include "core/fileio/text_buffer.hpp"

#include <algorithm>
#include <utility>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/containers/split_string.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {
namespace {

// Measured lengths depend on this size, because trailing blanks are dropped from the last piece of
// a line but counted in the full pieces before it.
constexpr i8 PIECE = 100;
constexpr std::string_view NOT_ALLOCATED = "<not allocated>";

// Room for n lines, asked for before a buffer grows.
bool lines_permitted(i8 n) {
  // A negative n is refused before the cast, which would turn it into a huge size. The size covers
  // the TEXT_LINE objects, not the characters their strings hold elsewhere.
  return n >= 0 && allocation_permitted(static_cast<std::size_t>(n) * sizeof(TEXT_LINE));
}

// The view points into the string held by t, so it must be copied before that string is changed or
// moved.
std::string_view text_of(const std::optional<std::string>& t) { return t ? std::string_view(*t) : std::string_view(); }

// Reads the next line in pieces of PIECE characters and measures it; `text`
// receives the whole line.
i8 read_measured_line(i4 unit, std::string& text, i8& length) {
  text.clear();
  length = 0;
  std::string piece;
  for (;;) {
    const i8 s = UNIT_READ_CHARS(unit, static_cast<std::size_t>(PIECE), piece);
    text += piece;
    // A full piece counts 100 even when it is blank: "ab" followed by 148 blanks measures 100 + 0
    // = 100, while 150 letters measure 100 + 50 = 150. A line of exactly 100 characters needs a
    // second read, which brings an empty piece and the line end.
    if (s == IOSTAT_OK) {
      length += PIECE;
      continue;
    }
    if (s == IOSTAT_EOR || s == IOSTAT_END) length += static_cast<i8>(len_trim(piece));
    // A normal line end becomes IOSTAT_OK. IOSTAT_END passes through, possibly with a positive
    // length, so callers must look at both.
    return s == IOSTAT_EOR ? IOSTAT_OK : s;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TEXT_LINE

void TEXT_LINE::TL_SET(std::optional<std::string_view> text, std::optional<std::string_view> label,
                       std::optional<i8> tag) {
  // The tag is settled before the text: an unset TEXT marks a fresh line, and the next step always
  // sets TEXT.
  if (tag) {
    TAG = *tag;
  } else if (!TEXT) {
    TAG = 0;
  }
  if (text) {
    TEXT = std::string(*text);
  } else if (!TEXT) {
    TEXT = std::string();
  }
  if (label) {
    LABEL = std::string(*label);
  } else if (!LABEL) {
    LABEL = std::string();
  }
}

void TEXT_LINE::TL_COPY(const TEXT_LINE& other) {
  if (this == &other) return;
  TEXT = other.TEXT;
  LABEL = other.LABEL;
  TAG = other.TAG;
}

void TEXT_LINE::TL_SET_SUBSTRING(const TEXT_LINE& other, std::optional<i8> first, std::optional<i8> last) {
  // The cut text is built apart and assigned last, so other may be this same line.
  std::optional<std::string> text;
  if (other.TEXT) {
    const i8 len = static_cast<i8>(other.TEXT->size());
    const i8 f = first.value_or(1);
    const i8 l = std::min(last.value_or(len), len);
    // With "abcdef", first 3 and last 9, l is lowered to 6 and substr(2, 4) gives "cdef". A first
    // beyond the end makes l < f, so substr is never called with a start past the text.
    text = (l < f || f < 1) ? std::string() : other.TEXT->substr(static_cast<std::size_t>(f - 1),
                                                                 static_cast<std::size_t>(l - f + 1));
  }
  LABEL = other.LABEL;
  TAG = other.TAG;
  TEXT = std::move(text);
}

// ---------------------------------------------------------------------------
// TEXT_BUFFER

void TEXT_BUFFER::TB_RESET() { LINES.emplace(); }

i8 READ_LINE_LENGTH(i4 unitno, i8& length, i8& iostat) {
  std::string text;
  // Measuring consumes the line: the unit then stands at the next one, and the text read here is
  // dropped.
  iostat = read_measured_line(unitno, text, length);
  return length;
}

void TEXT_BUFFER::TB_READ_FROM_FILE(ERROR_HANDLER& eh, i4 unitno, std::optional<bool> compress) {
  MIV_ROUTINE(eh, "TB_READ_FROM_FILE");
  const bool squeeze = compress.value_or(false);
  LINES.reset();
  std::vector<TEXT_LINE> lines;
  std::string text;
  for (;;) {
    i8 length = 0;
    const i8 s = read_measured_line(unitno, text, length);
    // The end of the file with nothing measured adds no line. An unterminated last line "abc"
    // arrives as IOSTAT_END with length 3, is stored, and ends the loop at the bottom.
    if (s == IOSTAT_END && length < 1) break;
    if (s != IOSTAT_OK && s != IOSTAT_END) {
      EHT_ADD_MESSAGE(eh, {.message = "error reading into buffer at line " +
                                      INTEGER_I8B_TO_STRING(static_cast<i8>(lines.size()) + 1),
                           .etype = ETYPE_INTERNAL});
      break;
    }
    // Permission is asked when the vector is full, for twice the lines held but at least 500: 500
    // before the first line, 1024 when 512 are held.
    if (lines.size() == lines.capacity() && !lines_permitted(std::max<i8>(500, 2 * static_cast<i8>(lines.size())))) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = static_cast<i8>(lines.size()) + 1, .id = 2});
      break;
    }
    if (!allocation_permitted(static_cast<std::size_t>(length))) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = length, .id = 3});
      break;
    }
    TEXT_LINE& line = lines.emplace_back();
    line.TEXT = fixed_length(text, static_cast<std::size_t>(length));
    if (squeeze) COMPRESS_WHITESPACE(*line.TEXT);
    // The size already includes the new line, so the first label is "1".
    line.LABEL = INTEGER_I8B_TO_STRING(static_cast<i8>(lines.size()));
    line.TAG = 0;
    if (s == IOSTAT_END) break;
  }
  // Every break leads here, so the buffer ends up allocated, with the lines gathered before an
  // error or with none.
  LINES = std::move(lines);
}

void TEXT_BUFFER::TB_REMOVE_LINES(ERROR_HANDLER& eh, std::optional<i8> first, std::optional<i8> last) {
  MIV_ROUTINE(eh, "TB_REMOVE_LINES");
  const i8 n = TB_SIZE();
  const i8 f = std::max<i8>(first.value_or(1), 1);
  const i8 l = std::min(last.value_or(n), n);
  // An empty buffer leaves here too (l = 0, f = 1), before LINES is dereferenced; an unallocated
  // one stays unallocated. With 10 lines, first 8 and last 20, l becomes 10 and keep is 7.
  if (l < f) return;
  const i8 keep = n - (l - f + 1);
  if (!lines_permitted(keep)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = keep});
    return;
  }
  std::vector<TEXT_LINE> lines;
  lines.reserve(static_cast<std::size_t>(keep));
  for (i8 i = 1; i <= n; ++i) {
    // Kept lines are moved out of the old list, which is unusable from here until it is replaced;
    // the refusal therefore has to come before this loop.
    if (i < f || i > l) lines.push_back(std::move(line(i)));
  }
  LINES = std::move(lines);
}

void TEXT_BUFFER::TB_COMBINE_LINES(ERROR_HANDLER& eh, i8 first, std::optional<i8> second) {
  MIV_ROUTINE(eh, "TB_COMBINE_LINES");
  const i8 s = second.value_or(first + 1);
  const i8 n = TB_SIZE();
  // For the last line the default second is n + 1, so the call does nothing.
  if (first < 1 || s < 1 || first > n || s > n) return;
  // Copies first: a line combined with itself doubles.
  const std::string text(text_of(line(s).TEXT));
  const std::string label(text_of(line(s).LABEL));
  TEXT_LINE& target = line(first);
  target.TEXT = std::string(text_of(target.TEXT)) + text;
  target.LABEL = std::string(text_of(target.LABEL)) + label;
  TB_REMOVE_LINES(eh, s, s);
}

void TEXT_BUFFER::TB_PRINT(std::optional<std::string_view> title) const {
  if (title) UNIT_WRITE(UNIT_STDOUT, " " + trim(*title) + " ...");
  if (TB_IS_EMPTY()) {
    UNIT_WRITE(UNIT_STDOUT, " buffer is empty");
  } else {
    std::size_t w = 0;
    // An unset label counts with the 15 characters of its substitute, so the subtraction below
    // cannot go under zero. Labels "9" and "12.3" give w = 4 and three blanks before "9".
    for (const TEXT_LINE& l : *LINES) w = std::max(w, l.LABEL ? l.LABEL->size() : NOT_ALLOCATED.size());
    std::string out;
    for (const TEXT_LINE& l : *LINES) {
      const std::string_view label = l.LABEL ? std::string_view(*l.LABEL) : NOT_ALLOCATED;
      out.assign(w - label.size(), ' ');
      out += label;
      out += "   ";
      out += l.TEXT ? std::string_view(*l.TEXT) : NOT_ALLOCATED;
      UNIT_WRITE(UNIT_STDOUT, out);
    }
  }
  if (title) UNIT_WRITE(UNIT_STDOUT, " ... " + trim(*title));
}

std::string merge_line_labels(std::string_view a, std::string_view b) {
  std::string joined(a);
  joined += '.';
  joined += b;
  STRING_ARRAY parts;
  SPLIT_STRING(parts, joined, {.delimiters = "."});
  std::string out;
  // The first occurrence of a component wins and the order is kept, also for repeats within one
  // label: "4.7" and "7.4.1" give "4.7.1". Blank components, as from an empty b, are skipped.
  for (i8 i = 1; i <= parts.SAT_SIZE(); ++i) {
    if (is_blank(parts.text(i))) continue;
    bool repeat = false;
    for (i8 j = 1; j < i && !repeat; ++j) repeat = text_eq(parts.text(j), parts.text(i));
    if (repeat) continue;
    if (!out.empty()) out += '.';
    out += trim_view(parts.text(i));
  }
  return out;
}

void TEXT_BUFFER::TB_INSERT(ERROR_HANDLER& eh, const TB_INSERT_ARGS& a) {
  MIV_ROUTINE(eh, "TB_INSERT");
  if (!a.source_lines && a.source_line == nullptr && !a.text) return;
  const std::string prefix(a.prefix.value_or(""));
  const std::string suffix(a.suffix.value_or(""));
  const bool prefixed = !is_blank(prefix), suffixed = !is_blank(suffix);
  const bool affixed = prefixed || suffixed;
  const bool keep_blank = a.keep_blank.value_or(true);

  // This return comes before the clearing, so a blank single line that is not wanted leaves the
  // buffer untouched even when clear is set.
  if (!keep_blank && !a.source_lines) {
    const std::string_view single = a.source_line != nullptr ? text_of(a.source_line->TEXT) : *a.text;
    if (is_blank(single) && !affixed) return;
  }
  // The source may be this buffer's own lines (or one of them, or a text
  // inside one): emptying the buffer first keeps them alive until the end.
  std::optional<std::vector<TEXT_LINE>> retired;
  if (a.clear.value_or(false)) {
    // Moving the vector hands over its storage, so spans and pointers to its lines stay valid
    // through retired.
    retired = std::move(LINES);
    TB_RESET();
  }

  const i8 n = TB_SIZE();
  // With 5 lines, position 9 gives p = 6 and on_line false: the lines are appended, and inherit
  // and replace have no effect. The same holds after a clear, when n is 0.
  const i8 requested = std::max<i8>(a.position.value_or(n + 1), 1);
  const i8 p = std::min(requested, n + 1);
  const bool on_line = requested <= n;
  const bool inherit = a.inherit_labels.value_or(false) && on_line;
  const i8 r = a.replace.value_or(false) && on_line ? 1 : 0;

  // Which source lines go in.
  const std::span<const TEXT_LINE> src = a.source_lines.value_or(std::span<const TEXT_LINE>{});
  const i8 m = static_cast<i8>(src.size());
  // k is 1-based. A blank first or last line still goes in when the prefix or suffix is to be
  // attached to it.
  auto inserted = [&](i8 k) {
    if (keep_blank || !is_blank(text_of(src[static_cast<std::size_t>(k - 1)].TEXT))) return true;
    return (k == 1 && prefixed) || (k == m && suffixed);
  };
  i8 g = 1;
  if (a.source_lines) {
    g = 0;
    for (i8 k = 1; k <= m; ++k) g += inserted(k) ? 1 : 0;
  }

  const i8 total = n - r + g;
  if (!lines_permitted(total)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = total});
    return;
  }
  std::vector<TEXT_LINE> lines;
  lines.reserve(static_cast<std::size_t>(total));
  // The label of the line at the insertion point, before the insertion.
  const std::string point_label(p <= n ? text_of(line(p).LABEL) : std::string_view());
  // These lines are copied, not moved, because the source may be among them.
  for (i8 i = 1; i < p; ++i) lines.push_back(line(i));

  if (a.source_lines) {
    for (i8 k = 1; k <= m; ++k) {
      if (!inserted(k)) continue;
      const TEXT_LINE& s = src[static_cast<std::size_t>(k - 1)];
      TEXT_LINE& nl = lines.emplace_back();
      // Point label "12", label prefix "x." and source label "3" give "12.x.3", and the tag
      // restarts at 0. Without inheritance the tag and label are copied, the label with the prefix
      // in front.
      if (inherit) {
        nl.TEXT = s.TEXT;
        nl.TAG = 0;
        std::string own(a.label_prefix.value_or(""));
        own += text_of(s.LABEL);
        nl.LABEL = merge_line_labels(point_label, own);
      } else {
        nl.TL_COPY(s);
        if (a.label_prefix) nl.LABEL = std::string(*a.label_prefix) + std::string(text_of(s.LABEL));
      }
      // A single source line is both first and last and takes both affixes.
      if (k == 1 && prefixed) nl.TEXT = prefix + std::string(text_of(nl.TEXT));
      if (k == m && suffixed) nl.TEXT = std::string(text_of(nl.TEXT)) + suffix;
    }
  } else if (a.source_line != nullptr) {
    TEXT_LINE& nl = lines.emplace_back();
    nl.TL_COPY(*a.source_line);
    nl.TEXT = prefix + std::string(text_of(a.source_line->TEXT)) + suffix;
  } else {
    TEXT_LINE& nl = lines.emplace_back();
    nl.TEXT = prefix + std::string(*a.text) + suffix;
    nl.TAG = 0;
    // The new list holds p - 1 old lines before nl, so index p - 2 is the line just above the new
    // one. At p = 1 there is none, and the label prefix serves as the label.
    if (inherit && p >= 2) {
      nl.LABEL = lines[static_cast<std::size_t>(p - 2)].LABEL;
    } else {
      nl.LABEL = std::string(a.label_prefix.value_or(""));
    }
  }
  // The source has been copied by now, so the remaining lines can be moved. Starting at p + r
  // skips the replaced line.
  for (i8 i = p + r; i <= n; ++i) lines.push_back(std::move(line(i)));
  LINES = std::move(lines);
}

// ---------------------------------------------------------------------------
// Plain lists of lines

void PARSE_STRING_TO_TEXT_LINE(std::vector<TEXT_LINE>& lines, ERROR_HANDLER& eh, std::string_view text,
                               std::string_view delimiters, std::optional<std::string_view> opening,
                               std::optional<std::string_view> closing, std::optional<bool> split_protected) {
  MIV_ROUTINE(eh, "PARSE_STRING_TO_TEXT_LINE");
  // Split before the lines are released: the text may be one of them.
  STRING_ARRAY fields;
  SPLIT_STRING(fields, text,
               {.delimiters = delimiters, .opening = opening, .closing = closing, .split_protected = split_protected});
  lines.clear();
  const i8 c = fields.SAT_SIZE();
  // After a refusal the list stays empty, since the old lines are already released.
  if (!lines_permitted(c)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = c});
    return;
  }
  lines.resize(static_cast<std::size_t>(c));
  for (i8 i = 1; i <= c; ++i) {
    TEXT_LINE& l = lines[static_cast<std::size_t>(i - 1)];
    l.TEXT = std::string(fields.text(i));
    l.LABEL = INTEGER_I8B_TO_STRING(i);
    l.TAG = 0;
  }
}

std::string JOIN_TEXT_LINES(const std::vector<TEXT_LINE>& lines, std::optional<std::string_view> separator,
                            std::optional<i8> first, std::optional<i8> last) {
  const std::string_view sep = separator.value_or(" ");
  const i8 n = static_cast<i8>(lines.size());
  const i8 f = std::max<i8>(first.value_or(1), 1);
  const i8 l = std::min(last.value_or(n), n);
  std::string out;
  for (i8 i = f; i <= l; ++i) {
    // The separator also surrounds empty texts: "a", "" and "b" joined by one blank give "a", two
    // blanks and "b". A range with l < f gives the empty text.
    if (i > f) out += sep;
    out += text_of(lines[static_cast<std::size_t>(i - 1)].TEXT);
  }
  return out;
}

}  // namespace miv
