// Holds ADD_FUNCTION_FROM_JPTR (declared in job/terms/model_function_terms.hpp).

#include "job/terms/model_function_terms.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>
#include <string>

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"
#include "job/vocabulary/factor_entries.hpp"
#include "job/vocabulary/factor_names.hpp"
#include "job/terms/initial_values_from_json.hpp"
#include "job/terms/model_formula_terms.hpp"
#include "job/terms/model_term_readers.hpp"
#include "run/initial_values_type.hpp"
#include "job/vocabulary/structure_function_names.hpp"
#include "job/vocabulary/term_node_tests.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "json/json_node_search.hpp"
#include "job/vocabulary/name_lookup.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

namespace {

constexpr wp missing_value = -1e-37;

// Names read only as model functions, before the keyword test.
bool function_only_name(std::string_view name) {
  if (name.size() == 1) return true;
  for (std::string_view n : {"and", "dev", "fac", "giv", "grm", "ide", "lin", "ref", "hs"}) {
    if (name == n) return true;
  }
  return false;
}

struct CALL {
  ERROR_HANDLER& eh;
  const COMMUNICATION& ct;
  std::string_view part;
  JSON_CORE& json;
  MODEL_TERM_CONTEXT& c;
  FACTOR_TABLES& f;
  std::string facname;
  JPTR fnode = nullptr;  // the function node
  JPTR args = nullptr;   // its "arguments"
  std::string name;      // its "name"
  i8 n = 0;              // number of arguments
  std::string A1, A2;    // the texts of arguments 1 and 2

  std::string invalid_call() const { return "invalid function call in model (" + facname + ")"; }
  // A count of levels written in a call (a structure's dimension, zero(k))
  // sizes the term's equations: one below 1 or beyond a 4-byte level code is
  // refused before anything is sized from it.
  bool level_count_accepted(i8 q) {
    if (q >= 1 && q <= std::numeric_limits<i4>::max()) return true;
    EHT_ADD_MESSAGE(eh, {.message = invalid_call(), .ecode = ehc_invalid_syntax});
    EHT_ADD_MESSAGE(eh, {.message = std::to_string(q) + " was supplied as the number of levels, we were expecting a "
                                    "whole number from 1 to " + std::to_string(std::numeric_limits<i4>::max()),
                         .etype = ETYPE_CONTINUATION});
    return false;
  }

  // The entry that the text of argument i names; when none, argument i
  // added as a term (repeated while its level counter stays above 0).
  // `added` tells which.  0 after a failure.
  i8 factor_of_argument(i8 i, const std::string& text, bool* added = nullptr) {
    if (added != nullptr) *added = false;
    const i8 found = FIND_NAME_IN_LIST(f.NFACT, f.FACTOR.vec(), text);
    if (found != 0) return found;
    JPTR value = nullptr;
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, args, i, {.value = &value});
    if (eh.terminate) return 0;
    const i8 k = add_argument_term(value, text);
    if (eh.terminate) return 0;
    if (added != nullptr) *added = true;
    return k;
  }

  // Adds the term of an argument with all its levels, once: a term that an
  // argument of the same name added before gives the entry it gave then.
  i8 add_argument_term(JPTR value, const std::string& text) {
    const auto done = c.added_arguments.find(text);
    if (done != c.added_arguments.end()) return done->second;
    i8 k = 0;
    i8 level = 1;
    while (level > 0) {
      ADD_TERM_FROM_JPTR(eh, ct, part, json, value, k, c, &level);
      if (eh.terminate) return 0;
    }
    c.added_arguments.emplace(text, k);
    return k;
  }

  // Appends an entry with its fields cleared, named by the facname.
  i8 append_entry() {
    APPEND_FACTOR_ENTRY(eh, f);
    if (eh.terminate) return 0;
    const i8 k = f.NFACT;
    f.FACTOR(k) = fixed_length(facname, static_cast<std::size_t>(f.FACTOR.length()));
    f.FLEVEL(k) = 0;
    f.NLEV(k) = 0;
    for (i8 r = 1; r <= 4; ++r) f.INTER(r, k) = 0;
    f.FACONST(k) = 0.0;
    return k;
  }

