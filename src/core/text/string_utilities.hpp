// Editing and searching texts: case, white space, justification, replacing,
// quotes and line breaks, ordinals, and the searches that split lines into
// fields.  Routines that work "in place" keep the text's length and fill
// freed positions with blanks; the others return a new text.  Positions are
// 1-based and 0 means "not found".  White space is the set of
// text_to_number.hpp (IS_WHITESPACE_AT).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/text/format_io.hpp"

namespace miv {

// Justification codes of table columns.
inline constexpr i8 su_justify_unknown = 0;
inline constexpr i8 su_justify_left = 1;
inline constexpr i8 su_justify_right = 2;
inline constexpr i8 su_justify_center = 3;

// ---------------------------------------------------------------------------
// Editing

// Letters up to the last non-blank character change case; nothing else changes.
void TO_UPPER(std::string& text);
void TO_LOWER(std::string& text);

// Left-adjusts the text (leading blanks only) and reduces each run of white
// space to its first character, turned into a blank with `to_blank` (default
// true); the length is kept.
void COMPRESS_WHITESPACE(std::string& text, std::optional<bool> to_blank = std::nullopt);

// The text left-adjusted and trimmed, padded to `width` on the right (code 1,
// the default), on the left (2) or on both sides with the odd blank on the
// right (3); any other code, or a text at least `width` long, is not padded.
std::string JUSTIFY_STRING(std::string_view text, i4 width, std::optional<i8> code = std::nullopt);

// "su_justify_left (1)", or without `with_code` "su_justify_left"; unknown codes give "<UNKNOWN>".
std::string JUSTIFY_NAME_FROM_CODE(i8 code, std::optional<bool> with_code = std::nullopt);
// 1, 2 or 3 for the exact (trimmed) names "su_justify_left", "su_justify_right", "su_justify_center"; else 0.
i8 JUSTIFY_CODE_FROM_NAME(std::string_view name);

// Every character of the text that occurs in `set` becomes `ch` (nothing
// happens when `set`, trimmed, is `ch` itself).
void REPLACE_CHARACTERS(std::string& text, std::string_view set, char ch);

// Non-overlapping occurrences of `old_text` (its whole length) replaced left
// to right by `new_text`; `old_text` must not be empty.
std::string REPLACE_SUBSTRING(std::string_view text, std::string_view old_text, std::string_view new_text);

// Removes the quotes around a quoted text (same quote at both ends), keeping
// leading blanks and the length.
void UNQUOTE_STRING(std::string& text);

// Drops line breaks (line feeds, and backslash-n) with the blanks after them.
std::string REMOVE_LINE_BREAKS(std::string_view text);

// First, separator and second; just the other one when one of them is blank; "" when both are.
std::string JOIN_WITH_SEPARATOR(std::string_view first_text, std::string_view second_text, std::string_view separator);

// The part before the first `ch` (the whole text when none), or with `after`
// the part after the last `ch` ("" when none).
std::string TEXT_BEFORE_OR_AFTER(std::string_view text, char ch, std::optional<bool> after = std::nullopt);

// "1st", "2nd", "3rd" for 1, 2, 3; the value and "th" for every other value.
std::string ORDINAL_STRING(i8 value);
std::string ORDINAL_STRING_I4B(i4 value);
// ORDINAL_STRING of the text's value when it reads as an integer (reals with a
// whole value accepted), else the text unchanged.
std::string ORDINAL_STRING_FROM_TEXT(std::string_view text);

// The remaining lines of a source, each with its white space compressed,
// left-adjusted and trimmed, appended with nothing between.  Lines of any
// length are taken whole.
std::string READ_LINES_INTO_STRING(const LINE_SOURCE& source);
// The same for the remaining lines of a formatted unit; the first read that
// reports the end of the file or an error ends it.
std::string READ_LINES_INTO_STRING(i4 unit);

// ---------------------------------------------------------------------------
// Searching

// For name(arguments): the position after the first `open_bracket`; 0 unless
// the last non-blank character is `close_bracket` and the opening bracket is
// at position 2 or later.
i4 FUNCTION_ARGUMENTS_START(std::string_view text, std::optional<char> open_bracket = std::nullopt,
                            std::optional<char> close_bracket = std::nullopt);

// Position of the first `substring` (or, without it, of any character of
// `set`) not directly preceded by `escape`; 0 when there is none or neither is given.
i4 INDEX_NOT_ESCAPED(std::string_view text, std::optional<std::string_view> substring = std::nullopt,
                     std::optional<std::string_view> set = std::nullopt, std::optional<char> escape = std::nullopt);

// Column c of a text, or a blank outside it: the text read as a line that
// goes on in blanks.
char COLUMN_OF(std::string_view text, i8 c);
// Columns a ... b of a text read the same way (blank-padded where the text is
// shorter); empty when b < a.
std::string COLUMNS_OF(std::string_view text, i8 a, i8 b);

// Position of the first `substring` starting at or after `start`; 0 when
// none, when `start` <= 0 or when it lies beyond the text.
i8 INDEX_FROM(std::string_view text, i8 start, std::string_view substring);

// Where the field after the one at `start` (default 1) begins, fields being
// separated by runs of `separator` (default blank); 0 when there is none.
i8 NEXT_FIELD_START(std::string_view text, std::optional<char> separator = std::nullopt,
                    std::optional<i8> start = std::nullopt, std::optional<bool> skip_leading = std::nullopt);

// The character at `position`; when it is `ch`, `position` moves past the run
// of `ch` that starts there (to text_length + 1 when the run reaches the end).
char SKIP_REPEATS(std::string_view text, i8& position, char ch, i8 text_length);

// The part before the first separator (default blank); the whole text when none.
std::string TEXT_BEFORE_SEPARATOR(std::string_view text, std::optional<char> separator = std::nullopt);
// Position of the first separator minus one; the whole length when none.
i4 FIELD_LENGTH(std::string_view text, std::optional<char> separator = std::nullopt);

// Blanks the text from its first `marker` not directly preceded by `escape`.
void TRUNCATE_AT_MARKER(std::string& text, char marker, std::optional<char> escape = std::nullopt);

}  // namespace miv
