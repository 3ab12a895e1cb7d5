// Holds L_FIND_MODEL_FACTOR, L_GROUP_END, MI_PICKDS (declared in job/statements/statement_term_parser.hpp).

#include "job/statements/statement_term_parser.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/numeric_field.hpp"
#include "job/vocabulary/factor_information.hpp"
#include "job/statements/numeric_field_scan.hpp"
#include "job/statements/next_factor_name.hpp"
#include "job/vocabulary/structure_function_names.hpp"
#include "job/vocabulary/term_kinds.hpp"

namespace miv {

namespace {

// Levels of the group stack: the whole term and six nested groups.
constexpr i8 DEEPEST_LEVEL = 6;

constexpr wp NAMED_LEVEL = -1e-37;  // FACONST of a level given by name

bool is_bracket(char c) { return c == '(' || c == ')'; }

std::string quoted(std::string_view t) { return "\"" + std::string(t) + "\""; }

// The name of entry j without its trailing blanks.
std::string_view entry_name(const FACTOR_TABLES& f, i8 j) { return trim_view(f.FACTOR(j)); }

// Entry j's name begins with t: its first C characters are t.
bool prefix_of(const FACTOR_TABLES& f, i8 j, std::string_view t) {
  const std::string_view n = f.FACTOR(j);
  return n.size() >= t.size() && n.substr(0, t.size()) == t;
}

// Character C + 1 of entry j's name (a blank past its end).
char next_character(const FACTOR_TABLES& f, i8 j, std::size_t C) {
  const std::string_view n = f.FACTOR(j);
  return C < n.size() ? n[C] : ' ';
}

// Entry j's name after its first C characters holds a full stop.
bool rest_has_full_stop(const FACTOR_TABLES& f, i8 j, std::size_t C) {
  const std::string_view n = entry_name(f, j);
  return C < n.size() && n.substr(C).find('.') != std::string_view::npos;
}

void ambiguity_warning(ERROR_HANDLER& eh, std::string_view t, std::string_view taken, std::string_view other) {
  EHT_ADD_MESSAGE(eh, {.message = "ambiguous model term " + quoted(t) + " is taken as " + quoted(taken) + " and not " +
                                  quoted(other),
                       .etype = ETYPE_WARNING});
}

// Appends entry NFACT + 1 named `name`: the tables grown to hold it first,
// then NFACT raised; INTER, FLEVEL, NLEV, FACONST 0 and the flag 1.
i8 append_entry(ERROR_HANDLER& eh, FACTOR_TABLES& f, std::string_view name) {
  PREPARE_TENTATIVE_FACTOR_ENTRY(eh, f.NFACT, f.NLEV, f.FACTOR, f.FLEVEL, f.INTER, f.GMCSTR, f.FACONST, name);
  if (eh.terminate) return 0;
  const i8 k = f.NFACT + 1;
  f.FLEVEL(k) = 0;
  f.NLEV(k) = 0;
  f.NFACT = k;
  return k;
}

// The entry of a kind the lookup makes on first use: units or the trait name.
i8 append_special(ERROR_HANDLER& eh, FACTOR_TABLES& f, std::string_view name, i8 kind, i8 third) {
  const i8 k = append_entry(eh, f, name);
  if (k == 0) return 0;
  f.FLEVEL(k) = kind;
  f.INTER(1, k) = kind;
  f.INTER(3, k) = third;
  return k;
}

// Whole numbers beyond the 8-byte range saturate.
i8 saturated(wp v) {
  constexpr wp top = 9.2233720368547758e18;
  if (v >= top) return std::numeric_limits<i8>::max();
  if (v <= -top) return std::numeric_limits<i8>::min();
  return static_cast<i8>(v);
}

// One call of MI_PICKDS: the line, the model and the call's outputs.
struct PICKER {
  ERROR_HANDLER& eh;
  STATEMENT_MODEL& m;
  std::string& line;
  i8 mode;
  i8& not_a_term;
  TEXT_COLUMNS t{line, static_cast<i8>(line.size())};

  FACTOR_TABLES& f() { return m.factors; }
  i8 L() const { return static_cast<i8>(line.size()); }
  std::string text(i8 a, i8 b) const {
    if (a < 1) a = 1;
    b = std::min(b, L());
    return b < a ? std::string() : line.substr(static_cast<std::size_t>(a - 1), static_cast<std::size_t>(b - a + 1));
  }
  i8 find(std::string_view s) { return L_FIND_MODEL_FACTOR(eh, m, mode, s); }

