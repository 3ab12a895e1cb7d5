// Holds PREPARE_DATA_LINE (declared in data/reading/prepare_data_line.hpp).

#include "data/reading/prepare_data_line.hpp"

#include "core/base/ftext.hpp"
#include "job/vocabulary/text_utilities.hpp"

namespace miv {
namespace {

// The first 60 characters of the line without trailing blanks, as messages show it.
std::string line_start(const std::string& line) { return trim(std::string_view(line).substr(0, 60)); }

// Moves each comma left over the blanks before it, so that it follows the
// text of its field directly; an empty field (blanks between two commas, or
// before a comma at the start) keeps a "*" when an odd number of blanks stood
// there.  The blanks passed over stay behind the comma.  This is the result of
// repeatedly turning the first blank-comma pair into comma-blank (or the
// three characters blank-blank-comma into comma-blank-blank, or the blank into
// "*" after a comma or at column 1), done in one pass.
void settle_commas(std::string& line, std::size_t t) {
  std::size_t run = std::string::npos;  // start of the blanks before position i
  for (std::size_t i = 0; i < t; ++i) {
    const char c = line[i];
    if (c == ' ') {
      if (run == std::string::npos) run = i;
      continue;
    }
    if (c != ',' || run == std::string::npos) {
      run = std::string::npos;
      continue;
    }
    const std::size_t k = i - run;
    const bool empty_field = run == 0 || line[run - 1] == ',';
    for (std::size_t j = run; j <= i; ++j) line[j] = ' ';
    std::size_t after = run + 1;
    if (empty_field && k % 2 == 1) {
      line[run] = '*';
      line[run + 1] = ',';
      after = run + 2;
    } else {
      line[run] = ',';
    }
    run = after <= i ? after : std::string::npos;
  }
}

// A "*" before a leading comma and between every two adjacent commas, the
// rest of the line moving right (what passes the buffer's end is dropped).
i8 mark_empty_fields(std::string& line, std::size_t t) {
  const std::size_t n = line.size();
  if (t == 0) return 0;
  std::size_t m = line[0] == ',' ? 1 : 0;
  for (std::size_t i = 1; i < t; ++i) {
    if (line[i] == ',' && line[i - 1] == ',') ++m;
  }
  if (m == 0) return 0;
  std::size_t j = t + m;  // one past the destination of line[i]
  for (std::size_t i = t; i-- > 0;) {
    const char c = line[i];
    if (--j < n) line[j] = c;
    const bool star = c == ',' && (i == 0 || line[i - 1] == ',');
    if (star && --j < n) line[j] = '*';
  }
  return static_cast<i8>(m);
}

// Blanks inside a field (after a character that is neither a comma nor a
// blank, with more text behind) become underscores; true when any did.
bool join_embedded_blanks(std::string& line, std::size_t t) {
  bool changed = false;
  for (std::size_t i = 1; i < t; ++i) {
    if (line[i] != ' ') continue;
    const char before = line[i - 1];
    if (before == ',' || before == ' ') continue;
    line[i] = '_';
    changed = true;
  }
  return changed;
}

// Quoted texts become one word: inner blanks "_", inner commas ";", quotes
// blanked; an empty pair becomes "*"; an unmatched quote is blanked.  A quote
// that does not start a field ends the search for that quote character.
void join_quoted_texts(std::string& line, std::size_t limit, char quote) {
  const std::string_view text = std::string_view(line).substr(0, limit);
  std::size_t from = 0;
  for (;;) {
    const std::size_t q = text.find(quote, from);
    if (q == std::string::npos) return;
    if (q != 0 && line[q - 1] != ',' && line[q - 1] != ' ') return;
    const std::size_t close = text.find(quote, q + 1);
    if (close == std::string::npos) {
      line[q] = ' ';
      return;
    }
    if (close == q + 1) {
      line[q] = '*';
      line[q + 1] = ' ';
    } else {
      for (std::size_t i = q + 1; i < close; ++i) {
        if (line[i] == ' ') line[i] = '_';
        if (line[i] == ',') line[i] = ';';
      }
      line[q] = ' ';
      line[close] = ' ';
    }
    from = close + 1;
  }
}

// A field of two or more "*" becomes a single "*".
void shorten_star_runs(std::string& line, std::size_t limit) {
  const std::size_t n = limit;
  std::size_t i = 0;
  while (i < n) {
    if (line[i] != '*' || (i > 0 && line[i - 1] != ' ')) {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < n && line[e] == '*') ++e;
    if (e - i >= 2 && (e == line.size() || line[e] == ' ')) {
      for (std::size_t j = i + 1; j < e; ++j) line[j] = ' ';
    }
    i = e;
  }
}

void replace_all(std::string& line, std::size_t limit, char from, char to) {
  for (std::size_t i = 0; i < limit; ++i) {
    if (line[i] == from) line[i] = to;
  }
}

}  // namespace

void PREPARE_DATA_LINE(ERROR_HANDLER& eh, i8 record_number, i8 stored_columns, i8 field_counter, std::string& line,
                       i8& line_length, bool more_pending, bool& csv, bool& dsv, bool hash_is_ordinary) {
  MIV_ROUTINE(eh, "PREPARE_DATA_LINE");
  // Text stands only within the first `limit` characters; the stages that
  // insert characters move it on.
  // line_length (the trimmed length plus one) bounds the text when it is given.
  const std::size_t bound = line_length > 0 && static_cast<std::size_t>(line_length) < line.size()
                                ? static_cast<std::size_t>(line_length)
                                : line.size();
  std::size_t limit = TRIMMED_LENGTH(std::string_view(line).substr(0, bound));
  if (!hash_is_ordinary) {
    const std::size_t h = std::string_view(line).substr(0, limit).find('#');
    if (h != std::string::npos) {
      if (csv && h != 0) {
        line[h] = '_';
      } else {
        for (std::size_t i = h; i < limit; ++i) line[i] = ' ';
        limit = h;
      }
    }
  }

  bool fields_done = false;
  if (csv) {
    const std::string_view text = std::string_view(line).substr(0, limit);
    if (record_number == 1 && field_counter == 0 && stored_columns >= 2 && text.find(',') == std::string::npos) {
      if (text.find(';') != std::string::npos) {
        dsv = true;
        EHT_ADD_MESSAGE(eh, {.message = "CSV file appears to be \";\" delimited by: " + line_start(line) +
                                        ", treated as DSV with , interpreted as .",
                             .etype = ETYPE_NOTICE});
      } else {
        csv = false;
        EHT_ADD_MESSAGE(eh, {.message = "line [" + line_start(line) + " ...] does not have CSV structure as expected",
                             .etype = ETYPE_WARNING});
        fields_done = true;
      }
    }
    if (!fields_done) {
      if (dsv) {
        replace_all(line, limit, ',', '.');
        replace_all(line, limit, ';', ',');
      }
      settle_commas(line, limit);
      const i8 inserted = mark_empty_fields(line, limit);
      line_length += inserted;
      limit = std::min(line.size(), limit + static_cast<std::size_t>(inserted));
      if (!more_pending && !line.empty() && line.back() == ' ') {
        const std::size_t p = TRIMMED_LENGTH(std::string_view(line).substr(0, limit));
        if (p > 0 && line[p - 1] == ',' && p < line.size()) {
          line[p] = '*';
          line_length = static_cast<i8>(p) + 2;
          limit = std::max(limit, p + 1);
        }
      }
      if (join_embedded_blanks(line, TRIMMED_LENGTH(std::string_view(line).substr(0, limit)))) {
        EHT_ADD_MESSAGE(eh, {.message = "Embedded blanks in data fields are converted to UNDERSCORE",
                             .etype = ETYPE_NOTICE,
                             .unique = true});
      }
    }
  }
  if (!fields_done) {
    join_quoted_texts(line, limit, '\'');
    join_quoted_texts(line, limit, '"');
    replace_all(line, limit, ',', ' ');
  }
  shorten_star_runs(line, limit);
}

}  // namespace miv
