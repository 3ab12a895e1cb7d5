#include "json/json_dumps.hpp"

#include <string>

#include "core/base/ftext.hpp"
#include "core/debug/debug_utilities.hpp"
#include "core/debug/optional_defaults.hpp"
#include "core/text/text_to_number.hpp"

namespace miv {

namespace {

bool named(std::optional<std::string_view> name) { return name && !is_blank(*name); }

void opening_line(i4 unit, std::optional<std::string_view> name) {
  if (named(name)) pp_write(unit, " " + std::string(*name) + " ...\n");
}

void closing_line(i4 unit, std::optional<std::string_view> name) {
  if (named(name)) pp_write(unit, " ... " + std::string(*name) + "\n");
  pp_flush_unit(unit);
}

// Length of the text without trailing white space (tab to carriage return,
// blank, and 133 and 160 where they stand alone).
std::size_t significant_length(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && IS_WHITESPACE_AT(text, n)) --n;
  return n;
}

}  // namespace

void pp_dump_jptr(JSON_CORE& json, JPTR node, std::optional<std::string_view> name, std::optional<i4> unit) {
  const i4 u = OPTIONAL_OR_DEFAULT_INTEGER(PP_DEFAULT_UNIT, unit);
  opening_line(u, name);
  if (node == nullptr) {
    pp_write(u, " JPTR is not associated with any node\n");
  } else {
    // A core with a pending error serialises nothing, and nothing is written.
    const std::string text = json.print_to_string(node);
    if (!text.empty()) pp_write(u, text + "\n");
  }
  closing_line(u, name);
}

void pp_dump_jstr(std::string_view text, std::optional<std::string_view> name, std::optional<i4> unit) {
  const i4 u = OPTIONAL_OR_DEFAULT_INTEGER(PP_DEFAULT_UNIT, unit);
  opening_line(u, name);
  const std::size_t n = significant_length(text);
  if (n > 0) {
    std::string out;
    std::size_t written = 0;
    for (std::size_t start = 0; start < n; start += PP_JSTR_PIECE) {
      const std::string_view piece = text.substr(start, std::min<std::size_t>(PP_JSTR_PIECE, n - start));
      written += piece.size();
      if (written <= static_cast<std::size_t>(PP_JSTR_LINE_LIMIT)) {
        out += piece;
      } else if (const std::size_t cr = piece.find('\r'); cr != std::string_view::npos) {
        out += piece.substr(0, cr);
        out += '\n';
        out += piece.substr(cr + 1);
      } else {
        out += piece;
        out += '\n';
      }
      // Hand on what has been built now and then; an open line stays open.
      if (out.size() >= 65536) {
        pp_write(u, out);
        out.clear();
      }
    }
    out += '\n';
    pp_write(u, out);
  }
  closing_line(u, name);
}

}  // namespace miv
