/*
 * Splits text into cleaned fields and wraps the conversions of line numbers, white space and
 * numbers. split_fields cuts first and then passes every field through
 * compress_whitespace_trimmed.
 */
#include "core/fileio/text_helpers.hpp"

#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

std::string line_number_text(i8 n) { return INTEGER_I8B_TO_STRING(n); }

std::string compress_whitespace_trimmed(std::string_view text) {
  std::string out(text);
  COMPRESS_WHITESPACE(out);
  out.resize(len_trim(out));
  return out;
}

void compress_whitespace_keep_length(std::string& text) { COMPRESS_WHITESPACE(text); }

std::vector<std::string> split_fields(std::string_view text, std::string_view delimiters,
                                      std::optional<std::string_view> opening,
                                      std::optional<std::string_view> closing, std::optional<bool> split_protected) {
  std::vector<std::string> fields;
  const std::string_view t = trim_view(text);
  const std::string_view open = opening.value_or("");
  const std::string_view close = closing.value_or("");
  const bool split_prot = split_protected.value_or(false) && opening.has_value();
  auto add = [&](std::size_t f, std::size_t e) {  // 0-based [f, e)
    if (e > f) fields.push_back(std::string(t.substr(f, e - f)));
  };
  std::size_t f = 0, p = 0;
  const std::size_t n = t.size();
  while (p < n) {
    const std::size_t oi = open.find(t[p]);
    if (oi != std::string_view::npos) {
      // An opening character without a partner at the same position in close ends at its own next
      // occurrence, as a quote does.
      const char z = oi < close.size() ? close[oi] : open[oi];
      if (split_prot) {
        add(f, p);
        f = p + 1;
      }
      // An unclosed stretch runs to the last character. Nested openings are counted, so "(a(b)c)"
      // ends at its last ")".
      std::size_t q = n - 1;
      if (t[p] != z) {
        int level = 1;
        for (std::size_t k = p + 1; k < n; ++k) {
          if (t[k] == t[p]) ++level;
          if (t[k] == z && --level == 0) {
            q = k;
            break;
          }
        }
      } else {
        const std::size_t k = t.find(z, p + 1);
        if (k != std::string_view::npos) q = k;
      }
      // Split at ",", "a(b,c)d" with parentheses gives "a", "b,c" and "d" here; without
      // split_protected it stays one field, since p jumps over the stretch.
      if (split_prot && f < q) {
        add(f, q);
        f = q + 1;
        p = q + 1;
        continue;
      }
      p = q;
    }
    if (delimiters.find(t[p]) == std::string_view::npos) {
      // The last field has no delimiter after it and is added at the final character.
      if (p == n - 1) add(f, n);
      ++p;
    } else {
      add(f, p);
      f = p + 1;
      ++p;
    }
  }
  std::vector<std::string> cleaned;
  // A field of blanks survives as an empty one: "a, ,b" split at "," gives "a", "" and "b".
  for (auto& field : fields) cleaned.push_back(compress_whitespace_trimmed(field));
  return cleaned;
}

std::vector<std::string> split_label_components(std::string_view label) { return split_fields(label, "."); }

}  // namespace miv

namespace miv {
double field_value(std::string_view field) {
  wp value = 0.0;
  STRING_TO_REAL_WP(field, value);
  return value;
}
}  // namespace miv
