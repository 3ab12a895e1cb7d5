/*
 * Fills a vector from a JSON array, a lone value or a dataset variable named by a string, and a
 * matrix from a dataset variable alone. The real and integer lists share get_list, which takes
 * what differs between them from LIST; the text list follows the same steps on its own. The by-key
 * getters find the member through get_list_by_key and hand it to the node getter, or fill in the
 * default when the key is absent. Where a body can stop early it runs in a lambda called on the
 * spot, so that each exit still reaches the closing PARSE_ANY_JSON_ERRORS.
 */
#include "json/json_list_getters.hpp"

#include <algorithm>
#include <type_traits>

#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

template <class T>
void release(std::vector<T>& values) noexcept {
  // The temporary takes over the old storage and frees it at the end of the statement; clear()
  // would keep the capacity.
  std::vector<T>().swap(values);
}

// Every report of the list getters is made against the list's own node.
void report(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, std::string msg,
            std::optional<i4> id = std::nullopt) {
  REPORT_JSON_ERROR(eh, {.msg = std::move(msg),
                         .kind = JSON_REPORT_GENERAL,
                         .terminate = true,
                         .id = id,
                         .json = &json,
                         .jptr = jptr,
                         .jptr_is_value = true});
}

// Room for n elements; a refusal is recorded with the count.
template <class T>
bool make_room(ERROR_HANDLER& eh, std::vector<T>& values, i8 n) {
  // Callers index values[0] to values[n - 1] straight after success and never grow the vector, so
  // it must hold n elements by then. n is 0 for an empty array or an empty default.
  if (try_allocate_elements(values, n)) return true;
  EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
  return false;
}

// What differs between the element types.
template <class T>
struct LIST;

// LIST itself is only declared, so using get_list with a type that has no specialisation fails to
// compile. A new one needs the same set of members.
template <>
struct LIST<wp> {
  static constexpr const char* rname = "GET_VALUE_FROM_JPTR_REAL_WP_1D";
  static constexpr const char* rname_by_key = "GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY";
  static constexpr const char* expecting = "invalid value supplied, was expecting a real array";
  static constexpr bool strict_default = false;
  static bool strict_admits(JSON_KIND k) { return k == json_integer || k == json_real; }
  static void from_dataset(const USER_DATASET_LOOKUP& u, ERROR_HANDLER& eh, std::string_view name,
                           std::vector<wp>& values, bool& found) {
    u.UDST_GET_VALUE_REAL_1D(eh, name, values, &found, std::nullopt);
  }
  // The list's own check has admitted integers and reals; the element is read
  // as a number, since the scalar getter's strictness would refuse integers.
  static void read(ERROR_HANDLER& eh, JSON_CORE& json, JPTR e, wp& v, i4 id, bool /*strict*/) {
    GET_VALUE_FROM_JPTR_REAL_WP(eh, json, e, v, {.id = id});
  }
};

template <>
struct LIST<i8> {
  static constexpr const char* rname = "GET_VALUE_FROM_JPTR_INTEGER_1D";
  static constexpr const char* rname_by_key = "GET_VALUE_FROM_JPTR_INTEGER_1D_BY_KEY";
  static constexpr const char* expecting = "invalid value supplied, was expecting an integer array";
  static constexpr bool strict_default = true;
  static bool strict_admits(JSON_KIND k) { return k == json_integer; }
  static void from_dataset(const USER_DATASET_LOOKUP& u, ERROR_HANDLER& eh, std::string_view name,
                           std::vector<i8>& values, bool& found) {
    u.UDST_GET_VALUE_INTEGER_1D(eh, name, values, &found, std::nullopt);
  }
  // Here strict can be passed on: under it get_list lets only json_integer through, while the real
  // list also admits integers, which its scalar getter would then refuse.
  static void read(ERROR_HANDLER& eh, JSON_CORE& json, JPTR e, i8& v, i4 id, bool strict) {
    GET_VALUE_FROM_JPTR_INTEGER(eh, json, e, v, {.id = id, .strict = strict});
  }
};

// The size checks of a JSON array ("what" is "a real", "an integer", ...);
// true when its n elements may be read.
bool size_ok(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, i8 n, std::string_view what,
             std::optional<i8> size, std::optional<i8> max_size) {
  const std::string head = "invalid value supplied, was expecting " + std::string(what) + " array of size ";
  const std::string tail = ", the supplied array was of size " + INTEGER_I8B_TO_STRING(n);
  // The exact size is tested first and a mismatch returns at once, so an array that breaks both
  // limits gets one report.
  if (size && n != *size) {
    report(eh, json, jptr, head + INTEGER_I8B_TO_STRING(*size) + tail);
    return false;
  }
  // The limit itself is allowed: with max_size 5 an array of 5 passes, and one of 7 gives "...
  // array of size of at most 5, the supplied array was of size 7".
  if (max_size && n > *max_size) {
    report(eh, json, jptr, head + "of at most " + INTEGER_I8B_TO_STRING(*max_size) + tail);
    return false;
  }
  return true;
}

