// Text operations that the file utilities share: line numbers as text, white
// space compression and field splitting.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv {

// A line number in minimal digits.
std::string line_number_text(i8 n);

// Every run of white space becomes one blank and the text is left-adjusted;
// the text keeps its length (blanks fill the end).
void compress_whitespace_keep_length(std::string& text);

// The same, with the trailing blanks dropped.
std::string compress_whitespace_trimmed(std::string_view text);

// Fields of text cut at any of the delimiter characters, stretches between an
// opening and its closing character protected; empty stretches give no field
// and every field is cleaned (white space compressed, trailing blanks dropped).
std::vector<std::string> split_fields(std::string_view text, std::string_view delimiters,
                                      std::optional<std::string_view> opening = std::nullopt,
                                      std::optional<std::string_view> closing = std::nullopt,
                                      std::optional<bool> split_protected = std::nullopt);

// The components of a dotted label, split at "." and cleaned.
std::vector<std::string> split_label_components(std::string_view label);

}  // namespace miv

namespace miv {
// A field as a value: STRING_TO_REAL_WP without an error flag (not a number
// gives a quiet NaN; an empty field, ".", "+" or "-" give 0).
double field_value(std::string_view field);
}  // namespace miv
