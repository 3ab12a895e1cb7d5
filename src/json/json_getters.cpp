/*
 * Reads one scalar from a JSON node into a typed variable, converting between JSON kinds where the
 * target type allows it. The three numeric getters share get_number, which leaves the
 * type-dependent steps to NUMBER_GETTER<T>; the string and logical getters have bodies of their
 * own. The by-key getters go through get_by_key, which picks the search node, looks up the member
 * and hands it to the matching node getter. Failures are not returned: they become messages in the
 * error handler, partly through report_invalid and partly through the PARSE_ANY_JSON_ERRORS call
 * that ends each read and empties the core.
 */
#include "json/json_getters.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

#include "core/base/ftext.hpp"
#include "json/json_errors.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

constexpr i4 STATUS_DEFAULT_USED = -1;

// Rounds half away from zero into T; false for NaN and for results outside
// T's range (converting those would be undefined).
template <class T>
bool round_into(wp r, T& out) {
  if (std::isnan(r)) return false;
  const wp q = std::round(r);
  // The limits as reals: -2^(b-1) is exact, 2^(b-1) is the first value above.
  const wp lo = static_cast<wp>(std::numeric_limits<T>::min());
  // The upper bound is exclusive because the largest 8-byte integer, 2^63-1, has no exact double
  // and would round up to 2^63, letting that value through. For i4, 2147483647.4 rounds to
  // 2147483647 and passes, while 2147483647.5 rounds to 2147483648 and fails. Infinities fail the
  // same test.
  const wp hi = -lo;
  if (!(q >= lo && q < hi)) return false;
  out = static_cast<T>(q);
  return true;
}

// Compares in i8 before narrowing, so 3000000000 is refused for i4 instead of wrapping; out is
// left untouched then.
template <class T>
bool fits(i8 v, T& out) {
  if (v < static_cast<i8>(std::numeric_limits<T>::min()) ||
      v > static_cast<i8>(std::numeric_limits<T>::max()))
    return false;
  out = static_cast<T>(v);
  return true;
}

// Declared without a body, so get_number compiles just for the types specialised below. Each
// specialisation gives the routine names for messages, the kind accepted under strict, the text
// for invalid input, and conversions that return false when the value cannot be held.
template <class T>
struct NUMBER_GETTER;

template <>
struct NUMBER_GETTER<wp> {
  static constexpr const char* rname = "GET_VALUE_FROM_JPTR_REAL_WP";
  static constexpr const char* rname_by_key = "GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY";
  static constexpr JSON_KIND strict_kind = json_real;
  static constexpr const char* invalid = "invalid value supplied, was expecting a real scalar";
  static bool from_integer(i8 v, wp& out) {
    // Each i8 lies within the range of a real, so this cannot fail, though a double holds integers
    // beyond 2^53 only to the nearest representable value.
    out = static_cast<wp>(v);
    return true;
  }
  static bool from_real(wp v, wp& out) {
    out = v;
    return true;
  }
  static bool from_text(std::string_view t, wp& out) {
    i8 err = 0;
    STRING_TO_REAL_WP(t, out, &err);
    return err == 0;
  }
  static bool from_dataset(const USER_DATASET_LOOKUP& u, ERROR_HANDLER& eh, std::string_view name,
                           wp& out, bool& found) {
    u.UDST_GET_VALUE_REAL(eh, name, out, &found, std::nullopt);
    return true;
  }
};

template <>
struct NUMBER_GETTER<i8> {
  static constexpr const char* rname = "GET_VALUE_FROM_JPTR_INTEGER";
  static constexpr const char* rname_by_key = "GET_VALUE_FROM_JPTR_INTEGER_BY_KEY";
  static constexpr JSON_KIND strict_kind = json_integer;
  static constexpr const char* invalid = "invalid value supplied, was expecting an integer scalar";
  static bool from_integer(i8 v, i8& out) {
    out = v;
    return true;
  }
  // 2.5 becomes 3 and -2.5 becomes -3.
  static bool from_real(wp v, i8& out) { return round_into(v, out); }
  static bool from_text(std::string_view t, i8& out) {
    i8 err = 0;
    STRING_TO_INTEGER_I8B(t, out, std::nullopt, &err);
    return err == 0;
  }
  static bool from_dataset(const USER_DATASET_LOOKUP& u, ERROR_HANDLER& eh, std::string_view name,
                           i8& out, bool& found) {
    u.UDST_GET_VALUE_INTEGER(eh, name, out, &found, std::nullopt);
    return true;
  }
};

