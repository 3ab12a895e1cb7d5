#include "core/containers/split_string.hpp"

#include <array>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/text/string_utilities.hpp"

namespace miv {
namespace {

struct Span {
  std::size_t begin;  // 0-based
  std::size_t length;
};

class Splitter {
 public:
  Splitter(std::string_view text, const SPLIT_STRING_ARGS& a) : a_(a) {
    t_ = text.substr(0, len_trim(text));
    if (a.delimiters) {
      for (const char c : *a.delimiters) in_set_[static_cast<unsigned char>(c)] = true;
      if (a.kept_delimiters) {
        for (const char c : *a.kept_delimiters) in_set_[static_cast<unsigned char>(c)] = true;
        kept_ = *a.kept_delimiters;
        kept_active_ = !is_blank(kept_);
      }
      has_set_ = true;
    }
    if (a.delimiter_text && !a.delimiter_text->empty()) {
      dtext_ = *a.delimiter_text;
      has_dtext_ = true;
    }
    d_ = has_dtext_ ? dtext_.size() : 1;
    if (a.opening) opening_ = *a.opening;
    if (a.closing) closing_ = *a.closing;
    split_protected_ = a.opening && a.split_protected.value_or(false);
    keep_ = a.keep_delimiters.value_or(false);
  }

  // The fields as spans of the trimmed text.
  std::vector<Span> scan() const {
    std::vector<Span> out;
    const std::size_t n = t_.size();
    auto field = [&](std::size_t from, std::size_t to) {  // 1-based from ... to, when not empty
      if (from <= to) out.push_back({from - 1, to - from + 1});
    };
    std::size_t f = 1;
    std::size_t p = 1;
    while (p <= n) {
      if (a_.max_fields && static_cast<i8>(out.size()) >= *a_.max_fields) break;
      const char c = t_[p - 1];
      const std::size_t o = opening_.find(c);
      if (o != std::string_view::npos) {
        const char z = o < closing_.size() ? closing_[o] : c;
        if (split_protected_) {
          field(f, p - 1);
          if (keep_) field(p, p);
          f = p + 1;
        }
        std::size_t q = 0;  // closing position, 0 when never closed
        if (c != z) {
          std::size_t level = 1;
          for (std::size_t k = p + 1; k <= n && q == 0; ++k) {
            if (t_[k - 1] == c) {
              ++level;
            } else if (t_[k - 1] == z && --level == 0) {
              q = k;
            }
          }
        } else {
          const std::size_t k = t_.find(z, p);
          if (k != std::string_view::npos) q = k + 1;
        }
        if (q == 0) {
          // Never closed: the stretch runs to the end of the text.  In split
          // mode its content is the rest of the text; otherwise the scan goes
          // on at the last character, which may still be a delimiter.
          if (split_protected_) {
            field(f, n);
            break;
          }
          q = n;
        }
        if (split_protected_ && f < q) {
          field(f, q - 1);
          if (keep_) field(q, q);
          f = q + 1;
          p = q + 1;
          continue;
        }
        p = q;
      }
      if (!delimiter_at(p)) {
        if (p == n) field(f, n);
        ++p;
        continue;
      }
      field(f, p - 1);
      if (keep_ || (kept_active_ && kept_.find(t_[p - 1]) != std::string_view::npos)) field(p, p + d_ - 1);
      f = p + d_;
      p += d_;
    }
    return out;
  }

  bool blank_delimiter_kept() const {
    return keep_ && !has_dtext_ && has_set_ && in_set_[static_cast<unsigned char>(' ')];
  }
  std::string_view text() const { return t_; }

 private:
  bool delimiter_at(std::size_t p) const {
    if (has_dtext_) return t_.substr(p - 1).starts_with(dtext_);
    return has_set_ && in_set_[static_cast<unsigned char>(t_[p - 1])];
  }

  const SPLIT_STRING_ARGS& a_;
  std::string_view t_;
  std::array<bool, 256> in_set_{};
  bool has_set_ = false;
  std::string_view kept_;
  bool kept_active_ = false;
  std::string_view dtext_;
  bool has_dtext_ = false;
  std::size_t d_ = 1;
  std::string_view opening_;
  std::string_view closing_;
  bool split_protected_ = false;
  bool keep_ = false;
};

}  // namespace

void SPLIT_STRING(STRING_ARRAY& fields, std::string_view text, const SPLIT_STRING_ARGS& args) {
  const Splitter splitter(text, args);
  const std::vector<Span> spans = splitter.scan();
  // The list is allocated once at its final size; when that fails the result
  // is an allocated empty list and nothing is recorded.  It is built apart
  // and moved in at the end, because the text may lie in the list itself.
  STRING_ARRAY built;
  ERROR_HANDLER local;
  built.SAT_RESIZE(local, static_cast<i8>(spans.size()));
  if (local.terminate) {
    ERROR_HANDLER again;
    fields.SAT_RESET();
    fields.SAT_RESIZE(again, 0);
    return;
  }
  const bool clean = args.clean.value_or(true);
  const bool keep_blank = splitter.blank_delimiter_kept();
  for (std::size_t i = 0; i < spans.size(); ++i) {
    std::string s(splitter.text().substr(spans[i].begin, spans[i].length));
    if (clean) {
      COMPRESS_WHITESPACE(s);
      if (keep_blank && is_blank(s)) {
        s = " ";
      } else {
        s.resize(len_trim(s));
      }
    }
    built.element(static_cast<i8>(i + 1)).TEXT = std::move(s);
  }
  built.SAT_MOVE(fields);
}

void SPLIT_FUNCTION_CALL(std::string_view text, std::string& name, STRING_ARRAY& arguments,
                         const SPLIT_FUNCTION_CALL_ARGS& args) {
  // A copy first: the text may lie in the name or in the list of arguments.
  const std::string t = trim(adjustl(text));
  name.clear();
  arguments.SAT_RESET();
  const std::string_view open = args.open_bracket.value_or("(");
  const std::string_view close = args.close_bracket.value_or(")");
  const std::string_view quotes = args.quotes.value_or("\"");
  const std::string_view closing_quotes = args.closing_quotes.value_or(quotes);
  const auto first_char = [](std::string_view s) { return s.empty() ? std::optional<char>() : std::optional<char>(s[0]); };
  const auto k = static_cast<std::size_t>(FUNCTION_ARGUMENTS_START(t, first_char(open), first_char(close)));
  if (k == 0) return;
  name = t.substr(0, k - 2);
  if (k < t.size()) {
    const std::string opening = std::string(quotes) + std::string(open);
    const std::string closing = std::string(closing_quotes) + std::string(close);
    SPLIT_STRING(arguments, std::string_view(t).substr(k - 1, t.size() - k),
                 {.delimiters = args.separator.value_or(","), .opening = opening, .closing = closing});
  }
}

}  // namespace miv