  void invalid(std::string_view comp, i8 iv) {
    EHT_ADD_MESSAGE(eh, {.message = quoted(comp) + " is not a valid/complete model term",
                         .ecode = ehc_invalid_syntax, .terminate = true, .iv = iv});
  }
  void not_parsed(std::string_view comp, i8 iv) {
    EHT_ADD_MESSAGE(eh, {.message = std::string(comp) + " not successfully parsed", .ecode = ehc_invalid_syntax,
                         .terminate = true, .iv = iv});
  }
  void error(const std::string& message) {
    EHT_ADD_MESSAGE(eh, {.message = message, .etype = ETYPE_ERROR, .terminate = true});
  }

  // Columns a ... b without leading and trailing blanks (b < a when empty).
  void trim_columns(i8& a, i8& b) const {
    while (a <= b && t.at(a) == ' ') ++a;
    while (b >= a && t.at(b) == ' ') --b;
  }

  i8 read_integer(i8 column, wp& real) {
    i8 p = column, v = 0;
    MI_ININTR(eh, line, p, v, real, L());
    return v;
  }

  // Interaction entry of a and b named s.
  i8 interaction(i8 a, i8 b, std::string_view s) {
    const i8 k = append_entry(eh, f(), s);
    if (k == 0) return 0;
    FACTOR_TABLES& F = f();
    F.INTER(1, k) = a;
    F.INTER(2, k) = b;
    F.INTER(3, k) = F.FLEVEL(a);
    F.INTER(4, k) = F.FLEVEL(b);
    F.FLEVEL(k) = F.FLEVEL(a) * F.FLEVEL(b);
    return k;
  }

  // Entry n = NFACT + 1 made by MI_NEXTFACT from the prepared slot.
  template <class PRESET>
  i8 next_factor(std::string_view comp, const MI_NEXTFACT_TERM& term, i8 failure_iv, PRESET preset) {
    FACTOR_TABLES& F = f();
    PREPARE_TENTATIVE_FACTOR_ENTRY(eh, F.NFACT, F.NLEV, F.FACTOR, F.FLEVEL, F.INTER, F.GMCSTR, F.FACONST, comp);
    if (eh.terminate) return 0;
    preset(F.NFACT + 1);
    i8 failed = 0;
    MI_NEXTFACT(eh, m.ct, line, term, F.NFACT, F.NLEV, F.INTER, F.FLEVEL, F.FACONST, F.FACTOR, m.known, failed);
    if (eh.terminate) return 0;
    if (failed != 0) {
      not_parsed(comp, failure_iv);
      return 0;
    }
    return F.NFACT;
  }

  // An argument at columns a ... b: a number (its whole value, its real value
  // in `real`) or, when it begins above "@", the entry `by_name` gives for
  // it.  False after a stop, or with the not-a-term flag for an unknown name.
  template <class BY_NAME>
  bool argument_value(i8 a, i8 b, BY_NAME by_name, i8& value, wp& real, bool& numeric) {
    if (t.at(a) > '@') {
      value = by_name(text(a, b));
      if (eh.terminate) return false;
      if (value == 0) not_a_term = 1;
      return value != 0;
    }
    value = read_integer(a, real);
    numeric = true;
    return !eh.terminate;
  }

