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
void pp_dump_logical_scalar(std::string_view name, bool value, std::optional<i8> indent = std::nullopt,
                            std::optional<bool> second = std::nullopt);

}  // namespace miv