template <class T>
void get_list(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, std::vector<T>& values,
              const JSON_GET_LIST_ARGS& a) {
  using L = LIST<T>;
  release(values);
  MIV_ROUTINE(eh, L::rname);
  const bool strict = a.strict.value_or(L::strict_default);
  const JSON_KIND kind = json.kind(jptr);

  [&] {
    // With a store given, a string is tried as a variable name first, whatever strict says. If the
    // name is not found and nothing terminated, the same string goes on as a single value: the
    // scalar getter reads it, or under strict it is refused as the wrong kind.
    if (kind == json_string && a.udst != nullptr) {
      std::string name;
      json.get_string(jptr, name);
      bool found = false;
      L::from_dataset(*a.udst, eh, name, values, found);
      if (found || eh.terminate) return;
      // Drops whatever the lookup may have put into values, so that the single-value path starts
      // from an empty vector.
      release(values);
    }

    const bool is_array = kind == json_array;
    // Anything but an array counts as one element and skips the size checks. The wording below
    // tests for wp alone, so a further element type would be described as "an integer".
    const i8 n = is_array ? json.count(jptr) : 1;
    if (is_array && !size_ok(eh, json, jptr, n, std::is_same_v<T, wp> ? "a real" : "an integer", a.size,
                             a.max_size))
      return;
    if (!make_room(eh, values, n)) return;

    if (!is_array) {
      if (strict && !L::strict_admits(kind)) {
        report(eh, json, jptr, L::expecting, 1);
        return;
      }
      L::read(eh, json, jptr, values[0], 1, strict);
      return;
    }
    // Children count from 1 and values from 0: the third element is stored in values[2] and read
    // with message id 3. The null test ends the walk if the siblings run out before n.
    JPTR e = n > 0 ? json.child_at(jptr, 1) : nullptr;
    for (i8 i = 1; i <= n && e != nullptr; ++i, e = json.next(e)) {
      // A refusal stops the walk but does not shorten values: if element 3 of 5 is refused, the
      // vector still has 5 entries, of which only the first two were read. Callers must therefore
      // test eh.terminate before using the size.
      if (strict && !L::strict_admits(json.kind(e))) {
        report(eh, json, jptr, L::expecting, 2);
        return;
      }
      L::read(eh, json, e, values[static_cast<std::size_t>(i - 1)], static_cast<i4>(i), strict);
    }
  }();

  PARSE_ANY_JSON_ERRORS(eh, json);
}

// The frame shared by the by-key list getters.  read(member) fills values
// from the member found; missing() fills them when the key is absent.
template <class ARGS, class READ, class MISSING>
void get_list_by_key(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, std::string_view key,
                     const ARGS& a, const char* rname, READ read, MISSING missing) {
  MIV_ROUTINE(eh, rname);
  bool found = false;
  JPTR member = nullptr;
  [&] {
    // A null jptr skips the search and is treated like an absent key, so missing() runs. When the
    // search node cannot be settled, the return below calls neither read nor missing, which leaves
    // values as the caller released it.
    if (jptr != nullptr) {
      JPTR search = nullptr;
      ALLOW_FOR_SEARCHING_ARRAY_NODE(eh, json, jptr, search, a.idx);
      if (eh.terminate || search == nullptr) return;
      member = json.get(search, key, found);
      if (found) {
        read(member);
        return;
      }
      // Whatever the search returned for an absent key, found_jptr has to give null.
      member = nullptr;
    }
    missing();
  }();
  // Written after the lambda so that the caller's variables are set on each path. found tells that
  // the key exists, not that its value could be read: a member of the wrong kind gives true
  // together with an error in eh.
  if (a.found != nullptr) *a.found = found;
  if (a.found_jptr != nullptr) *a.found_jptr = member;
  PARSE_ANY_JSON_ERRORS(eh, json);
}

template <class T>
void copy_if_missing(ERROR_HANDLER& eh, std::vector<T>& values, const std::optional<std::vector<T>>& if_missing) {
  // Without a default the vector stays empty, as the caller released it. When room is refused
  // nothing is copied either.
  if (!if_missing) return;
  if (make_room(eh, values, static_cast<i8>(if_missing->size())))
    std::copy(if_missing->begin(), if_missing->end(), values.begin());
}

template <class T>
void get_list_by_key_typed(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, std::string_view key,
                           std::vector<T>& values, const JSON_GET_LIST_BY_KEY_ARGS<T>& a) {
  // get_list releases too, but it is not called when the key is absent or the search stops early;
  // without this line old contents would survive those paths.
  release(values);
  // The by-key options have no max_size, so an array found by key is checked against the exact
  // size only.
  get_list_by_key(
      eh, json, jptr, key, a, LIST<T>::rname_by_key,
      [&](JPTR m) { get_list<T>(eh, json, m, values, {.size = a.size, .udst = a.udst, .strict = a.strict}); },
      [&] { copy_if_missing(eh, values, a.if_missing); });
}

}  // namespace