// Differs from the i8 version in its range checks: JSON integers and dataset values arrive as i8
// and must pass fits, and reals are tested against the 4-byte limits.
template <>
struct NUMBER_GETTER<i4> {
  static constexpr const char* rname = "GET_VALUE_FROM_JPTR_INTEGER_I4B";
  static constexpr const char* rname_by_key = "GET_VALUE_FROM_JPTR_INTEGER_I4B_BY_KEY";
  static constexpr JSON_KIND strict_kind = json_integer;
  static constexpr const char* invalid = "invalid value supplied, was expecting an integer scalar";
  static bool from_integer(i8 v, i4& out) { return fits(v, out); }
  static bool from_real(wp v, i4& out) { return round_into(v, out); }
  static bool from_text(std::string_view t, i4& out) {
    i8 err = 0;
    STRING_TO_INTEGER_I4B(t, out, std::nullopt, &err);
    return err == 0;
  }
  static bool from_dataset(const USER_DATASET_LOOKUP& u, ERROR_HANDLER& eh, std::string_view name,
                           i4& out, bool& found) {
    i8 v = 0;
    u.UDST_GET_VALUE_INTEGER(eh, name, v, &found, std::nullopt);
    // A name that was not found counts as fitting, so that false means one thing here: a dataset
    // value too large or too small for i4. get_number looks at the result only when found is set.
    return !found || fits(v, out);
  }
};

// Passes the node as the value itself, so the report takes the key from the node's name and the
// object from its parent. The kind sets just the code, since the text is given.
void report_invalid(ERROR_HANDLER& eh, JSON_CORE& json, JPTR examined, std::string msg,
                    std::optional<i4> id) {
  REPORT_JSON_ERROR(eh, {.msg = std::move(msg),
                         .kind = JSON_REPORT_GENERAL,
                         .terminate = true,
                         .id = id,
                         .json = &json,
                         .jptr = examined,
                         .jptr_is_value = true});
}

// The node examined for a value: the first element of an array, else the
// node itself.  Asking for the first element of an empty array leaves the
// core's error pending for the getter's closing check.
JPTR examined_node(JSON_CORE& json, JPTR jptr, JSON_KIND& kind) {
  kind = json.kind(jptr);
  if (kind != json_array) return jptr;
  JPTR first = json.child_at(jptr, 1);
  // kind now describes the element, not the array. One level is opened: [[5]] yields json_array
  // again, which the getters reject as invalid. Later elements are not looked at, so [4, 9] reads
  // as 4.
  kind = json.kind(first);
  return first;
}

