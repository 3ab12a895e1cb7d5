// Holds L_READ_GRR_HEADER, L_READ_MARKER_NUMBERS, L_READ_MARKER_RECORD.

#include "relmat/genomic/marker_records.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "job/statements/line_numeric_field.hpp"
#include "run/job_files_open.hpp"

namespace miv {

namespace {

// Character k (1-based) of the line; a blank outside it.
char at(const std::string& line, i8 k) {
  return k >= 1 && k <= static_cast<i8>(line.size()) ? line[static_cast<std::size_t>(k - 1)] : ' ';
}

// Characters first ... last (1-based, inclusive) of the line, within it.
std::string span_of(const std::string& line, i8 first, i8 last) {
  first = std::max<i8>(first, 1);
  last = std::min<i8>(last, static_cast<i8>(line.size()));
  if (last < first) return {};
  return line.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1));
}

void note(ERROR_HANDLER& eh, const std::string& text, i8 etype = ETYPE_NOTE) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = etype});
}

void to_res(const std::string& text) {
  if (UNIT_IS_OPEN(UNIT_RES)) UNIT_WRITE(UNIT_RES, text);
}

// The separator of a line: the position of its first comma, else of its
// first tab, else of its first blank, in the whole line buffer; 0 when none.
i8 find_separator(const std::string& line) {
  for (const char c : {',', '\t', ' '}) {
    const std::size_t p = line.find(c);
    if (p != std::string::npos) return static_cast<i8>(p) + 1;
  }
  return 0;
}

// The rest of the line from `position` on is blank, or a comma followed by
// blanks.
bool rest_is_empty(const GTLINE_DATA& g, i8 position) {
  i8 k = std::max<i8>(position, 1);
  if (at(g.current_line, k) == ',') ++k;
  for (; k < g.line_length; ++k)
    if (at(g.current_line, k) != ' ') return false;
  return true;
}

// The next line (or part of a line) of the file; end_of_file non-zero at its
// end.
void next_line(MARKER_READING_STATE& rs, ERROR_HANDLER& eh, i8& end_of_file) {
  end_of_file = 0;
  GTLINE(eh, false, rs.line, rs.unit, rs.file_name, end_of_file);
}

// The record goes on in the next line before value j.  False when the
// handler is terminated or the file has ended (the Note "<j - 1>marker values
// found"; the record keeps its values so far).
bool record_goes_on(MARKER_READING_STATE& rs, ERROR_HANDLER& eh, i8 j) {
  i8 end_of_file = 0;
  next_line(rs, eh, end_of_file);
  if (eh.terminate) return false;
  if (end_of_file == 0) return true;
  note(eh, INTEGER_I8B_TO_STRING(j - 1) + "marker values found");
  return false;
}

// Reads a number at `position` of the current line.  A field the field
// reader cannot convert stops the reading.
bool read_number(MARKER_READING_STATE& rs, ERROR_HANDLER& eh, i8& position, i8& whole, wp& value) {
  const i8 before = eh.n_messages;
  ININTR(eh, rs.echo, position, whole, value, {.line = &rs.line.current_line});
  if (eh.terminate) return false;
  if (eh.n_messages > before && eh.message(eh.n_messages).etype == ETYPE_ERROR) {
    EHT_ADD_MESSAGE(eh, {.message = "unable read from the GRR file " + rs.file_name,
                         .etype = ETYPE_ERROR,
                         .ecode = ehc_io,
                         .terminate = true});
    return false;
  }
  return true;
}

// The text of the field at `position` (blanks and one comma before it
// passed over), up to the next blank or comma.
std::string field_at(const std::string& line, i8 position) {
  i8 k = std::max<i8>(position, 1);
  while (at(line, k) == ' ' && k <= static_cast<i8>(line.size())) ++k;
  if (at(line, k) == ',') ++k;
  while (at(line, k) == ' ' && k <= static_cast<i8>(line.size())) ++k;
  const i8 start = k;
  while (k <= static_cast<i8>(line.size()) && at(line, k) != ' ' && at(line, k) != ',') ++k;
  return span_of(line, start, k - 1);
}