  i8 resolve(i8 a, i8 b, i8 level);
  i8 interaction_in_brackets(i8 a, i8 d, i8 b, i8 level);
  i8 structure_term(i8 a, i8 b, const STRUCTURE_MATCH& sm, i8 level);
  i8 function_term(i8 a, i8 b, const FUNCTION_MATCH& fm, i8 level);
  i8 level_reference(i8 a, i8 b, i8 level);
  i8 special_name(i8 a, i8 b);
  i8 last_argument_entry(std::string_view s);
};

// The first full stop of columns a ... b outside brackets that is followed by
// a character not below "A" (one that opens a group), 0 when none.
i8 full_stop_outside_brackets(const TEXT_COLUMNS& t, i8 a, i8 b) {
  i8 depth = 0;
  for (i8 k = a; k < b; ++k) {
    const char c = t.at(k);
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == '.' && depth == 0 && t.at(k + 1) >= 'A') return k;
  }
  return 0;
}

// A plain name: no bracket, comma, blank or full stop.
bool plain_name(std::string_view s) {
  return !s.empty() && s.find_first_of("()[]{}, .") == std::string_view::npos;
}

// A component (or an argument or group within it), columns a ... b.
i8 PICKER::resolve(i8 a, i8 b, i8 level) {
  const std::string s = text(a, b);
  if (level > DEEPEST_LEVEL) {
    invalid(s, 5);
    return 0;
  }
  const i8 known = find(s);
  if (known != 0 || eh.terminate) return known;
  if (level >= 1) {
    const i8 d = full_stop_outside_brackets(t, a, b);
    if (d > 0) return interaction_in_brackets(a, d, b, level);
  }
  const char last = t.at(b);
  if (last == ']' || last == '}') return level_reference(a, b, level);
  if (s.find('(') != std::string::npos) {
    STRUCTURE_MATCH sm;
    if (!KEYWORD_SCAN_EXCLUDED(s) && MATCH_STRUCTURE_KEYWORD(eh, line, a, sm)) return structure_term(a, b, sm, level);
    FUNCTION_MATCH fm;
    if (MATCH_MODEL_FUNCTION(line, a, fm)) return function_term(a, b, fm, level);
  }
  return special_name(a, b);
}

// a.b inside brackets, the full stop at column d: two plain names make their
// interaction; longer chains and terms join the entry on the left with the
// entry of the rest (a.b.c as a with b.c).
i8 PICKER::interaction_in_brackets(i8 a, i8 d, i8 b, i8 level) {
  const std::string s = text(a, b), left = text(a, d - 1), right = text(d + 1, b);
  if (plain_name(left) && plain_name(right) && (std::isalpha(static_cast<unsigned char>(s[0])) != 0)) {
    const i8 ja = find(left);
    if (eh.terminate) return 0;
    const i8 jb = find(right);
    if (eh.terminate) return 0;
    if (ja == 0 || jb == 0) {
      not_parsed(s, 4);
      EHT_ADD_MESSAGE(eh, {.message = "you need to predefine " + s, .etype = ETYPE_CONTINUATION});
      return 0;
    }
    return interaction(ja, jb, s);
  }
  const i8 jr = resolve(d + 1, b, level + 1);
  if (jr == 0) return 0;
  i8 jl = find(left);
  if (jl == 0 && !eh.terminate && !plain_name(left)) {
    jl = resolve(a, d - 1, level);
    if (jl == 0) return 0;  // its own message said why
  }
  if (eh.terminate) return 0;
  if (jl == 0) {
    error("Cannot find " + left + " to form " + s);
    return 0;
  }
  return interaction(jl, jr, s);
}

// A structure keyword (code k, order n) applied to its argument.
i8 PICKER::structure_term(i8 a, i8 b, const STRUCTURE_MATCH& sm, i8 level) {
  FACTOR_TABLES& F = f();
  const std::string comp = text(a, b);
  const i8 k = sm.code, start = sm.arg_start;
  i8 end = t.at(b) == ')' ? b - 1 : b;
  i8 first = start;
  trim_columns(first, end);
  if (end < first) {
    error("Unrecognised argument in " + comp);
    return 0;
  }
  const i8 extra = k == 31 ? 1 : 0;  // xfa and rr add their order to the size
  if (t.at(first) < 'A') {
    wp real = 0.0;
    const i8 size = read_integer(first, real);
    if (eh.terminate) return 0;
    const i8 j = append_entry(eh, F, comp);
    if (j == 0) return 0;
    F.INTER(1, j) = KIND_STRUCTURE_TERM;
    F.INTER(2, j) = k;
    F.INTER(4, j) = sm.order;
    F.FLEVEL(j) = size + extra * sm.order;
    return j;
  }
  // A trailing number after the last comma is the order.
  i8 n = sm.order, name_end = end;
  bool comma = false;
  if (sm.order == 0 && !(t.at(b) == ')' && t.at(b - 1) == ')')) {
    for (i8 c = end; c >= first; --c) {
      if (t.at(c) == '(') break;
      if (t.at(c) == ',') {
        wp real = 0.0;
        n = read_integer(c + 1, real);
        if (eh.terminate) return 0;
        name_end = c - 1;
        comma = true;
        break;
      }
    }
  }
  name_end = std::min(name_end, L_GROUP_END(line, first - 1));
  i8 name_start = first;
  trim_columns(name_start, name_end);
  const std::string name = text(name_start, name_end);
  i8 base = find(name);
  if (eh.terminate) return 0;
  if (base == 0 && !name.empty() && !plain_name(name)) {
    base = resolve(name_start, name_end, level + 1);
    if (base == 0) return 0;
  }
  if (base == 0) {
    const std::string& trait = m.ct.VARIABLE_NAME_TRAIT;
    if (name.empty() || name.size() > 5 || trait.substr(0, name.size()) != name) {
      error("Unrecognised argument in " + comp);
      return 0;
    }
    base = append_special(eh, F, trait, KIND_TRAIT_FACTOR, -1);
    if (base == 0) return 0;
  }
  i8 j = 0;
  if (k == 20) {
    if (F.INTER(1, base) != -1) {
      error("nrm() may only be used on a factor defined with  !P; not " + std::string(entry_name(F, base)));
      return 0;
    }
    j = append_entry(eh, F, comp);
    if (j == 0) return 0;
    for (i8 r = 1; r <= 4; ++r) F.INTER(r, j) = F.INTER(r, base);
    F.FLEVEL(j) = F.FLEVEL(base);
    F.NLEV(j) = 1;
  } else if (k == 21) {
    j = next_factor(comp, {.K = TERM_KIND_IDE, .L = base, .S = n}, 6, [&](i8 slot) { F.INTER(4, slot) = n; });
  } else if (k == 31 && sm.order == 0 && comma) {
    j = next_factor(comp, {.K = TERM_KIND_XFA, .L = base, .S = n, .V = m.NTRAIT}, 7, [](i8) {});
    if (j != 0) F.INTER(2, j) = 31;
  } else {
    j = append_entry(eh, F, comp);
    if (j == 0) return 0;
    F.NLEV(j) = F.NLEV(base);
    F.INTER(1, j) = KIND_STRUCTURE_TERM;
    F.INTER(2, j) = k;
    F.INTER(3, j) = base;
    F.INTER(4, j) = n;
    F.FLEVEL(j) = F.FLEVEL(base) + extra * n;
  }
  if (j != 0) F.FACTOR(j) = fixed_length(comp, static_cast<std::size_t>(F.FACTOR.length()));
  return j;
}

// The third argument of a function: an entry whose name it begins (an exact
// name preferred; the first of several with the ambiguity warning).
i8 PICKER::last_argument_entry(std::string_view s) {
  const FACTOR_TABLES& F = f();
  i8 first = 0;
  for (i8 j = 1; j <= F.NFACT; ++j) {
    if (text_eq(F.FACTOR(j), s)) return j;
  }
  for (i8 j = 1; j <= F.NFACT; ++j) {
    if (!prefix_of(F, j, s)) continue;
    if (first == 0) {
      first = j;
    } else {
      ambiguity_warning(eh, s, entry_name(F, first), entry_name(F, j));
    }
  }
  return first;
}

// The values that a function term passes on and presets in its entry.
struct FUNCTION_VALUES {
  bool given = false;    // a second argument was read
  i8 inter3 = 0, inter4 = 0;
  wp faconst = 0.0;
  bool and_weight = false;
  bool giv = false;
};

i8 PICKER::function_term(i8 a, i8 b, const FUNCTION_MATCH& fm, i8 level) {
  FACTOR_TABLES& F = f();
  const std::string comp = text(a, b);
  const i8 code = fm.code, start = fm.arg_start;
  if (start >= b) {
    EHT_ADD_MESSAGE(eh, {.message = "unrecognised factor " + comp, .ecode = ehc_invalid_syntax, .terminate = true});
    return 0;
  }
  const i8 end = t.at(b) == ')' ? b - 1 : b;
  if (code == TERM_KIND_OUT) {
    const i8 j = append_entry(eh, F, comp);
    if (j == 0) return 0;
    F.INTER(1, j) = TERM_KIND_OUT;
    F.INTER(2, j) = 1;
    F.FLEVEL(j) = 1;
    i8 p = start, v = 0;
    wp real = 0.0;
    MI_ININTR(eh, line, p, v, real, L());
    if (eh.terminate) return 0;
    F.INTER(4, j) = v;
    if (t.at(p) == ',') {
      ++p;
      MI_ININTR(eh, line, p, v, real, L());
      if (eh.terminate) return 0;
      F.INTER(2, j) = v;
    }
    return j;
  }
  // The arguments: groups separated by commas at bracket count 0.
  struct SPAN {
    i8 a, b;
  };
  std::vector<SPAN> args;
  for (i8 s = start; s <= end;) {
    while (s <= end && t.at(s) == ' ') ++s;
    i8 e = std::min(L_GROUP_END(line, s - 1), end);
    if (e < s && t.at(s) != ',') e = s;  // a lone closing bracket
    args.push_back({s, e});
    i8 c = e + 1;
    while (c <= end && t.at(c) == ' ') ++c;
    if (c > end || t.at(c) != ',') break;
    s = c + 1;
  }
  for (SPAN& g : args) trim_columns(g.a, g.b);
  if (args.empty() || args[0].b < args[0].a) {
    EHT_ADD_MESSAGE(eh, {.message = "unrecognised factor " + comp, .ecode = ehc_invalid_syntax, .terminate = true});
    return 0;
  }

  FUNCTION_VALUES v;
  v.giv = fm.giv_kind;
  v.and_weight = code == TERM_KIND_AND;
  i8 S = 0, C = 0;
  if (args.size() >= 2) {
    const SPAN g = args[1];
    const bool named_level = code == TERM_KIND_SAT || code == TERM_KIND_AGT || code == TERM_KIND_ALT;
    bool numeric = false;
    wp real = 0.0;
    const auto by_name = [&](const std::string& n) { return named_level ? i8{1} : find(n); };
    if (!argument_value(g.a, g.b, by_name, S, real, numeric)) return 0;
    v.faconst = numeric ? real : named_level ? NAMED_LEVEL : 0.0;
    v.given = true;
    v.inter4 = S;
    if (v.and_weight) {
      if (!numeric || !SCALE_AND_WEIGHT(v.faconst, v.inter3, v.inter4)) {
        not_parsed(comp, 3);
        EHT_ADD_MESSAGE(eh, {.message = std::string(AND_WEIGHT_RANGE_TEXT), .etype = ETYPE_CONTINUATION});
        return 0;
      }
    }
  }
  if (args.size() >= 3) {
    const SPAN g = args.back();
    bool numeric = false;
    wp real = 0.0;
    const auto by_prefix = [&](const std::string& n) { return last_argument_entry(n); };
    if (!argument_value(g.a, g.b, by_prefix, C, real, numeric)) return 0;
  }
  const i8 base = resolve(args[0].a, args[0].b, level + 1);
  if (base == 0) return 0;
  return next_factor(comp, {.K = code, .L = base, .S = S, .C = C, .F = C, .R = v.faconst, .V = m.NTRAIT}, 3,
                     [&](i8 slot) {
                       if (v.giv) F.INTER(4, slot) = 1;
                       if (v.and_weight) {
                         F.INTER(3, slot) = 1;
                         F.INTER(4, slot) = 0;
                       }
                       if (!v.given) return;
                       F.INTER(4, slot) = v.inter4;
                       if (v.and_weight) F.INTER(3, slot) = v.inter3;
                       F.FACONST(slot) = v.faconst;
                     });
}

// name[k] (or name{k}): variable k of the group of fields that name holds.
i8 PICKER::level_reference(i8 a, i8 b, i8 level) {
  const std::string comp = text(a, b);
  const std::size_t open = comp.find_first_of("[{");
  if (open == std::string::npos || open == 0) {
    not_parsed(comp, 5);
    return 0;
  }
  const i8 bracket = a + static_cast<i8>(open);
  wp real = 0.0;
  const i8 k = read_integer(bracket + 1, real);
  if (eh.terminate) return 0;
  const i8 base = resolve(a, bracket - 1, level + 1);
  if (base == 0) return 0;
  return next_factor(comp, {.K = TERM_KIND_GROUP_OF_FIELDS, .L = base, .S = k, .V = m.NTRAIT}, 3, [](i8) {});
}

// mv, the mu name, zero forms and ma1; anything else is no term.
i8 PICKER::special_name(i8 a, i8 b) {
  FACTOR_TABLES& F = f();
  const std::string comp = text(a, b);
  const auto starts = [&](std::string_view h) { return comp.starts_with(h); };
  if (comp == "mv") {
    const i8 j = append_entry(eh, F, "mv_estimates");
    if (j != 0) F.INTER(1, j) = KIND_MV_FACTOR;
    return j;
  }
  if (text_eq(comp, m.ct.VARIABLE_NAME_MU)) {
    const i8 k = F.NFACT + 1;
    if (m.NTRAIT == k) {
      // The trait count would name this slot: move what it holds up by one.
      L_GROW_FACTOR_TABLES(eh, k + 1, F.NLEV, F.FACTOR, F.FLEVEL, F.INTER, F.GMCSTR, F.FACONST);
      if (eh.terminate) return 0;
      m.NTRAIT = k + 1;
      F.FACTOR(k + 1) = F.FACTOR(k);
      F.INTER(1, k + 1) = F.INTER(1, k);
      F.FLEVEL(k + 1) = F.FLEVEL(k);
      F.NLEV(k + 1) = 0;
    }
    const i8 j = append_special(eh, F, comp, KIND_TRAIT_FACTOR, -1);
    if (j == 0) return 0;
    if (comp == "mu") {
      if (m.NTRAIT == 0) m.NTRAIT = 1;
      F.FLEVEL(j) = 1;
    } else {
      F.FLEVEL(j) = m.NTRAIT;
    }
    return j;
  }
  if (comp == "Zero" || comp == "zero" || starts("Zero(") || starts("Zero_") || starts("zero(") || starts("zero_")) {
    i8 size = 1;
    if (comp.size() > 4) {
      wp real = 0.0;
      size = read_integer(a + 5, real);
      if (eh.terminate) return 0;
    }
    const i8 j = append_entry(eh, F, comp);
    if (j == 0) return 0;
    F.INTER(1, j) = KIND_ZERO_TERM;
    F.FLEVEL(j) = size;
    return j;
  }
  if (comp == "ma1") {
    const i8 j = append_entry(eh, F, "Moving Average");
    if (j == 0) return 0;
    F.INTER(1, j) = KIND_MOVING_AVERAGE;
    F.FLEVEL(j) = KIND_MOVING_AVERAGE;
    return j;
  }
  if (comp.size() > 1 && comp.find('(', 1) != std::string::npos) {
    EHT_ADD_MESSAGE(eh, {.message = "unrecognised function in model term " + comp, .etype = ETYPE_WARNING});
    if (comp[0] < 'a')
      EHT_ADD_MESSAGE(eh, {.message = "model functions are all lower case!", .etype = ETYPE_CONTINUATION});
  } else if (!starts("HS")) {
    EHT_ADD_MESSAGE(eh, {.message = "Variable " + comp + " not yet defined", .etype = ETYPE_WARNING});
  }
  not_a_term = 1;
  return 0;
}

// The deepest level that columns a ... b open: brackets, and full stops
// inside brackets, each open one.
i8 deepest_level(const TEXT_COLUMNS& t, i8 a, i8 b) {
  std::vector<i8> stops{0};  // full-stop levels open at each bracket depth
  i8 depth = 0, open = 0, deepest = 0;
  for (i8 k = a; k <= b; ++k) {
    const char c = t.at(k);
    if (c == '(') {
      ++depth;
      stops.push_back(0);
    } else if (c == ')' || c == ',' || c == ' ') {
      open -= stops.back();
      stops.back() = 0;
      if (c == ')' && depth > 0) {
        --depth;
        stops.pop_back();
      }
    } else if (c == '.' && depth > 0 && t.at(k + 1) >= 'A') {
      ++stops.back();
      ++open;
    }
    deepest = std::max(deepest, depth + open);
  }
  return deepest;
}

}  // namespace