  bool order_argument(i8& o);
  void matern_entry(i8& K);
  void structure_entry(i8 s, i8 o, i8& K);
  void function_entry(i8 code, bool giv_kind, i8& K);
  void expand_levels(i8& K, i8* RECURSE_LVL, bool& done);
  void run(JPTR node, i8& K, i8* RECURSE_LVL);
};

const AINV_MTXS& known_of(const MODEL_TERM_CONTEXT& c) {
  static const AINV_MTXS none;
  return c.known_matrices != nullptr ? *c.known_matrices : none;
}

// The order of a chol, ante or own call from its argument k, when the name
// carries no order of its own: k not supplied leaves o at 0 (the default
// order); a supplied k must be a whole number from 1 to 999, the width of
// the order field of the entry's code.  False after a refusal.
bool CALL::order_argument(i8& o) {
  if (n < 2) return true;
  JPTR value = nullptr;
  GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, args, 2, {.value = &value});
  if (eh.terminate) return false;
  if (value == nullptr || IS_NO_VALUE_SUPPLIED(json, value)) return true;
  i8 k = 0;
  if (json.kind(value) == json_integer && STRING_TO_INTEGER_I8B(trim(A2), k) && k >= 1 && k <= 999) {
    o = k;
    return true;
  }
  EHT_ADD_MESSAGE(eh, {.message = invalid_call(), .ecode = ehc_invalid_syntax});
  EHT_ADD_MESSAGE(eh, {.message = A2 + " was supplied as the order, we were expecting a whole number from 1 to 999",
                       .etype = ETYPE_CONTINUATION});
  return false;
}

void CALL::structure_entry(i8 s, i8 o, i8& K) {
  i8 q = 0;
  if (STRING_TO_INTEGER_I8B(trim(A1), q)) {
    // A number in place of the variable is the dimension of the structure.
    if (!level_count_accepted(q)) return;
    const i8 k = append_entry();
    if (eh.terminate) return;
    f.INTER(1, k) = KIND_STRUCTURE_TERM;
    f.INTER(2, k) = s;
    f.INTER(4, k) = o;
    f.FLEVEL(k) = q + (s == 31 ? o : 0);
    K = k;
    return;
  }
  const i8 B = factor_of_argument(1, A1);
  if (eh.terminate) return;
  if (s == 20) {
    if (f.INTER(1, B) != -1) {
      EHT_ADD_MESSAGE(eh, {.message = invalid_call(), .ecode = ehc_invalid_syntax});
      EHT_ADD_MESSAGE(eh, {.message = name + " may only be used on a pedigree factor", .etype = ETYPE_CONTINUATION});
      return;
    }
    const i8 k = append_entry();
    if (eh.terminate) return;
    for (i8 r = 1; r <= 4; ++r) f.INTER(r, k) = f.INTER(r, B);
    f.FLEVEL(k) = f.FLEVEL(B);
    f.NLEV(k) = 1;
    K = k;
    return;
  }
  if (s == 21 || (s == 31 && o == 0 && n > 1)) {
    if (s == 21) {
      REALLOCATE_FACTOR_INFORMTAION(eh, f.NFACT + 1, f.FLEVEL, f.FACTOR, f.NLEV, f.INTER, &f.FACONST, &f.GMCSTR);
      if (eh.terminate) return;
      f.INTER(4, f.NFACT + 1) = o;
    }
    NEW_MI_NEXTFACT(eh, ct, json, {.arguments = args, .written = name, .term = facname, .code = s == 21 ? -2 : -11,
                                   .base = B, .order = o},
                    f, c.NTRAIT, known_of(c));
    if (eh.terminate) return;
    if (s == 31) f.INTER(2, f.NFACT) = 31;
    f.FACTOR(f.NFACT) = fixed_length(facname, static_cast<std::size_t>(f.FACTOR.length()));
    K = f.NFACT;
    return;
  }
  const i8 k = append_entry();
  if (eh.terminate) return;
  f.NLEV(k) = f.NLEV(B);
  f.INTER(1, k) = KIND_STRUCTURE_TERM;
  f.INTER(2, k) = s;
  f.INTER(3, k) = B;
  f.INTER(4, k) = o;
  f.FLEVEL(k) = f.FLEVEL(B) + (s == 31 ? o : 0);
  K = k;
}

