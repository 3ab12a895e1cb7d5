// The formula-expansion module: rewrites a model formula such as
// "(a+b):c-1" into a flat sum of terms in which every crossing operator
// stands between plain operands.  Function calls are kept whole, bracketed
// sums are distributed over the crossing operators, the signs of bracketed
// sums are resolved and the two special calls dsum and str are expanded by
// their separators.  The factorial and nested operators themselves are left
// to the caller ("a*b" stays "a*b").
//
// Texts follow the blank-padded conventions of the engine: trailing blanks
// never count, positions are 1-based and 0 means "not found".  Every result
// is returned without trailing blanks.  Nothing here has a size limit: a term,
// an argument list or a crossing chain of any length expands whole.
//
// Scanning conventions shared by the routines below: a single quote opens or
// closes a quoted section unless a double-quoted one is open, and the other
// way round; quoted characters, the quotes themselves included, are never
// operators, blanks, signs or brackets.  Outside quotes only "(" and ")"
// count for the bracket depth.  A "(" directly after a name character (a
// letter, a digit or "_") is a function-call bracket, any other "(" a
// grouping bracket.
//
// The formula symbols are passed in, never kept at module level, so the
// module is re-entrant.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct COMMUNICATION;

// The result of an expansion that raised an error.
inline constexpr std::string_view FORMULA_ERROR_RESULT = "*** Error in formula ***";

// The symbols the expansion works with: the first character of each setting
// of the model object.  The crossing operators are distributed over bracketed
// sums in this order: interaction, factorial, nested, "|".
struct FORMULA_SYMBOLS {
  char add = '+';
  char drop = '-';
  char interaction = ':';
  char factorial = '*';
  char nested = '/';
  std::array<char, 4> crossing{':', '*', '/', '|'};
};

// Fills the crossing operators from the interaction, factorial and nested
// symbols, then "|".
void set_crossing_operators(FORMULA_SYMBOLS& fs);

// The symbols of a settings record (first character of each; a blank for an
// empty setting), crossing operators included.
FORMULA_SYMBOLS formula_symbols_from(const COMMUNICATION& ct);

// ---------------------------------------------------------------------------
// Character classes

bool is_name_char(char c) noexcept;
bool is_number_char(char c) noexcept;              // digit or "."
bool is_open_bracket(char c) noexcept;             // ( [ {
bool is_close_bracket(char c) noexcept;            // ) ] }
char closing_bracket_of(char c) noexcept;          // partner of ( [ {, else a blank
bool is_operator_or_bracket(char c) noexcept;      // + - * / | : , = ( )
bool is_operator(char c) noexcept;                 // + - * / | : , =
// Whether a run of blanks between `before` and `after` separates two terms.
bool blank_separates_terms(char before, char after) noexcept;
bool is_crossing_operator(const FORMULA_SYMBOLS& fs, char c) noexcept;

// ---------------------------------------------------------------------------
// Text operations

// Position of the first occurrence of `ch` outside quotes at depth 0; 0 when none.
i4 find_at_top_level(std::string_view text, char ch);

// The text without its blanks outside quotes.
std::string remove_blanks(std::string_view text);

// Blank separators outside quotes and outside function-call brackets become
// "+": "a b c" -> "a+b+c", "a + b" -> "a+b", "f(x y) z" -> "f(x y)+z".
// A run is dropped when nothing follows it, when what comes before it is a
// blank or one of ( * + , - / : = |, or when what follows is one of
// ) * + , - / : = |.
std::string blanks_to_add_symbol(std::string_view text);

// Drops blanks around operators and brackets and keeps one blank between two
// operands: "f( a , b )" -> "f(a,b)", "x  y" -> "x y".
std::string normalise_blanks(std::string_view text);

// Add symbol, drop symbol, then a digit or "." -> drop symbol, digit:
// "a+-1" -> "a-1"; "a+-b" is unchanged.
std::string fold_signed_numbers(const FORMULA_SYMBOLS& fs, std::string_view text);

// Replaces every occurrence of `old_text` outside quotes by `new_text` in one
// left-to-right pass; inserted text is never searched again.  An empty
// `old_text` leaves the text alone.  Both are taken as given, blanks included,
// and the text as padded with blanks, so a pattern ending in blanks matches at
// its end.
std::string replace_all_unquoted(std::string_view text, std::string_view old_text, std::string_view new_text);

// Negates a sum: one leading sign, then the text with every add and drop
// symbol at depth 0 exchanged.  "a+b-c" -> "-a-b+c", "-a" -> "+a"; a blank
// text gives the add symbol alone.
std::string flip_term_signs(const FORMULA_SYMBOLS& fs, std::string_view text);

// Negates the contents of the first bracket: "(a+b):c" -> "(-a-b):c"; a text
// without "(" is negated whole; a "(" without partner leaves it unchanged.
std::string negate_first_bracket(const FORMULA_SYMBOLS& fs, std::string_view text);

// The result of check_brackets.
struct BRACKETCHECK {
  bool ok = true;
  std::string message;   // blank when ok
  i4 position = -1;      // -1 when ok
  std::string code;      // "overflow", "unmatched_closing", "mismatched" or "unclosed"
};

// The most brackets that may be open at once.
inline constexpr i4 BRACKET_STACK_DEPTH = 1000;

// Checks that (), [] and {} balance (quotes not considered); the first
// failure ends the check.
BRACKETCHECK check_brackets(std::string_view text);

