// Numbers from text, and the small character and text tests of the parsers.
//
// Every conversion reads the whole text without its trailing blanks: blanks
// inside a number are ignored ("4 2" is 42), a leading sign is allowed, and a
// text with anything left over, or a value beyond the range of the result, is
// a failure.  The failure flag is an optional output: 0 on success, 1 on
// failure; the value output is always set (0 after a failure, except as said
// for STRING_TO_REAL_WP).  The routines also return true on success.
//
// White space is the characters with codes 9 to 13 and 32, and the bytes 133
// and 160 where they stand alone: inside a UTF-8 encoded character (as the
// second byte of "à", C3 A0) they are part of that character, not white space.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

// An integer.  With `allow_real` (default false) a real text whose value is a
// whole number within the 4-byte range is accepted too ("3.0" gives 3; "3.5"
// and "3000000000.0" fail); a mantissa written without a point then has 25
// implied decimals ("3e2" is 3e-23, so it fails).
bool STRING_TO_INTEGER_I4B(std::string_view text, i4& value, std::optional<bool> allow_real = std::nullopt,
                           i8* error_flag = nullptr);
bool STRING_TO_INTEGER_I8B(std::string_view text, i8& value, std::optional<bool> allow_real = std::nullopt,
                           i8* error_flag = nullptr);

// A real.  A text with a point is read as a real ("1.5", ".5", "5.", "1.e5",
// "-1.5E+03", "1.5d3"); a text without one must be an integer ("5"; "1e5",
// "NaN" and "Infinity" fail).  Empty, ".", "+" and "-" fail with value 0.  On
// any other failure the value is 0 when `error_flag` is given, else a quiet NaN.
bool STRING_TO_REAL_WP(std::string_view text, wp& value, i8* error_flag = nullptr);

// STRING_TO_INTEGER_I8B without allow_real, and STRING_TO_REAL_WP, succeed.
bool IS_INTEGER_STRING(std::string_view text);
bool IS_REAL_STRING(std::string_view text);

// Kind of value: 1 integer (in `ivalue`, `allow_real` passed on), 2 real (in
// `rvalue`), 3 other text (in `svalue`, left-adjusted and trimmed).  `svalue`
// is emptied first; `ivalue` is 0 for kinds 2 and 3; `rvalue` is 0 for kind 3
// and left as it was for kind 1.  The kind is also returned.
i8 CLASSIFY_VALUE_STRING(std::string_view text, i8& ivalue, wp& rvalue, std::string& svalue, i8& kind,
                         std::optional<bool> allow_real = std::nullopt);

// The integer at the very start of the text (a sign or digit in position 1
// and the digits after it): "12abc" gives 12 and length 2.  A blank text, or
// one that does not start with a sign or digit, fails; on a failed conversion
// `length` is 0.
bool READ_LEADING_INTEGER_I4B(std::string_view text, i4& value, i8& length, i8* error_flag = nullptr);
bool READ_LEADING_INTEGER_I8B(std::string_view text, i8& value, i8& length, i8* error_flag = nullptr);

// Positions (1-based) of the first run of digits; both 0 when there is none.
void FIND_FIRST_DIGIT_RUN(std::string_view text, i4& first, i4& last);

// The value of the first run of digits (0 when there is none or it does not
// fit a 4-byte integer): "E15.8" gives 15.
i4 FIRST_INTEGER_IN_STRING(std::string_view text);

// Makes the first number of an edit descriptor at least `width` ("A10" with
// 15 becomes "A15"); afterwards `width` holds the width the descriptor
// carries ("F12.3" with 8 leaves the text and sets `width` to 12).
void WIDEN_FORMAT_WIDTH(std::string& fmt, i4& width);

// ---------------------------------------------------------------------------
// Character and text tests

// The character is in the white-space set (9 to 13, 32, 133, 160).  A lone
// character has no neighbours, so 133 and 160 count; use IS_WHITESPACE_AT
// for a character inside a text.
bool IS_WHITESPACE(char ch);
// The character at 1-based `position` of the text is white space: 133 and 160
// only when they are not part of a multi-byte UTF-8 character.
bool IS_WHITESPACE_AT(std::string_view text, std::size_t position);
// Position of the last character that is not white space; 0 when none.
i4 LEN_TRIM_WHITESPACE(std::string_view text);

bool IS_LETTER(char ch, std::optional<std::string_view> extra = std::nullopt);
bool IS_DIGIT(char ch, std::optional<bool> allow_point = std::nullopt);
bool IS_QUOTE_CHARACTER(char ch);
// Without `opening` any of ( [ { ) ] }; with true the opening three, with false the closing three.
bool IS_BRACKET(char ch, std::optional<bool> opening = std::nullopt);
// At least two characters before the trailing blanks, a quote first and a quote last (either quote).
bool IS_QUOTED_STRING(std::string_view text);
// Some character of `set` (trailing blanks included) occurs in the text before its trailing blanks.
bool CONTAINS_ANY_CHARACTER(std::string_view text, std::string_view set);
// Both without trailing blanks: the text ends with the suffix (true for a blank suffix).
bool ENDS_WITH(std::string_view text, std::string_view suffix);
// Occurrences of `ch` up to the last non-blank character.
i8 COUNT_CHARACTER(std::string_view text, char ch);
// The length without trailing blanks when `trimmed`, else the whole length.
i4 LEN_TRIM_IF(std::string_view text, bool trimmed);

}  // namespace miv