// A Matern call mtrn(x, y, phi, nu, delta, alpha, lambda), with its "v"
// and "h" forms (a common variance, one variance per point): a distance
// structure of the Matern form on the coordinates x, y, or on the one
// coordinate of mtrn(fac(x)), whose parameters
// are phi, nu and, when delta, alpha or lambda is given, the parameters up
// to the last of those.  The range phi is estimated (from 1 unless given);
// nu, delta, alpha and lambda are settings, held fixed at their values
// (defaults 0.5, 1, 0, 2).  An
// initial value ("init") is the variance's.
void CALL::matern_entry(i8& K) {
  constexpr i8 kFunctionMat = 23, kPositive = 1, kFixed = 4;
  constexpr std::string_view kNames[] = {"phi", "nu", "delta", "alpha", "lambda"};
  std::vector<wp> values = {1.0, 0.5, 1.0, 0.0, 2.0};
  i8 np = 2;
  for (i8 j = 2; j <= n; ++j) {
    const JPTR el = json.child_at(args, j);
    std::string arg;
    if (json.kind(el) == json_object && !JPTR_IS_FUNCTION(json, el)) {
      json.get_string(el, "name", arg);
    } else if (j + 1 <= 7) {
      arg = std::string(kNames[static_cast<std::size_t>(j - 2)]);
    }
    const auto p = std::find(std::begin(kNames), std::end(kNames), trim_view(arg));
    if (p == std::end(kNames)) continue;
    JPTR value = nullptr;
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, args, j, {.value = &value});
    if (eh.terminate) return;
    if (value == nullptr || IS_NO_VALUE_SUPPLIED(json, value)) continue;
    const std::size_t q = static_cast<std::size_t>(p - std::begin(kNames));
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, args, j, {.function_name = facname, .rvalue = &values[q]});
    if (eh.terminate) return;
    if (q >= 2) np = std::max<i8>(np, static_cast<i8>(q) + 1);
  }
  for (std::size_t q = 0; q < 2; ++q) {
    if (values[q] > 0.0) continue;
    EHT_ADD_MESSAGE(eh, {.message = invalid_call(), .ecode = ehc_invalid_syntax});
    EHT_ADD_MESSAGE(eh, {.message = std::string(q == 0 ? "the range phi" : "the smoothness nu") + " must be positive",
                         .etype = ETYPE_CONTINUATION});
    return;
  }
  values.resize(static_cast<std::size_t>(np));
  std::vector<i8> codes(static_cast<std::size_t>(np), kFixed);
  codes[0] = kPositive;

  const i8 o = np + (name == "mtrnv" ? 1000 : name == "mtrnh" ? 2000 : 0);
  structure_entry(kFunctionMat, o, K);
  if (eh.terminate || K == 0 || c.initial_values == nullptr) return;

  // The settings go with the term's initial values, in the entry that the
  // call's own values made or in a new one.
  JPTR root = nullptr;
  GET_ROOT_TERM_NODE(eh, json, fnode, root);
  if (eh.terminate) return;
  std::string root_name = facname;
  if (root != nullptr) {
    GET_FACNAME_FROM_JPTR(eh, ct, json, root, root_name);
    if (eh.terminate) return;
  }
  INITIAL_VALUES& table = *c.initial_values;
  IVALUE_DATA* entry = nullptr;
  for (i8 t = table.IT_COUNT(); t >= 1 && entry == nullptr; --t) {
    IVALUE_DATA& e = table.ENTRIES[static_cast<std::size_t>(t - 1)];
    if (e.TERM_NAME == root_name && e.PARTIAL_TERM_NAME == facname) entry = &e;
  }
  if (entry == nullptr) {
    const std::optional<i8> at = table.IT_ADD(eh, root_name, facname);
    if (eh.terminate || !at) return;
    entry = &table.ENTRIES[static_cast<std::size_t>(*at - 1)];
  }
  entry->FORM_VALUES = std::move(values);
  entry->FORM_CODES = std::move(codes);
}

