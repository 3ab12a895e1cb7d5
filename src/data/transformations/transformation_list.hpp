// Data transformations of the job: the op codes of the transformation list
// that is applied to every data record (TRANSFORMATION_LIST, held in the
// data-variable table), and the readers that turn the strings of a variable's
// "transformations" into entries.
//
// Op codes 17 to 32 are the field forms of codes 1 to 16: the operand is the
// number of the field whose value is used.
// Holds TRANSFORMATION_CODE_TO_STRING, PROCESS_NUMBER_OF_LEVELS,
//   PROCESS_DATA_TRANSFORMATIONS_FROM_JPTR, L_PROCESS_MATHS_TRANSFORMATIONS,
//   PROCESS_FUNCTION_TRANSFORMATIONS, PROCESS_MISS_DROP_TRANSFORMATIONS.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "numeric/special_functions/random_numbers.hpp"
#include "run/data_variable_table.hpp"

namespace miv {

inline constexpr i8 TRANSFORMATION_CODE_COUNT = 72;  // codes 0 ... 71

// What the readers look up in the data-variable table: the variables known
// so far (count), their names and their group sizes (record fields each
// variable occupies), both numbered from 1 by their spans' order.
struct TRANSFORMATION_VARIABLES {
  i8 count = 0;
  std::span<const std::string> names;
  std::span<const i8> group_sizes;
};

// The most fields a data record may hold: a group size, or a record, beyond
// it is refused rather than sized.
inline constexpr i8 MAXIMUM_RECORD_FIELDS = 1000000;

// "MISS (13)", "+    (1)": the four-character mnemonic, " (", the code, ")";
// "UNKNOWN (72)" for a code outside 0 ... 71.
std::string TRANSFORMATION_CODE_TO_STRING(i8 code);

// Reads "code_levels_as" and "group" of variable ivar (named name, of field
// type type_name, first record field field) and sets levels(ivar),
// group_sizes(ivar) and, for "code_levels_as", level_coding(field) from the
// last field of the named earlier variable.  extra_fields receives the group
// size - 1 (0 without "group").
// Errors: an unknown "code_levels_as" name (kind 1007, "group" then not
// read); a number of levels <= 0, a group size < 1 or above
// MAXIMUM_RECORD_FIELDS, and levels times group size beyond the 8-byte
// range (code 6).
void PROCESS_NUMBER_OF_LEVELS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR variable, i8 ivar, std::string_view name,
                              std::string_view type_name, i8 nvar, fvector<i8>& group_sizes, fvector<i8>& levels,
                              std::span<const std::string> names, i8& extra_fields, i8 field,
                              fvector<i2>& level_coding);

// Reads the "transformations" strings of one variable and appends their
// entries; field is the variable's first record field and the first current
// target.  Each string goes to the arithmetic reader, then the function
// reader, then the missing-value and drop reader; a string none accepts ends
// the variable's list with the Error "an unknown transformation (...) was
// specified for variable ...".  level_coding grows with the list.
void PROCESS_DATA_TRANSFORMATIONS_FROM_JPTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR variable, i8 field,
                                            std::string_view name, const TRANSFORMATION_VARIABLES& vars,
                                            TRANSFORMATION_LIST& tl, fvector<i2>& level_coding, RANDOM_STATE& rs);

// The three readers.  Each takes the current target (in and out), the name of
// the variable, the string and the list, and says whether it accepted the
// string.
//   arithmetic and comparison: [target part] operator operand, the target part
//     empty, "V" with a field number, or "TARGET" (with a variable name);
//   function: a keyword and its arguments ("SIN 12", "SET 1 2 3", "SEED 5");
//   missing value and drop: M, m, D, d, DV or dv, an optional comparison and
//     a value or "*".
void L_PROCESS_MATHS_TRANSFORMATIONS(ERROR_HANDLER& eh, i8& target, std::string_view name, std::string_view text,
                                     TRANSFORMATION_LIST& tl, bool& accepted, const TRANSFORMATION_VARIABLES& vars);
void PROCESS_FUNCTION_TRANSFORMATIONS(ERROR_HANDLER& eh, i8& target, std::string_view name, std::string_view text,
                                      TRANSFORMATION_LIST& tl, bool& accepted, const TRANSFORMATION_VARIABLES& vars,
                                      RANDOM_STATE& rs);
void PROCESS_MISS_DROP_TRANSFORMATIONS(ERROR_HANDLER& eh, i8& target, std::string_view name, std::string_view text,
                                       TRANSFORMATION_LIST& tl, bool& accepted);

}  // namespace miv
