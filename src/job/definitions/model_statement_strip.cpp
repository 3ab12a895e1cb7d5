// Holds AIMSTRIP (declared in job/definitions/model_statement_strip.hpp).

#include "job/definitions/model_statement_strip.hpp"

#include <array>
#include <string_view>

#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"
#include "core/base/kinds.hpp"
#include "job/statements/numeric_field_scan.hpp"
#include "job/definitions/model_statement.hpp"

namespace miv {
namespace {

constexpr std::string_view INTERNAL_TEXT = "SHOULD NOT BE GETTING HERE - AS IT USES A TEMPORARY FILE??";

// A part matches a table when its first characters occur anywhere in the
// table's text.  "id" stands twice in the two-letter table.
constexpr std::string_view FUNCTION_PREFIXES = "xfa(grx(giv(fac(pow(and(cos(sin(uni(grr(lin(";
constexpr std::string_view TWO_LETTER_STRUCTURES = "xf us ar ma ex ga eu co an ch fa pe id nr gr gi di ow id rr";
constexpr std::string_view THREE_LETTER_STRUCTURES = "mat lvr iex iga ieu sph cir aex aga cho sar lin";
static_assert(FUNCTION_PREFIXES.size() == 44 && TWO_LETTER_STRUCTURES.size() == 59 &&
              THREE_LETTER_STRUCTURES.size() == 47);

// An at() term of this many columns past its first (terminator included) is
// refused.
constexpr i8 AT_TERM_LIMIT = 190;

i8 length_of(std::string_view s) { return static_cast<i8>(s.size()); }

bool separator(char x) { return x == ' ' || x == ','; }

void fail(ERROR_HANDLER& eh, const std::string& text) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_ERROR, .terminate = true});
}

void fail_internal(ERROR_HANDLER& eh, i4 id) {
  EHT_ADD_MESSAGE(eh, {.message = std::string(INTERNAL_TEXT), .etype = ETYPE_INTERNAL, .terminate = true, .id = id});
}

// The at( or sat( term in columns o ... t - 1 of the line, t its terminator:
// when it names a list or range of levels it is replaced by one term per
// level, t becomes the terminator after them and the result is true.  False
// with the line unchanged otherwise, and after a failure.
bool L_EXPAND_AT_LIST(ERROR_HANDLER& eh, std::string& line, i8 o, i8& t) {
  if (t - o >= AT_TERM_LIMIT) {
    fail(eh, "at() string is too long");
    return false;
  }
  // The term with its terminator; blanks before the first ")" become commas
  // and doubled commas collapse, the text after them moving left.
  std::string T = COLUMNS_OF(line, o, t);
  const i8 n = length_of(T);
  i8 k = static_cast<i8>(findex(T, ")"));
  if (k == 0) return false;
  for (i8 i = 0; i < k; ++i) {
    if (T[static_cast<std::size_t>(i)] == ' ') T[static_cast<std::size_t>(i)] = ',';
  }
  for (;;) {
    const i8 pair = static_cast<i8>(findex(std::string_view(T).substr(0, static_cast<std::size_t>(k)), ",,"));
    if (pair == 0) break;
    T.erase(static_cast<std::size_t>(pair), 1);
    T += ' ';
    --k;
  }
  const i8 c = static_cast<i8>(findex(std::string_view(T).substr(0, static_cast<std::size_t>(k)), ","));
  if (c == 0) return false;
  const std::string_view levels = std::string_view(T).substr(static_cast<std::size_t>(c), static_cast<std::size_t>(k - c));
  if (fscan(levels, ",:") == 0) return false;  // one level: left as written

  // head + level + tail: the function, its bracket and the factor, a comma,
  // the level, then the first ")" with the rest of the term and its terminator.
  const std::string_view head = std::string_view(T).substr(0, static_cast<std::size_t>(c - 1));
  const std::string_view tail = std::string_view(T).substr(static_cast<std::size_t>(k - 1));
  std::string out;
  auto write_term = [&](i8 level) {
    out += head;
    out += ',';
    out += std::to_string(level);
    out += tail;
    out += ' ';
  };

  i8 p = c;
  for (;;) {
    i8 level = 0;
    wp value = 0.0;
    MI_ININTR(eh, T, p, level, value, n);
    if (eh.terminate) return false;
    if (value == MISSING_VALUE) {
      fail(eh, "Expected a Number at " + COLUMNS_OF(T, p, p + 10));
      fail(eh, "Failed to parse " + COLUMNS_OF(T, 1, 20));
      return false;
    }
    write_term(level);
    if (COLUMN_OF(T, p) == ',') continue;
    if (COLUMN_OF(T, p + 1) != ':') break;
    i8 q = p + 2;
    i8 last = 0;
    MI_ININTR(eh, T, q, last, value, n);
    if (eh.terminate) return false;
    // A range that alone holds more levels than a model has room for terms
    // is refused before its terms are written out.
    if (last - level >= READMD_MAX_TERMS) {
      fail(eh, "too many levels in the range " + trim(COLUMNS_OF(T, p, q)) + ", at most " +
                   std::to_string(READMD_MAX_TERMS) + " terms");
      return false;
    }
    for (i8 l = level + 1; l <= last; ++l) write_term(l);
    p = q + 1;
    if (p >= k) break;
  }

  const std::string rest = t <= length_of(line) ? line.substr(static_cast<std::size_t>(t - 1)) : std::string();
  line = line.substr(0, static_cast<std::size_t>(o - 1)) + out + rest;
  t = o + length_of(out);
  return true;
}

