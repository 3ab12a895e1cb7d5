// Dumps of one named value or one named vector on standard output, as the
// DUMP and PRINT operations of the system's types use them.  A dump line
// starts with the label of pp_print_label; a blank name prints no label.  A
// second value or vector may be given beside the first, to show two related
// items side by side.
//
// Vectors come in three forms: plain (_noalloc), possibly unallocated
// (_alloc, a null pointer prints "Not allocated") and through a reference
// that may be unset (_ptr, a null pointer prints "Not associated").
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"

namespace miv {

// ---------------------------------------------------------------------------
// Scalars: the label, then the value after one blank; the second value, when
// given, after another blank on the same line.

void pp_dump_string_scalar(std::string_view name, std::string_view value, std::optional<i8> indent = std::nullopt,
                           std::optional<std::string_view> second = std::nullopt);
// An unset text prints "Not allocated".
void pp_dump_string_scalar_alloc(std::string_view name, const std::optional<std::string>& value,
                                 std::optional<i8> indent = std::nullopt,
                                 const std::optional<std::string>* second = nullptr);
void pp_dump_integer_scalar(std::string_view name, i4 value, std::optional<i8> indent = std::nullopt,
                            std::optional<i4> second = std::nullopt);
void pp_dump_integer_i8b_scalar(std::string_view name, i8 value, std::optional<i8> indent = std::nullopt,
                                std::optional<i8> second = std::nullopt);
// The value in E11.4 without its leading blanks: 1.5 prints as 0.1500E+01.
void pp_dump_real_wp_scalar(std::string_view name, wp value, std::optional<i8> indent = std::nullopt,
                            std::optional<wp> second = std::nullopt);
void pp_dump_logical_scalar(std::string_view name, bool value, std::optional<i8> indent = std::nullopt,
                            std::optional<bool> second = std::nullopt);

// The text pp_dump_real_wp_scalar writes for one value: E11.4, left-adjusted, trimmed.
std::string pp_real_wp_text(wp value);

// ---------------------------------------------------------------------------
// Plain vectors

template <class View>
struct PP_VECTOR_ARGS {
  std::optional<i8> indent;
  std::optional<bool> size_only;  // default false: print only the size line
  std::optional<i8> width;        // continuation indent when the name is blank (default 10)
  std::optional<View> v2;         // printed beside v, one line per index
  std::optional<i8> per_line;     // values per line (default by type)
};

using PP_LOGICAL_VECTOR_ARGS = PP_VECTOR_ARGS<std::vector<bool>>;
using PP_INTEGER_VECTOR_ARGS = PP_VECTOR_ARGS<std::span<const i4>>;
using PP_I8B_VECTOR_ARGS = PP_VECTOR_ARGS<std::span<const i8>>;
using PP_REAL_WP_VECTOR_ARGS = PP_VECTOR_ARGS<std::span<const wp>>;
using PP_STRING_VECTOR_ARGS = PP_VECTOR_ARGS<std::span<const std::string>>;

// The values follow the label, n per line (20, or 10 when the largest value
// is 10000 or more), each after a blank in minimal width; further lines start
// under the first value.  With v2: a size line (not for logical and 4-byte
// vectors), then one line per index i: i, v(i) and v2(i).  An empty vector
// prints " None".
void pp_dump_logical_vector_noalloc(std::string_view name, const std::vector<bool>& v,
                                    const PP_LOGICAL_VECTOR_ARGS& args = {});
void pp_dump_integer_vector_noalloc(std::string_view name, std::span<const i4> v,
                                    const PP_INTEGER_VECTOR_ARGS& args = {});
void pp_dump_integer_i8b_vector_noalloc(std::string_view name, std::span<const i8> v,
                                        const PP_I8B_VECTOR_ARGS& args = {});
void pp_dump_real_wp_vector_noalloc(std::string_view name, std::span<const wp> v,
                                    const PP_REAL_WP_VECTOR_ARGS& args = {});
void pp_dump_string_vector_noalloc(std::string_view name, std::span<const std::string> v,
                                   const PP_STRING_VECTOR_ARGS& args = {});

// ---------------------------------------------------------------------------
// Vectors that may be unallocated (_alloc) or unset (_ptr): a null pointer is
// the unallocated or unset state.

template <class Vec>
struct PP_MAYBE_VECTOR_ARGS {
  std::optional<i8> indent;
  std::optional<bool> size_only;
  std::optional<const Vec*> v2;  // given (possibly null) or absent
};

using PP_LOGICAL_ALLOC_ARGS = PP_MAYBE_VECTOR_ARGS<std::vector<bool>>;
using PP_INTEGER_ALLOC_ARGS = PP_MAYBE_VECTOR_ARGS<std::vector<i4>>;
using PP_I8B_ALLOC_ARGS = PP_MAYBE_VECTOR_ARGS<std::vector<i8>>;
using PP_REAL_WP_ALLOC_ARGS = PP_MAYBE_VECTOR_ARGS<std::vector<wp>>;

void pp_dump_logical_vector_alloc(std::string_view name, const std::vector<bool>* v,
                                  const PP_LOGICAL_ALLOC_ARGS& args = {});
void pp_dump_integer_vector_alloc(std::string_view name, const std::vector<i4>* v,
                                  const PP_INTEGER_ALLOC_ARGS& args = {});
void pp_dump_integer_i8b_vector_alloc(std::string_view name, const std::vector<i8>* v,
                                      const PP_I8B_ALLOC_ARGS& args = {});
void pp_dump_real_wp_vector_alloc(std::string_view name, const std::vector<wp>* v,
                                  const PP_REAL_WP_ALLOC_ARGS& args = {});

void pp_dump_integer_vector_ptr(std::string_view name, const std::vector<i4>* v,
                                const PP_INTEGER_ALLOC_ARGS& args = {});
void pp_dump_integer_i8b_vector_ptr(std::string_view name, const std::vector<i8>* v,
                                    const PP_I8B_ALLOC_ARGS& args = {});
void pp_dump_real_wp_vector_ptr(std::string_view name, const std::vector<wp>* v,
                                const PP_REAL_WP_ALLOC_ARGS& args = {});

// A string vector that may be unallocated (a) or a reference that may be
// unset (p), each optional; a second vector of each kind may be given.
struct PP_STRING_ALLOC_ARGS {
  std::optional<i8> indent;
  std::optional<bool> size_only;
  std::optional<const std::vector<std::string>*> a2;
  std::optional<const std::vector<std::string>*> p2;
};
void pp_dump_string_vector_alloc(std::string_view name, std::optional<const std::vector<std::string>*> a,
                                 std::optional<const std::vector<std::string>*> p = std::nullopt,
                                 const PP_STRING_ALLOC_ARGS& args = {});

// An element array whose elements each hold a text that may be unset, as the
// elements of a string array: one line per element with its index.  A null
// pointer is an unallocated array; pp_elements_of gives a string array's.
using PP_ELEMENTS = std::vector<STRING_ARRAY_ELEMENT>;
inline const PP_ELEMENTS* pp_elements_of(const STRING_ARRAY& sa) noexcept {
  return sa.SAT_IS_ALLOCATED() ? &sa.ELEMENTS() : nullptr;
}
struct PP_ELEMENTS_ARGS {
  std::optional<i8> indent;
  std::optional<bool> size_only;
  std::optional<const PP_ELEMENTS*> e2;
};
void pp_dump_string_elements(std::string_view name, const PP_ELEMENTS* e, const PP_ELEMENTS_ARGS& args = {});

}  // namespace miv