// Tries the sources in a fixed order: a dataset variable named by the text, then the strict check,
// then the node or its first element by kind. A dataset name is therefore accepted even under
// strict.
template <class T>
void get_number(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, T& value, const JSON_GET_ARGS<T>& a) {
  using G = NUMBER_GETTER<T>;
  MIV_ROUTINE(eh, G::rname);
  const bool strict = a.strict.value_or(false);
  bool default_used = false;
  const JSON_KIND kind = json.kind(jptr);

  // Wrapped in a lambda called on the spot, so that each early return still reaches the status
  // assignment and the closing check of the core.
  [&] {
    // A dataset variable named by the text.
    if (kind == json_string && a.udst != nullptr) {
      // The kind tested is that of jptr itself, so a name inside an array, as in ["x"], is not
      // looked up in the dataset store.
      std::string name;
      json.get_string(jptr, name);
      bool found = false;
      T v{};
      const bool fit = G::from_dataset(*a.udst, eh, name, v, found);
      // Once the lookup has ended in a terminating error, value stays as it was and no second
      // message is added. A name neither found nor terminating falls through and is read as
      // ordinary text.
      if (eh.terminate) return;
      if (found) {
        if (fit)
          value = v;
        else
          report_invalid(eh, json, jptr, G::invalid, a.id);
        return;
      }
    }
    // Strict also looks at the node itself, so an array holding one matching number is refused, as
    // is the integer 3 for a real.
    if (strict && kind != G::strict_kind) {
      report_invalid(eh, json, jptr, G::invalid, a.id);
      return;
    }
    JSON_KIND ekind = json_unknown;
    const JPTR examined = examined_node(json, jptr, ekind);
    bool ok = true;
    std::string text;
    bool text_read = false;
    T v{};
    switch (ekind) {
      case json_logical: {
        bool b = false;
        json.get_logical(examined, b);
        value = b ? T(1) : T(0);
        break;
      }
      case json_integer: {
        i8 i = 0;
        json.get_integer(examined, i);
        // Converted into the scratch v first, so that a number out of range leaves the caller's
        // value alone.
        ok = G::from_integer(i, v);
        if (ok) value = v;
        break;
      }
      case json_real: {
        wp r = 0.0;
        json.get_real(examined, r);
        ok = G::from_real(r, v);
        if (ok) value = v;
        break;
      }
      case json_string:
        json.get_string(examined, text);
        text_read = true;
        // Tested before the numeric conversion, which would otherwise report the word as an
        // invalid number. ok stays true here, so a missing default yields the JSON_REPORT_NO_VALUE
        // message and not a second one.
        if (text_eq(text, JSON_NO_VALUE_SUPPLIED)) {
          if (a.default_value) {
            value = *a.default_value;
            default_used = true;
          } else {
            REPORT_JSON_ERROR(eh, {.kind = JSON_REPORT_NO_VALUE,
                                   .terminate = true,
                                   .id = a.id,
                                   .json = &json,
                                   .jptr = examined,
                                   .jptr_is_value = true});
          }
          break;
        }
        ok = G::from_text(text, v);
        value = ok ? v : T(0);
        break;
      default: ok = false; break;
    }
    if (!ok) {
      std::string msg = G::invalid;
      // With a text of its own the report does not show the node's value, so it is added here:
      // "abc" for a real ends in "was expecting a real scalar, supplied value = abc".
      if (text_read) msg += ", supplied value = " + trim(text);
      report_invalid(eh, json, examined, std::move(msg), a.id);
    }
  }();

  // 0 is also written after a failed read, so status tells whether the default was taken, not
  // whether value is usable.
  if (a.status != nullptr) *a.status = default_used ? STATUS_DEFAULT_USED : 0;
  PARSE_ANY_JSON_ERRORS(eh, json);
}

// The shared frame of the by-key getters: the member at key below the
// search node is handed to read().
template <class T, class ARGS, class READ>
void get_by_key(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, std::string_view key, T& value,
                const ARGS& a, const char* rname, READ read) {
  MIV_ROUTINE(eh, rname);
  // Set before the lookup, so it also remains when the key exists but its value is rejected
  // without being assigned: with if_missing 1e-8 and an object at the key, a real ends as 1e-8
  // beside the error message.
  if (a.if_missing) value = *a.if_missing;
  // The logical options have no status member, and the requires test drops this step for them. For
  // the others the 0 is needed here because a missing key never reaches the node getter that would
  // set it.
  if constexpr (requires { a.status; }) {
    if (a.status != nullptr) *a.status = 0;
  }
  bool found = false;
  JPTR member = nullptr;
  if (jptr != nullptr) {
    JPTR search = nullptr;
    ALLOW_FOR_SEARCHING_ARRAY_NODE(eh, json, jptr, search, a.idx);
    // A null search node, from an empty array or a bad idx, is treated like a missing key.
    if (!eh.terminate && search != nullptr) {
      member = json.get(search, key, found);
      if (found)
        read(member);
      else
        member = nullptr;
    }
  }
  // found says that the key exists, not that its value could be read.
  if (a.found != nullptr) *a.found = found;
  // The member itself is handed out, so for an array this is the array node and not the element
  // that was read.
  if (a.found_jptr != nullptr) *a.found_jptr = member;
  PARSE_ANY_JSON_ERRORS(eh, json);
}

