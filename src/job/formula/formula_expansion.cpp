/*
 * Turns a model formula into a flat sum of terms by multiplying out its grouping brackets. The
 * formula is split at its top-level signs, each term is expanded separately, and the results are
 * joined and their signs tidied. Within a term, function calls and then brackets, innermost first,
 * are swapped for opaque keys whose term lists sit in a bracket map; crossings are distributed
 * over the keys, and the keys are finally replaced by their joined lists. These steps share the
 * map and the key counter and depend on that order. A term that cannot be expanded leaves messages
 * in the handler and yields FORMULA_ERROR_RESULT.
 */
#include "job/formula/formula_expansion.hpp"

#include <algorithm>
#include <cstring>

#include "run/communication_type.hpp"
#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"

namespace miv {

namespace {

// Quote state of a left-to-right scan.
struct QUOTES {
  bool single_open = false;
  bool double_open = false;

  bool inside() const noexcept { return single_open || double_open; }
  // Takes one character; true when it is quoted or a quote character, so that
  // the caller copies it unchanged.
  bool step(char c) noexcept {
    // Inside double quotes an apostrophe is ordinary text, and the other way round, so the two
    // flags are never both set.
    if (c == '\'' && !double_open) {
      single_open = !single_open;
      return true;
    }
    if (c == '"' && !single_open) {
      double_open = !double_open;
      return true;
    }
    return inside();
  }
};

// strchr also finds the zero that ends the set, so without the first test a '\0' would belong to
// every set.
bool in_set(char c, const char* set) noexcept { return c != '\0' && std::strchr(set, c) != nullptr; }

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// 0-based index of the ")" partnering the "(" at `open`, counting "(" and ")"
// without regard to quotes, looking no further than `limit`; npos when none.
std::size_t partner_unquoted(std::string_view t, std::size_t open, std::size_t limit) {
  // The count starts on the "(" at `open` itself: for "(a(b)c)" the depth runs 1, 2, 1, 0 and
  // index 6 is returned.
  i4 depth = 0;
  for (std::size_t i = open; i < limit && i < t.size(); ++i) {
    if (t[i] == '(') {
      ++depth;
    } else if (t[i] == ')') {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

// Plain replacement of every occurrence (keys hold characters no formula
// holds, so quotes need not be considered).
std::string replace_every(std::string_view text, std::string_view old_text, std::string_view new_text) {
  // Inserted text is not searched again, so a replacement may hold the old text. The old text must
  // not be empty, or the search would never move on.
  std::string r;
  std::size_t from = 0;
  for (;;) {
    const std::size_t p = text.find(old_text, from);
    if (p == std::string_view::npos) break;
    r.append(text.substr(from, p - from));
    r.append(new_text);
    from = p + old_text.size();
  }
  r.append(text.substr(from));
  return r;
}

// True when the text holds one of the two characters outside quotes and
// outside brackets.
bool holds_at_top_level(std::string_view text, char a, char b) {
  // With "*" as one of the characters, "a*b" gives true and "f(a*b)" gives false, because the
  // operator there belongs to the call's argument.
  QUOTES q;
  i4 depth = 0;
  for (char c : text) {
    if (q.step(c)) continue;
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && (c == a || c == b)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

void set_crossing_operators(FORMULA_SYMBOLS& fs) { fs.crossing = {fs.interaction, fs.factorial, fs.nested, '|'}; }

FORMULA_SYMBOLS formula_symbols_from(const COMMUNICATION& ct) {
  // Only the first character of a setting counts; an empty setting becomes a blank.
  auto first = [](const std::string& s) { return s.empty() ? ' ' : s.front(); };
  FORMULA_SYMBOLS fs;
  fs.add = first(ct.ADD_TERM_SYMBOL);
  fs.drop = first(ct.DROP_TERM_SYMBOL);
  fs.interaction = first(ct.INTERACTION_SYMBOL);
  fs.factorial = first(ct.FACTORIAL_SYMBOL);
  fs.nested = first(ct.NESTED_SYMBOL);
  // Comes last because it copies the symbols just set. The order of that list is also the order in
  // which distribute_crossings looks for operators.
  set_crossing_operators(fs);
  return fs;
}

// ---------------------------------------------------------------------------
// Character classes

bool is_name_char(char c) noexcept {
  // A "." is no name character, so it ends a name. Nor are the markers around a key, so a "("
  // after a key is not taken for a call.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}
bool is_number_char(char c) noexcept { return is_digit(c) || c == '.'; }
bool is_open_bracket(char c) noexcept { return in_set(c, "([{"); }
bool is_close_bracket(char c) noexcept { return in_set(c, ")]}"); }
char closing_bracket_of(char c) noexcept {
  switch (c) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    default: return ' ';
  }
}
bool is_operator_or_bracket(char c) noexcept { return in_set(c, "+-*/|:,=()"); }
bool is_operator(char c) noexcept { return in_set(c, "+-*/|:,="); }
bool blank_separates_terms(char before, char after) noexcept {
  // A blank stands for a sum only between two operands: "a b" and "(a) (b)" qualify, "a +b" and "(
  // a" do not.
  return before != ' ' && after != ' ' && !in_set(before, "(*+,-/:=|") && !in_set(after, ")*+,-/:=|");
}
bool is_crossing_operator(const FORMULA_SYMBOLS& fs, char c) noexcept {
  return std::find(fs.crossing.begin(), fs.crossing.end(), c) != fs.crossing.end();
}

// ---------------------------------------------------------------------------
// Text operations

i4 find_at_top_level(std::string_view text, char ch) {
  // The result counts from 1, with 0 for not found: a comma sought in "f(a,b),c" is found at 7.
  // The match is tested before the depth changes, so a search for "(" finds a bracket that opens
  // at top level.
  const std::string_view t = trim_view(text);
  QUOTES q;
  i4 depth = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (q.step(c)) continue;
    if (c == ch && depth == 0) return static_cast<i4>(i + 1);
    if (c == '(') ++depth;
    if (c == ')') --depth;
  }
  return 0;
}

std::string remove_blanks(std::string_view text) {
  const std::string_view t = trim_view(text);
  std::string r;
  QUOTES q;
  for (char c : t) {
    // The quote state is advanced first, so it sees each character, dropped blanks included.
    if (q.step(c) || c != ' ') r += c;
  }
  return r;
}

// Writes a literal "+" for each blank run that parts two operands and drops the other runs outside
// calls: "a b + c f(x y)" becomes "a+b+c+f(x y)".
std::string blanks_to_add_symbol(std::string_view text) {
  const std::string_view t = trim_view(text);
  std::string r;
  r.reserve(t.size());
  QUOTES q;
  // One entry per open "(": whether it is a function-call bracket.  Blanks
  // anywhere inside a call, nested grouping brackets included, are kept.
  std::vector<bool> open_is_call;
  i4 call_depth = 0;
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (q.step(c)) {
      r += c;
      ++i;
      continue;
    }
    if (c == ' ' && call_depth == 0) {
      std::size_t j = i;
      while (j < t.size() && t[j] == ' ') ++j;
      // A run that reaches the end of the text has no operand after it and is simply dropped.
      if (j < t.size()) {
        const char before = r.empty() ? ' ' : r.back();
        if (blank_separates_terms(before, t[j])) r += '+';
      }
      i = j;
      continue;
    }
    if (c == '(') {
      // The test looks at the output, not the input: in "f (x)" the blank has already become "+",
      // so the result is "f+(x)" and the bracket is a grouping one.
      const bool call = !r.empty() && is_name_char(r.back());
      open_is_call.push_back(call);
      if (call) ++call_depth;
    } else if (c == ')' && !open_is_call.empty()) {
      // The stack tells which kind of bracket closes here; only the end of a call lowers the depth
      // that protects blanks.
      if (open_is_call.back()) --call_depth;
      open_is_call.pop_back();
    }
    r += c;
    ++i;
  }
  return r;
}

// Reduces each blank run outside quotes to one blank or none. A run is only noted when met,
// because keeping it depends on the characters on both sides.
std::string normalise_blanks(std::string_view text) {
  const std::string_view t = trim_view(text);
  std::string r;
  r.reserve(t.size());
  QUOTES q;
  bool pending = false;
  for (char c : t) {
    if (q.inside()) {
      q.step(c);
      r += c;
      continue;
    }
    if (c == ' ') {
      pending = true;
      continue;
    }
    if (pending && !r.empty()) {
      const char before = r.back();
      bool keep;
      if (c == '\'' || c == '"') {
        // Before a quoted text the blank stays only after an operand character, so the one in "a
        // 'b'" is kept and the one in "= 'b'" goes.
        keep = !in_set(before, "+-*/|:,=()");
      } else {
        // After ")" the blank always stays here, even before an operator: "(a) + b" becomes "(a)
        // +b". Elsewhere it needs an operand on both sides, so "f (x)" becomes "f(x)".
        keep = before == ')' || (!in_set(before, "(+-*/|:,=") && !in_set(c, "()+-*/|:,="));
      }
      if (keep) r += ' ';
    }
    pending = false;
    q.step(c);
    r += c;
  }
  return r;
}

std::string fold_signed_numbers(const FORMULA_SYMBOLS& fs, std::string_view text) {
  const std::string_view t = trim_view(text);
  std::string r;
  r.reserve(t.size());
  QUOTES q;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (q.step(c)) {
      r += c;
      continue;
    }
    // Skipping the add symbol turns "x+-2" into "x-2", while "a+-b" stays. This takes back, for
    // numbers, the add symbol that expand_formula puts before each drop symbol.
    if (c == fs.add && i + 2 < t.size() && t[i + 1] == fs.drop && is_number_char(t[i + 2])) continue;
    r += c;
  }
  return r;
}

std::string replace_all_unquoted(std::string_view text, std::string_view old_text, std::string_view new_text) {
  // An empty pattern would match at every position without moving forward, so it is turned away
  // before the loop.
  if (old_text.empty()) return trim(text);
  // The text as a blank-padded field: a pattern ending in blanks may match
  // into the padding.
  std::string t = trim(text);
  t.append(old_text.size(), ' ');
  std::string r;
  r.reserve(t.size());
  QUOTES q;
  std::size_t i = 0;
  while (i < t.size()) {
    // A match is tested only outside quotes, and the quote state is not advanced over it, so a
    // pattern must hold no quote character. Replaced text is not looked at again: one pass turns
    // three blanks into two.
    if (!q.inside() && t.compare(i, old_text.size(), old_text) == 0) {
      r.append(new_text);
      i += old_text.size();
      continue;
    }
    q.step(t[i]);
    r += t[i];
    ++i;
  }
  return trim(r);
}

// Reverses the sign of each top-level term and leaves signs in brackets or quotes alone:
// "a-b:(c+d)" becomes "-a+b:(c+d)". A first term without a sign counts as added, and a blank text
// gives the add symbol alone.
std::string flip_term_signs(const FORMULA_SYMBOLS& fs, std::string_view text) {
  const std::string_view t = trim_view(text);
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  if (i == t.size()) return std::string(1, fs.add);
  std::string r;
  if (t[i] == fs.add) {
    r += fs.drop;
    ++i;
  } else if (t[i] == fs.drop) {
    r += fs.add;
    ++i;
  } else {
    r += fs.drop;
  }
  QUOTES q;
  i4 depth = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (!q.step(c)) {
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      } else if (depth == 0 && c == fs.add) {
        c = fs.drop;
      } else if (depth == 0 && c == fs.drop) {
        c = fs.add;
      }
    }
    r += c;
  }
  return trim(r);
}

std::string negate_first_bracket(const FORMULA_SYMBOLS& fs, std::string_view text) {
  const std::string_view t = trim_view(text);
  const std::size_t open = t.find('(');
  // Without a bracket the whole text is the sum to negate. This happens when
  // remove_redundant_brackets has already taken off the enclosing pair.
  if (open == std::string_view::npos) return flip_term_signs(fs, t);
  QUOTES q;
  i4 depth = 0;
  std::size_t close = std::string_view::npos;
  for (std::size_t i = open; i < t.size(); ++i) {
    if (q.step(t[i])) continue;
    if (t[i] == '(') ++depth;
    if (t[i] == ')' && --depth == 0) {
      close = i;
      break;
    }
  }
  // A bracket that never closes leaves the text as it was.
  if (close == std::string_view::npos) return std::string(t);
  std::string r(t.substr(0, open + 1));
  // Only the contents are reversed, because a factor outside applies to all of them: "(a+b):c"
  // becomes "(-a-b):c".
  r += flip_term_signs(fs, trim_view(t.substr(open + 1, close - open - 1)));
  r += t.substr(close);
  return r;
}

// Reports the first fault met from the left, with positions counted from 1. Quotes play no part,
// so a bracket inside quotes must match as well.
BRACKETCHECK check_brackets(std::string_view text) {
  const std::string_view t = trim_view(text);
  struct OPEN {
    char bracket;
    i4 position;
  };
  std::vector<OPEN> stack;
  const auto quoted = [](char c) { return std::string("\"") + c + "\""; };
  BRACKETCHECK res;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    const i4 pos = static_cast<i4>(i + 1);
    if (is_open_bracket(c)) {
      if (static_cast<i4>(stack.size()) >= BRACKET_STACK_DEPTH) {
        return {false, "Stack overflow", pos, "overflow"};
      }
      stack.push_back({c, pos});
    } else if (is_close_bracket(c)) {
      if (stack.empty()) {
        return {false, "Unexpected closing bracket " + quoted(c) + " at position " + std::to_string(pos), pos,
                "unmatched_closing"};
      }
      // The innermost open bracket must be the one that closes: in "(a]" the fault is reported at
      // position 3, the place of the closing bracket.
      const OPEN top = stack.back();
      if (closing_bracket_of(top.bracket) != c) {
        return {false,
                "Mismatched brackets: " + quoted(top.bracket) + " at position " + std::to_string(top.position) +
                    " closed by " + quoted(c) + " at position " + std::to_string(pos),
                pos, "mismatched"};
      }
      stack.pop_back();
    }
  }
  if (!stack.empty()) {
    // Of several brackets left open the innermost is named: "(a(b" reports position 3.
    const OPEN top = stack.back();
    return {false, "Unclosed bracket " + quoted(top.bracket) + " at position " + std::to_string(top.position),
            top.position, "unclosed"};
  }
  return res;
}

namespace {

// Pass A: a grouping pair around one operand, neither opening nor closing the
// text, is removed ("a:(b):c" -> "a:b:c").
bool remove_single_operand_pairs(std::string& t) {
  bool changed = false;
  std::size_t n = t.size();
  QUOTES q;
  std::size_t j = 0;
  while (j < n && j < t.size()) {
    const char c = t[j];
    // A "(" directly after a name character opens a function call, whose brackets are not grouping
    // and have to stay.
    if (q.step(c) || c != '(' || (j > 0 && is_name_char(t[j - 1]))) {
      ++j;
      continue;
    }
    const std::size_t cl = partner_unquoted(t, j, n);
    if (cl == std::string_view::npos) {
      ++j;
      continue;
    }
    bool single = true;
    if (cl > j + 1) {
      i4 depth = 0;
      for (std::size_t k = j + 1; k < cl && single; ++k) {
        const char d = t[k];
        // Operators deeper inside do not count, so the outer pair in "a:(f(x+y)):c" still holds a
        // single operand and goes.
        if (d == '(') {
          ++depth;
        } else if (d == ')') {
          --depth;
        } else if (depth == 0 && in_set(d, "!*+,-/:;=[]^|")) {
          single = false;
        }
      }
    }
    // Text is needed on both sides of the pair; "(b):c" keeps its brackets here and is handled
    // later as a list of one term.
    if (single && cl + 1 < n && j >= 1) {
      // The closing bracket is erased first, since erasing the opening one would shift its index.
      t.erase(cl, 1);
      t.erase(j, 1);
      n -= 2;
      changed = true;
      continue;  // look at position j again: the first character of the contents
    }
    ++j;
  }
  return changed;
}

// Pass B: "((...))" where the inner pair encloses the same contents loses its
// outer pair.
bool remove_doubled_pairs(std::string& t) {
  bool changed = false;
  std::size_t n = t.size();
  if (n < 2) return false;
  QUOTES q;
  std::size_t k = 0;
  while (k + 1 < n) {
    const char c = t[k];
    if (q.step(c) || c != '(' || t[k + 1] != '(') {
      ++k;
      continue;
    }
    // The outer pair is redundant only if the inner one ends directly before it. In "((a+b))" the
    // partners are 6 and 5, so one pair goes; in "((a)+(b))" they are 8 and 3, so both stay.
    const std::size_t m = partner_unquoted(t, k, t.size());
    if (m != std::string_view::npos && m >= 2 && m < n && t[m - 1] == ')' &&
        partner_unquoted(t, k + 1, t.size()) == m - 1) {
      t.erase(m, 1);
      t.erase(k, 1);
      n -= 2;
      changed = true;
      // the quote state was advanced past the removed "(": undo by not
      // stepping (a bracket never changes it)
      continue;
    }
    ++k;
  }
  return changed;
}

// Pass C: a pair around the whole text is removed.
bool remove_enclosing_pair(std::string& t) {
  if (t.size() <= 2 || t.front() != '(') return false;
  QUOTES q;
  i4 depth = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (q.step(c)) continue;
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) {
      // The first bracket must close at the very end: in "(a)+(b)" it closes at index 2, and
      // removing the outer characters would break the text.
      if (i + 1 != t.size()) return false;
      t = t.substr(1, t.size() - 2);
      return true;
    }
  }
  return false;
}

}  // namespace

