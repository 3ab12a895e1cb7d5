/*
 * Builds a placeholder label for a level by comparing its number with size thresholds, after a
 * first test for the factor levels of an xfa term.
 */
#include "results/solutions_report.hpp"

#include "core/text/value_to_text.hpp"
#include "data/term_uses_function.hpp"

namespace miv {

std::string L_GENERATED_LEVEL_LABEL(const COMMUNICATION& ct, std::string_view term, i8 nlev, i8 factors, i8 d) {
  const i8 specific = nlev - factors;
  // Every digit of the factor number is kept, so factors 1 and 11 differ.
  if (TERM_USES_FUNCTION(ct, term, "xfa") && d > specific) return "Factor_" + INTEGER_I8B_TO_STRING(d - specific);
  const std::string i8text = INTEGER_I8B_TO_STRING(d, 8);
  // A number too wide for eight characters becomes eight asterisks, so such levels share one
  // label.
  const std::string text = i8text.size() > 8 ? std::string(8, '*') : i8text;
  if (d < 10) return "Class__" + text.substr(7);
  if (d < 100) return "Class_" + text.substr(6);
  if (d < 1000) return "Class" + text.substr(5);
  if (d < 1000000) return INTEGER_I8B_TO_STRING(d);
  return text;
}

}  // namespace miv
