// Holds READMD (declared in job/definitions/model_statement.hpp).

#include "job/definitions/model_statement.hpp"

#include <array>
#include <cstdlib>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"
#include "core/text/string_utilities.hpp"
#include "job/definitions/model_statement_strip.hpp"
#include "job/definitions/slash_terms.hpp"
#include "job/statements/qualifier_reader.hpp"
#include "job/statements/statement_term_parser.hpp"

namespace miv {

namespace {

using std::size_t;
constexpr size_t npos = std::string::npos;

// One line to standard output and the main listing.
void write_both(const std::string& line) {
  UNIT_WRITE(UNIT_STDOUT, line);
  UNIT_WRITE(UNIT_LISTING, line);
}

// The term report for the text at index `at` (0-based): from the first
// non-blank character there up to the next blank.
void term_report(const std::string& text, size_t at) {
  // Clamping `at` keeps the search in range. When only blanks remain, b moves to the end of the
  // text and the report shows an empty term.
  size_t b = text.find_first_not_of(' ', std::min(at, text.size()));
  if (b == npos) b = text.size();
  size_t e = text.find(' ', b);
  if (e == npos) e = text.size();
  UNIT_WRITE(UNIT_LISTING, " Model term \"" + text.substr(b, e - b) + "\" is not valid/recognised.");
}

// True also when `at` lies at or past the end, so callers can pass cursor + 1 unchecked.
bool blank_from(const std::string& text, size_t at) {
  return at >= text.size() || text.find_first_not_of(' ', at) == npos;
}

// ---------------------------------------------------------------- stage 1

// Crossings A*B, A*B*C, A*B*C*D: the factors stay, their interactions follow.
// Returns false (failure written) for five or more factors.
bool expand_crossings(std::string& text) {
  // Each pass rewrites the run around the first '*' and leaves no '*' in it, so the search moves
  // on to the next run. The loop stops when the first '*' is followed by a character below 64,
  // such as a digit, so 2*3 stays as written.
  for (;;) {
    const size_t q = text.find('*');
    if (q == npos || q + 1 >= text.size() || static_cast<unsigned char>(text[q + 1]) < 64) return true;
    size_t e = text.find(' ', q);
    if (e == npos) e = text.size();
    // The start of the first factor: back over a bracketed argument list to
    // the blank before it, or to the '(' of a group that encloses it.
    size_t start = 0;
    // Depth counts the ')' met on the way back whose '(' has not been reached yet. In "fac(A)*B"
    // the '(' of fac is matched and passed over; in "X.(A*B)" the '(' is met at depth 0, so the
    // first factor starts right after it.
    i8 depth = 0;
    for (size_t i = q; i-- > 0;) {
      const char c = text[i];
      if (c == ')') {
        ++depth;
      } else if (c == '(') {
        if (depth == 0) {
          start = i + 1;
          break;
        }
        --depth;
      } else if (c == ' ') {
        start = i + 1;
        break;
      }
    }
    // The run reaches from the first '*' to the next blank, and each '*' in it separates two
    // factors.
    std::vector<size_t> stars;
    for (size_t i = q; i < e; ++i)
      if (text[i] == '*') stars.push_back(i);
    // Three stars mean four factors, the largest case the `order` table holds. Without this limit
    // the lookup by f.size() - 2 would run past its end.
    if (stars.size() > 3) {
      write_both(" A*B*C*D*E interaction cannot be expanded: simplify");
      write_both(text.substr(start, e - start));
      return false;
    }
    // A ')' that closes an enclosing group leaves the last factor.
    bool moved = false;
    // Counting starts at the last '*', so brackets opened and closed within the last factor cancel
    // out. "A*fac(B)" gives balance 0 and keeps its ')', while "(A*B)" gives 1, so the ')' belongs
    // to the group and is written back after the expansion.
    if (text[e - 1] == ')') {
      i8 balance = 0;
      for (size_t i = stars.back(); i < e; ++i) balance += text[i] == ')' ? 1 : text[i] == '(' ? -1 : 0;
      moved = balance > 0;
    }
    const size_t run_end = moved ? e - 1 : e;
    std::vector<std::string> f;
    size_t b = start;
    for (size_t s : stars) {
      f.push_back(text.substr(b, s - b));
      b = s + 1;
    }
    f.push_back(text.substr(b, run_end - b));
    // The index is the number of factors minus two, and each inner list names the factors of one
    // interaction. A*B*C takes the second entry and becomes "A B C A.B A.C B.C A.B.C": main
    // effects first, then pairs, then the triple.
    static const std::vector<std::vector<std::vector<int>>> order = {
        {{0, 1}},
        {{0, 1}, {0, 2}, {1, 2}, {0, 1, 2}},
        {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}, {0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}, {0, 1, 2, 3}}};
    std::string body = f[0];
    for (size_t i = 1; i < f.size(); ++i) body += ' ' + f[i];
    for (const auto& term : order[f.size() - 2]) {
      body += ' ';
      for (size_t i = 0; i < term.size(); ++i) body += (i ? "." : "") + f[static_cast<size_t>(term[i])];
    }
    std::string rest = moved ? " )" + text.substr(std::min(e + 1, text.size())) : text.substr(e);
    text = text.substr(0, start) + body + rest;
  }
}

// The distribution P.(a b -c) into P.a P.b -P.c.  Returns false on failure.
bool distribute(std::string& text) {
  // Each pass resolves the leftmost ".(" and searches again, so nested groups unfold from the
  // outside in: "A.(B.(C D))" becomes "A.B.(C D)", then "A.B.C A.B.D".
  for (size_t q; (q = text.find(".(")) != npos;) {
    // The prefix, taken whole when it ends in a bracketed argument list.
    size_t ps = 0;
    // While `open` is set, the walk back is inside an argument list, where blanks and commas do
    // not end the prefix. Only one level is followed: a second ')' before the matching '(' makes
    // the distribution fail.
    bool open = false;
    for (size_t i = q; i-- > 0;) {
      const char c = text[i];
      if (c == ')') {
        if (open) return false;
        open = true;
      } else if (c == '(' && open) {
        open = false;
      } else if (!open && (c == ' ' || c == ',')) {
        // A comma in front of the prefix becomes a blank, so the products that replace the group
        // stand apart from the preceding text by a blank.
        text[i] = ' ';
        ps = i + 1;
        break;
      }
    }
    const std::string prefix = text.substr(ps, q - ps);
    // Depth starts at 1 because the scan begins just behind the group's own '('.
    i8 depth = 1;
    size_t close = npos;
    for (size_t i = q + 2; i < text.size(); ++i) {
      if (text[i] == '(') ++depth;
      if (text[i] == ')' && --depth == 0) {
        close = i;
        break;
      }
    }
    if (close == npos) return false;
    const size_t first = text.find_first_not_of(' ', q + 2);
    // A group holding nothing but blanks has no terms to distribute and counts as unreadable.
    if (first == close) return false;
    std::vector<std::string> items;
    std::string item;
    i8 inner = 0;
    for (size_t i = q + 2; i <= close; ++i) {
      const char c = text[i];
      // Blanks and commas split items only outside inner brackets, so "at(F,1)" stays one item.
      // The closing bracket ends the last item, and empty items from repeated separators are
      // dropped.
      if (inner == 0 && (c == ' ' || c == ',' || i == close)) {
        if (!item.empty()) items.push_back(item);
        item.clear();
        continue;
      }
      inner += c == '(' ? 1 : c == ')' ? -1 : 0;
      item += c;
    }
    std::string body;
    for (const std::string& it : items) {
      if (!body.empty()) body += ' ';
      // The sign has to lead the whole product: A.(B -C) gives "A.B -A.C", not "A.-C".
      body += it[0] == '-' ? "-" + prefix + "." + it.substr(1) : prefix + "." + it;
    }
    text = text.substr(0, ps) + body + text.substr(close + 1);
  }
  return true;
}

// link( and str( into the bracket form "![ ... !]".  Returns false on failure
// (its lines written).
bool bracket_functions(std::string& text) {
  // The leftmost of the two functions is rewritten first. Its name and '(' vanish from the text,
  // so each pass has one fewer to find and the loop ends.
  for (;;) {
    const size_t l = text.find("link(");
    const size_t s = text.find("str(");
    if (l == npos && s == npos) return true;
    size_t at, len;
    if (l != npos && (s == npos || l < s)) {
      at = l;
      len = 5;
      // The replacement is exactly as long as "link(", as the other one is for "str(", so the
      // columns behind it do not move and the search for the ')' can start at at + len.
      text.replace(at, len, " ![  ");
    } else {
      at = s;
      len = 4;
      text.replace(at, len, " ![ ");
    }
    i8 depth = 0;
    size_t r = npos;
    for (size_t i = at + len; i < text.size(); ++i) {
      if (text[i] == '~') text[i] = ' ';
      if (text[i] == '(') ++depth;
      // The opening '(' has already been overwritten, so the ')' wanted is the one met at depth 0.
      // Inner pairs raise and lower the depth before it.
      if (text[i] == ')' && depth-- == 0) {
        r = i;
        break;
      }
    }
    const bool spaced = r != npos && (text[r - 1] == ' ' || r + 1 >= text.size() || text[r + 1] == ' ' ||
                                      text.compare(r + 1, 2, ", ") == 0);
    if (!spaced) {
      // Columns in the message count from 1. With no closing bracket found, the length of the text
      // is reported instead.
      const i8 column = r == npos ? static_cast<i8>(text.size()) : static_cast<i8>(r + 1);
      write_both(" Failed to parse   str(..) at character " + INTEGER_I8B_TO_STRING(column) + " " +
                 INTEGER_I8B_TO_STRING(static_cast<i8>(at + 1)));
      write_both("A space is required after the closing parenthesis.");
      return false;
    }
    text.replace(r, 1, " !] ");
  }
}

// Steps of the rewriting; false when the text cannot be read (the failure
// flag's case) or an error terminated the handler.
bool rewrite(ERROR_HANDLER& eh, std::string& text, size_t& scan_start, i8& failed) {
  // Scan start: after "!FOWN", else at the first blank.
  const size_t fown = text.find("!FOWN");
  // "!FOWN" is five characters long, so the scan starts on the character right behind it.
  scan_start = fown != npos ? fown + 5 : text.find(' ');
  // A text without a blank, or one that ends with "!FOWN", gets a blank appended, so that
  // scan_start always indexes an existing character.
  if (scan_start == npos || scan_start >= text.size()) {
    text.push_back(' ');
    scan_start = text.size() - 1;
  }
  text[scan_start] = ' ';

  // Plus signs: a last '+' announces a continuation, the others separate.
  const size_t last = text.find_last_not_of(' ');
  // This must come before the other plus signs are blanked, or the continuation would be lost. The
  // scan in READMD reports a comma with only blanks behind it as an internal error.
  if (last != npos && text[last] == '+') text[last] = ',';
  REPLACE_CHARACTERS(text, "+", ' ');

  // Colons before a name join factors: A:B is A.B; a level range 1:3 stays.
  for (size_t i = text.size(); i-- > 0;)
    if (text[i] == ':' && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 'A') text[i] = '.';

  // c() lists.
  for (size_t q; (q = text.find(",c(")) != npos;) {
    // The ')' is erased before the "c(" because it lies further right, which leaves q valid.
    // "at(F,c(1,2))" becomes "at(F,1,2)".
    const size_t r = text.find(')', q + 3);
    if (r != npos) text.erase(r, 1);
    text.erase(q + 1, 2);
  }

  // The first comma that separates terms.
  for (size_t q = text.find(','); q != npos; q = text.find(',', q + 1)) {
    // A comma with a blank or nothing behind it is passed over. Otherwise the next blank or
    // bracket decides: in "y,A B" a blank comes first, so the comma separates terms, while in
    // "at(F,1)" a ')' comes first and the comma stays inside its argument list.
    if (q + 1 >= text.size() || text[q + 1] == ' ') continue;
    const size_t k = text.find_first_of(" ()", q + 1);
    if (k != npos && text[k] != ')') {
      text[q] = ' ';
      break;
    }
  }

  // Nesting: A/B is A A.B.
  for (size_t q; (q = text.find('/')) != npos;) {
    // The term is copied from its start to the end of the text, with this one '/' turned into '.'.
    // "A/B/C" becomes "A A.B/C" and then "A A.B A.B.C", one slash fewer on each pass.
    const size_t b = text.rfind(' ', q);
    const size_t ts = b == npos ? 0 : b + 1;
    std::string copy = text.substr(ts);
    copy[q - ts] = '.';
    text = text.substr(0, q) + ' ' + copy;
  }

  // Crossings are expanded before groups are distributed, so that a crossing inside a group takes
  // part: "A.(B*C)" turns into "A.(B C B.C )" here, and distribute makes "A.B A.C A.B.C" of it.
  if (!expand_crossings(text)) {
    failed = 1;
    return false;
  }

  // Section keywords at the first '='.
  if (size_t q = text.find('='); q != npos && !(q > 0 && text[q - 1] == '!')) {
    while (q > 0 && text[q - 1] == ' ') text.erase(--q, 1);
    while (q + 1 < text.size() && text[q + 1] == ' ') text.erase(q + 1, 1);
    // Each form is as long as its keyword, so the replacement does not shift q, which the "rcov=~"
    // case below still uses to cut the text behind "=~". The blanks around '=' were removed above
    // so that the keywords match as written here.
    static constexpr std::array<std::array<std::string_view, 2>, 4> keywords = {{{"hglm=~", " !H   "},
                                                                                {"random=~", " !R     "},
                                                                                {"sparse=~", " !F     "},
                                                                                {"fixed=", "      "}}};
    for (const auto& [word, form] : keywords)
      if (const size_t k = text.find(word); k != npos) text.replace(k, word.size(), form);
    if (text.find("rcov=~") != npos) text = "RESIDUAL " + text.substr(std::min(q + 2, text.size()));
    // An '=' still present belongs to no known keyword, or is a second one. This ends through the
    // handler, and `failed` stays 0.
    if (text.find('=') != npos) {
      EHT_ADD_MESSAGE(eh, {.message = "Unexpected \"=\" in model specification", .etype = ETYPE_ERROR,
                           .ecode = ehc_invalid_syntax, .terminate = true});
      return false;
    }
  }

  REPLACE_CHARACTERS(text, "~", ' ');

  if (!distribute(text) || !bracket_functions(text)) {
    term_report(text, scan_start);
    failed = 1;
    return false;
  }

  // Runs last, on text whose crossings, groups and functions are already in plain form.
  AIMSTRIP(eh, text);
  return !eh.terminate;
}

// ---------------------------------------------------------------- stage 2

// The terms that an at(F) or at(F,list) term at index p stands for, each
// with the text written after its ')'.  Empty when it stands for itself
// (a single level); `bad` when it cannot be read.
std::vector<std::string> at_terms(ERROR_HANDLER& eh, STATEMENT_MODEL& m, const std::string& text, size_t p,
                                  size_t& end, bool& bad) {
  // The caller has checked that the text at p begins with a function name and its '(', so `open`
  // is always found.
  bad = false;
  const size_t open = text.find('(', p);
  i8 depth = 0;
  size_t close = npos;
  // A blank ends the search, so a bracket list with a blank in it returns empty without setting
  // `bad`, and the term is then read as it stands.
  for (size_t i = open; i < text.size() && text[i] != ' '; ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth == 0) {
      close = i;
      break;
    }
  }
  if (close == npos) return {};
  end = text.find(' ', close);
  if (end == npos) end = text.size();
  const std::string head = text.substr(p, open + 1 - p);
  // What follows the ')' is repeated behind every level, so "at(site,1,3).row" yields
  // "at(site,1).row" and "at(site,3).row".
  const std::string suffix = text.substr(close + 1, end - close - 1);
  const std::string inside = text.substr(open + 1, close - open - 1);
  const size_t comma = inside.find(',');
  const std::string factor = inside.substr(0, comma);
  std::vector<std::string> levels;
  if (comma == npos) {
    std::string name = factor + std::string(20, ' ');
    i8 code = 0, position = 1, not_a_term = 0;
    MI_PICKDS(eh, m, name, code, position, MI_PICKDS_MODEL_LINE, false, not_a_term);
    if (eh.terminate) return {};
    // Only a positive code names a factor whose levels can be looked up; anything else makes the
    // term unreadable.
    if (code <= 0 || not_a_term != 0) {
      bad = true;
      return {};
    }
    const std::string fname = trim(m.factors.FACTOR(code));
    i8 n = m.factors.FLEVEL(code);
    // A recorded level count below 3 is taken as 2, and the notices tell the user how to state a
    // larger number.
    if (n < 3) {
      n = 2;
      EHT_ADD_MESSAGE(eh, {.message = "in expanding at(" + fname + "), " + fname + " is assumed to have 2 levels",
                           .etype = ETYPE_NOTICE});
      EHT_ADD_MESSAGE(eh, {.message = "if more, specify the number in the variable definition for " + fname,
                           .etype = ETYPE_CONTINUATION});
    }
    // Levels are padded with zeros to the width of the largest: 12 levels give 01, 02 ... 12.
    const i4 width = static_cast<i4>(INTEGER_I8B_TO_STRING(n).size());
    for (i8 v = 1; v <= n; ++v) {
      std::string level = INTEGER_I8B_TO_STRING(v);
      levels.push_back(std::string(static_cast<size_t>(width) - level.size(), '0') + level);
    }
  } else {
    std::string list = inside.substr(comma + 1);
    size_t b = 0;
    // The condition includes b equal to the size, so a list ending in a comma has one last empty
    // item, which is skipped.
    while (b <= list.size()) {
      size_t e = list.find(',', b);
      if (e == npos) e = list.size();
      const std::string_view raw = std::string_view(list).substr(b, e - b);
      const size_t first = raw.find_first_not_of(' ');
      const std::string item = first == npos ? std::string() : trim(raw.substr(first));
      // A range contributes both of its ends: "1:3,7" gives the levels 1, 2, 3 and 7.
      if (const size_t colon = item.find(':'); colon != npos) {
        i8 lo = 0, hi = 0;
        const bool read = STRING_TO_INTEGER_I8B(item.substr(0, colon), lo) &&
                          STRING_TO_INTEGER_I8B(item.substr(colon + 1), hi);
        // A range that does not count up to its end is no range, and one that
        // alone holds more levels than a model has room for terms is refused
        // before its levels are written out.
        if (!read || hi < lo || hi - lo >= READMD_MAX_TERMS) {
          bad = true;
          return {};
        }
        for (i8 v = lo; v <= hi; ++v) levels.push_back(INTEGER_I8B_TO_STRING(v));
      } else if (!item.empty()) {
        levels.push_back(item);
      }
      b = e + 1;
    }
    // A single level needs no expansion. This also leaves terms such as "at(F,3)", which an
    // earlier expansion wrote, unchanged when they are read.
    if (levels.size() < 2) return {};
  }
  std::vector<std::string> out;
  for (const std::string& level : levels) out.push_back(head + factor + "," + level + ")" + suffix);
  return out;
}