void remove_redundant_brackets(ERROR_HANDLER& eh, const FORMULA_SYMBOLS& fs, std::string& text) {
  MIV_ROUTINE(eh, "remove_redundant_brackets");
  std::string t = replace_all_unquoted(text, "()", "");
  // The leading "-" is set aside so that the passes see the bracket at the front, and is then
  // worked into the contents: "-(a+b)" becomes "a+b" and finally "-a-b".
  const bool negate = t.size() >= 2 && t[0] == '-' && t[1] == '(';
  if (negate) t.erase(0, 1);
  for (;;) {
    // A later pass runs only when the earlier ones changed nothing, as one removal can expose
    // another. Each removal shortens the text by two characters, so the loop ends.
    bool changed = remove_single_operand_pairs(t);
    if (!changed) changed = remove_doubled_pairs(t);
    if (!changed) changed = remove_enclosing_pair(t);
    if (!changed) break;
  }
  if (negate) t = negate_first_bracket(fs, t);
  text = trim(t);
}

// The first ")" after the latest grouping "(" closes an innermost pair. Function calls must
// already be keys: in "(f(x)+a)" the ")" of the call would otherwise be taken as the partner.
bool find_innermost_bracket(std::string_view text, i4& open_pos, i4& close_pos) {
  const std::string_view t = trim_view(text);
  std::size_t last_open = std::string_view::npos;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '(' && (i == 0 || !is_name_char(t[i - 1]))) {
      last_open = i;
    } else if (t[i] == ')' && last_open != std::string_view::npos) {
      open_pos = static_cast<i4>(last_open + 1);
      close_pos = static_cast<i4>(i + 1);
      return true;
    }
  }
  open_pos = 0;
  close_pos = 0;
  return false;
}

