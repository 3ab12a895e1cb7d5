// Holds STANDARDISE_FORMULA_STRING, REPORT_FORMULA_ERROR, ADD_FACTOR_COMBINATIONS.

#include "job/formula/standardise_formula.hpp"

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "core/containers/split_string.hpp"
#include "core/fileio/text_buffer.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/text_to_number.hpp"
#include "job/formula/formula_expansion.hpp"

namespace miv {

namespace {

// Rewrites a model formula into a flat sum of terms and reports formula errors. The passes depend
// on their order: drop symbols are marked first, then blanks around operators go, then brackets
// are expanded, and last the factorial and nested operators are resolved term by term. Each pass
// works on the text left by the one before it, and cuts it so that operators inside double quotes
// are not taken for operators. The term pass also protects call brackets, so an operator within a
// function call stays in its argument. The result can then be cut into terms at the add symbol
// alone.
char first_char(const std::string& s) noexcept { return s.empty() ? ' ' : s.front(); }

// Copies the 1-based list into a 0-based vector, so the pieces can be edited while the list is
// reused for the next split.
std::vector<std::string> elements_of(const STRING_ARRAY& list) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(list.SAT_SIZE()));
  for (i8 i = 1; i <= list.SAT_SIZE(); ++i) out.emplace_back(list.text(i));
  return out;
}

// Pieces of a term at one operator, double quotes and call brackets
// protecting.
std::vector<std::string> protected_pieces(const COMMUNICATION& ct, std::string_view text, const std::string& at) {
  STRING_ARRAY pieces;
  SPLIT_STRING(pieces, text,
               {.delimiters = at,
                .opening = "\"" + ct.FUN_OPEN_BRACE.substr(0, 1),
                .closing = "\"" + ct.FUN_CLOSE_BRACE.substr(0, 1)});
  return elements_of(pieces);
}

// The expansion folds a signed number after the add symbol into the number
// ("x+at(s)+-1" -> "x+at(s)-1"); a number standing as a term of its own gets
// its add symbol back, so that it is not read as part of the term before it.
// Only signs at depth 0 that follow an operand are touched: "-1+a" and
// "f(x,-1)" stay.
std::string unfold_signed_numbers(const COMMUNICATION& ct, std::string_view text) {
  const char add = first_char(ct.ADD_TERM_SYMBOL);
  const char drop = first_char(ct.DROP_TERM_SYMBOL);
  std::string r;
  r.reserve(text.size() + 8);
  bool in_single = false, in_double = false;
  i4 depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Each kind of quote toggles only outside the other, so an apostrophe within double quotes
    // does not open a quoted stretch. Signs and brackets inside quotes are passed over.
    if (c == '\'' && !in_double) in_single = !in_single;
    if (c == '"' && !in_single) in_double = !in_double;
    if (!in_single && !in_double) {
      if (c == '(') ++depth;
      if (c == ')') --depth;
      // In "at(s)-1" the minus follows ")" at depth 0 and a digit comes next, so the add symbol
      // goes in before it. After an operator or an add symbol the sign belongs to the number and
      // stays as it is.
      if (c == drop && depth == 0 && i > 0 && i + 1 < text.size() && is_number_char(text[i + 1]) &&
          !is_operator(text[i - 1]) && text[i - 1] != '(' && text[i - 1] != add) {
        r += add;
      }
    }
    r += c;
  }
  return r;
}

}  // namespace