// A missing value read from a field that is not one of the missing codes:
// the field cannot be read, and the record is an error naming it.
bool readable(MARKER_READING_STATE& rs, ERROR_HANDLER& eh, const std::string& field, wp x, i8 j) {
  if (x != MISSING_VALUE) return true;
  if (field.empty() || field == "*" || field == "." || field == "NA" || field == "na" || field == "-0") return true;
  EHT_ADD_MESSAGE(eh, {.message = "unable to read value " + INTEGER_I8B_TO_STRING(j) + " (\"" + field +
                                  "\") of genotype record " + INTEGER_I8B_TO_STRING(rs.record) + " in " + rs.file_name,
                       .etype = ETYPE_ERROR, .ecode = ehc_io, .terminate = true});
  return false;
}

// Stores value x of marker j into the column.
void store_value(MARKER_READING_STATE& rs, ERROR_HANDLER& eh, MARKER_DATA& md, i8 j, i8 column, i8 whole, wp x) {
  if (md.smode == 32) {
    md.codes(j, column) = MDT_WORD_OF_VALUE(static_cast<sp>(x));
    rs.low_value = std::min(rs.low_value, x);
    rs.high_value = std::max(rs.high_value, x);
    if (x == MISSING_VALUE) ++rs.missing;
    return;
  }
  const wp lo = rs.range[0], hi = rs.range[1];
  i8 code = 0;
  if (x == MISSING_VALUE || x < lo || x > hi) {
    if (x != MISSING_VALUE) ++rs.rejected;
    if (whole != rs.first_rejected && rs.missing < 9)
      note(eh,
           "markers coded " + REAL_WP_TO_STRING(x, std::nullopt, true) +
               " treated as missing, use !RANGE min max  if this value is to be included",
           ETYPE_NOTICE);
    if (rs.first_rejected == 0) rs.first_rejected = whole;
    ++rs.missing;
    code = md.levels;
  } else {
    code = static_cast<i8>(std::round(((x - lo) / (hi - lo)) / static_cast<wp>(md.step) * 2.0));
    rs.low_code = std::min(rs.low_code, code);
    rs.high_code = std::max(rs.high_code, code);
  }
  MDT_PUT_CODE(md, j, column, code);
}

}  // namespace

