// Typed getters over JSON nodes: the one way the engine reads a single value
// out of the job JSON, the API options or a stored JSON form.
//
// Besides the JSON kind that matches the result, a getter accepts
//   - a one-element array (its first element is read);
//   - a number written as text ("2.5");
//   - the word "NoValueSupplied", which selects the caller's default
//     (status -1); without a default the real and integer getters report
//     that no value was given;
//   - with a user-dataset store given, the name of a dataset variable, whose
//     value is taken (an unknown name is the store's terminating error).
// An unusable value is reported through REPORT_JSON_ERROR (kind 1003,
// terminating) with the place in the job; VALUE then keeps what it held,
// except that numeric text that does not convert leaves 0.
//
// GET_VALUE_FROM_JPTR_<TYPE>(eh, json, jptr, value, {options}) reads a node;
// GET_VALUE_FROM_JPTR_<TYPE>_BY_KEY(eh, json, jptr, key, value, {options})
// reads the member at the path key below jptr (below element idx when jptr
// is an array of objects).  A missing key is no error: found is false and
// value holds if_missing or, without it, what the caller put there.
//
// Options are designated initialisers in declaration order, e.g.
//   GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY(eh, json, opts, "tolerance", tol,
//                                      {.default_value = 1e-8, .if_missing = 1e-8});
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "json/user_dataset_lookup.hpp"

namespace miv {

// The word that stands for an absent optional value.
inline constexpr std::string_view JSON_NO_VALUE_SUPPLIED = "NoValueSupplied";

// Options of the real and integer node getters.
template <class T>
struct JSON_GET_ARGS {
  std::optional<T> default_value;             // replaces "NoValueSupplied"
  i4* status = nullptr;                       // -1 when the default was used, else 0
  std::optional<i4> id;                       // id of any message reported
  const USER_DATASET_LOOKUP* udst = nullptr;  // dataset variables by name
  std::optional<bool> strict;                 // only the matching JSON kind (default false)
};

struct JSON_GET_STRING_ARGS {
  std::optional<std::string> default_value;
  i4* status = nullptr;
  std::optional<i4> id;
};

struct JSON_GET_LOGICAL_ARGS {
  const USER_DATASET_LOOKUP* udst = nullptr;
  std::optional<bool> strict;
};

// Options of the real and integer by-key getters.
template <class T>
struct JSON_GET_BY_KEY_ARGS {
  std::optional<T> default_value;
  std::optional<T> if_missing;  // the value when the key is missing
  bool* found = nullptr;
  i4* status = nullptr;
  std::optional<i8> idx;        // element of an array of objects, from 1 (default 1)
  JPTR* found_jptr = nullptr;   // the member read, null when missing
  const USER_DATASET_LOOKUP* udst = nullptr;
  std::optional<bool> strict;
};

struct JSON_GET_STRING_BY_KEY_ARGS {
  std::optional<std::string> default_value;
  std::optional<std::string> if_missing;
  bool* found = nullptr;
  i4* status = nullptr;
  std::optional<i8> idx;
  JPTR* found_jptr = nullptr;
};

struct JSON_GET_LOGICAL_BY_KEY_ARGS {
  std::optional<bool> if_missing;
  bool* found = nullptr;
  std::optional<i8> idx;
  JPTR* found_jptr = nullptr;
  const USER_DATASET_LOOKUP* udst = nullptr;
  std::optional<bool> strict;
};

// Logical 1.0/0.0, integer, real, numeric text.  Strict: reals only.
void GET_VALUE_FROM_JPTR_REAL_WP(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, wp& value,
                                 const JSON_GET_ARGS<wp>& a = {});
// Logical 1/0, integer, real rounded half away from zero (a real whose
// rounded value lies outside the 8-byte range is invalid), integer text
// ("3.0" is invalid).  Strict: integers only.
void GET_VALUE_FROM_JPTR_INTEGER(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, i8& value,
                                 const JSON_GET_ARGS<i8>& a = {});
// As the 8-byte getter; a value outside the 4-byte range is invalid.
void GET_VALUE_FROM_JPTR_INTEGER_I4B(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, i4& value,
                                     const JSON_GET_ARGS<i4>& a = {});
// A string, or the text of a logical, integer or real.  "NoValueSupplied"
// without a default stays as it is, with status 0 and no message.
void GET_VALUE_FROM_JPTR_STRING(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, std::string& value,
                                const JSON_GET_STRING_ARGS& a = {});
// A logical; an integer (true when not 0); a real (true when it rounds,
// halves away from zero, to a nonzero integer).  Text is invalid.
// Strict: logicals only.
void GET_VALUE_FROM_JPTR_LOGICAL(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr, bool& value,
                                 const JSON_GET_LOGICAL_ARGS& a = {});

void GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                        std::string_view key, wp& value,
                                        const JSON_GET_BY_KEY_ARGS<wp>& a = {});
void GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                        std::string_view key, i8& value,
                                        const JSON_GET_BY_KEY_ARGS<i8>& a = {});
void GET_VALUE_FROM_JPTR_INTEGER_I4B_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                            std::string_view key, i4& value,
                                            const JSON_GET_BY_KEY_ARGS<i4>& a = {});
void GET_VALUE_FROM_JPTR_STRING_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                       std::string_view key, std::string& value,
                                       const JSON_GET_STRING_BY_KEY_ARGS& a = {});
void GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                        std::string_view key, bool& value,
                                        const JSON_GET_LOGICAL_BY_KEY_ARGS& a = {});

// The node under which a by-key getter looks: jptr itself, or element idx
// (default 1) of an array; null for an empty array (no message) and for an
// idx outside 1..n (internal message "invalid value for IDX = ...").
void ALLOW_FOR_SEARCHING_ARRAY_NODE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                    JPTR& search_jptr, std::optional<i8> idx = std::nullopt);

}  // namespace miv
