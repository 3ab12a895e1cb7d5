// Whether the text of a model term is a call of a given model function.
#pragma once

#include <optional>
#include <string_view>

namespace miv {

struct COMMUNICATION;

// With T the term, B the opening brace FUN_OPEN_BRACE, N the name and A the
// argument text (each without leading or trailing blanks):
//   N given (converted coru -> cor, coruv -> corv, coruh -> corh, fa -> sfa,
//   xfa -> fa unless SA_LIKE): T begins with, and is longer than, N + A + B
//   (A not empty), N + B (A absent), or N (A given empty; T must then hold B
//   somewhere);
//   N absent: T holds B (A absent), or its first B comes right after A.
// Exact and case-sensitive.
bool TERM_USES_FUNCTION(const COMMUNICATION& ct, std::string_view term,
                        std::optional<std::string_view> name = std::nullopt,
                        std::optional<std::string_view> args = std::nullopt);

}  // namespace miv