void CALL::function_entry(i8 code, bool giv_kind, i8& K) {
  const i8 k = append_entry();
  if (eh.terminate) return;
  K = k;
  GET_GMCSTR(eh, json, fnode, f.GMCSTR(k));
  if (eh.terminate) return;
  if (giv_kind) f.INTER(4, k) = 1;
  if (code == -12) {
    f.INTER(3, k) = 1;
    f.INTER(4, k) = 0;
  }
  if (code == KIND_OUTLIER_TERM) {
    f.INTER(1, k) = KIND_OUTLIER_TERM;
    f.FLEVEL(k) = 1;
    f.NLEV(k) = 0;
    f.INTER(2, k) = 1;
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, args, 1, {.function_name = facname, .ivalue = &f.INTER(4, k)});
    if (eh.terminate || n <= 1) return;
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, args, 2, {.function_name = facname, .ivalue = &f.INTER(2, k)});
    return;
  }
  i8 o = 0;
  if (n > 1) {
    if (IS_REAL_STRING(trim(A2)) || IS_QUOTED_STRING(A2)) {
      i8 i = 0;
      wp x = missing_value;
      if (!IS_QUOTED_STRING(A2)) {
        GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, args, 2,
                                        {.function_name = facname, .ivalue = &i, .rvalue = &x,
                                         .report_integer_errors = false});
        if (eh.terminate) return;
      }
      f.FACONST(k) = x;
      o = i;
      if (code == -15) {
        f.INTER(4, k) = i;
        f.FLEVEL(k) = 1;
        f.NLEV(k) = 0;
      } else if (code == -12) {
        if (x == missing_value || !SCALE_AND_WEIGHT(x, f.INTER(3, k), f.INTER(4, k))) {
          EHT_ADD_MESSAGE(eh, {.message = invalid_call(), .ecode = ehc_invalid_syntax});
          EHT_ADD_MESSAGE(eh, {.message = std::string(AND_WEIGHT_RANGE_TEXT), .etype = ETYPE_CONTINUATION});
          return;
        }
      } else {
        f.INTER(4, k) = i;
      }
    } else if (code == -15 || code == -22 || code == -23) {
      f.FACONST(k) = missing_value;
      f.INTER(4, k) = 1;
    } else {
      const i8 u = factor_of_argument(2, A2);
      if (eh.terminate) return;
      f.INTER(4, k) = u;
    }
  }
  const i8 B = factor_of_argument(1, A1);
  if (eh.terminate) return;
  NEW_MI_NEXTFACT(eh, ct, json, {.arguments = args, .written = name, .term = facname, .code = code, .base = B,
                                 .order = o},
                  f, c.NTRAIT, known_of(c), false);
}

