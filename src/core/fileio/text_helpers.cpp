#include "core/fileio/text_helpers.hpp"

#include "core/base/ftext.hpp"

namespace miv {
namespace {
bool is_white(unsigned char c) { return (c >= 9 && c <= 13) || c == 32; }
}  // namespace

std::string line_number_text(i8 n) { return std::to_string(n); }

std::string compress_whitespace_trimmed(std::string_view text) {
  std::string out;
  bool pending = false;
  for (const char ch : text) {
    if (is_white(static_cast<unsigned char>(ch))) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += ch;
  }
  return out;
}

void compress_whitespace_keep_length(std::string& text) {
  const std::size_t n = text.size();
  text = compress_whitespace_trimmed(text);
  text.resize(n, ' ');
}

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
      const char z = oi < close.size() ? close[oi] : open[oi];
      if (split_prot) {
        add(f, p);
        f = p + 1;
      }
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
      if (split_prot && f < q) {
        add(f, q);
        f = q + 1;
        p = q + 1;
        continue;
      }
      p = q;
    }
    if (delimiters.find(t[p]) == std::string_view::npos) {
      if (p == n - 1) add(f, n);
      ++p;
    } else {
      add(f, p);
      f = p + 1;
      ++p;
    }
  }
  std::vector<std::string> cleaned;
  for (auto& field : fields) cleaned.push_back(compress_whitespace_trimmed(field));
  return cleaned;
}

std::vector<std::string> split_label_components(std::string_view label) { return split_fields(label, "."); }

}  // namespace miv

#include <cmath>
#include <cstdlib>
#include <limits>

namespace miv {
double field_value(std::string_view field) {
  const std::string f = trim(adjustl(field));
  if (f.empty() || f == "." || f == "+" || f == "-") return 0.0;
  char* end = nullptr;
  const double v = std::strtod(f.c_str(), &end);
  if (end != f.c_str() + f.size()) return std::numeric_limits<double>::quiet_NaN();
  return v;
}
}  // namespace miv
