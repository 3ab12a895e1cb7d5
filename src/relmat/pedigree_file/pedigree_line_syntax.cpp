// Holds L_READLINE, NEXT_PEDIGREE_FIELD (declared in relmat/pedigree_file/pedigree_line_syntax.hpp).

#include "relmat/pedigree_file/pedigree_line_syntax.hpp"

#include <string_view>

#include "core/text/string_utilities.hpp"

namespace miv {

namespace {

constexpr std::string_view EMBEDDED_BLANK = "Embedded blank in Pedigree Name changed to _";
constexpr std::string_view SUCCESSIVE = "Multiple successive COMMAs/TABs imply unknown parent";

void notice(ERROR_HANDLER& eh, std::string_view text) {
  EHT_ADD_MESSAGE(eh, {.message = std::string(text), .etype = ETYPE_NOTICE});
}

std::size_t trimmed_length(const std::string& s) {
  const auto end = s.find_last_not_of(' ');
  return end == std::string::npos ? 0 : end + 1;
}

bool is_blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// Drops the leading `cskip` CSV fields: everything up to and including the
// cskip-th comma or tab outside double quotes.  False when the line ends
// first or nothing but blanks follows.
bool drop_leading_fields(std::string& line, i8 cskip) {
  bool quoted = false;
  i8 seen = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') quoted = !quoted;
    if (quoted || (c != ',' && c != '\t')) continue;
    if (++seen == cskip) {
      line.erase(0, i + 1);
      return !is_blank(line);
    }
  }
  return false;
}

// CSV blanks: a blank inside a name becomes "_" (with the notice), a blank
// at the start or next to a comma or another blank goes; the scan stops when
// the trimmed text is shorter than 3 characters after a deletion.
void csv_blanks(ERROR_HANDLER& eh, std::string& line) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t n = trimmed_length(line);
    const std::size_t i = line.find(' ', from);
    if (i == std::string::npos || i >= n) return;
    const bool inner = i > 0 && i + 1 < line.size() && line[i + 1] != ' ' && line[i + 1] != ',' && line[i - 1] != ',';
    if (inner) {
      line[i] = '_';
      notice(eh, EMBEDDED_BLANK);
      from = i + 1;
      continue;
    }
    line.erase(i, 1);
    from = i;
    if (trimmed_length(line) < 3) return;
  }
}

// Double quotes: blanks and commas between a pair become "_" (each with the
// notice) and both quotes become blanks.  An unpaired quote stays.
void quoted_names(ERROR_HANDLER& eh, std::string& line) {
  std::size_t open = line.find('"');
  while (open != std::string::npos) {
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string::npos) return;
    for (std::size_t i = open + 1; i < close; ++i)
      if (line[i] == ' ' || line[i] == ',') {
        line[i] = '_';
        notice(eh, EMBEDDED_BLANK);
      }
    line[open] = ' ';
    line[close] = ' ';
    open = line.find('"', close + 1);
  }
}

// The first four comma groups: successive commas become unknown parents.
void comma_groups(std::string& line, bool& successive) {
  struct RULE {
    std::string_view from, to;
  };
  static constexpr RULE rules[] = {{",,,,", " * * *,"}, {",,,", " * *,"}, {",,", " *,"}, {", ,", " *,"}};
  std::size_t at = 0;
  for (int group = 0; group < 4; ++group) {
    at = line.find(',', at);
    if (at == std::string::npos) return;
    bool fired = false;
    for (const RULE& r : rules)
      if (std::string_view(line).substr(at, r.from.size()) == r.from) {
        line.replace(at, r.from.size(), r.to);
        successive = fired = true;
        break;
      }
    if (!fired) line[at] = ' ';
  }
}

}  // namespace

std::string NEXT_PEDIGREE_FIELD(std::string& line, std::size_t start, bool translate, bool uppercase,
                                std::size_t& end) {
  std::size_t b = line.find_first_not_of(' ', start);
  if (b == std::string::npos) {
    end = line.size();
    return {};
  }
  end = line.find(' ', b);
  if (end == std::string::npos) end = line.size();
  if (translate) {
    const std::string_view f = std::string_view(line).substr(b, end - b);
    if (f == "*" || f == "." || f == "NA") {
      line.replace(b, end - b, "0");
      end = b + 1;
    }
  }
  std::string field = line.substr(b, std::min<std::size_t>(end - b, PEDIGREE_FIELD_LENGTH));
  if (uppercase) TO_UPPER(field);
  return field;
}

i8 L_READLINE(ERROR_HANDLER& eh, PEDIGREE_LINE& p) {
  std::string& line = p.line;
  p.successive = false;
  p.individual.clear();
  p.sire.clear();
  p.dam.clear();
  p.rest.clear();

  // 1. CSV files: dropped fields, blanks, empty fields.
  if (p.csv) {
    if (p.cskip > 0 && !drop_leading_fields(line, p.cskip)) return 1;
    csv_blanks(eh, line);
    for (std::size_t at = line.find(",,"); at != std::string::npos; at = line.find(",,", at)) line.insert(at + 1, "0");
  }
  // 2. Double quotes.
  quoted_names(eh, line);
  // 3. Tabs are commas.
  for (char& c : line)
    if (c == '\t') c = ',';
  // 4. Commas.
  comma_groups(line, p.successive);
  if (p.successive) notice(eh, SUCCESSIVE);

  // 5. Fields.
  std::size_t end = 0;
  p.individual = NEXT_PEDIGREE_FIELD(line, 0, false, p.uppercase, end);
  if (line.find_first_not_of(' ', end) == std::string::npos) line.replace(end, std::string::npos, " 0 0");
  p.sire = NEXT_PEDIGREE_FIELD(line, end, true, p.uppercase, end);
  if (line.find_first_not_of(' ', end) == std::string::npos) line.replace(end, std::string::npos, " 0");
  p.dam = NEXT_PEDIGREE_FIELD(line, end, true, p.uppercase, end);
  const std::size_t r = line.find_first_not_of(' ', end);
  if (r != std::string::npos) {
    p.rest = line.substr(r, PEDIGREE_FIELD_LENGTH);
    p.rest.erase(trimmed_length(p.rest));
  }
  return 0;
}

}  // namespace miv
