/*
 * Resolves one written term to its number in the factor list. MI_PICKDS strips blanks and signs,
 * cuts out the term, refuses the forms it cannot read, and only then looks the name up; the two
 * helpers sort out names that were not found. A refusal leaves both result and not_a_term at 0, so
 * the caller tells it from an empty rest by the error handler.
 */
#include "job/mi_pickds.hpp"

#include <string_view>

#include "core/base/ftext.hpp"
#include "core/text/numeric_field.hpp"
#include "job/job_part_checks.hpp"
#include "job/getgiv.hpp"

namespace miv {

namespace {

constexpr i8 TERM_LENGTH = 48;

// Whether some entry's name is longer than `term` and begins with it.
bool abbreviates_an_entry(const FACTOR_TABLES& f, std::string_view term) {
  for (i8 j = 1; j <= f.NFACT && j <= f.FACTOR.size(); ++j) {
    const std::string_view name = trim_view(f.FACTOR(j));
    if (name.size() > term.size() && name.substr(0, term.size()) == term) return true;
  }
  return false;
}

// The names that the full parser turns into entries of their own.
bool makes_its_own_entry(const COMMUNICATION& ct, std::string_view term) {
  return term == "units" || term == "mv" || term == "ma1" || term == "Zero" || term == "zero" ||
         term.starts_with("Zero_") || term.starts_with("zero_") || text_eq(term, ct.VARIABLE_NAME_TRAIT) ||
         text_eq(term, ct.VARIABLE_NAME_MU);
}

}  // namespace

void MI_PICKDS(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& line, i8& result, i8& position, i8 mode,
               [[maybe_unused]] bool real_numbers, i8& not_a_term) {
  MIV_ROUTINE(eh, "MI_PICKDS");
  const i8 L = static_cast<i8>(line.size());
  TEXT_COLUMNS t{line, L};
  result = 0;
  not_a_term = 0;
  i8 sign = 1;
  if (position < 1) position = 1;

  // Leading blanks and signs.
  for (;; ++position) {
    if (position > L) return;
    const char c = t.at(position);
    if (c == ' ') {
      if (t.next_non_blank(position) == 0) return;
    } else if (c == '+') {
      t.set(position, ' ');
    } else if (c == '-') {
      // The sign is set, not multiplied, so "--x" is still negative; unlike "+", the minus stays
      // in the line.
      sign = -1;
    } else if (c == '~') {
      return;
    } else {
      break;
    }
  }

  // The term's extent: to the blank after it, a comma before that blank and
  // a "~" inside it ending it earlier.
  const i8 p = position;
  i8 q = p;
  while (q + 1 <= L && t.at(q + 1) != ' ' && t.at(q + 1) != '~') ++q;
  // In "-site, x" the term first runs over columns 2 to 6; dropping the comma leaves "site" and
  // position 5.
  if (t.at(q) == ',' && q > p) --q;
  const std::string term = line.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(q - p + 1));

  // Digits sort below '@', but so does leading punctuation such as '(' or '*', which therefore
  // gets this message too.
  if (t.at(p) < '@') {
    REPORT_NOT_AVAILABLE(eh, "a number in place of the statement term " + term);
    return;
  }
  if (q - p + 1 > TERM_LENGTH) {
    EHT_ADD_MESSAGE(eh, {.message = "model term name \"" + term + "\" is too long", .ecode = ehc_invalid_syntax});
    return;
  }
  // Comes before the lookup, so a name with brackets is refused even if the list holds an entry of
  // that name.
  if (term.find_first_of("()[]{}./") != std::string::npos) {
    REPORT_NOT_AVAILABLE(eh, "the statement term " + term);
    return;
  }

  const FACTOR_TABLES& f = m.factors;
  const i8 j = FIND_NAME_IN_LIST(f.NFACT, f.FACTOR.vec(), term);
  if (j > 0) {
    result = sign * j;
    position = q;
    return;
  }
  if (mode == MI_PICKDS_KNOWN_FACTOR) {
    EHT_ADD_MESSAGE(eh, {.message = term + " not successfully parsed", .ecode = ehc_invalid_syntax, .iv = 1});
    return;
  }
  // Without this test a shortened name, such as "var" for an entry "variety", would be taken for
  // an undefined variable and only warned about.
  if (abbreviates_an_entry(f, term) || makes_its_own_entry(m.ct, term)) {
    REPORT_NOT_AVAILABLE(eh, "the statement term " + term);
    return;
  }
  if (!term.starts_with("HS"))
    EHT_ADD_MESSAGE(eh, {.message = "Variable " + term + " not yet defined", .etype = ETYPE_WARNING});
  not_a_term = 1;
}

}  // namespace miv