void CALL::expand_levels(i8& K, i8* RECURSE_LVL, bool& done) {
  done = true;
  if (RECURSE_LVL == nullptr) {
    EHT_ADD_MESSAGE(eh, {.message = "RECURSE_LVL not present, when we were expecting it.", .etype = ETYPE_INTERNAL});
    return;
  }
  const i8 L = *RECURSE_LVL;
  if (L < 1) {
    EHT_ADD_MESSAGE(eh, {.message = "expecting RECURSE_LVL > 0, RECURSE_LVL = " + INTEGER_I8B_TO_STRING(L),
                         .etype = ETYPE_INTERNAL});
    return;
  }
  if (n > 2) {
    EHT_ADD_MESSAGE(eh, {.message = invalid_call(), .ecode = ehc_invalid_syntax});
    EHT_ADD_MESSAGE(eh, {.message = INTEGER_I8B_TO_STRING(n) + " arguments were supplied, we were expecting at most 2",
                         .etype = ETYPE_CONTINUATION});
    return;
  }
  JPTR levels = n == 2 ? json.child_at(args, 2) : nullptr;
  i8 N = levels != nullptr && json.kind(levels) == json_array ? json.count(levels) : 1;
  if (n == 2 && N < 2) {
    *RECURSE_LVL = 0;
    done = false;
    return;
  }
  const auto advance = [&] { *RECURSE_LVL = L == N ? 0 : L + 1; };
  if (K != 0) {
    advance();
    return;
  }
  const i8 B = factor_of_argument(1, A1);
  if (eh.terminate) return;
  if (n == 1) {
    N = f.FLEVEL(B);
    // Every level of f: the walk of the model part notes the term, so that
    // the levels the data add to f are added to it once they are known.
    c.open_base = B;
    c.open_levels = std::max<i8>(N, 2);
    if (N < 2) {
      // Said once, with the first level.
      if (L == 1)
        EHT_ADD_MESSAGE(eh, {.message = A1 + " is assumed to have " + INTEGER_I8B_TO_STRING(2) +
                                      " levels. If more, specify the factor levels when defining the variables",
                           .etype = ETYPE_NOTICE});
      N = 2;
    }
  }
  i8 v = L;
  if (n == 2) {
    JPTR element = json.child_at(levels, L);
    if (json.kind(element) != json_integer) {
      std::string text;
      json.get_string(element, text);
      EHT_ADD_MESSAGE(eh, {.message = "was expecting on integer value, but " + text + " was supplied",
                           .ecode = ehc_invalid_syntax});
      return;
    }
    GET_VALUE_FROM_JPTR_INTEGER(eh, json, element, v);
    if (eh.terminate) return;
  }
  JSON_OWNED copy = json.clone(fnode);
  JPTR copy_args = json.child_named(copy.get(), "arguments");
  if (n == 2) json.remove(json.child_at(copy_args, 2));
  json.add_integer(copy_args, "TEMP", v);
  if (json.failed()) return;
  // The level's entry is read in the same context (the terms its arguments
  // added stay known), without initial values of its own and leaving this
  // term's expansion as it is.
  INITIAL_VALUES* const initial_values = c.initial_values;
  const i8 open_base = c.open_base, open_levels = c.open_levels;
  c.initial_values = nullptr;
  i8 level = 1;
  ADD_FUNCTION_FROM_JPTR(eh, ct, part, json, copy.get(), K, c, &level);
  c.initial_values = initial_values;
  c.open_base = open_base;
  c.open_levels = open_levels;
  if (eh.terminate) return;
  advance();
}