template <class T>
void get_number_by_key(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, std::string_view key,
                       T& value, const JSON_GET_BY_KEY_ARGS<T>& a) {
  // idx and if_missing are used up by get_by_key; the remaining options pass on to the node
  // getter. No id is passed, so invalid-value messages from here carry none.
  get_by_key(eh, json, jptr, key, value, a, NUMBER_GETTER<T>::rname_by_key, [&](JPTR m) {
    get_number<T>(eh, json, m, value,
                  {.default_value = a.default_value,
                   .status = a.status,
                   .udst = a.udst,
                   .strict = a.strict});
  });
}

}  // namespace

// The type of value selects the NUMBER_GETTER specialisation, here and in the two integer getters.
void GET_VALUE_FROM_JPTR_REAL_WP(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, wp& value,
                                 const JSON_GET_ARGS<wp>& a) {
  get_number(eh, json, jptr, value, a);
}

void GET_VALUE_FROM_JPTR_INTEGER(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, i8& value,
                                 const JSON_GET_ARGS<i8>& a) {
  get_number(eh, json, jptr, value, a);
}

void GET_VALUE_FROM_JPTR_INTEGER_I4B(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, i4& value,
                                     const JSON_GET_ARGS<i4>& a) {
  get_number(eh, json, jptr, value, a);
}

// Has neither dataset lookup nor strict mode: a string that names a dataset variable comes back as
// that name.
void GET_VALUE_FROM_JPTR_STRING(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, std::string& value,
                                const JSON_GET_STRING_ARGS& a) {
  MIV_ROUTINE(eh, "GET_VALUE_FROM_JPTR_STRING");
  bool default_used = false;
  JSON_KIND ekind = json_unknown;
  const JPTR examined = examined_node(json, jptr, ekind);
  switch (ekind) {
    case json_logical:
    case json_integer:
    case json_real:
    case json_string:
      // The core supplies the text for all four scalar kinds, written straight into value; an
      // object or nested array goes to the report below and leaves value unchanged.
      json.get_string(examined, value);
      if (text_eq(value, JSON_NO_VALUE_SUPPLIED) && a.default_value) {
        value = *a.default_value;
        default_used = true;
      }
      break;
    default:
      report_invalid(eh, json, examined, "invalid value supplied, was expecting a string scalar",
                     a.id);
      break;
  }
  if (a.status != nullptr) *a.status = default_used ? STATUS_DEFAULT_USED : 0;
  PARSE_ANY_JSON_ERRORS(eh, json);
}