i8 L_GROUP_END(std::string_view line, i8 h) {
  const i8 L = static_cast<i8>(line.size());
  i8 count = 0;
  for (i8 k = std::max<i8>(h + 1, 1); k <= L; ++k) {
    const char c = line[static_cast<std::size_t>(k - 1)];
    if (count == 0 && (c == ')' || c == ',' || c == ' ')) return k - 1;
    if (c == '(') ++count;
    if (c == ')') --count;
  }
  return L;
}

i8 L_FIND_MODEL_FACTOR(ERROR_HANDLER& eh, STATEMENT_MODEL& m, i8 mode, std::string_view text) {
  MIV_ROUTINE(eh, "L_FIND_MODEL_FACTOR");
  FACTOR_TABLES& F = m.factors;
  const std::string_view t = trim_view(text);
  const std::size_t C = t.size();
  if (C == 0) return 0;
  const bool t_has_stop = t.find('.') != std::string_view::npos;
  for (i8 j = 1; j <= F.NFACT; ++j) {
    if (!prefix_of(F, j, t)) continue;
    if (C >= static_cast<std::size_t>(MI_PICKDS_TERM_LENGTH)) return j;
    if (!rest_has_full_stop(F, j, C)) {
      const char next = next_character(F, j, C);
      if (next == ' ') return j;
      if (next == '(' || t_has_stop || t == "mu") continue;
      if (t == "mv") {
        if (F.INTER(1, j) == KIND_MV_FACTOR) return j;
        continue;
      }
      // t abbreviates entry j: an exact name later on wins.
      for (i8 l = j + 1; l <= F.NFACT; ++l) {
        if (!prefix_of(F, l, t) || rest_has_full_stop(F, l, C)) continue;
        if (next_character(F, l, C) == ' ') return l;
        for (i8 e = l + 1; e <= F.NFACT; ++e) {
          if (text_eq(F.FACTOR(e), t)) return e;
        }
        ambiguity_warning(eh, t, entry_name(F, j), entry_name(F, l));
      }
      return j;
    }
    // Entry j is an interaction whose first part t names.
    if (t.back() == ')' || mode != MI_PICKDS_MODEL_LINE) return j;
    i8 last = j;
    while (F.NLEV(last) == 0 && F.INTER(1, last) > 0 && F.INTER(2, last) > 0 && F.INTER(2, last) <= F.NFACT &&
           F.INTER(2, last) != last)
      last = F.INTER(2, last);
    const std::size_t stop = t.rfind('.');
    const std::string_view u = stop == std::string_view::npos ? t : t.substr(stop + 1);
    bool decided = false;
    for (i8 i = 1; i <= j && !decided; ++i) {
      if (text_eq(F.FACTOR(i), u)) {
        decided = true;  // a factor of that name: j is not meant
      } else if (prefix_of(F, i, u)) {
        if (i == last) return j;
        decided = true;
      }
    }
    if (!decided) return j;
  }
  if (t == "units") return append_special(eh, F, t, KIND_UNITS_FACTOR, 0);
  if (text_eq(t, m.ct.VARIABLE_NAME_TRAIT)) return append_special(eh, F, t, KIND_TRAIT_FACTOR, -1);
  return 0;
}