void L_READ_GRR_HEADER(MARKER_READING_STATE& rs, ERROR_HANDLER& eh, MARKER_DATA& md, i8& label_offset) {
  MIV_ROUTINE(eh, "L_READ_GRR_HEADER");
  label_offset = -1;
  const i8 n = rs.id_kind == -1 ? rs.cskip - 1 : rs.cskip;
  i8 end_of_file = 0;
  next_line(rs, eh, end_of_file);
  if (eh.terminate || end_of_file != 0) return;
  const std::string& line = rs.line.current_line;
  const i8 len = rs.line.line_length;

  i8 p = find_separator(line);
  if (p == 0) {
    EHT_ADD_MESSAGE(eh, {.message = "failed to parse GRR Label Line: " + span_of(line, 1, 50),
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    return;
  }
  const char sep = at(line, p);
  // Pass n further fields, each from the separator before it.
  for (i8 f = 1; f <= n && p < len; ++f) {
    i8 k = p + 1;
    while (k < len && at(line, k) == ' ') ++k;
    if (at(line, k) == sep) {
      p = k;
      continue;
    }
    while (k < len && at(line, k) != sep) ++k;
    p = k;
  }
  label_offset = p;

  if (label_offset < len) {
    const i8 last = std::min(label_offset + 100, len);
    for (i8 k = label_offset + 1; k <= last; ++k) {
      const char c = at(line, k);
      if (c != sep && c > ' ' && (c < '0' || c > '9')) {
        md.label_kind = 4;
        break;
      }
    }
  }
}

void L_READ_MARKER_NUMBERS(MARKER_READING_STATE& rs, ERROR_HANDLER& eh, MARKER_DATA& md) {
  MIV_ROUTINE(eh, "L_READ_MARKER_NUMBERS");
  REALLOCATE_INTEGER_I8B_1D(eh, md.marker_numbers, {.new_size = std::max<i8>(md.markers, 0)});
  if (eh.terminate) return;

  i8 position = rs.label_offset + 1;
  i8 t = 1;
  for (;; ++t) {
    if (position >= rs.line.line_length || rest_is_empty(rs.line, position)) {
      if (!rs.line.more_pending) break;
      i8 end_of_file = 0;
      next_line(rs, eh, end_of_file);
      if (eh.terminate) return;
      if (end_of_file != 0) break;
      position = 1;
    }
    if (t > md.marker_numbers.size()) {
      REALLOCATE_INTEGER_I8B_1D(eh, md.marker_numbers, {.new_size = t, .keep = true, .exact = false});
      if (eh.terminate) return;
    }
    i8 whole = 0;
    wp value = 0.0;
    if (!read_number(rs, eh, position, whole, value)) return;
    md.marker_numbers(t) = whole;
    if (whole <= 0) break;
  }
  md.markers = t - 1;
  REALLOCATE_INTEGER_I8B_1D(eh, md.marker_numbers, {.new_size = md.markers, .keep = true});
  if (eh.terminate) return;
  std::string text = INTEGER_I8B_TO_STRING(md.markers) + " Marker/Regressor labels found";
  if (md.markers >= 1)
    text += ": " + INTEGER_I8B_TO_STRING(md.marker_numbers(1)) + " ... " +
            INTEGER_I8B_TO_STRING(md.marker_numbers(md.markers));
  note(eh, text);
}

void L_READ_MARKER_RECORD(MARKER_READING_STATE& rs, ERROR_HANDLER& eh, MARKER_DATA& md, i8& identifier,
                          std::string& identifier_text, i8 column, i8& end_of_file) {
  MIV_ROUTINE(eh, "L_READ_MARKER_RECORD");
  end_of_file = 0;
  const i8 r = rs.record;
  GTLINE_DATA& g = rs.line;
  const std::string& line = g.current_line;

  // Parts of the previous record's line that were not needed.
  if (g.more_pending) {
    i8 skipped = 0;
    while (g.more_pending) {
      next_line(rs, eh, end_of_file);
      if (eh.terminate) return;
      if (end_of_file != 0) return;
      skipped += g.line_length - 1;
    }
    if (skipped > 1000) {
      const i8 len = g.line_length - 1;
      note(eh, INTEGER_I8B_TO_STRING(skipped) + " characters skipped. Record ends: " + span_of(line, len - 10, len));
    }
  }

  next_line(rs, eh, end_of_file);
  if (eh.terminate || end_of_file != 0) return;

  if (rs.first_record) {
    const i8 p = find_separator(line);
    // A line without any separator is taken as blank-separated.
    rs.separator = p == 0 ? ' ' : at(line, p);
    if (rs.id_kind == 0) {
      const i8 end = p == 0 ? g.line_length : p;
      for (i8 k = 1; k < end; ++k) {
        const char c = at(line, k);
        if (c < '0' || c > '9') {
          rs.id_kind = 1;
          break;
        }
      }
    }
  }

  i8 position = 1;
  i8 whole = 0;
  wp x = 0.0;
  if (rs.id_kind == 0) {
    if (!read_number(rs, eh, position, whole, x)) return;
    identifier_text = INTEGER_I8B_TO_STRING(whole);
  } else if (rs.id_kind == 1) {
    while (position < g.line_length && at(line, position) == ' ') ++position;
    const i8 start = position;
    while (position < g.line_length && at(line, position) != rs.separator) ++position;
    rs.id_text = fixed_length(span_of(line, start, position - 1), 16);
    identifier_text = rs.id_text;
  }
  identifier = r;

  if (rs.echo && r % 100 == 0)
    to_res(INTEGER_I8B_TO_STRING(r, 8) + INTEGER_I8B_TO_STRING(r, 8) + " " + span_of(line, 1, position));

  // Leading fields passed over: blanks, at most one comma among them (a
  // second one is an empty field), then the field's text.
  for (i8 f = 1; f <= rs.cskip; ++f) {
    i8 commas = 0;
    bool empty_field = false;
    while (position < g.line_length && (at(line, position) == ' ' || at(line, position) == ',')) {
      if (at(line, position) == ',' && ++commas == 2) {
        empty_field = true;
        break;
      }
      ++position;
    }
    if (empty_field) continue;
    while (position < g.line_length && at(line, position) != ' ' && at(line, position) != ',') ++position;
  }

  if (rs.first_record) {
    rs.layout = 1;
    if (span_of(line, position, g.line_length).find("-1") != std::string::npos) {
      rs.layout = -1;
      if (rs.range[0] == 0.0 && rs.range[1] == 2.0) rs.range = {-1.0, 1.0};
    } else {
      for (i8 k = position + 1; k <= position + 10; ++k) {
        const char c = at(line, k);
        if (c == '\t' || c == ' ' || c == ',') {
          rs.layout = 0;
          break;
        }
      }
    }
    note(eh, "SNP data line begins: " + span_of(line, 1, position + 30), ETYPE_NOTICE);
    rs.first_record = false;
  }

  const i8 words = std::min(md.markers / md.per_word + 1, md.codes.rows());
  for (i8 k = 1; k <= words; ++k) md.codes(k, column) = 0;

  std::array<i8, 20> trace{};
  for (i8 j = 1; j <= md.markers; ++j) {
    if (position + 2 > g.line_length && rest_is_empty(g, position)) {
      if (r == 1 && md.markers == 1000 && !g.more_pending) {
        md.markers = j - 1;
        break;
      }
      if (!g.more_pending && r <= 10)
        note(eh, "maybe there are only " + INTEGER_I8B_TO_STRING(j - 1) + " regressors", ETYPE_NOTICE);
      // Records of one line each: a later one that ends early is short, and
      // would take its missing values from the next record.
      if (!g.more_pending) {
        if (r == 1) rs.spans_lines = true;
        if (r > 1 && !rs.spans_lines) {
          EHT_ADD_MESSAGE(eh, {.message = "genotype record " + INTEGER_I8B_TO_STRING(r) +
                                          (rs.id_kind >= 0 && !identifier_text.empty()
                                               ? " (" + trim(identifier_text) + ")"
                                               : std::string()) +
                                          " in " + rs.file_name + " holds " + INTEGER_I8B_TO_STRING(j - 1) +
                                          " values, " + INTEGER_I8B_TO_STRING(md.markers) + " expected",
                               .etype = ETYPE_ERROR, .ecode = ehc_io, .terminate = true});
          return;
        }
      }
      if (!record_goes_on(rs, eh, j)) return;
      position = 1;
    }

    if (rs.layout == 1) {
      ++position;
      if (position == g.line_length) {
        if (!record_goes_on(rs, eh, j)) return;
        position = 1;
      }
      whole = static_cast<i8>(at(line, position)) - static_cast<i8>('0');
      x = static_cast<wp>(whole);
    } else {
      const char c = at(line, position);
      const char d = at(line, position + 1);
      if ((c == ' ' || c == ',') && at(line, position + 2) == c && d >= '0' && d <= '2') {
        whole = d - '0';
        x = static_cast<wp>(whole);
        position += 2;
      } else {
        const std::string field = field_at(line, position);
        if (!read_number(rs, eh, position, whole, x)) return;
        if (!readable(rs, eh, field, x, j)) return;
      }
    }
    rs.value = x;
    store_value(rs, eh, md, j, column, whole, x);
    if (eh.terminate) return;

    if (j <= 20 && r <= 20) {
      trace[static_cast<std::size_t>(j - 1)] =
          static_cast<i8>(2.0 * (x - rs.range[0]) / (rs.range[1] - rs.range[0]));
      if (j == 20 && rs.echo) {
        std::string text = span_of(line, 1, 44) + " " + rs.id_text;
        for (const i8 v : trace) text += INTEGER_I8B_TO_STRING(v, 3);
        to_res(text);
      }
    }
  }

  if (g.more_pending || position + 1 < g.line_length) {
    if (rs.extra_records < 10) {
      const i8 len = g.line_length;
      const std::string b = position <= 11 ? std::string() : span_of(line, std::max<i8>(position, 16) - 5, position - 1);
      note(eh, "check " + INTEGER_I8B_TO_STRING(r) + " " + INTEGER_I8B_TO_STRING(position) + " " +
                   INTEGER_I8B_TO_STRING(len) + ": " + span_of(line, 1, 10) + " ... " + b + "|" +
                   span_of(line, position, position + 5) + " ... " +
                   span_of(line, std::max(std::max<i8>(len, 25) - 10, position + 6), len - 1));
    }
    ++rs.extra_records;
  }
}

}  // namespace miv