// ---------------------------------------------------------------------------
// Term lists and the bracket map

void termlist_init(TERMLIST& list, i4 capacity) {
  // The slots are made in advance as empty strings; only the first n are terms, so loops must run
  // to n and not to the size of the vector.
  list.terms.assign(static_cast<std::size_t>(std::max<i4>(capacity, 0)), std::string());
  list.n = 0;
}

void termlist_add(TERMLIST& list, std::string_view text) {
  // Full lists double, starting from one slot. Growing may move the strings, so `text` must not be
  // a view into this same list.
  if (static_cast<std::size_t>(list.n) == list.terms.size()) {
    list.terms.resize(list.terms.empty() ? 1 : 2 * list.terms.size());
  }
  list.terms[static_cast<std::size_t>(list.n)] = trim(text);
  ++list.n;
}

void termlist_clear(TERMLIST& list) {
  list.terms.clear();
  list.terms.shrink_to_fit();
  list.n = 0;
}

// Splits a bracket's contents into terms that each begin with a sign. Brackets and quotes are not
// tracked while splitting the head, so calls and inner brackets should already be keys.
void termlist_from_sum(const FORMULA_SYMBOLS& fs, TERMLIST& list, std::string_view text) {
  termlist_init(list, 10);
  const std::string t = blanks_to_add_symbol(normalise_blanks(text));
  // What follows the first top-level comma is repeated on each term: "a+b,c" gives "+a,c" and
  // "+b,c".
  const i4 comma = find_at_top_level(t, ',');
  const std::string head = comma > 0 ? trim(std::string_view(t).substr(0, static_cast<std::size_t>(comma - 1))) : t;
  const std::string tail = comma > 0 ? t.substr(static_cast<std::size_t>(comma - 1)) : std::string();
  if (is_blank(head)) return;
  std::string current;
  char sign = fs.add;
  for (std::size_t k = 0; k < head.size(); ++k) {
    const char c = head[k];
    const bool last = k + 1 == head.size();
    // A sign before a digit or "." stays in the running term, as does one at the very end: "a-1+b"
    // gives "+a-1" and "+b".
    if ((c != fs.add && c != fs.drop) || last || is_number_char(head[k + 1])) {
      current += c;
      continue;
    }
    // Nothing is stored between two adjoining signs, and the later one holds: "a+-b" gives "+a"
    // and "-b".
    if (!current.empty()) {
      termlist_add(list, std::string(1, sign) + current + tail);
      current.clear();
    }
    sign = c;
  }
  if (!current.empty()) termlist_add(list, std::string(1, sign) + current + tail);
}