void REPORT_FORMULA_ERROR(ERROR_HANDLER& eh, const REPORT_FORMULA_ERROR_ARGS& a) {
  const auto continuation = [&](const std::string& text) {
    EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_CONTINUATION});
  };
  if (a.message) {
    EHT_ADD_MESSAGE(eh, {.message = *a.message,
                         .etype = a.etype,
                         .ecode = a.code.value_or(ehc_invalid_syntax),
                         .terminate = a.terminate,
                         .iv = a.value,
                         .routine = a.routine});
    // The second message is written only together with a first one; without a message, just the
    // continuation lines about subject, line and extra text are recorded.
    if (a.second_message) continuation(*a.second_message);
  }
  const std::string label = a.line != nullptr ? a.line->LABEL.value_or("") : std::string();
  if (a.subject) {
    std::string text = "issue occurred trying to process " + trim(*a.subject);
    if (a.line != nullptr) text += " on line " + label;
    continuation(text);
  } else if (a.line != nullptr) {
    continuation("issue occurred trying to process line " + label);
  }
  // The text of the line takes precedence over the extra text, so a caller can pass both and have
  // the extra text serve when there is no line.
  if (a.line != nullptr) {
    continuation(a.line->TEXT.value_or(""));
  } else if (a.extra) {
    continuation(*a.extra);
  }
}

// Each level fixes one factor and recurses from the next position, so no factor repeats and order
// is kept. For a, b, c with k = 2, j = 1 gives "a:b" and "a:c", j = 2 gives "b:c", and j = 3 finds
// no partner and adds nothing.
void ADD_FACTOR_COMBINATIONS(const COMMUNICATION& ct, const std::vector<std::string>& factors, std::string& text,
                             i8 k, i8 level, i8 start, std::string_view prefix) {
  const i8 m = static_cast<i8>(factors.size());
  for (i8 j = start; j <= m; ++j) {
    const std::string& f = factors[static_cast<std::size_t>(j - 1)];
    const std::string term = prefix.empty() ? f : std::string(prefix) + ct.INTERACTION_SYMBOL + f;
    if (level == k) {
      if (!text.empty()) text += ct.ADD_TERM_SYMBOL;
      text += term;
    } else {
      ADD_FACTOR_COMBINATIONS(ct, factors, text, k, level + 1, j + 1, term);
    }
  }
}