void MI_PICKDS(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& line, i8& result, i8& position, i8 mode,
               bool real_numbers, i8& not_a_term) {
  MIV_ROUTINE(eh, "MI_PICKDS");
  PICKER k{eh, m, line, mode, not_a_term};
  const TEXT_COLUMNS& t = k.t;
  const i8 L = k.L();
  result = 0;
  not_a_term = 0;
  i8 sign = 1;
  if (position < 1) position = 1;
  if (position > L) return;

  // Leading blanks and signs.
  for (;; ++position) {
    if (position > L) return;
    const char c = t.at(position);
    if (c == ' ') {
      if (t.next_non_blank(position) == 0) return;
    } else if (c == '+') {
      k.t.set(position, ' ');
    } else if (c == '-') {
      sign = -1;
    } else if (c == '~') {
      return;
    } else {
      break;
    }
  }

  // A number in place of a term.
  if (t.at(position) < '@') {
    i8 p = position, digits = 0, exponent = 0;
    bool after_point = false;
    wp v = 0.0;
    for (;; ++p) {
      const char c = t.at(p);
      if (c >= '0' && c <= '9') {
        v = v * 10.0 + (c - '0');
        ++digits;
        if (after_point) --exponent;
      } else if (c == '.' && real_numbers) {
        after_point = true;
      } else {
        break;
      }
    }
    const char c = t.at(p);
    const bool exponent_letter = c == 'e' || c == 'E' || c == 'd' || c == 'D';
    if (!real_numbers && (c == '.' || exponent_letter)) {
      EHT_ADD_MESSAGE(eh, {.message = "unexpected value [" + k.text(std::max<i8>(p - 4, 1), p + 4) +
                                      "], maybe !r is missing from the model line",
                           .ecode = ehc_invalid_syntax, .terminate = true});
      return;
    }
    if (real_numbers && exponent_letter) {
      i8 e = 0, e_sign = 1;
      for (++p;; ++p) {
        const char x = t.at(p);
        if (x >= '0' && x <= '9') {
          e = std::min<i8>(e * 10 + (x - '0'), 100000);
        } else if (x == '-') {
          e_sign = -1;
        } else if (x != '+') {
          break;
        }
      }
      exponent += e_sign * e;
    }
    if (digits == 0) {
      not_a_term = 1;
      return;
    }
    position = p - 1;
    if (real_numbers) {
      m.real_value = static_cast<wp>(sign) * v * std::pow(10.0, static_cast<wp>(exponent));
    } else {
      result = saturated(static_cast<wp>(sign) * (v + 1e-8));
    }
    return;
  }

  // The component's extent.
  const i8 p = position;
  i8 q = p;
  while (q < L && t.at(q + 1) != ' ' && t.at(q + 1) != '~') ++q;
  if (q > p && t.at(q) == ',') --q;
  const auto too_long = [&] {
    if (q - p + 1 <= MI_PICKDS_TERM_LENGTH) return false;
    EHT_ADD_MESSAGE(eh, {.message = "model term name \"" + k.text(p, q) + "\" is too long",
                         .ecode = ehc_invalid_syntax, .terminate = true});
    return true;
  };
  if (too_long()) return;

  // Brackets: blanks inside them belong to the component.
  bool brackets = false;
  for (i8 c = p; c <= q; ++c) brackets = brackets || is_bracket(t.at(c));
  if (brackets) {
    i8 depth = 0;
    const auto closing_after = [&](i8 c) {
      for (i8 x = c + 1; x <= L; ++x)
        if (t.at(x) == ')') return x;
      return i8{0};
    };
    for (i8 c = p; c <= q; ++c) {
      const char ch = t.at(c);
      if (ch == '(') {
        ++depth;
        const i8 x = closing_after(c);
        if (x == 0) {
          k.invalid(k.text(p, q), 1);
          return;
        }
        q = std::max(q, x);
      } else if (ch == ')') {
        if (depth-- >= 2) {
          const i8 x = closing_after(c);
          if (x == 0) {
            k.invalid(k.text(p, q), 2);
            return;
          }
          q = std::max(q, x);
        }
      }
    }
    const bool balanced = depth == 0 || (depth == 1 && t.at(q + 1) == ')') || mode != MI_PICKDS_MODEL_LINE;
    if (!balanced) {
      const i8 j = k.find(k.text(p, q));
      if (eh.terminate) return;
      if (j != 0) {
        result = sign * j;
        position = q;
        return;
      }
      i8 x = q + 1;
      while (depth == 1 && x <= L && t.at(x) < 'A' && t.at(x) != ')') ++x;
      if (depth != 1 || t.at(x) != ')') {
        k.invalid(k.text(p, q), 3);
        return;
      }
      q = x;
    }
    if (too_long()) return;
    // Inside brackets a blank not beside a comma separates like one.
    i8 d = 0;
    for (i8 c = p; c <= q; ++c) {
      const char ch = t.at(c);
      if (ch == '(') ++d;
      if (ch == ')') --d;
      if (ch != ' ' || d < 1) continue;
      i8 before = c - 1, after = c + 1;
      while (before > p && t.at(before) == ' ') --before;
      while (after < q && t.at(after) == ' ') ++after;
      const char b = t.at(before), a = t.at(after);
      if (b != ',' && b != '(' && a != ',' && a != ')' && a != ' ') k.t.set(c, ',');
    }
    if (deepest_level(t, p, q) > DEEPEST_LEVEL) {
      k.invalid(k.text(p, q), 5);
      return;
    }
  }

  // The whole text, then the part before a full stop or slash outside brackets.
  i8 j = k.find(k.text(p, q));
  if (eh.terminate) return;
  if (j == 0 && mode == MI_PICKDS_KNOWN_FACTOR) {
    k.not_parsed(k.text(p, q), 1);
    return;
  }
  if (j == 0) {
    i8 depth = 0;
    for (i8 c = p; c < q; ++c) {
      const char ch = t.at(c);
      if (ch == '(') ++depth;
      if (ch == ')') --depth;
      if ((ch == '.' || ch == '/') && depth == 0) {
        q = c - 1;
        j = k.find(k.text(p, q));
        if (eh.terminate) return;
        break;
      }
    }
  }
  if (j == 0 && q >= p) j = k.resolve(p, q, 0);
  if (j == 0) return;
  result = sign * j;
  position = q;
}

}  // namespace miv
