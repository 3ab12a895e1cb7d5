// The description of one column of an output table: how it is found (tag),
// what is printed above it (name), where its values lie in the table's typed
// stores (type, pos), and how each value is printed (fmt, justify, the
// cut-off that replaces a value by a label, and whether missing values show).
// Holds ICIT_RESET, ICIT_COPY, CUTOFF_NAME_FROM_CODE, CUTOFF_CODE_FROM_NAME, ICIT_MEETS_CUTOFF,
//   ICIT_ADD_TO_JPTR, ICIT_SET_FROM_JPTR, ICIT_DUMP, ICIT_TO_JSTR.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// ---------------------------------------------------------------------------
// Cut-off kinds: a value x meets cut-off value c when ...
inline constexpr i8 cft_cut_none = 0;                      // never
inline constexpr i8 cft_cut_greater_than = 1;              // x > c
inline constexpr i8 cft_cut_less_than = 2;                 // x < c
inline constexpr i8 cft_cut_less_than_or_equal_to = 3;     // x <= c
inline constexpr i8 cft_cut_greater_than_or_equal_to = 4;  // x >= c
// The code given to a cut-off name that is none of the above; it meets
// nothing and is written back as "<UNKNOWN>".
inline constexpr i8 cft_cut_not_recognised = -99;

inline constexpr std::array<std::string_view, 5> CFT_CUT_NAMES = {
    "cft_cut_none", "cft_cut_greater_than", "cft_cut_less_than",
    "cft_cut_less_than_or_equal_to", "cft_cut_greater_than_or_equal_to"};

// ---------------------------------------------------------------------------

struct INDIVIDUAL_COLUMN_INFO {
  std::optional<std::string> tag;   // identifier of the column within its table
  std::optional<std::string> name;  // heading printed above the column
  i8 type = 0;                      // ot_col_type_integer, _real or _string; 0 until set
  i8 pos = 0;                       // position among the table's columns of the same type
  std::optional<std::string> fmt;   // edit descriptor of the values
  i8 justify = 0;                   // 1 left, 2 right, 3 centre, 0 none
  i8 cutoff_type = cft_cut_none;
  wp cutoff_val = 0.0;
  std::optional<std::string> cutoff_label;  // printed instead of a value that meets the cut-off
  bool display_missing = false;     // print the missing-value code like any value
};

// Unsets the four texts and zeroes the numbers; display_missing becomes true
// (a reset column shows missing values, a new list entry does not).
void ICIT_RESET(INDIVIDUAL_COLUMN_INFO& column);

// Copies every field; a text unset in the source leaves the destination's
// text as it was.
void ICIT_COPY(INDIVIDUAL_COLUMN_INFO& destination, const INDIVIDUAL_COLUMN_INFO& source);

// The name of a cut-off kind ("<UNKNOWN>" for any other code), followed with
// with_code (default true) by " (" code ")".
std::string CUTOFF_NAME_FROM_CODE(i8 code, std::optional<bool> with_code = std::nullopt);

// The code of a cut-off name (trailing blanks ignored); cft_cut_not_recognised
// for any other text.
i8 CUTOFF_CODE_FROM_NAME(std::string_view name);

// True when the value meets the column's cut-off; a NaN meets none.
bool ICIT_MEETS_CUTOFF(const INDIVIDUAL_COLUMN_INFO& column, wp value) noexcept;

// ---------------------------------------------------------------------------
// JSON form.  Members in this order: "tag" (when set), "nrows" and "size"
// (when given), "type" (bare enumerator name), "pos"; with full also "name"
// (when set), "fmt" (when set and not blank), "justify" (bare name), the
// cut-off ("cutoff_type", "cutoff_val", "cutoff_label") when its kind is not
// 0, and "display_missing".

struct ICIT_JSON_ARGS {
  std::optional<std::string> object_name;  // default "TEMP" (not written inside an array)
  std::optional<bool> full;                // default false: tag, type and pos only
  std::optional<i8> nrows;                 // written as "nrows" when given
  std::optional<i8> size;                  // written as "size" when given
};

// Adds the column's object as the last child of parent, or, in the second
// form, of root when root holds a node and otherwise as the new root.
// Returns the new object (null on failure).
JPTR ICIT_ADD_TO_JPTR(const INDIVIDUAL_COLUMN_INFO& column, ERROR_HANDLER& eh, JSON_CORE& json,
                      JPTR parent, const ICIT_JSON_ARGS& args = {});
JPTR ICIT_ADD_TO_JPTR(const INDIVIDUAL_COLUMN_INFO& column, ERROR_HANDLER& eh, JSON_CORE& json,
                      JSON_OWNED& root, const ICIT_JSON_ARGS& args = {});

// Reads a column's object written by ICIT_ADD_TO_JPTR.  "type", "pos",
// "justify" and "display_missing" are required (a missing one is reported
// once as the JSON library's error); "tag", "name" and "fmt" end up set, and
// empty when absent; without "cutoff_type" the cut-off kind is 0.
void ICIT_SET_FROM_JPTR(INDIVIDUAL_COLUMN_INFO& column, ERROR_HANDLER& eh, JSON_CORE& json,
                        JPTR node);

// Diagnostic dump on standard output, every item at the indent level
// (default 0): TAG, NAME, TYPE, POS, DISPLAY_MISSING, FMT, JUSTIFY,
// CUTOFF_TYPE and, with a cut-off, CUTOFF_VAL and CUTOFF_LABEL.
void ICIT_DUMP(const INDIVIDUAL_COLUMN_INFO& column, std::optional<i8> indent = std::nullopt);

// The column's object as JSON text in the standard layout.
std::string ICIT_TO_JSTR(const INDIVIDUAL_COLUMN_INFO& column, ERROR_HANDLER& eh,
                         std::optional<bool> full = std::nullopt,
                         std::optional<i8> nrows = std::nullopt,
                         std::optional<i8> size = std::nullopt);

}  // namespace miv