const std::array<std::string, 6> advice = {
    "    Use at(site,3)      instead of  site|3",
    "        at(site,3).col              site|3.col",
    "        at(site,3).A.B              site|3.A.B (invalid)",
    "        at(site).row    instead of  site/row",
    "        at(site,1,3).row ==> at(site,1).row at(site,3).row)",
    "        at(site).row     ==> at(site,1).row at(site,2).row) ...",
};

}  // namespace

// Outcomes are told apart by two signals: `failed` is 1 when the text could not be read, and the
// handler's terminate flag is set for errors. On either path `terms` may be partly filled and
// `text` is left as rewritten so far; only a full read empties it.
void READMD(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& text, READMD_TERMS& terms, i8& random,
            i8& failed) {
  MIV_ROUTINE(eh, "READMD");
  FACTOR_TABLES& f = m.factors;
  terms = READMD_TERMS{};
  failed = 0;
  size_t scan_start = 0;
  if (!rewrite(eh, text, scan_start, failed)) return;

  // The lists keep four spare slots after the last code for DTSLSH.
  const auto room = [&] {
    // The request covers the code about to be added as well as the spare slots, so room() has to
    // be called before the count goes up. Growing to at least twice the size keeps reallocations
    // rare.
    const i8 need = terms.count + 6;
    if (terms.codes.size() >= need) return true;
    const i8 size = std::max<i8>(need, 2 * terms.codes.size());
    REALLOCATE_INTEGER_I8B_1D(eh, terms.codes, {.new_size = size, .keep = true});
    REALLOCATE_INTEGER_I8B_1D(eh, terms.groups, {.new_size = size, .keep = true});
    REALLOCATE_REAL_WP_1D(eh, terms.values, {.new_size = size, .keep = true});
    return !eh.terminate;
  };
  if (!room()) return;

  // `after_term` tells whether a '.' can join to something already read. `dot` and `nesting` mark
  // a join that still waits for its right-hand side, which is why combine runs at the next
  // separator and not at the joining character.
  bool after_term = false, dot = false, nesting = false, in_bracket = false;
  i8 dots = 0, bracket = 0;
  i8 at_left = 0;      // terms of the last at() expansion still to be read
  i8 at_first = 0;     // the index of its first term in the list
  bool last_from_at = false;
  const auto combine = [&](i8 position) {
    DTSLSH_TERM t{terms.codes, terms.count, dot, nesting, dots, terms.groups, terms.values};
    DTSLSH(eh, text, t, position, f.NFACT, f.NLEV, f.INTER, f.FLEVEL, f.GMCSTR, f.FACTOR);
  };
  const auto fail_at = [&](size_t at) {
    term_report(text, at);
    failed = 1;
  };

  // cursor: 0-based index of the last character consumed.
  size_t cursor = scan_start;
  while (cursor + 1 < text.size()) {
    if (text[cursor] == ',' && blank_from(text, cursor + 1)) {
      EHT_ADD_MESSAGE(eh, {.message = "was not expecting to have to read a new line in READMD",
                           .etype = ETYPE_INTERNAL, .terminate = true});
      return;
    }
    ++cursor;
    if (blank_from(text, cursor)) break;
    const char c = text[cursor];
    if (c == ' ' || c == ',' || c == '(') {
      if (after_term && (dot || nesting)) {
        // Positions passed on count from 1. For "A.B" followed by a blank the position is the
        // column of B; followed by a comma it is the column of the comma itself.
        combine(static_cast<i8>(c == ',' ? cursor + 1 : cursor));
        if (eh.terminate) return;
      }
      after_term = false;
    } else if (c == '!') {
      const char q = cursor + 1 < text.size() ? text[cursor + 1] : ' ';
      const char q2 = cursor + 2 < text.size() ? text[cursor + 2] : ' ';
      // Qualifiers are overwritten with blanks, not erased, so the cursor and all later columns
      // stay valid.
      const auto blank = [&](size_t n) { text.replace(cursor, n, std::string(n, ' ')); };
      // Tested before the single letter H below, which would otherwise take these two as the
      // random qualifier.
      if (q == 'H' && (q2 == 'D' || q2 == 'L')) {
        EHT_ADD_MESSAGE(eh, {.message = "not handling HGLM models anymore", .etype = ETYPE_ERROR,
                             .ecode = ehc_invalid_input, .terminate = true});
        return;
      } else if (q == 'f' || q == 'F') {
        random = READMD_FIXED;
        blank(2);
      } else if (q == 'r' || q == 'R' || q == 'h' || q == 'H') {
        random = READMD_RANDOM;
        blank(2);
      } else if (q == 'g' || q == 'G') {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(q2)));
        const i8 code = letter == 'U' ? 3 : letter == 'P' ? 1 : letter == 'F' ? 4 : 0;
        if (code != 0 && terms.count > 0) {
          const i8 last = std::abs(terms.codes(terms.count));
          if (last >= 1 && last <= f.NFACT) f.GMCSTR(last) = code;
          // The factor codes of an expanded at() sit at at_first up to the last term, so U and F
          // are spread over all of them. With three levels, "at(site) !GU" marks three factors,
          // whereas P marks only the last.
          if (last_from_at && code != 1)
            for (i8 k = at_first; k < terms.count; ++k)
              if (const i8 e = std::abs(terms.codes(k)); e >= 1 && e <= f.NFACT) f.GMCSTR(e) = code;
        }
        blank(std::min<size_t>(3, text.size() - cursor));
      } else if ((q == 'S' && q2 == 'M') || (q == 's' && q2 == 'm')) {
        MI_OPTION(eh, text, "!SM!sm", 3, 0);
        if (eh.terminate) return;
      } else if (q == '[' || q == '{' || q == ']' || q == '}') {
        // The two-character form is reduced to its bracket plus a blank, and stepping the cursor
        // back lets the plain '[' and ']' branches handle both spellings.
        text[cursor] = (q == '[' || q == '{') ? '[' : ']';
        text[cursor + 1] = ' ';
        --cursor;  // read as a bracket next
      } else {
        blank(std::min<size_t>(2, text.size() - cursor));
        // A '!' with any other letter flips the flag between fixed and random.
        random = random == READMD_FIXED ? READMD_RANDOM : READMD_FIXED;
      }
    } else if (c == '/' || c == '_') {
      for (const std::string& line : advice) write_both(line);
      // A join is already waiting for its second term, so another one here cannot be read.
      if (dot || nesting) {
        fail_at(cursor);
        return;
      }
      nesting = true;
      after_term = false;
    } else if (c == ';' || c == '|') {
      bracket = 1;
      in_bracket = true;
    } else if (c == '[') {
      // The number survives the closing bracket, so each '[' opens a new group: "[ A B ] C [ D ]"
      // gives the groups 1, 1, 0 and 2.
      ++bracket;
      random = READMD_RANDOM;
      in_bracket = true;
    } else if (c == ']') {
      in_bracket = false;
    } else if (c == '.' && after_term) {
      ++dots;
      dot = true;
      if (nesting) {
        fail_at(cursor);
        return;
      }
    } else {
      // A term; at(F) first stands for one term per level of F.
      const std::string_view rest = std::string_view(text).substr(cursor);
      if (at_left == 0 && (rest.starts_with("at(") || rest.starts_with("sat(") || rest.starts_with("satv(") ||
                           rest.starts_with("@("))) {
        size_t end = cursor;
        bool bad = false;
        const std::vector<std::string> made = at_terms(eh, m, text, cursor, end, bad);
        if (eh.terminate) return;
        if (bad) {
          fail_at(cursor);
          return;
        }
        if (!made.empty()) {
          std::string body;
          for (const std::string& t : made) body += (body.empty() ? "" : " ") + t;
          // The term is replaced in place by its expansion and the cursor stays put, so the first
          // generated term is read right below and the rest on later passes.
          text = text.substr(0, cursor) + body + text.substr(end);
          at_left = static_cast<i8>(made.size());
          at_first = terms.count + 1;
        }
      }
      // Kept because reading moves the cursor, while a failure has to be reported from the start
      // of the term.
      const size_t term_at = cursor;
      i8 code = 0, position = static_cast<i8>(cursor + 1), not_a_term = 0;
      MI_PICKDS(eh, m, text, code, position, MI_PICKDS_MODEL_LINE, false, not_a_term);
      if (eh.terminate) return;
      if (not_a_term != 0) {
        fail_at(term_at);
        return;
      }
      // The position comes back counted from 1, and the cursor is an index from 0. The lower bound
      // of 1 keeps the conversion to an unsigned index from wrapping.
      cursor = static_cast<size_t>(std::max<i8>(position, 1) - 1);
      last_from_at = false;
      if (at_left > 0) {
        --at_left;
        last_from_at = true;
      }
      if (code != 0) {
        if (!room()) return;
        ++terms.count;
        terms.codes(terms.count) = code;
        terms.groups(terms.count) = in_bracket ? bracket : 0;
        after_term = true;
        const i8 kind = f.INTER(1, std::abs(code));
        if (random == READMD_FIXED && (kind == -40 || kind == -2 || kind == -1)) random = READMD_RANDOM;
      }
    }
    if (f.NFACT > READMD_MAX_FACTORS) {
      fail_at(cursor);
      return;
    }
  }

  // End processing.
  while (terms.count > 0 && terms.codes(terms.count) <= 0) --terms.count;
  // The scan stops before consuming the blanks behind the last term, so a join that ends the
  // statement has met no separator and is completed here. The position is the column of the last
  // non-blank character.
  if (dot || nesting) {
    const size_t last = text.find_last_not_of(' ');
    combine(static_cast<i8>(last == npos ? 1 : last + 1));
    if (eh.terminate) return;
  }
  const bool keep_repeats = text.starts_with("Re");
  // Codes are compacted in place: n never exceeds i, so no unread entry is overwritten. The first
  // occurrence of a code stays with its group and value; 5, -3, 7, 5 becomes 5, 7.
  std::unordered_set<i8> seen;
  i8 n = 0;
  for (i8 i = 1; i <= terms.count; ++i) {
    const i8 code = terms.codes(i);
    if (code <= 0) continue;
    if (!seen.insert(code).second && !keep_repeats) continue;
    ++n;
    terms.codes(n) = code;
    terms.groups(n) = terms.groups(i);
    terms.values(n) = terms.values(i);
  }
  terms.count = n;
  // The check comes after repeats are dropped, so only distinct terms count unless repeats are
  // kept. At most 7499 terms pass.
  if (terms.count >= READMD_MAX_TERMS) {
    fail_at(scan_start);
    return;
  }
  // Clears leftovers of dropped codes and the spare slots, so nothing stale stands behind the
  // count.
  for (i8 i = n + 1; i <= terms.codes.size(); ++i) {
    terms.codes(i) = 0;
    terms.groups(i) = 0;
    terms.values(i) = 0.0;
  }
  random = READMD_FIXED;
  text.clear();
}

}  // namespace miv
