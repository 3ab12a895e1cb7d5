// Whether the text of a model term is a call of a given model function.
// Holds TERM_USES_FUNCTION.
#pragma once

#include <optional>
#include <string_view>

#include "run/communication_type.hpp"

namespace miv {

// With a function name N: true when the term begins with N + A + the opening
// brace of the settings (A the argument text, when given and not empty) and
// is longer than that; with an empty A, the term must begin with N and hold
// the brace somewhere.  Without SA_LIKE, N is first taken back to its first
// written form (coru -> cor, fa -> sfa, xfa -> fa, ...).
// Without a name: true when the term holds the brace, and, when A is given,
// A stands immediately before the term's first brace.
// Every text is taken left-adjusted and without trailing blanks.
bool TERM_USES_FUNCTION(const COMMUNICATION& ct, std::string_view term,
                        std::optional<std::string_view> name = std::nullopt,
                        std::optional<std::string_view> argument = std::nullopt);

}  // namespace miv