// Removes, in place, brackets that change nothing: empty pairs, a grouping
// pair around one operand, a pair doubled around the same contents and a
// pair around the whole text; a leading "-(" negates the first bracket.
// "a:(b):c" -> "a:b:c", "((a+b))" -> "a+b", "-(a+b):c" -> "(-a-b):c", while
// "f(x)", "(a)+(b)" and "x:((a+b)*(c+d))" keep their brackets.
void remove_redundant_brackets(ERROR_HANDLER& eh, const FORMULA_SYMBOLS& fs, std::string& text);

// The last grouping "(" before the first ")" that follows one, and that ")".
bool find_innermost_bracket(std::string_view text, i4& open_pos, i4& close_pos);

// ---------------------------------------------------------------------------
// Term lists and the bracket map

// A growable list of term texts, each carrying its sign as its first
// character when it has one.  `terms.size()` is the capacity, `n` the number
// of terms in use (terms[0] .. terms[n-1]).
struct TERMLIST {
  std::vector<std::string> terms;
  i4 n = 0;
};

void termlist_init(TERMLIST& list, i4 capacity);
// Appends the text without trailing blanks; a full list doubles its capacity
// first (0 grows to 1).
void termlist_add(TERMLIST& list, std::string_view text);
void termlist_clear(TERMLIST& list);
// The signed terms of a sum: "a+b-c" -> +a, +b, -c; "a-1" -> "+a-1" (a sign
// before a digit stays in the term); "a+b,x" -> "+a,x", "+b,x" (the text from
// the first "," at depth 0 goes with every term).
void termlist_from_sum(const FORMULA_SYMBOLS& fs, TERMLIST& list, std::string_view text);
// The terms joined into a sum: +a, -b, c -> "a-b+c".
std::string termlist_join(const FORMULA_SYMBOLS& fs, const TERMLIST& list);
// Signs reversed: +a, -b, c -> -a, +b, -c.
TERMLIST termlist_negated(const FORMULA_SYMBOLS& fs, const TERMLIST& source);
// Every sign explicit: c -> +c, signed terms unchanged.
TERMLIST termlist_signed(const FORMULA_SYMBOLS& fs, const TERMLIST& source);

// A key standing in the text for a function call or a bracketed sum, with
// its expansion.  `grouped` marks the expansion of a bracket (or its signed
// copy), which must not hold a factorial or nested crossing when it is
// crossed by the interaction or nested symbol.
struct BRACKETMAPENTRY {
  std::string key;
  TERMLIST terms;
  bool used = false;
  bool grouped = false;
};

struct BRACKETMAP {
  std::vector<BRACKETMAPENTRY> entries;  // entries[0 .. count-1]
  i4 count = 0;
};

void bracketmap_init(BRACKETMAP& map);
// Adds an entry; there is no limit on the number of entries.
void bracketmap_add(BRACKETMAP& map, std::string_view key, const TERMLIST& list, bool grouped = false);
// 1-based index of the used entry with that key (trailing blanks not
// counted); 0 when none.
i4 bracketmap_find(const BRACKETMAP& map, std::string_view key);
void bracketmap_clear(BRACKETMAP& map);

// ---------------------------------------------------------------------------
// Expansion

// The first run of name characters directly followed by "(" that has a
// partner ")": its first position, the position after the ")", the run, and
// the text between the brackets with its blanks normalised.  False when the
// text holds no call.
bool find_function_call(std::string_view text, i4& start, i4& end, std::string& name, std::string& arguments);

// The number of terms of a formula: a leading sign is skipped, then every add
// or drop symbol at depth 0 that is not the first character of the current
// term ends a term; an empty last term does not count.
void count_formula_terms(ERROR_HANDLER& eh, const FORMULA_SYMBOLS& fs, std::string_view formula, i4& count);

// The terms in the order of count_formula_terms; a term after the drop symbol
// keeps it in front ("-b"), any other term has no sign.
void split_formula_terms(ERROR_HANDLER& eh, const FORMULA_SYMBOLS& fs, std::string_view formula,
                         std::vector<std::string>& terms);

// Expands one term: "(a+b):(c+d)" -> "a:c+a:d+b:c+b:d", "-(a+b)" -> "-a-b".
// Errors (terminating, FORMULA_ERROR_RESULT returned): unbalanced brackets
// ("Invalid formula term: <term>." then "Error: <bracket message>."), and a
// bracketed term that cannot be distributed ("Invalid formula term:
// <term>." then "Error: this bracketed term can not be expanded."): a bracket
// holding a factorial or nested crossing crossed by the interaction or
// nested symbol, such as x:(a*b), or a bracketed sum of two or more terms
// left beside a crossing operator, such as x:((a+b)*(c+d)).
std::string expand_formula_term(ERROR_HANDLER& eh, const FORMULA_SYMBOLS& fs, std::string_view term);

// Expands a whole formula with the symbols of `ct`: "a-(b+c)" -> "a+-b+-c",
// "dsum(~units|(a+b))" -> "dsum(~units|a+b)".  A blank formula gives a blank
// result.  After an error (see expand_formula_term; also "Invalid formula:
// <term>." with "Error: missing second component indsum term." or "Error:
// missing comma in str term.") the result is FORMULA_ERROR_RESULT.
std::string expand_formula(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view formula);

}  // namespace miv