// Follows the order of get_number, dataset name, strict check, then the examined node, but offers
// no default and no status. Text that names no dataset variable ends as invalid, "NoValueSupplied"
// included.
void GET_VALUE_FROM_JPTR_LOGICAL(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, bool& value,
                                 const JSON_GET_LOGICAL_ARGS& a) {
  MIV_ROUTINE(eh, "GET_VALUE_FROM_JPTR_LOGICAL");
  static constexpr const char* invalid = "invalid value supplied, was expecting a logical scalar";
  const bool strict = a.strict.value_or(false);
  const JSON_KIND kind = json.kind(jptr);

  [&] {
    if (kind == json_string && a.udst != nullptr) {
      std::string name;
      json.get_string(jptr, name);
      bool found = false;
      bool v = false;
      a.udst->UDST_GET_VALUE_LOGICAL(eh, name, v, &found, std::nullopt);
      if (eh.terminate) return;
      if (found) {
        value = v;
        return;
      }
    }
    if (strict && kind != json_logical) {
      report_invalid(eh, json, jptr, invalid, std::nullopt);
      return;
    }
    JSON_KIND ekind = json_unknown;
    const JPTR examined = examined_node(json, jptr, ekind);
    bool ok = true;
    switch (ekind) {
      case json_logical: json.get_logical(examined, value); break;
      case json_integer: {
        i8 i = 0;
        json.get_integer(examined, i);
        value = i != 0;
        break;
      }
      case json_real: {
        wp r = 0.0;
        json.get_real(examined, r);
        // NaN is refused first because it compares unequal to 0 and would read as true. Then 0.4
        // rounds to 0 and gives false, while 0.5 and -0.5 round to 1 and -1 and give true. No
        // range check is needed, as nothing is converted to an integer.
        ok = !std::isnan(r);
        if (ok) value = std::round(r) != 0.0;
        break;
      }
      default: ok = false; break;
    }
    if (!ok) report_invalid(eh, json, examined, invalid, std::nullopt);
  }();

  PARSE_ANY_JSON_ERRORS(eh, json);
}

void GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                        std::string_view key, wp& value,
                                        const JSON_GET_BY_KEY_ARGS<wp>& a) {
  get_number_by_key(eh, json, jptr, key, value, a);
}

void GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                        std::string_view key, i8& value,
                                        const JSON_GET_BY_KEY_ARGS<i8>& a) {
  get_number_by_key(eh, json, jptr, key, value, a);
}

void GET_VALUE_FROM_JPTR_INTEGER_I4B_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                            std::string_view key, i4& value,
                                            const JSON_GET_BY_KEY_ARGS<i4>& a) {
  get_number_by_key(eh, json, jptr, key, value, a);
}

void GET_VALUE_FROM_JPTR_STRING_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                       std::string_view key, std::string& value,
                                       const JSON_GET_STRING_BY_KEY_ARGS& a) {
  // The lambda runs only when the key was found, so a missing key leaves if_missing or the
  // caller's own text in value.
  get_by_key(eh, json, jptr, key, value, a, "GET_VALUE_FROM_JPTR_STRING_BY_KEY", [&](JPTR m) {
    GET_VALUE_FROM_JPTR_STRING(eh, json, m, value,
                               {.default_value = a.default_value, .status = a.status});
  });
}

void GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                        std::string_view key, bool& value,
                                        const JSON_GET_LOGICAL_BY_KEY_ARGS& a) {
  get_by_key(eh, json, jptr, key, value, a, "GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY", [&](JPTR m) {
    GET_VALUE_FROM_JPTR_LOGICAL(eh, json, m, value, {.udst = a.udst, .strict = a.strict});
  });
}

void ALLOW_FOR_SEARCHING_ARRAY_NODE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                    JPTR& search_jptr, std::optional<i8> idx) {
  MIV_ROUTINE(eh, "ALLOW_FOR_SEARCHING_ARRAY_NODE");
  // Null from the start, so the paths that find no node need not set it, and a caller can test
  // this one result.
  search_jptr = nullptr;
  if (jptr != nullptr) {
    JSON_KIND kind = json_unknown;
    i8 n = 0;
    json.info(jptr, &kind, &n);
    if (kind != json_array) {
      // A node that is not an array is searched directly, and any idx given is ignored.
      search_jptr = jptr;
    } else if (n > 0) {
      // Reached only with at least one element, so idx 5 on an empty array gives null without a
      // message. With three elements, idx 4 gives "invalid value for IDX = 4, 1 <= IDX <= 3" and
      // null.
      const i8 i = idx.value_or(1);
      if (i < 1 || i > n) {
        EHT_ADD_MESSAGE(eh, {.message = "invalid value for IDX = " + INTEGER_I8B_TO_STRING(i) +
                                        ", 1 <= IDX <= " + INTEGER_I8B_TO_STRING(n),
                             .etype = ETYPE_INTERNAL});
      } else {
        search_jptr = json.child_at(jptr, i);
      }
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
