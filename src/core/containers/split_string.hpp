// Splitting one line of text into fields, and taking a function call
// name(arguments) apart.
//
// SPLIT_STRING cuts at any character of a delimiter set, or at a delimiter
// text, with stretches between quotes or brackets protected from splitting,
// optionally with the delimiters themselves returned as fields, and cleans
// every field of surplus white space.  Empty stretches never become fields:
// "a,,b" split at "," gives "a" and "b".  Only the text up to its last
// non-blank character is scanned.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"

namespace miv {

struct SPLIT_STRING_ARGS {
  // Delimiter characters.  Without them (and without delimiter_text) the
  // whole text is one field.
  std::optional<std::string_view> delimiters;
  // A delimiter of several characters; replaces the character set in the search.
  std::optional<std::string_view> delimiter_text;
  // Opening characters of protected stretches, and their closing characters
  // position by position (missing ones: the opening character closes itself,
  // as a quote does).  Brackets nest; a stretch never closed runs to the end
  // of the text.
  std::optional<std::string_view> opening;
  std::optional<std::string_view> closing;
  std::optional<bool> split_protected;  // [false] the content of a protected stretch is a field of its own
  std::optional<bool> clean;            // [true] left-adjust, one blank per run of white space, trim
  std::optional<bool> keep_delimiters;  // [false] each delimiter (and, split, each bracket) is a field
  std::optional<i8> max_fields;         // stop scanning once this many fields exist
  // Further delimiter characters that always become fields (counted only
  // when delimiters are given).
  std::optional<std::string_view> kept_delimiters;
};

// Replaces the contents of `fields` by the fields of `text`, all set (an
// allocated empty list when there is none).
void SPLIT_STRING(STRING_ARRAY& fields, std::string_view text, const SPLIT_STRING_ARGS& args = {});

struct SPLIT_FUNCTION_CALL_ARGS {
  std::optional<std::string_view> open_bracket;    // ["("]
  std::optional<std::string_view> close_bracket;   // [")"]
  std::optional<std::string_view> separator;       // [","]
  std::optional<std::string_view> quotes;          // [a double quote]
  std::optional<std::string_view> closing_quotes;  // [quotes]
};

// Takes "name(arguments)" apart: "f(a, g(x, y))" gives the name "f" and the
// arguments "a" and "g(x, y)" (separators inside quotes or inner brackets do
// not split).  A text that is not of that form gives an empty name and no
// arguments; "f()" gives the name "f" and no arguments (unallocated).
void SPLIT_FUNCTION_CALL(std::string_view text, std::string& name, STRING_ARRAY& arguments,
                         const SPLIT_FUNCTION_CALL_ARGS& args = {});

}  // namespace miv