std::string termlist_join(const FORMULA_SYMBOLS& fs, const TERMLIST& list) {
  std::string r;
  for (i4 i = 0; i < list.n; ++i) {
    const std::string_view term = trim_view(list.terms[static_cast<std::size_t>(i)]);
    if (i == 0) {
      // Only the first term loses its add symbol; a drop symbol stays. The list "+a", "-b", "+c"
      // joins to "a-b+c".
      r.append(!term.empty() && term.front() == fs.add ? term.substr(1) : term);
      continue;
    }
    if (term.empty()) continue;
    if (term.front() != '-' && term.front() != fs.add) r += fs.add;
    r.append(term);
  }
  return r;
}

namespace {

TERMLIST termlist_resigned(const FORMULA_SYMBOLS& fs, const TERMLIST& source, bool negate) {
  TERMLIST out;
  termlist_init(out, source.n);
  for (i4 i = 0; i < source.n; ++i) {
    const std::string_view term = trim_view(source.terms[static_cast<std::size_t>(i)]);
    // Blank terms are left out, so the result can be shorter than the source. Each term kept
    // carries a sign: "a", "-b" becomes "-a", "+b" when negated and "+a", "-b" when not.
    if (term.empty()) continue;
    const char s = term.front();
    if (s == fs.add || s == fs.drop) {
      if (negate) {
        termlist_add(out, std::string(1, s == fs.add ? fs.drop : fs.add) + std::string(term.substr(1)));
      } else {
        termlist_add(out, term);
      }
    } else {
      termlist_add(out, std::string(1, negate ? fs.drop : fs.add) + std::string(term));
    }
  }
  return out;
}

}  // namespace

