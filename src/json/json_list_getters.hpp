// List and matrix getters over JSON nodes: a list of reals, of 8-byte
// integers or of texts, or a real matrix, read out of the job JSON.
//
// A list may be written as
//   - a JSON array: every element is read by the scalar getter of its type
//     (json_getters.hpp), so numeric text, a one-element array and
//     "NoValueSupplied" (with its report) are accepted element by element;
//   - a single value, which counts as a one-element list;
//   - for reals and integers, with a user-dataset store given, the name of a
//     dataset variable: the list is then the variable's observations.
// A matrix is only ever taken from a dataset variable: the observations of
// that variable and of the variables after it in its dataset.
//
// The length of the result is the length of what the job gave, which may
// differ from the size asked for: SIZE and MAX_SIZE are checked against JSON
// arrays only, so a single value or a dataset variable gives a list of its
// own length whatever SIZE says.  Callers must take the number of elements
// from values.size() (rows()/columns() for the matrix), never from SIZE.
//
// Failures are reported through REPORT_JSON_ERROR (kind 1003, terminating)
// against the array node:
//   - an array of the wrong length: "invalid value supplied, was expecting a
//     real array of size 3, the supplied array was of size 2" (and "... of
//     size of at most ..." for MAX_SIZE); the result is then empty;
//   - under STRICT, an element (message id 2) or single value (id 1) of the
//     wrong JSON kind: "invalid value supplied, was expecting a real array";
//     elements before it keep their values, later ones are not read;
//   - an element that its scalar getter refuses is reported by that getter
//     with the element's position as message id (reals and integers); its
//     entry stays 0 (or empty) and reading goes on.
// The result is released on entry, so after a failure it holds only what
// was read.
//
// Typical calls:
//   std::vector<wp> knots;
//   GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(eh, json, spline, "knots", knots, {.found = &found});
//   if (eh.terminate) return;
//   for (std::size_t i = 0; i < knots.size(); ++i) ...
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "json/user_dataset_lookup.hpp"

namespace miv {

// Options of the real and integer list getters on a node.
struct JSON_GET_LIST_ARGS {
  std::optional<i8> size;                     // a JSON array must have exactly this many elements
  std::optional<i8> max_size;                 // a JSON array may have at most this many elements
  const USER_DATASET_LOOKUP* udst = nullptr;  // dataset variables by name
  // Only numbers are accepted: integers and reals for the real list (default
  // false), integers alone for the integer list (default true).
  std::optional<bool> strict;
};

struct JSON_GET_STRING_LIST_ARGS {
  std::optional<i8> size;
  std::optional<i8> max_size;
};

// Options of the real and integer by-key getters.  A missing key gives
// if_missing, or an empty list.
template <class T>
struct JSON_GET_LIST_BY_KEY_ARGS {
  std::optional<std::vector<T>> if_missing;
  bool* found = nullptr;
  std::optional<i8> size;
  std::optional<i8> idx;       // element of an array of objects, from 1 (default 1)
  JPTR* found_jptr = nullptr;  // the member read, null when missing
  const USER_DATASET_LOOKUP* udst = nullptr;
  std::optional<bool> strict;
};

struct JSON_GET_STRING_LIST_BY_KEY_ARGS {
  std::optional<std::vector<std::string>> if_missing;
  bool* found = nullptr;
  std::optional<i8> size;
  std::optional<i8> idx;
  JPTR* found_jptr = nullptr;
};

struct JSON_GET_MATRIX_BY_KEY_ARGS {
  bool* found = nullptr;
  std::optional<i8> idx;
  JPTR* found_jptr = nullptr;
  const USER_DATASET_LOOKUP* udst = nullptr;
};

// Reals: each element as GET_VALUE_FROM_JPTR_REAL_WP reads it.  Under
// STRICT integers and reals are admitted and read as numbers.
void GET_VALUE_FROM_JPTR_REAL_WP_1D(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                    std::vector<wp>& values, const JSON_GET_LIST_ARGS& a = {});
// 8-byte integers: each element as GET_VALUE_FROM_JPTR_INTEGER reads it.
// STRICT defaults to true: only JSON integers, so 2.5, "3", true and
// "NoValueSupplied" are refused; with STRICT false reals are rounded half
// away from zero and integer text is converted.
void GET_VALUE_FROM_JPTR_INTEGER_1D(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                    std::vector<i8>& values, const JSON_GET_LIST_ARGS& a = {});
// Texts: each element as GET_VALUE_FROM_JPTR_STRING reads it (numbers and
// logicals give their text); no dataset variables.
void GET_VALUE_FROM_JPTR_STRING_1D(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                   std::vector<std::string>& values,
                                   const JSON_GET_STRING_LIST_ARGS& a = {});
// A real matrix from the dataset variable named by the node's text: one row
// per observation, one column for each variable of its dataset from the
// named one to the last.  Anything else (a JSON array of arrays included, or
// no store) is "invalid value supplied, was expecting a variable".
void GET_VALUE_FROM_JPTR_REAL_WP_2D(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                    fmatrix<wp>& values, const USER_DATASET_LOOKUP* udst = nullptr);

// The member at the path key below jptr (below element idx when jptr is an
// array of objects), read by the node getter above.  A missing key is no
// error: found is false and values is if_missing or empty (the matrix 0 x 0).
// When jptr is an empty array or idx lies outside it, if_missing is not
// applied and values stays empty.
void GET_VALUE_FROM_JPTR_REAL_WP_1D_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                           std::string_view key, std::vector<wp>& values,
                                           const JSON_GET_LIST_BY_KEY_ARGS<wp>& a = {});
void GET_VALUE_FROM_JPTR_INTEGER_1D_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                           std::string_view key, std::vector<i8>& values,
                                           const JSON_GET_LIST_BY_KEY_ARGS<i8>& a = {});
void GET_VALUE_FROM_JPTR_STRING_1D_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                          std::string_view key, std::vector<std::string>& values,
                                          const JSON_GET_STRING_LIST_BY_KEY_ARGS& a = {});
void GET_VALUE_FROM_JPTR_REAL_WP_2D_BY_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR jptr,
                                           std::string_view key, fmatrix<wp>& values,
                                           const JSON_GET_MATRIX_BY_KEY_ARGS& a = {});

}  // namespace miv
