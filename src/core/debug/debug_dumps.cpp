#include "core/debug/debug_dumps.hpp"

#include <string>

#include "core/base/ftext.hpp"
#include "core/debug/debug_utilities.hpp"

namespace miv {

namespace {

// Label (when the name is not blank), then each value text after one blank,
// then the line end: the shape every scalar dump shares.
void scalar_line(std::string_view name, std::optional<i8> indent, std::string_view value,
                 const std::optional<std::string>& second) {
  std::string line = pp_label_text(name, {.indent = indent});
  line += ' ';
  line += value;
  if (second) {
    line += ' ';
    line += *second;
  }
  line += '\n';
  pp_write(PP_DEFAULT_UNIT, line);
}

const char* logical_text(bool v) { return v ? "T" : "F"; }

}  // namespace

void pp_dump_string_scalar(std::string_view name, std::string_view value, std::optional<i8> indent,
                           std::optional<std::string_view> second) {
  scalar_line(name, indent, trim_view(value),
              second ? std::optional<std::string>(trim(*second)) : std::nullopt);
}

void pp_dump_string_scalar_alloc(std::string_view name, const std::optional<std::string>& value,
                                 std::optional<i8> indent, const std::optional<std::string>* second) {
  const auto text = [](const std::optional<std::string>& s) { return s ? trim(*s) : std::string("Not allocated"); };
  scalar_line(name, indent, text(value), second ? std::optional<std::string>(text(*second)) : std::nullopt);
}

void pp_dump_integer_scalar(std::string_view name, i4 value, std::optional<i8> indent, std::optional<i4> second) {
  scalar_line(name, indent, std::to_string(value),
              second ? std::optional<std::string>(std::to_string(*second)) : std::nullopt);
}

void pp_dump_integer_i8b_scalar(std::string_view name, i8 value, std::optional<i8> indent,
                                std::optional<i8> second) {
  scalar_line(name, indent, std::to_string(value),
              second ? std::optional<std::string>(std::to_string(*second)) : std::nullopt);
}

void pp_dump_logical_scalar(std::string_view name, bool value, std::optional<i8> indent,
                            std::optional<bool> second) {
  scalar_line(name, indent, logical_text(value),
              second ? std::optional<std::string>(logical_text(*second)) : std::nullopt);
}

}  // namespace miv