TERMLIST termlist_negated(const FORMULA_SYMBOLS& fs, const TERMLIST& source) {
  return termlist_resigned(fs, source, true);
}

TERMLIST termlist_signed(const FORMULA_SYMBOLS& fs, const TERMLIST& source) {
  return termlist_resigned(fs, source, false);
}

void bracketmap_init(BRACKETMAP& map) {
  map.entries.clear();
  map.count = 0;
}

void bracketmap_add(BRACKETMAP& map, std::string_view key, const TERMLIST& list, bool grouped) {
  BRACKETMAPENTRY e;
  e.key = trim(key);
  e.terms = list;
  e.used = true;
  e.grouped = grouped;
  // The push may move the entries, so references into the map do not outlast this call; callers
  // copy what they still need.
  map.entries.push_back(std::move(e));
  map.count = static_cast<i4>(map.entries.size());
}

// The result counts from 1, so callers subtract one to index the entries; 0 means that the text is
// not a key.
i4 bracketmap_find(const BRACKETMAP& map, std::string_view key) {
  for (i4 i = 0; i < map.count; ++i) {
    const BRACKETMAPENTRY& e = map.entries[static_cast<std::size_t>(i)];
    if (e.used && text_eq(e.key, key)) return i + 1;
  }
  return 0;
}

void bracketmap_clear(BRACKETMAP& map) {
  map.entries.clear();
  map.entries.shrink_to_fit();
  map.count = 0;
}

// ---------------------------------------------------------------------------
// Expansion

