// Holds TERM_USES_FUNCTION (declared in job/vocabulary/term_uses_function.hpp).

#include "job/vocabulary/term_uses_function.hpp"

#include <string>

#include "core/base/ftext.hpp"
#include "job/vocabulary/term_node_tests.hpp"

namespace miv {

namespace {

// Leading blanks are cut here and trailing ones by trim_view; an all-blank text gives an empty
// view.
std::string_view clean(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  return b == std::string_view::npos ? std::string_view() : trim_view(s.substr(b));
}

}  // namespace

bool TERM_USES_FUNCTION(const COMMUNICATION& ct, std::string_view term, std::optional<std::string_view> name,
                        std::optional<std::string_view> argument) {
  const std::string_view t = clean(term);
  const std::string_view brace = clean(ct.FUN_OPEN_BRACE);
  const std::optional<std::string_view> a =
      argument ? std::optional<std::string_view>(clean(*argument)) : std::nullopt;

  if (name) {
    std::string pattern = ct.SA_LIKE ? std::string(clean(*name)) : CONVERT_VARIANCE_FUNCTION_NAME(clean(*name), true);
    // An empty argument leaves the pattern as the bare name, and the brace may then stand anywhere
    // in the term.
    if (a && a->empty()) {
      if (t.find(brace) == std::string_view::npos) return false;
    } else {
      if (a) pattern += *a;
      pattern += brace;
    }
    // The strict size test refuses a term that is nothing but the pattern: for the pattern us2(
    // the term us2( fails and us2(x) passes.
    return pattern.size() < t.size() && t.starts_with(pattern);
  }

  const std::size_t first = t.find(brace);
  if (first == std::string_view::npos) return false;
  if (!a) return true;
  // In ab2(x the brace is at index 3, so an argument 2 is compared with index 2. Testing first
  // against the argument's length keeps the unsigned subtraction from wrapping.
  return a->size() < t.size() && first >= a->size() && t.substr(first - a->size(), a->size()) == *a;
}

}  // namespace miv
