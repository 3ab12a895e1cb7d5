// Integers, reals and logicals as text.  Every message, listing line, table
// cell and JSON text that shows a number is built with these, so their forms
// are the look of the whole system: integers in minimal width ("42", "-7"),
// reals in the fixed exponent form E22.15 (0.100000000000000E+01), in a
// caller's edit descriptor ("f8.3", "g13.5", "F0.2"), or in the compact form
// ("1", "-2.5", "0.0000025", "0.1E-36").
//
// The conversions keep no state, record nothing and cannot fail: NaN, the
// infinities and out-of-range values all give a text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

// The integer in minimal width; with `width`, right-justified with leading
// blanks to at least `width` characters.
std::string INTEGER_I8B_TO_STRING(i8 value, std::optional<i4> width = std::nullopt);
std::string INTEGER_I4B_TO_STRING(i4 value, std::optional<i4> width = std::nullopt);

// The real under the edit descriptor `fmt` (without brackets, as "f8.3"), or
// E22.15 when it is absent, left-adjusted and without trailing blanks.  With
// `compact` (only ever given without `fmt`) whole numbers in the 4-byte range
// are written as integers and other values are shortened: trailing zeros of
// the mantissa dropped and the point moved for exponents from -5 to 5.  An
// `fmt` that is not a valid descriptor for a real gives the E22.15 form.
std::string REAL_WP_TO_STRING(wp value, std::optional<std::string_view> fmt = std::nullopt,
                              std::optional<bool> compact = std::nullopt);

// The 32-bit real widened and converted as above, with "E15.8" as the default descriptor.
std::string REAL_RP_TO_STRING(sp value, std::optional<std::string_view> fmt = std::nullopt,
                              std::optional<bool> compact = std::nullopt);

// "true" or "false".
std::string LOGICAL_TO_STRING(bool value);

// The elements converted one by one and separated by one blank, or by ", "
// with `comma_separated`; an empty array gives "".
std::string INTEGER_I8B_1D_TO_STRING(std::span<const i8> values, std::optional<i4> width = std::nullopt,
                                     std::optional<bool> comma_separated = std::nullopt);
std::string INTEGER_I4B_1D_TO_STRING(std::span<const i4> values, std::optional<i4> width = std::nullopt,
                                     std::optional<bool> comma_separated = std::nullopt);
std::string REAL_WP_1D_TO_STRING(std::span<const wp> values, std::optional<std::string_view> fmt = std::nullopt,
                                 std::optional<bool> comma_separated = std::nullopt);
std::string REAL_RP_1D_TO_STRING(std::span<const sp> values, std::optional<std::string_view> fmt = std::nullopt,
                                 std::optional<bool> comma_separated = std::nullopt);

// The text without trailing blanks, preceded by blanks up to `width` characters.
std::string RIGHT_JUSTIFY_TO_WIDTH(std::string_view text, i4 width);

// Blanks out the run of `ch` at the end of the text (before its trailing
// blanks), keeping the text's length.  For "0", a text left ending in "."
// gets one "0" back ("1.000" becomes "1.0").  A blank `ch` changes nothing.
void REMOVE_TRAILING_CHARACTER(std::string& text, char ch);

}  // namespace miv