bool find_function_call(std::string_view text, i4& start, i4& end, std::string& name, std::string& arguments) {
  const std::string_view t = trim_view(text);
  std::size_t i = 0;
  while (i < t.size()) {
    if (!is_name_char(t[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < t.size() && is_name_char(t[j])) ++j;
    if (j < t.size() && t[j] == '(') {
      // The scan runs from the left and takes a whole call, so "f(g(x))" is found as f with the
      // argument "g(x)".
      const std::size_t close = partner_unquoted(t, j, t.size());
      if (close != std::string_view::npos) {
        start = static_cast<i4>(i + 1);
        // `end` is the position after the closing bracket, counted from 1: in "a:f(x)+b" the call
        // gives start 3 and end 7.
        end = static_cast<i4>(close + 2);
        name = std::string(t.substr(i, j - i));
        arguments = normalise_blanks(t.substr(j + 1, close - j - 1));
        return true;
      }
    }
    // A name that opens no complete call is passed over whole, so the scan does not restart in the
    // middle of it.
    i = j;
  }
  return false;
}

namespace {

// Walks the terms of a formula: calls `take(term, sign)` for each, where sign
// is the symbol before the term (or a blank for the first one without a sign).
template <class F>
void walk_formula_terms(const FORMULA_SYMBOLS& fs, std::string_view formula, F&& take) {
  const std::string_view t = trim_view(formula);
  std::size_t i = 0;
  char sign = ' ';
  if (!t.empty() && (t[0] == fs.add || t[0] == fs.drop)) {
    sign = t[0];
    i = 1;
  }
  QUOTES q;
  i4 depth = 0;
  std::size_t term_start = i;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (q.step(c)) continue;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // The last condition prevents empty terms: in "a+-b" the "+" ends "a", and the "-" directly
    // after it stays in the term, giving "-b" with the sign "+".
    if (depth == 0 && (c == fs.add || c == fs.drop) && i > term_start) {
      take(t.substr(term_start, i - term_start), sign);
      sign = c;
      term_start = i + 1;
    }
  }
  // A sign at the very end of the formula has nothing after it and yields no term.
  if (term_start < t.size()) take(t.substr(term_start), sign);
}

}  // namespace

void count_formula_terms(ERROR_HANDLER& eh, const FORMULA_SYMBOLS& fs, std::string_view formula, i4& count) {
  MIV_ROUTINE(eh, "count_formula_terms");
  count = 0;
  // Uses the same walk as split_formula_terms, so the count equals the number of strings that one
  // stores.
  walk_formula_terms(fs, formula, [&](std::string_view, char) { ++count; });
}

void split_formula_terms(ERROR_HANDLER& eh, const FORMULA_SYMBOLS& fs, std::string_view formula,
                         std::vector<std::string>& terms) {
  MIV_ROUTINE(eh, "split_formula_terms");
  terms.clear();
  walk_formula_terms(fs, formula, [&](std::string_view term, char sign) {
    // Only a drop symbol is put back; "a-b+c" gives "a", "-b" and "c", and a missing sign means
    // added.
    terms.push_back(sign == fs.drop ? std::string(1, fs.drop) + std::string(term) : std::string(term));
  });
}

namespace {

void raise_formula_error(ERROR_HANDLER& eh, std::string_view lead, std::string_view term, std::string_view reason) {
  // The first message carries the terminate flag; the reason follows as its continuation.
  EHT_ADD_MESSAGE(eh, {.message = std::string(lead) + std::string(term) + ".", .etype = ETYPE_ERROR, .terminate = true});
  EHT_ADD_MESSAGE(eh, {.message = "Error: " + std::string(reason) + ".", .etype = ETYPE_CONTINUATION});
}

constexpr std::string_view CANNOT_EXPAND = "this bracketed term can not be expanded";

// Keys are built from one character the term does not hold, so that no text of
// the formula can ever be taken for a key: marker, counter, marker.
struct KEYS {
  char marker = '\0';
  i4 counter = 0;

  bool choose(std::string_view term) {
    for (int c = 1; c < 32; ++c) {
      if (c >= 9 && c <= 13) continue;  // white space
      // The character must be absent from the term. With every candidate in use no key can be told
      // from text, and the caller refuses the term.
      if (term.find(static_cast<char>(c)) == std::string_view::npos) {
        marker = static_cast<char>(c);
        return true;
      }
    }
    return false;
  }
  // The closing marker keeps key 1 from being found at the start of key 11.
  std::string next() { return std::string(1, marker) + std::to_string(counter++) + std::string(1, marker); }
};

// Step 5: a sign before a key, at the start or after a crossing operator,
// becomes part of a new key.
void fold_signed_keys(const FORMULA_SYMBOLS& fs, BRACKETMAP& map, KEYS& keys, std::string& t) {
  std::size_t j = 0;
  while (!is_blank(t) && j + 1 < t.size()) {
    const char s = t[j];
    // Elsewhere a sign parts two summands and must stay; only one at the start or after a crossing
    // operator belongs to the operand.
    if ((s == fs.add || s == fs.drop) && (j == 0 || is_crossing_operator(fs, t[j - 1])) && t[j + 1] == keys.marker) {
      const std::size_t close = t.find(keys.marker, j + 2);
      if (close != std::string::npos) {
        // The length close - j takes in both markers, so the text matches the key as stored.
        const std::string old_key = t.substr(j + 1, close - j);
        const i4 idx = bracketmap_find(map, old_key);
        if (idx > 0) {
          const BRACKETMAPENTRY& e = map.entries[static_cast<std::size_t>(idx - 1)];
          const TERMLIST list = s == fs.drop ? termlist_negated(fs, e.terms) : termlist_signed(fs, e.terms);
          // Copied before the new entry is added, since adding may move the entries and leave `e`
          // dangling.
          const bool grouped = e.grouped;
          const std::string key = keys.next();
          bracketmap_add(map, key, list, grouped);
          t = replace_every(t, std::string(1, s) + old_key, key);
          // The text has changed, so the scan starts over; each replacement removes at least one
          // sign, which ends the loop.
          j = 0;
          continue;
        }
      }
    }
    ++j;
  }
}

// Step 6: distributes the crossing operators over keys until no crossing
// operator has a key as operand.  False when a bracket holding a factorial or
// nested crossing would be crossed by the interaction or nested symbol.
bool distribute_crossings(const FORMULA_SYMBOLS& fs, BRACKETMAP& map, KEYS& keys, std::string& t) {
  for (;;) {
    bool crossed = false;
    for (char op : fs.crossing) {
      for (std::size_t p = t.find(op); p != std::string::npos; p = t.find(op, p + 1)) {
        std::size_t left_start = 0;
        // An operand reaches to the neighbouring crossing operator or to the end of the text, on
        // either side.
        for (std::size_t k = p; k > 0; --k) {
          if (is_crossing_operator(fs, t[k - 1])) {
            left_start = k;
            break;
          }
        }
        std::size_t right_end = p + 1;
        while (right_end < t.size() && !is_crossing_operator(fs, t[right_end])) ++right_end;
        const std::string left = t.substr(left_start, p - left_start);
        const std::string right = t.substr(p + 1, right_end - p - 1);
        const i4 li = bracketmap_find(map, left);
        const i4 ri = bracketmap_find(map, right);
        // A crossing of two plain factors, such as "a:b", is already in its final form and stays
        // in the text.
        if (li == 0 && ri == 0) continue;

        const auto operand = [&](i4 idx, const std::string& text) {
          if (idx > 0) return map.entries[static_cast<std::size_t>(idx - 1)].terms;
          TERMLIST one;
          termlist_init(one, 1);
          termlist_add(one, text);
          return one;
        };
        // Both operands are copies, so adding the product to the map below cannot disturb them.
        const TERMLIST a = operand(li, left);
        const TERMLIST b = operand(ri, right);
        if (op == fs.interaction || op == fs.nested) {
          for (i4 idx : {li, ri}) {
            if (idx == 0) continue;
            const BRACKETMAPENTRY& e = map.entries[static_cast<std::size_t>(idx - 1)];
            // The test concerns grouping brackets only. For "(a*b):c" the joined text would be
            // "a*b:c", in which nothing shows that ":" applied to the whole bracket, so the term
            // is refused.
            if (!e.grouped) continue;
            for (i4 k = 0; k < e.terms.n; ++k) {
              if (holds_at_top_level(e.terms.terms[static_cast<std::size_t>(k)], fs.factorial, fs.nested)) {
                return false;
              }
            }
          }
        }
        TERMLIST c;
        termlist_init(c, a.n * b.n);
        const auto unsigned_of = [&](std::string_view s) {
          return !s.empty() && (s.front() == fs.add || s.front() == fs.drop) ? s.substr(1) : s;
        };
        for (i4 x = 0; x < a.n; ++x) {
          const std::string_view ta = a.terms[static_cast<std::size_t>(x)];
          for (i4 y = 0; y < b.n; ++y) {
            const std::string_view tb = b.terms[static_cast<std::size_t>(y)];
            // Signs are not multiplied as numbers: a drop on either side or on both gives a drop.
            // "(a+b):(c-d)" yields "+a:c", "-a:d", "+b:c" and "-b:d".
            const bool negative = (!ta.empty() && ta.front() == fs.drop) || (!tb.empty() && tb.front() == fs.drop);
            std::string term(1, negative ? fs.drop : fs.add);
            term.append(unsigned_of(ta));
            term += op;
            term.append(unsigned_of(tb));
            termlist_add(c, term);
          }
        }
        const std::string key = keys.next();
        bracketmap_add(map, key, c);
        // The product becomes a key itself and can be an operand of the next crossing. Positions
        // have shifted, so the search restarts from the first operator.
        t = t.substr(0, left_start) + key + t.substr(right_end);
        crossed = true;
        break;
      }
      if (crossed) break;
    }
    if (!crossed) return true;
  }
}

// Step 7: every key is replaced by its joined sum until none is left.  False
// when a sum of two or more terms would stand beside a crossing operator.
bool substitute_keys(const FORMULA_SYMBOLS& fs, const BRACKETMAP& map, const KEYS& keys, std::string& t) {
  // A list may hold keys of inner brackets, so replacing one key can bring others into the text;
  // hence the repeated passes.
  while (t.find(keys.marker) != std::string::npos) {
    const std::string before = t;
    for (i4 i = 0; i < map.count; ++i) {
      const BRACKETMAPENTRY& e = map.entries[static_cast<std::size_t>(i)];
      if (!e.used) continue;
      std::size_t p = t.find(e.key);
      if (p == std::string::npos) continue;
      // A sum beside an operator would lose its grouping. For "(a+(b+c)):d" the inner key comes
      // out before ":d", and pasting "b+c" would leave only c crossed with d, so the term is
      // refused.
      if (e.terms.n >= 2) {
        for (; p != std::string::npos; p = t.find(e.key, p + 1)) {
          const std::size_t after = p + e.key.size();
          if ((p > 0 && is_crossing_operator(fs, t[p - 1])) ||
              (after < t.size() && is_crossing_operator(fs, t[after]))) {
            return false;
          }
        }
      }
      t = replace_every(t, e.key, termlist_join(fs, e.terms));
    }
    // A marker that no entry resolves would otherwise keep the loop running for ever.
    if (t == before) break;
  }
  return true;
}

std::string apply_sign_rules(const FORMULA_SYMBOLS& fs, std::string t) {
  const std::string add(1, fs.add);
  const std::string drop(1, fs.drop);
  t = replace_all_unquoted(t, add + add, add);
  t = replace_all_unquoted(t, add + drop, drop);
  t = replace_all_unquoted(t, drop + add, drop);
  // Two drops stay one drop, in line with the products formed in distribute_crossings: "a--b"
  // becomes "a-b", not "a+b".
  t = replace_all_unquoted(t, drop + drop, drop);
  return t;
}

}  // namespace

// For "(a+b):f(x)" the call becomes key 0 and the bracket key 1 with "+a" and "+b"; their crossing
// is key 2 with "+a:f(x)" and "+b:f(x)", which joins to "a:f(x)+b:f(x)".
std::string expand_formula_term(ERROR_HANDLER& eh, const FORMULA_SYMBOLS& fs, std::string_view term) {
  MIV_ROUTINE(eh, "expand_formula_term");
  std::string t = trim(term);
  // Comes first because the later steps look for the partner of a bracket and rely on the brackets
  // being balanced.
  const BRACKETCHECK bc = check_brackets(t);
  if (!bc.ok) {
    raise_formula_error(eh, "Invalid formula term: ", trim_view(term), bc.message);
    return std::string(FORMULA_ERROR_RESULT);
  }
  remove_redundant_brackets(eh, fs, t);
  if (eh.terminate) return std::string();

  KEYS keys;
  if (!keys.choose(t)) {
    raise_formula_error(eh, "Invalid formula term: ", trim_view(term), CANNOT_EXPAND);
    return std::string(FORMULA_ERROR_RESULT);
  }
  BRACKETMAP map;
  bracketmap_init(map);

  // Function calls, each with all its arguments, become one opaque factor.
  i4 start = 0, end = 0;
  std::string name, arguments;
  while (find_function_call(t, start, end, name, arguments)) {
    TERMLIST one;
    termlist_init(one, 1);
    // Crossings and sums among the arguments are hidden by the key, so they are neither
    // distributed nor split.
    termlist_add(one, name + "(" + arguments + ")");
    const std::string key = keys.next();
    bracketmap_add(map, key, one);
    t = t.substr(0, static_cast<std::size_t>(start - 1)) + key + t.substr(static_cast<std::size_t>(end - 1));
  }

  // Grouping brackets, innermost first, become keys of their signed terms.
  i4 open_pos = 0, close_pos = 0;
  while (find_innermost_bracket(t, open_pos, close_pos)) {
    TERMLIST list;
    // open_pos counts from 1, so used as an index from 0 it already points at the first character
    // inside the bracket.
    termlist_from_sum(fs, list, std::string_view(t).substr(static_cast<std::size_t>(open_pos),
                                                           static_cast<std::size_t>(close_pos - open_pos - 1)));
    const std::string key = keys.next();
    bracketmap_add(map, key, list, true);
    t = t.substr(0, static_cast<std::size_t>(open_pos - 1)) + key + t.substr(static_cast<std::size_t>(close_pos));
  }

  // Must come before the crossings: an operand such as a key with "-" before it is not in the map
  // and would pass for a plain factor.
  fold_signed_keys(fs, map, keys, t);
  if (!distribute_crossings(fs, map, keys, t) || !substitute_keys(fs, map, keys, t)) {
    raise_formula_error(eh, "Invalid formula term: ", trim_view(term), CANNOT_EXPAND);
    return std::string(FORMULA_ERROR_RESULT);
  }

  if (!t.empty() && t.front() == fs.add) t.erase(0, 1);
  t = apply_sign_rules(fs, t);
  bracketmap_clear(map);
  return trim(t);
}

std::string expand_formula(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view formula) {
  MIV_ROUTINE(eh, "expand_formula");
  const FORMULA_SYMBOLS fs = formula_symbols_from(ct);
  // Blanks between terms become add symbols before the split, which cuts at signs only.
  const std::string work = replace_all_unquoted(blanks_to_add_symbol(formula), "  ", " ");

  i4 n = 0;
  count_formula_terms(eh, fs, work, n);
  if (!allocation_permitted(static_cast<std::size_t>(n) * sizeof(std::string))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = static_cast<i8>(n) * static_cast<i8>(sizeof(std::string))});
    return std::string(FORMULA_ERROR_RESULT);
  }
  std::vector<std::string> terms;
  terms.reserve(static_cast<std::size_t>(n));
  split_formula_terms(eh, fs, work, terms);

  std::string joined;
  bool first = true;
  for (const std::string& term : terms) {
    if (eh.terminate) break;
    if (trim_view(term) == ",") continue;
    std::string expanded;
    const std::string_view tv = trim_view(term);
    // dsum and str are taken apart here because expand_formula_term would treat them as opaque
    // calls. For "dsum(a|b)", of 9 characters, the 3 from index 5 are "a|b".
    if (tv.size() > 6 && tv.substr(0, 5) == "dsum(") {
      const std::string_view inside = tv.substr(5, tv.size() - 6);
      // A "|" takes precedence over a comma: "dsum(a,b|c)" is cut at the "|". The separator found
      // is written back between the expanded parts.
      i4 sep = find_at_top_level(inside, '|');
      if (sep == 0) sep = find_at_top_level(inside, ',');
      if (sep == 0 || is_blank(inside)) {
        raise_formula_error(eh, "Invalid formula: ", tv, "missing second component indsum term");
        break;
      }
      const std::size_t s = static_cast<std::size_t>(sep - 1);
      const std::string p1 = expand_formula_term(eh, fs, inside.substr(0, s));
      const std::string p2 = expand_formula_term(eh, fs, inside.substr(s + 1));
      expanded = "dsum(" + p1 + inside[s] + p2 + ")";
    } else if (tv.size() > 5 && tv.substr(0, 4) == "str(") {
      const std::string_view inside = tv.substr(4, tv.size() - 5);
      // The cut is at the first top-level comma; any later ones stay in the second part.
      const i4 sep = find_at_top_level(inside, ',');
      if (sep == 0) {
        raise_formula_error(eh, "Invalid formula: ", tv, "missing comma in str term");
        break;
      }
      const std::size_t s = static_cast<std::size_t>(sep - 1);
      const std::string p1 = expand_formula_term(eh, fs, inside.substr(0, s));
      const std::string p2 = expand_formula_term(eh, fs, inside.substr(s + 1));
      expanded = "str(" + p1 + "," + p2 + ")";
    } else {
      expanded = expand_formula_term(eh, fs, tv);
    }
    if (eh.terminate) break;
    // The add symbol goes in whatever sign the term has; "+-b" is reduced to "-b" by the sign
    // rules below.
    if (!first) joined += fs.add;
    joined += trim_view(expanded);
    first = false;
  }

  if (!eh.terminate) {
    const std::string add(1, fs.add);
    const std::string drop(1, fs.drop);
    joined = apply_sign_rules(fs, joined);
    // The sign rules must run first, or an existing "+-" would become "++-". For the terms "a",
    // "-b", "-1" the text goes from "a-b-1" to "a+-b+-1", and fold_signed_numbers then gives
    // "a+-b-1".
    joined = replace_all_unquoted(joined, drop, add + drop);
    // The pairs are applied in this order, one pass each. The last one removes the add symbol just
    // put in after a bracket: "f(-a)" became "f(+-a)" and is "f(-a)" again.
    for (const auto& [from, to] : {std::pair<const char*, const char*>{"  ", " "},
                                   {", ", ","},
                                   {"( ", "("},
                                   {"+ ", "+"},
                                   {" +", "+"},
                                   {",+ ", ","},
                                   {"(+", "("}}) {
      joined = replace_all_unquoted(joined, from, to);
    }
    joined = fold_signed_numbers(fs, joined);
    // A formula that begins with a drop has gained a leading "+" above, which goes here: "+-a"
    // becomes "-a".
    if (!is_blank(joined) && (joined.front() == ' ' || joined.front() == '+')) joined.erase(0, 1);
  }
  // After a failure the terms joined so far are discarded, so a caller never receives part of a
  // formula.
  if (eh.terminate) return std::string(FORMULA_ERROR_RESULT);
  return trim(joined);
}

}  // namespace miv
