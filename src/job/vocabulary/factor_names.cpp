// Holds GET_FACNAME_FROM_JPTR, JOIN_INTERACTION_NAME (declared in job/vocabulary/factor_names.hpp).

#include "job/vocabulary/factor_names.hpp"

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/vocabulary/term_node_tests.hpp"
#include "job/vocabulary/term_nodes.hpp"
#include "job/vocabulary/variable_names.hpp"
#include "json/json_errors.hpp"

namespace miv {

namespace {

// Tests for a member and, on request, hands it over. An absent member sets *out to null, so the
// caller never keeps an old pointer.
bool member(JSON_CORE& json, JPTR node, std::string_view key, JPTR* out = nullptr) {
  bool found = false;
  const JPTR m = json.child_named(node, key, found);
  if (out != nullptr) *out = found ? m : nullptr;
  return found;
}

// The stored name of a node, when it has one.
std::optional<std::string> stored_name(JSON_CORE& json, JPTR node) {
  if (json.kind(node) != JSON_KIND::json_object) return std::nullopt;
  bool found = false;
  std::string text;
  json.get_string(node, TN_USER_FACING_FACTOR_NAME, text, &found);
  // A stored name that is present but empty is returned as an empty text, not as nullopt. The
  // function branch of GET_FACNAME_FROM_JPTR treats that as no name, the other branches accept it.
  if (!found) return std::nullopt;
  return text;
}

// A missing member, or one that isn't logical, gives false whichever value is asked for. So an
// argument without the drop mark is kept, and a named value without "supplied" is still named.
bool logical_member_is(JSON_CORE& json, JPTR node, std::string_view key, bool value) {
  JPTR m = nullptr;
  if (!member(json, node, key, &m) || json.kind(m) != JSON_KIND::json_logical) return false;
  bool v = false;
  json.get_logical(m, v);
  return v == value;
}

std::string scalar_text(JSON_CORE& json, JPTR node) {
  switch (json.kind(node)) {
    case JSON_KIND::json_integer: {
      i8 v = 0;
      json.get_integer(node, v);
      return std::to_string(v);
    }
    case JSON_KIND::json_real: {
      wp v = 0.0;
      json.get_real(node, v);
      return REAL_WP_TO_STRING(v, std::nullopt, true);
    }
    default: {
      std::string s;
      json.get_string(node, s);
      return s;
    }
  }
}

// The recursive step for child nodes. It doesn't pass include_dropped on, so dropped arguments
// stay out of nested functions even when the outer call asked for them.
std::string facname(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR node) {
  std::string n;
  GET_FACNAME_FROM_JPTR(eh, ct, json, node, n);
  return n;
}

}  // namespace

std::string JOIN_INTERACTION_NAME(const COMMUNICATION& ct, std::string_view term, std::string_view factor) {
  const std::string_view t = trim_view(term);
  const std::string_view sep = trim_view(ct.VAR_SEP_SYMBOL);
  // The size comparison comes first because the subtraction would wrap around for a term shorter
  // than the separator. Trimming serves this test only; the result starts from the term as passed.
  const bool after_separator = t.size() >= sep.size() && t.substr(t.size() - sep.size()) == sep;
  std::string r(term);
  if (!after_separator) r += ct.INTERACTION_SYMBOL;
  r += factor;
  return r;
}

// Tries the node shapes in a fixed order and builds the name from the children by recursion
// through facname. Since the first match decides, a node with both a linked list and a function is
// named as linked. result stays unset until a branch finds a name, and that is what leads to
// FACNAME_ERROR at the end.
void GET_FACNAME_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, JPTR node,
                           std::string& name, JPTR* naming_node, std::optional<bool> include_dropped) {
  MIV_ROUTINE(eh, "GET_FACNAME_FROM_JPTR");
  std::optional<std::string> result;
  JPTR naming = nullptr;
  JPTR list = nullptr;

  if (member(json, node, TN_LINKED, &list)) {
    naming = node;
    result = stored_name(json, node);
    if (!result) {
      std::string r = ct.LINK_FUN_NAME + ct.FUN_OPEN_BRACE;
      for (i8 i = 1; i <= json.count(list); ++i) {
        if (i > 1) r += ct.FUN_ARG_SEP;
        r += facname(eh, ct, json, json.child_at(list, i));
      }
      result = r + ct.FUN_CLOSE_BRACE;
    }
  } else if (JPTR_IS_FUNCTION(json, node)) {
    JPTR fobj = nullptr;
    // The node may wrap the function object or be that object itself. A failed lookup has set fobj
    // to null, so it must be pointed back at the node.
    if (!member(json, node, TN_FUNCTION, &fobj)) fobj = node;
    naming = fobj;
    std::string r = stored_name(json, fobj).value_or("");
    if (r == "dsum") {
      JPTR args = nullptr;
      member(json, fobj, TN_ARGUMENTS, &args);
      std::string first, second;
      GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, args, 1, {.text = &first});
      GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, args, 2, {.text = &second});
      // Both arguments are needed. If either is empty, r is emptied and the general form below,
      // name and bracketed arguments, is used instead.
      r = first.empty() || second.empty() ? std::string() : JOIN_NAME_AND_LEVEL(ct, first, second) + ct.VAR_SEP_SYMBOL;
    }
    if (r.empty()) {
      std::string fname;
      json.get_string(fobj, TN_NAME, fname);
      r = fname + ct.FUN_OPEN_BRACE;
      const JPTR args = json.get(fobj, TN_ARGUMENTS);
      // A flag and not i > 1 decides on the separator, because arguments can be skipped: with the
      // first one dropped, the index test would put a separator right after the opening brace.
      bool first = true;
      for (i8 i = 1; i <= json.count(args); ++i) {
        const JPTR arg = json.child_at(args, i);
        if (!include_dropped.value_or(false) && logical_member_is(json, arg, TN_DROP_FROM_FACNAME, true)) continue;
        const std::string an = facname(eh, ct, json, arg);
        if (an.empty()) continue;
        if (!first) r += ct.FUN_ARG_SEP;
        r += an;
        first = false;
      }
      r += ct.FUN_CLOSE_BRACE;
    }
    result = r;
  } else if (member(json, node, TN_INTERACTION, &list)) {
    naming = node;
    result = stored_name(json, node);
    // An interaction with an empty list leaves result unset and so ends as FACNAME_ERROR, though
    // naming still points to the node.
    if (!result && json.count(list) > 0) {
      std::string r = facname(eh, ct, json, json.child_at(list, 1));
      // Joined from left to right, so each step looks at the end of the text so far: "Site" and
      // "Variety" get a ":" between them, "Site_3!" and "Variety" don't.
      for (i8 i = 2; i <= json.count(list); ++i) r = JOIN_INTERACTION_NAME(ct, r, facname(eh, ct, json, json.child_at(list, i)));
      result = r;
    }
  } else if (JPTR_IS_NAMED_VALUE(json, node)) {
    result = stored_name(json, node);
    if (!result) {
      std::string r;
      // A value that wasn't supplied gets an empty name, not an error. The function branch leaves
      // out empty names, so such an argument disappears from the function's text.
      if (!logical_member_is(json, node, TN_SUPPLIED, false)) {
        json.get_string(node, TN_NAME, r);
        const std::string v = facname(eh, ct, json, json.child_named(node, TN_VALUE));
        r = r.empty() ? v : r + "=" + v;
      }
      result = r;
    }
  } else if (member(json, node, TN_TERMS, &list)) {
    if (json.count(list) > 0) {
      std::string r;
      for (i8 i = 1; i <= json.count(list); ++i) {
        if (i > 1) r += "+";
        r += facname(eh, ct, json, json.child_at(list, i));
      }
      result = r;
    }
  } else {
    JPTR term = nullptr;
    if (!member(json, node, TN_TERM_NAME, &term)) term = node;
    naming = term;
    result = stored_name(json, term);
    if (!result) {
      const JSON_KIND kind = json.kind(term);
      if (kind == JSON_KIND::json_object) {
        // Recursion is only possible when the "term_name" member is another node. An object
        // without that member has term == node and would call itself with the same input for ever.
        if (term != node) {
          result = facname(eh, ct, json, term);
        } else {
          EHT_ADD_MESSAGE(eh, {.message = "calling GET_FACNAME_FROM_JPTR again when p_term == jptr would cause an "
                                          "infinite loop",
                               .etype = ETYPE_INTERNAL});
          naming = nullptr;
        }
      } else if (kind == JSON_KIND::json_array) {
        std::string r = ct.VEC_OPEN_BRACE;
        for (i8 i = 1; i <= json.count(term); ++i) {
          const JPTR el = json.child_at(term, i);
          if (i > 1) r += ct.VEC_VAL_SEP;
          // Inner arrays recurse and bring their own braces, which gives [1,2,[3,4]]. Other
          // elements are written directly as scalars.
          r += json.kind(el) == JSON_KIND::json_array ? facname(eh, ct, json, el) : scalar_text(json, el);
        }
        result = r + ct.VEC_CLOSE_BRACE;
      } else {
        result = scalar_text(json, term);
      }
    }
  }

  name = result.value_or(std::string(FACNAME_ERROR));
  if (naming_node != nullptr) *naming_node = naming;
  // Runs at the end of every call, the recursive ones included, so JSON errors raised while naming
  // a child are handled before the parent goes on.
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
