/*
 * Decides by plain text comparison whether a trimmed model term begins with a given function call
 * or, when no name is given, whether the text just before its first opening brace matches.
 */
#include "data/term_uses_function.hpp"

#include <string>

#include "api/communication_type.hpp"
#include "job/term_node_tests.hpp"

namespace miv {

namespace {

std::string_view stripped(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

bool TERM_USES_FUNCTION(const COMMUNICATION& ct, std::string_view term, std::optional<std::string_view> name,
                        std::optional<std::string_view> args) {
  const std::string_view T = stripped(term);
  const std::string_view B = stripped(ct.FUN_OPEN_BRACE);
  // find would report an empty brace at position 0, so an empty brace is recorded as not found
  // instead.
  const std::size_t first_brace = B.empty() ? std::string_view::npos : T.find(B);
  if (name) {
    std::string N(stripped(*name));
    if (!ct.SA_LIKE) N = CONVERT_VARIANCE_FUNCTION_NAME(N, true);
    std::string P = N;
    if (!args) {
      P += B;
    } else if (!stripped(*args).empty()) {
      P += std::string(stripped(*args)) + std::string(B);
    } else if (first_brace == std::string_view::npos) {
      return false;
    }
    return P.size() < T.size() && T.substr(0, P.size()) == P;
  }
  if (first_brace == std::string_view::npos) return false;
  if (!args) return true;
  const std::string_view A = stripped(*args);
  // Testing first_brace >= A.size() first keeps the unsigned subtraction from wrapping. With
  // "us(site)", brace "(" and A "us", the compared piece starts at 2 - 2 = 0.
  return A.size() < T.size() && first_brace >= A.size() && T.substr(first_brace - A.size(), A.size()) == A;
}

}  // namespace miv