struct TERM_PART {
  i8 first = 0;
  i8 last = 0;
  i8 mark = 0;  // the column before the first blank or comma at depth 1; 0 none
  bool stripped = false;
};

// The term that begins at column o; on return o is its last column, after
// any rewriting.
void L_NORMALISE_TERM(ERROR_HANDLER& eh, std::string& line, i8& o) {
  // Phase 1: delimit the term, dropping blanks written after "(", and
  // expand an at() list of levels.
  i8 t = 0;
  for (bool again = true; again;) {
    again = false;
    i8 depth = 0;
    t = length_of(line) + 1;  // the term ends with the line unless a terminator comes first
    for (i8 c = o + 1; c <= length_of(line); ++c) {
      const char x = line[static_cast<std::size_t>(c - 1)];
      if (x == '(') {
        ++depth;
      } else if (x == ')') {
        const char next = COLUMN_OF(line, c + 1);
        if (depth <= 1 && next != ' ' && next != '.' && next != ',' && next != ')') {
          fail(eh, "Badly formed model term " + COLUMNS_OF(line, o, c + 1) + "...");
          return;
        }
        --depth;
      } else if (separator(x)) {
        if (depth == 0) {
          t = c;
          break;
        }
        if (x == ' ' && COLUMN_OF(line, c - 1) == '(') {
          line.erase(static_cast<std::size_t>(c - 1), 1);
          if (line.find(')', static_cast<std::size_t>(c - 1)) != std::string::npos) {
            again = true;
            break;
          }
          --c;  // the next character now stands in column c
        }
      }
    }
    if (again) continue;

    const std::string_view from_o = std::string_view(line).substr(static_cast<std::size_t>(o - 1));
    if (from_o.starts_with("sat(") || from_o.starts_with("at(")) {
      const std::size_t close = from_o.find(')');
      const std::string_view up_to_bracket = close == std::string_view::npos ? from_o : from_o.substr(0, close + 1);
      if (fscan(up_to_bracket, " ,") != 0) {
        again = L_EXPAND_AT_LIST(eh, line, o, t);
        if (eh.terminate) return;
      }
    }
  }
  i8 e = t - 1;

  // Phase 2: trailing blanks and one trailing comma are not part of the term.
  while (e > o && COLUMN_OF(line, e) == ' ') --e;
  if (e > o && COLUMN_OF(line, e) == ',') --e;

  // The parts joined by "." outside brackets, each with its inner mark.
  std::array<TERM_PART, 4> parts{};
  std::size_t np = 1;
  parts[0] = {o, e, 0, false};
  i8 depth = 0;
  for (i8 c = o; c <= e; ++c) {
    const char x = line[static_cast<std::size_t>(c - 1)];
    if (x == '(') {
      ++depth;
    } else if (x == ')') {
      --depth;
    } else if (x == '.' && depth == 0) {
      if (np == parts.size()) {
        fail(eh, "Failed to parse " + COLUMNS_OF(line, o, e));
        return;
      }
      parts[np - 1].last = c - 1;
      parts[np] = {c + 1, e, 0, false};
      ++np;
    } else if (separator(x) && depth == 1 && parts[np - 1].mark == 0) {
      parts[np - 1].mark = c - 1;
    }
  }

  // Structure terms lose what follows the mark inside their bracket; the
  // parts are taken from the last, so earlier columns stay where they are.
  std::string work = COLUMNS_OF(line, o, e);
  i8 s = 0;
  for (std::size_t i = np; i-- > 0;) {
    TERM_PART& part = parts[i];
    if (part.mark == 0) continue;
    i8 f = part.first;
    if (COLUMN_OF(line, f) == '-') ++f;
    if (FUNCTION_PREFIXES.find(COLUMNS_OF(line, f, f + 3)) != std::string_view::npos) continue;
    if (TWO_LETTER_STRUCTURES.find(COLUMNS_OF(line, f, f + 1)) == std::string_view::npos &&
        THREE_LETTER_STRUCTURES.find(COLUMNS_OF(line, f, f + 2)) == std::string_view::npos) {
      continue;
    }
    part.stripped = true;
    const i8 from = part.mark + 1;
    const i8 to = part.last - 1;
    if (to >= from) {
      work.erase(static_cast<std::size_t>(from - o), static_cast<std::size_t>(to - from + 1));
      s += to - from + 1;
    }
  }
  if (s == 0) {
    o = e;
    return;
  }

  // What went must have been blank, unless the term is signed "-".
  for (std::size_t i = 0; i < np; ++i) {
    if (!parts[i].stripped) continue;
    const std::string removed = COLUMNS_OF(line, parts[i].mark + 2, parts[i].last - 1);
    if (is_blank(removed) || COLUMN_OF(line, o) == '-') continue;
    const std::size_t first = removed.find_first_not_of(' ');
    fail_internal(eh, removed[first] == '!' ? 2 : 3);
    return;
  }
  line.replace(static_cast<std::size_t>(o - 1), static_cast<std::size_t>(e - o + 1), work);
  o = e - s;
}

}  // namespace

void AIMSTRIP(ERROR_HANDLER& eh, std::string& line) {
  MIV_ROUTINE(eh, "AIMSTRIP");
  const std::size_t block = line.find("!<");
  if (block != std::string::npos) {
    if (line.find('(') > block) fail(eh, " !< needs to be preceded by a variance structure model term");
    fail_internal(eh, 1);
    return;
  }
  if (line.find('(') == std::string::npos) return;

  for (i8 o = 1; o < static_cast<i8>(len_trim(line)); ++o) {
    if (line[static_cast<std::size_t>(o - 1)] == ' ') continue;
    const std::size_t blank = line.find(' ', static_cast<std::size_t>(o - 1));
    const std::size_t bracket = line.find('(', static_cast<std::size_t>(o - 1));
    if (bracket < blank) {
      L_NORMALISE_TERM(eh, line, o);
      if (eh.terminate) return;
    } else {
      o = blank == std::string::npos ? length_of(line) : static_cast<i8>(blank) + 1;
    }
  }
}

}  // namespace miv