void GET_VALUE_FROM_JPTR_REAL_WP_1D(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                    std::vector<wp>& values, const JSON_GET_LIST_ARGS& a) {
  // The element type is deduced from values, which selects LIST<wp> here and LIST<i8> in the
  // integer getter.
  get_list(eh, json, jptr, values, a);
}

void GET_VALUE_FROM_JPTR_INTEGER_1D(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                    std::vector<i8>& values, const JSON_GET_LIST_ARGS& a) {
  get_list(eh, json, jptr, values, a);
}

// Takes the steps of get_list without the dataset lookup and the strict test: a string node is
// taken as text even if it spells the name of a variable.
void GET_VALUE_FROM_JPTR_STRING_1D(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                   std::vector<std::string>& values,
                                   const JSON_GET_STRING_LIST_ARGS& a) {
  release(values);
  MIV_ROUTINE(eh, "GET_VALUE_FROM_JPTR_STRING_1D");
  [&] {
    const bool is_array = json.kind(jptr) == json_array;
    const i8 n = is_array ? json.count(jptr) : 1;
    if (is_array && !size_ok(eh, json, jptr, n, "a string", a.size, a.max_size)) return;
    if (!make_room(eh, values, n)) return;
    if (!is_array) {
      // No message id is passed, here or in the loop, so the call does not tell the scalar getter
      // the element's position as the numeric lists do.
      GET_VALUE_FROM_JPTR_STRING(eh, json, jptr, values[0]);
      return;
    }
    JPTR e = n > 0 ? json.child_at(jptr, 1) : nullptr;
    for (i8 i = 1; i <= n && e != nullptr; ++i, e = json.next(e))
      GET_VALUE_FROM_JPTR_STRING(eh, json, e, values[static_cast<std::size_t>(i - 1)]);
  }();
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void GET_VALUE_FROM_JPTR_REAL_WP_2D(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                    fmatrix<wp>& values, const USER_DATASET_LOOKUP* udst) {
  values.release();
  MIV_ROUTINE(eh, "GET_VALUE_FROM_JPTR_REAL_WP_2D");
  if (udst != nullptr && json.kind(jptr) == json_string) {
    std::string name;
    json.get_string(jptr, name);
    // No found flag is passed, in contrast to the lists: they can fall back on reading the string
    // itself, while a matrix has no second reading.
    udst->UDST_GET_VALUE_REAL_2D(eh, name, values, nullptr, true);
  } else {
    report(eh, json, jptr, "invalid value supplied, was expecting a variable", 1);
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                           std::string_view key, std::vector<wp>& values,
                                           const JSON_GET_LIST_BY_KEY_ARGS<wp>& a) {
  get_list_by_key_typed(eh, json, jptr, key, values, a);
}

void GET_VALUE_FROM_JPTR_INTEGER_1D_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                           std::string_view key, std::vector<i8>& values,
                                           const JSON_GET_LIST_BY_KEY_ARGS<i8>& a) {
  get_list_by_key_typed(eh, json, jptr, key, values, a);
}

void GET_VALUE_FROM_JPTR_STRING_1D_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                          std::string_view key, std::vector<std::string>& values,
                                          const JSON_GET_STRING_LIST_BY_KEY_ARGS& a) {
  release(values);
  // Calls the shared frame directly because get_list_by_key_typed relies on LIST and on the udst
  // and strict options, which texts do not have.
  get_list_by_key(
      eh, json, jptr, key, a, "GET_VALUE_FROM_JPTR_STRING_1D_BY_KEY",
      [&](JPTR m) { GET_VALUE_FROM_JPTR_STRING_1D(eh, json, m, values, {.size = a.size}); },
      [&] { copy_if_missing(eh, values, a.if_missing); });
}

void GET_VALUE_FROM_JPTR_REAL_WP_2D_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                           std::string_view key, fmatrix<wp>& values,
                                           const JSON_GET_MATRIX_BY_KEY_ARGS& a) {
  values.release();
  // There is no default to copy: an absent key gives a 0 x 0 matrix through the reallocation,
  // while a search that stops early leaves values as release() left it.
  get_list_by_key(
      eh, json, jptr, key, a, "GET_VALUE_FROM_JPTR_REAL_WP_2D_BY_KEY",
      [&](JPTR m) { GET_VALUE_FROM_JPTR_REAL_WP_2D(eh, json, m, values, a.udst); },
      [&] { REALLOCATE_REAL_WP_2D_OUT(eh, values, 0, 0, 1, 1); });
}

}  // namespace miv