void CALL::run(JPTR node, i8& K, i8* RECURSE_LVL) {
  GET_FACNAME_FROM_JPTR(eh, ct, json, node, facname, &fnode);
  if (eh.terminate) return;
  if (fnode == nullptr) fnode = node;
  EHT_SET_MESSAGE_PREFIX(eh, "when processing " + facname + ", ");
  K = FIND_NAME_IN_LIST(f.NFACT, f.FACTOR.vec(), facname);
  if (c.initial_values != nullptr) {
    SAVE_INITIAL_VALUES(eh, ct, json, fnode, facname, *c.initial_values, c.user_datasets);
    if (eh.terminate) return;
  }
  bool found = false;
  json.get_string(fnode, "name", name, &found);
  if (!found) {
    REPORT_JSON_ERROR(eh, {.key = "name", .kind = JSON_REPORT_MISSING_KEY, .json = &json, .jptr = fnode});
    return;
  }
  args = json.child_named(fnode, "arguments", found);
  if (!found) {
    REPORT_JSON_ERROR(eh, {.key = "arguments", .kind = JSON_REPORT_MISSING_KEY, .json = &json, .jptr = fnode});
    return;
  }
  n = json.count(args);
  if (n < 1) {
    EHT_ADD_MESSAGE(eh, {.message = "invalid function call in model (" + facname + "), no arguments supplied",
                         .ecode = ehc_invalid_syntax});
    return;
  }
  JPTR first = nullptr;
  GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, args, 1, {.value = &first, .text = &A1});
  if (eh.terminate) return;
  if (JPTR_IS_FUNCTION(json, first) || JPTR_IS_INTERACTION(json, first)) {
    add_argument_term(first, A1);
    if (eh.terminate) return;
  }
  if (n > 1) {
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, args, 2, {.text = &A2});
    if (eh.terminate) return;
  }

  if (name == "at" || name == "sat") {
    bool done = true;
    expand_levels(K, RECURSE_LVL, done);
    if (done) return;
  } else if (RECURSE_LVL != nullptr) {
    *RECURSE_LVL = 0;
  }
  if (K != 0) return;

  bool keyword = false;
  if (name == "mtrn" || name == "mtrnv" || name == "mtrnh") {
    keyword = true;
    matern_entry(K);
    if (eh.terminate) return;
  } else if (!function_only_name(name)) {
    for (const STRUCTURE_KEYWORD& kw : STRUCTURE_KEYWORDS) {
      const std::string_view key = trim_view(kw.keyword);
      if (name.size() < key.size() || std::string_view(name).substr(0, key.size()) != key) continue;
      const std::string_view rest = std::string_view(name).substr(key.size());
      i8 o = 0, length = 0;
      if (!READ_LEADING_INTEGER_I8B(rest, o, length)) {
        o = 0;
        length = 0;
      }
      if (o == 0 && (name == "xfa" || name == "rr" || name == "facv" || name == "fa")) {
        i8 a2 = 0;
        if (STRING_TO_INTEGER_I8B(trim(A2), a2)) o = a2;
      } else if (length == 0 && (key == "chol" || key == "ante" || key == "own")) {
        if (!order_argument(o)) return;
      }
      for (const char ch : rest.substr(static_cast<std::size_t>(length))) {
        const std::string_view modifiers = "vhlqc";
        const std::size_t m = modifiers.find(ch);
        if (m == std::string_view::npos) {
          EHT_ADD_MESSAGE(eh, {.message = invalid_call(), .ecode = ehc_invalid_syntax});
          return;
        }
        o += 1000 * static_cast<i8>(m + 1);
      }
      keyword = true;
      structure_entry(kw.code, o, K);
      if (eh.terminate) return;
      break;
    }
  }
  if (keyword) {
    // the entry is made
  } else if (name == "zero") {
    i8 levels = 0;
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, args, 1, {.function_name = facname, .ivalue = &levels});
    if (eh.terminate) return;
    if (!level_count_accepted(levels)) return;  // the count is the term's number of equations
    const i8 k = append_entry();
    if (eh.terminate) return;
    f.FLEVEL(k) = levels;
    f.INTER(1, k) = KIND_ZERO_TERM;
    K = k;
  } else {
    FUNCTION_MATCH m;
    if (!name.empty() && name.size() <= 4 && MATCH_MODEL_FUNCTION(name + "(", 1, m)) {
      function_entry(m.code, m.giv_kind, K);
      if (eh.terminate) return;
    }
  }
  if (K == 0) EHT_ADD_MESSAGE(eh, {.message = "unknown term (" + facname + ") in the model", .ecode = ehc_invalid_syntax});
}

}  // namespace

void ADD_FUNCTION_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view part, JSON_CORE& json,
                            JPTR node, i8& K, MODEL_TERM_CONTEXT& c, i8* RECURSE_LVL) {
  MIV_ROUTINE(eh, "ADD_FUNCTION_FROM_JPTR");
  K = 0;
  CALL call{eh, ct, part, json, c, c.factors};
  call.run(node, K, RECURSE_LVL);
  PARSE_ANY_JSON_ERRORS(eh, json);
  EHT_CLEAR_MESSAGE_PREFIX(eh);
}

}  // namespace miv