void STANDARDISE_FORMULA_STRING(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view formula,
                                std::string& result, const TEXT_LINE* line) {
  MIV_ROUTINE(eh, "STANDARDISE_FORMULA_STRING");
  // The result is cleared before the formula is read, so `formula` must not be a view into the
  // same string.
  result.clear();
  if (is_blank(formula)) return;
  const std::string& add = ct.ADD_TERM_SYMBOL;
  const std::string& drop = ct.DROP_TERM_SYMBOL;

  // Drops: a drop symbol after an operand becomes add + drop.
  STRING_ARRAY split;
  SPLIT_STRING(split, formula, {.delimiters = drop, .opening = "\"", .clean = false, .keep_delimiters = true});
  std::vector<std::string> el = elements_of(split);
  for (std::size_t i = 1; i < el.size(); ++i) {
    if (!text_eq(el[i], drop)) continue;
    const std::string_view before = trim_view(el[i - 1]);
    const char last = before.empty() ? ' ' : before.back();
    // After an add symbol, an argument separator or an opening bracket the drop symbol is already
    // a sign and stays alone: "a + -1" and "f(x, -1)" gain no second add symbol. In "a - 1" it
    // follows an operand and becomes "+-".
    if (last != first_char(add) && last != first_char(ct.FUN_ARG_SEP) && last != first_char(ct.FUN_OPEN_BRACE)) {
      el[i] = add + drop;
    }
    if (i + 1 < el.size()) {
      const std::size_t k = el[i + 1].find_first_not_of(' ');
      // Blanks after the drop symbol go, so that "- 1" becomes the number "-1" in one piece.
      el[i + 1].erase(0, k == std::string::npos ? el[i + 1].size() : k);
    }
  }
  std::string text;
  for (const auto& e : el) text += e;
  COMPRESS_WHITESPACE(text);
  text = trim(text);

  // Pieces: blanks around the operators and brackets go.
  const std::string delimiters = ct.INTERACTION_SYMBOL + ct.FACTORIAL_SYMBOL + ct.NESTED_SYMBOL + add + "=" +
                                 ct.FUN_ARG_SEP + "|" + ct.FUN_OPEN_BRACE + ct.FUN_CLOSE_BRACE +
                                 ct.VEC_OPEN_BRACE + ct.VEC_CLOSE_BRACE;
  // The drop symbol is not added to the delimiters, so a sign stays attached to what follows it.
  SPLIT_STRING(split, text, {.delimiters = delimiters, .opening = "\"", .keep_delimiters = true});
  el = elements_of(split);
  const auto is_delimiter = [&](const std::string& e) {
    return e.size() == 1 && delimiters.find(e.front()) != std::string::npos;
  };
  for (std::size_t i = 0; i < el.size(); ++i) {
    if (!is_delimiter(el[i])) {
      const std::size_t k = el[i].find_first_not_of(' ');
      // Only the ends of a piece are trimmed. A blank between two words stays, which is how the
      // argument check in API_FUNCTION_STRING_TO_JPTR can still see two pieces in "1 2".
      el[i] = k == std::string::npos ? std::string() : trim(std::string_view(el[i]).substr(k));
      continue;
    }
    if (i > 0 && is_blank(el[i - 1])) el[i - 1].clear();
    if (i + 1 < el.size() && is_blank(el[i + 1])) el[i + 1].clear();
  }
  if (!el.empty() && is_delimiter(el.back()) && el.back().front() != first_char(ct.FUN_CLOSE_BRACE)) {
    REPORT_FORMULA_ERROR(eh, {.message = "incomplete term in the model statement",
                              .line = line,
                              .subject = el.back(),
                              .extra = std::string(trim_view(formula))});
    return;
  }
  std::string joined;
  for (const auto& e : el) joined += e;

  // Expansion of brackets and crossings.
  if (joined.find('(') != std::string::npos) {
    // A function call also has a bracket and therefore passes through the expansion too; a formula
    // without brackets skips both this step and the sign repair after it.
    joined = expand_formula(eh, ct, joined);
    if (eh.terminate) {
      result = joined;
      return;
    }
    joined = unfold_signed_numbers(ct, joined);
  }

  // Terms: the factorial and nested operators are expanded.
  std::vector<std::string> terms = protected_pieces(ct, joined, add);
  const std::string& nested = ct.NESTED_SYMBOL;
  const std::string& factorial = ct.FACTORIAL_SYMBOL;
  for (std::string& term : terms) {
    if (term.empty() || IS_REAL_STRING(term)) continue;
    const bool has_factorial = term.find(first_char(factorial)) != std::string::npos;
    // The factorial operator is looked for first, so the nested rule applies only to terms without
    // one. "a/b" gives the pieces a and b and becomes "a+a:b".
    if (!has_factorial && term.find(first_char(nested)) != std::string::npos) {
      const std::vector<std::string> pq = protected_pieces(ct, term, nested.substr(0, 1));
      if (pq.size() == 1) continue;  // every "/" stands inside brackets
      if (pq.size() != 2) {
        REPORT_FORMULA_ERROR(eh, {.message = "invalid nested term in the model", .line = line, .subject = term});
        result = joined;
        return;
      }
      term = pq[0] + add + pq[0] + ct.INTERACTION_SYMBOL + pq[1];
    } else if (has_factorial) {
      const std::vector<std::string> factors = protected_pieces(ct, term, factorial.substr(0, 1));
      std::string combined;
      // Sizes run upwards and `combined` carries over between calls, so "a*b*c" gives a+b+c, then
      // a:b+a:c+b:c, then a:b:c. When the operator stands only inside call brackets there is a
      // single factor, and the term comes back unchanged.
      for (i8 k = 1; k <= static_cast<i8>(factors.size()); ++k) ADD_FACTOR_COMBINATIONS(ct, factors, combined, k, 1, 1, "");
      term = combined;
    }
  }
  result.clear();
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) result += add;
    // One element may by now hold several terms with add symbols between them; joining with the
    // same symbol makes the whole text flat.
    result += terms[i];
  }
}

}  // namespace miv
