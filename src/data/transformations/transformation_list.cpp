// Holds TRANSFORMATION_CODE_TO_STRING, PROCESS_NUMBER_OF_LEVELS,
//   PROCESS_DATA_TRANSFORMATIONS_FROM_JPTR, L_PROCESS_MATHS_TRANSFORMATIONS,
//   PROCESS_FUNCTION_TRANSFORMATIONS, PROCESS_MISS_DROP_TRANSFORMATIONS.

#include "data/transformations/transformation_list.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/base/ftext.hpp"
#include "core/containers/split_string.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"
#include "data/transformations/transformation_arguments.hpp"
#include "job/vocabulary/variable_names.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "job/vocabulary/name_lookup.hpp"

namespace miv {

namespace {

// Turns the strings of a variable's "transformations" into numbered entries of target field, op
// code and operand. PROCESS_DATA_TRANSFORMATIONS_FROM_JPTR offers each string to three readers in
// turn, and the first that accepts it ends the search. The readers share the current target, which
// a string can move for the strings after it, and append through add_entry, which keeps the three
// entry arrays and NTRAN in step. Argument lists go to tl.constants, with the entry's operand
// holding the position where the list begins. Apart from this, PROCESS_NUMBER_OF_LEVELS works out
// a variable's levels and group size.
constexpr std::array<std::string_view, TRANSFORMATION_CODE_COUNT> MNEMONICS = {
    "????", "+   ", "-   ", "*   ", "/   ", "^   ", "=   ", "<   ", ">   ", "<>  ", "==  ", "<=  ",
    ">=  ", "MISS", "MOD ", "DROP", "?   ", "+  V", "-  V", "*  V", "/  V", "^  V", "=  V", "<  V",
    ">  V", "<> V", "== V", "<= V", ">= V", "MisV", "MODV", "DRPV", "?  V", "Jdmy", "Jymd", "Jyd ",
    "SET ", "SUB ", "FLT ", "SIN ", "COS ", "SEQ ", "MIN ", "MAX ", "ARC ", "ARCV", "SINV", "COSV",
    "MINV", "MAXV", "EXP ", "NA  ", "NORM", "UNIF", "M<  ", "M<> ", "M>  ", "D<  ", "D<> ", "D>  ",
    "T60 ", "REP ", "NA  ", "DO  ", "COPY", "T65 ", "T66 ", "T67 ", "MM  ", "RES ", "DOM ", "SPLT"};

// Turns the period given to SIN or COS into an angular step: "SIN 12" stores 6.283185 / 12, about
// 0.5236.
constexpr wp TWO_PI = 6.283185307179586;
constexpr wp DROP_SHIFT = 1e-8;  // moves the value of <= and >= onto < and >

void add_syntax_error(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .ecode = ehc_invalid_syntax});
}

// Makes room for n entries in the three arrays, contents kept; false after
// an allocation failure.
bool reserve_entries(ERROR_HANDLER& eh, TRANSFORMATION_LIST& tl, i8 n) {
  if (tl.target.size() >= n && tl.code.size() >= n && tl.operand.size() >= n) return true;
  // The message count tells whether an allocation failed. The terminate flag would not do, since
  // an earlier string may already have set it; the sizes are checked once more at the end.
  const i8 before = eh.n_messages;
  REALLOCATE_INTEGER_I8B_1D(eh, tl.target, {.new_size = n, .keep = true, .exact = false, .fill = 0});
  if (eh.n_messages == before)
    REALLOCATE_INTEGER_I8B_1D(eh, tl.code, {.new_size = n, .keep = true, .exact = false, .fill = 0});
  if (eh.n_messages == before)
    REALLOCATE_REAL_WP_1D(eh, tl.operand, {.new_size = n, .keep = true, .exact = false, .fill = 0.0});
  return tl.target.size() >= n && tl.code.size() >= n && tl.operand.size() >= n;
}

// Appends one entry; false when there is no room for it.
bool add_entry(ERROR_HANDLER& eh, TRANSFORMATION_LIST& tl, i8 target, i8 code, wp operand) {
  const i8 n = tl.NTRAN + 1;
  if (!reserve_entries(eh, tl, n)) return false;
  tl.target(n) = target;
  tl.code(n) = code;
  tl.operand(n) = operand;
  // NTRAN is raised last, so an entry that finds no room leaves the list as it was.
  tl.NTRAN = n;
  return true;
}

// "V" followed by a positive integer: a field number.
bool field_reference(std::string_view text, i8& field) {
  const std::string_view t = trim_view(text);
  if (t.size() < 2 || t[0] != 'V') return false;
  // Digits only, so "V-3" and "V3.5" are not field references; "V0" passes this loop and is turned
  // away by the n < 1 test. The caller's field is written only on success.
  for (std::size_t i = 1; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  i8 n = 0;
  if (!STRING_TO_INTEGER_I8B(t.substr(1), n) || n < 1) return false;
  field = n;
  return true;
}

// Gives the variable's position counted from 1, with 0 meaning that no variable has the name.
i8 find_variable(const TRANSFORMATION_VARIABLES& vars, std::string_view name) {
  return FIND_NAME_IN_LIST(vars.count, vars.names, name);
}

// Group size of the variable whose fields include the given field; 1 for a
// field past the described variables.
i8 group_size_of_field(const TRANSFORMATION_VARIABLES& vars, i8 field) {
  const i8 n = std::min<i8>(vars.count, static_cast<i8>(vars.group_sizes.size()));
  i8 last = 0;
  for (i8 v = 0; v < n; ++v) {
    const i8 g = vars.group_sizes[static_cast<std::size_t>(v)];
    // A size below 1 still counts as one field here, though it is returned unchanged if the field
    // falls on it. With sizes 1, 3, 1 the running ends are 1, 4, 5, so field 3 belongs to the
    // second variable and gives 3.
    last += std::max<i8>(g, 1);
    if (field <= last) return g;
  }
  return 1;
}

// Reseeds the ten streams from the seed s (the base seed becomes s, and after
// each stream the next seed |fmod(17 s, 2^31)| - s div 7, in single precision).
void reseed_streams(RANDOM_STATE& rs, i4 s) {
  rs.base_seed() = s;
  for (i4 k = 1; k <= RANDOM_STREAMS; ++k) {
    i4 used = 0;
    SET_RANDOM_SEEDS(s, k, used, rs);
    const sp fs = static_cast<sp>(s);
    // From s = 5 the next seeds are 85 (17 * 5 - 0) and 1433 (17 * 85 - 12). The single-precision
    // rounding is part of the sequence: working in double precision would change the streams that
    // large seeds give.
    const sp r = std::fabs(std::fmod(17.0f * fs, 2147483648.0f)) - static_cast<sp>(s / 7);
    const sp limit = 2147483520.0f;  // the largest single-precision value below 2^31
    // The clamp comes before the cast because converting a value outside the 4-byte range is
    // undefined.
    s = static_cast<i4>(std::trunc(std::clamp(r, -limit, limit)));
    rs.base_seed() = s;
  }
}

// The nearest 4-byte integer, held to the 4-byte range.
i4 nearest_i4(wp v) {
  // Halves round away from zero (2.5 gives 3). The range is symmetric, so the lowest result is
  // -2147483647.
  const wp limit = std::numeric_limits<i4>::max();
  return static_cast<i4>(std::round(std::clamp(v, -limit, limit)));
}

}  // namespace

std::string TRANSFORMATION_CODE_TO_STRING(i8 code) {
  const std::string number = " (" + INTEGER_I8B_TO_STRING(code) + ")";
  // The code is the index into MNEMONICS, so the order of that table has to follow the op codes;
  // the range test keeps other codes from reading past it.
  if (code >= 0 && code < TRANSFORMATION_CODE_COUNT) return std::string(MNEMONICS[static_cast<std::size_t>(code)]) + number;
  return "UNKNOWN" + number;
}

void PROCESS_NUMBER_OF_LEVELS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR variable, i8 ivar, std::string_view name,
                              std::string_view type_name, i8 nvar, fvector<i8>& group_sizes, fvector<i8>& levels,
                              std::span<const std::string> names, i8& extra_fields, i8 field,
                              fvector<i2>& level_coding) {
  MIV_ROUTINE(eh, "PROCESS_NUMBER_OF_LEVELS");
  extra_fields = 0;

  bool found = false;
  std::string like;
  GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, variable, "code_levels_as", like, {.found = &found});
  if (eh.terminate) return;
  // "code_levels_as" takes precedence: on this path the variable gets 2 levels, "group" is not
  // read and extra_fields stays 0.
  if (found) {
    const i8 g = FIND_NAME_IN_LIST(nvar, names, like);
    if (g == 0) {
      REPORT_JSON_ERROR(eh, {.msg = trim(like) + " is an unknown variable when trying to match levels for variable " +
                                    std::string(name),
                             .key = "code_levels_as",
                             .kind = JSON_REPORT_INVALID_VALUE_2,
                             .json = &json,
                             .jptr = variable});
      return;
    }
    // The sum of the group sizes up to variable g is the number of its last field: with sizes 1
    // and 3 and g = 2, m is 4, and level_coding(4) is copied. The array is grown to field first,
    // because the copy writes there.
    i8 m = 0;
    for (i8 v = 1; v <= g; ++v) m += group_sizes(v);
    if (level_coding.size() < field) {
      REALLOCATE_INTEGER_I2B_1D(eh, level_coding, {.new_size = field, .keep = true, .exact = false, .fill = 0});
      if (eh.terminate) return;
    }
    if (m >= 1 && m <= level_coding.size()) level_coding(field) = level_coding(m);
    levels(ivar) = 2;
    return;
  }

  const bool factor = text_eq(type_name, "vt_integer_factor") || text_eq(type_name, "vt_string_factor") ||
                      text_eq(type_name, "vt_integer_factor_1_to_n");
  // Factor types start from 2 levels and all others from 1, so the test for <= 0 below can only
  // catch a value put in place by UPDATE_NUMBER_OF_LEVELS.
  levels(ivar) = factor ? 2 : 1;
  UPDATE_NUMBER_OF_LEVELS(eh, json, variable, levels(ivar));
  if (eh.terminate) return;
  if (levels(ivar) <= 0) {
    add_syntax_error(eh, "invalid number of levels supplied for " + std::string(name) +
                             ", supplied value = " + INTEGER_I8B_TO_STRING(levels(ivar)));
    return;
  }

  i8 group = 0;
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, variable, "group", group, {.found = &found});
  // Without "group" the levels stand as they are, and group_sizes(ivar) keeps whatever the caller
  // put there.
  if (eh.terminate || !found) return;
  // A group of fewer than one field would number the later fields backwards;
  // one of more fields than a record may hold would size the record by it.
  if (group < 1 || group > MAXIMUM_RECORD_FIELDS || levels(ivar) > std::numeric_limits<i8>::max() / group) {
    add_syntax_error(eh, "invalid group size supplied for " + std::string(name) +
                             ", supplied value = " + INTEGER_I8B_TO_STRING(group));
    if (group > MAXIMUM_RECORD_FIELDS) {
      EHT_ADD_MESSAGE(eh, {.message = "a data record holds at most " + INTEGER_I8B_TO_STRING(MAXIMUM_RECORD_FIELDS) +
                                      " fields",
                           .etype = ETYPE_CONTINUATION});
    }
    return;
  }
  // The division in the test above has already ruled out overflow of this product, and its group <
  // 1 part comes first so that nothing is divided by zero. With 2 levels and a group of 4 this
  // gives 8 levels and 3 extra fields.
  levels(ivar) *= group;
  group_sizes(ivar) = group;
  extra_fields = group - 1;
}

void L_PROCESS_MATHS_TRANSFORMATIONS(ERROR_HANDLER& eh, i8& target, std::string_view name, std::string_view text,
                                     TRANSFORMATION_LIST& tl, bool& accepted, const TRANSFORMATION_VARIABLES& vars) {
  MIV_ROUTINE(eh, "L_PROCESS_MATHS_TRANSFORMATIONS");
  accepted = false;
  const i8 length = static_cast<i8>(len_trim(text));
  if (length < 2) return;

  std::string part, op, operand;
  // The sign rule is off so that "V3" stays whole. With it on, the text would split into the
  // prefix V and the value 3 and no longer be seen as a field.
  SPLIT_TRANS_STRING(text, part, op, operand, false);

  i8 t = target;
  if (!is_blank(part)) {
    i8 field = 0;
    if (field_reference(part, field)) {
      t = field;
      // The new target outlasts this string: after "V3+2" the strings that follow also work on
      // field 3, until one of them moves it again. "V3" alone only moves the target and records
      // nothing.
      target = field;
      if (is_blank(op) && is_blank(operand)) {
        accepted = true;
        return;
      }
    } else if (text_eq(part, "TARGET")) {
      const i8 v = find_variable(vars, trim_view(operand));
      if (v == 0) {
        add_syntax_error(eh, "expected a variable name in the transformation " + std::string(text) +
                                 " for variable " + std::string(name));
        return;
      }
      target = v;
      accepted = true;
      return;
    } else {
      // Anything else in front of the operator, such as the SIN of "SIN 12" or the D of "D>2", is
      // declined without a message, which leaves the string to the next reader.
      return;
    }
  }

  // The position in this table plus 1 is the op code, so its order must match codes 1 to 12: "<="
  // stands at index 10 and gives code 11.
  static constexpr std::array<std::string_view, 12> OPERATORS = {"+", "-", "*", "/", "^", "=",
                                                                 "<", ">", "<>", "==", "<=", ">="};
  i8 code = 0;
  for (std::size_t i = 0; i < OPERATORS.size(); ++i)
    if (!is_blank(op) && text_eq(op, OPERATORS[i])) code = static_cast<i8>(i) + 1;
  if (code == 0) return;
  if (length < static_cast<i8>(len_trim(op)) + 1) return;

  wp value = 0.0;
  i8 field = 0;
  i8 failed = 0;
  // The order decides what an operand means: a field reference, then a number, then a variable
  // name. A variable that is itself named "V2" is therefore read as field 2. For "<=V2" the code
  // becomes 11 + 16 = 27 with operand 2.
  if (field_reference(operand, field)) {
    code += 16;
    value = static_cast<wp>(field);
  } else if (STRING_TO_REAL_WP(operand, value, &failed); failed == 0) {
    // a constant
  } else if (const i8 v = find_variable(vars, trim_view(operand)); v > 0) {
    code += 16;
    value = static_cast<wp>(v);
  } else {
    // Unlike an argument error in the function reader, this leaves the string unaccepted, so the
    // caller adds its "unknown transformation" error and stops reading the variable's list.
    add_syntax_error(eh, "expected either a numeric value or variable name in the transformation " +
                             std::string(text) + " for variable " + std::string(name));
    return;
  }
  accepted = add_entry(eh, tl, t, code, value);
}

void PROCESS_FUNCTION_TRANSFORMATIONS(ERROR_HANDLER& eh, i8& target, std::string_view name, std::string_view text,
                                      TRANSFORMATION_LIST& tl, bool& accepted, const TRANSFORMATION_VARIABLES& vars,
                                      RANDOM_STATE& rs) {
  MIV_ROUTINE(eh, "PROCESS_FUNCTION_TRANSFORMATIONS");
  accepted = false;
  STRING_ARRAY words;
  SPLIT_STRING(words, text, {.delimiters = " "});
  if (words.SAT_SIZE() < 1) return;
  const std::string keyword(words.text(1));
  const i8 t = target;

  // Single arguments; an error leaves the string accepted with nothing recorded.
  // (An earlier string may have set the terminate flag: only this string's
  // own messages count.)
  const auto value_of = [&](wp& v, L_GET_TRANS_VALUE_ARGS a) {
    const i8 before = eh.n_messages;
    L_GET_TRANS_VALUE(eh, name, v, words, a);
    return eh.n_messages == before;
  };
  const auto named = [&](std::optional<wp> def) {
    return L_GET_TRANS_VALUE_ARGS{.default_value = def, .count = vars.count, .names = vars.names};
  };
  // Argument lists: the entry's operand is where the list begins.
  const auto list_of = [&](std::optional<i8> expected, i8& start) {
    start = tl.constants_count + 1;
    const i8 before = eh.n_messages;
    L_GET_TRANS_ARRAY(eh, name, tl.constants_count, tl.constants, words, expected);
    return eh.n_messages == before;
  };

  wp v = 0.0;
  i8 start = 0;
  // Set before the keyword is examined, so that a known keyword with bad arguments reports only
  // its own error and the caller goes on to the next string. Only the final else takes it back.
  accepted = true;
  if (keyword == "EXP") {
    add_entry(eh, tl, t, 50, 0.0);
  } else if (keyword == "ABS") {
    // ABS shares code 14 with MOD and is recorded with operand 0, so "MOD 0" gives the same entry.
    add_entry(eh, tl, t, 14, 0.0);
  } else if (keyword == "SIN" || keyword == "COS") {
    bool used_default = false;
    if (value_of(v, {.default_value = 1.0, .used_default = &used_default})) {
      // Without an argument the operand is 1 itself, not 2 pi / 1, which is why used_default is
      // needed to tell "SIN" from "SIN 1". Zero is passed on unchanged, which avoids dividing by
      // it, and so is the missing value.
      const wp operand = used_default ? 1.0 : (v == 0.0 || v == MISSING_VALUE) ? v : TWO_PI / v;
      add_entry(eh, tl, t, keyword == "SIN" ? 39 : 40, operand);
    }
  } else if (keyword == "SEQ") {
    if (value_of(v, {.default_value = 0.0})) add_entry(eh, tl, t, 41, v);
  } else if (keyword == "JDDM") {
    add_entry(eh, tl, t, 33, 1.0);
  } else if (keyword == "JMMD" || keyword == "JYYM") {
    add_entry(eh, tl, t, 34, 2.0);
  } else if (keyword == "JYYD") {
    add_entry(eh, tl, t, 35, 3.0);
  } else if (keyword == "MOD" || keyword == "MAX" || keyword == "MIN") {
    if (value_of(v, {})) add_entry(eh, tl, t, keyword == "MOD" ? 14 : keyword == "MAX" ? 43 : 42, v);
  } else if (keyword == "NA") {
    if (value_of(v, named(0.0))) add_entry(eh, tl, t, 51, v);
  } else if (keyword == "NORMAL") {
    // Zero and negative arguments of NORMAL are replaced by 1. UNIFORM below replaces only zero,
    // so "UNIFORM -2" keeps -2.
    if (value_of(v, {.default_value = 1.0})) add_entry(eh, tl, t, 52, v <= 0.0 ? 1.0 : v);
  } else if (keyword == "UNIFORM") {
    if (value_of(v, {.default_value = 1.0})) add_entry(eh, tl, t, 53, v == 0.0 ? 1.0 : v);
  } else if (keyword == "DOM") {
    // The applying step reads the operand of DOM as the position of an
    // argument list, which nothing here builds: refused rather than let it
    // read an arbitrary list.
    add_syntax_error(eh, "the transformation DOM is not available, it was specified for variable " +
                             std::string(name));
  } else if (keyword == "ARCSIN") {
    if (value_of(v, {.default_value = 0.0})) add_entry(eh, tl, t, 44, v);
  } else if (keyword == "ARCSINV") {
    i8 field = 0;
    // "ARCSINV V3" is taken as field 3 before the argument is tried as a number or variable name.
    // With any other number of words, value_of applies the default or reports the surplus.
    if (words.SAT_SIZE() == 2 && field_reference(words.text(2), field)) {
      add_entry(eh, tl, t, 45, static_cast<wp>(field));
    } else if (value_of(v, named(0.0))) {
      add_entry(eh, tl, t, 45, v);
    }
  } else if (keyword == "SUB" || keyword == "SET") {
    // The operand is the position of the group's count, not of its first value: with 4 constants
    // in use, "SET 1 2 3" records operand 5.
    if (list_of(std::nullopt, start)) add_entry(eh, tl, t, keyword == "SUB" ? 37 : 36, static_cast<wp>(start));
  } else if (keyword == "MM") {
    if (list_of(std::nullopt, start)) {
      // The number of values is read back from the head of the group just appended. Equal
      // neighbours fail the test, a single value passes. A refused group stays in the constants,
      // but no entry points to it.
      const i8 n = static_cast<i8>(tl.constants(start));
      bool increasing = true;
      for (i8 i = 2; i <= n; ++i)
        if (!(tl.constants(start + i) - tl.constants(start + i - 1) > 0.0)) increasing = false;
      if (increasing) {
        add_entry(eh, tl, t, 68, static_cast<wp>(start));
      } else {
        add_syntax_error(eh, "values supplied to transformation " + keyword + " must be strictly increasing");
      }
    }
  } else if (keyword == "REPLACE" || keyword == "RESCALE") {
    if (list_of(2, start)) {
      // The arguments are always two here, so their count carries no information and its place is
      // reused for the group size of the target field. "REPLACE 1 9" on a field in a group of 3
      // leaves 3, 1, 9.
      tl.constants(start) = static_cast<wp>(group_size_of_field(vars, t));
      add_entry(eh, tl, t, keyword == "REPLACE" ? 61 : 69, static_cast<wp>(start));
    }
  } else if (keyword == "SEED") {
    // SEED acts while the strings are read and records no entry. "SEED 0" is accepted and changes
    // nothing.
    if (value_of(v, {}) && v != 0.0) reseed_streams(rs, nearest_i4(v));
  } else {
    accepted = false;
  }
}

void PROCESS_MISS_DROP_TRANSFORMATIONS(ERROR_HANDLER& eh, i8& target, std::string_view name, std::string_view text,
                                       TRANSFORMATION_LIST& tl, bool& accepted) {
  MIV_ROUTINE(eh, "PROCESS_MISS_DROP_TRANSFORMATIONS");
  accepted = false;
  std::string part, op, operand;
  // The sign rule is left on here, so "M-9" arrives as M with a blank operator and the value -9
  // and becomes code 13.
  SPLIT_TRANS_STRING(text, part, op, operand);

  const bool miss = text_eq(part, "M") || text_eq(part, "m");
  const bool drop = text_eq(part, "D") || text_eq(part, "d");
  const bool drop_keep_missing = text_eq(part, "DV") || text_eq(part, "dv");
  if (!miss && !drop && !drop_keep_missing) return;

  i8 code = 15;
  if (!drop_keep_missing) {
    if (is_blank(op)) {
      code = miss ? 13 : 15;
    } else if (text_eq(op, "<") || text_eq(op, "<=")) {
      // The strict and the inclusive comparison share one code; the difference is put into the
      // value further down.
      code = miss ? 54 : 57;
    } else if (text_eq(op, "<>")) {
      code = miss ? 55 : 58;
    } else if (text_eq(op, ">") || text_eq(op, ">=")) {
      code = miss ? 56 : 59;
    } else {
      return;
    }
  }

  // For "*" the value stays at MISSING_VALUE and no number is read, so "D *" comes down to a
  // single entry with code 15 that matches the missing value.
  const bool star = text_eq(operand, "*") && is_blank(op);
  wp value = MISSING_VALUE;
  if (!star) {
    i8 failed = 0;
    STRING_TO_REAL_WP(operand, value, &failed);
    if (failed != 0) {
      add_syntax_error(eh, "expected a numeric value in the transformation " + std::string(text) + " for variable " +
                               std::string(name));
      return;
    }
    // "D<=5" is stored as < 5.00000001, so that 5 itself is matched, and "D>=5" as > 4.99999999.
    if (text_eq(op, "<=")) value += DROP_SHIFT;
    if (text_eq(op, ">=")) value -= DROP_SHIFT;
  }

  // Upper-case D also drops the records whose value is missing.
  if (text_eq(part, "D") && !star && !add_entry(eh, tl, target, 15, MISSING_VALUE)) return;
  // "D>2" thus makes two entries, code 15 with the missing value followed by code 59 with 2,
  // whereas "d>2" makes only the second.
  if (!add_entry(eh, tl, target, code, value)) return;
  accepted = true;

  // These are all the codes a drop form can get, so the notice follows every accepted drop string,
  // "D *" and the DV forms included, and none of the M forms.
  if (code == 15 || code == 57 || code == 58 || code == 59) {
    EHT_ADD_MESSAGE(eh, {.message = "use the 'D *' directive to discard ONLY records containing the missing value and",
                         .etype = ETYPE_NOTICE});
    EHT_ADD_MESSAGE(eh, {.message = "the \"Dv c\" directive to discard records containing c but retain those with "
                                    "missing values",
                         .etype = ETYPE_CONTINUATION});
  }
}

void PROCESS_DATA_TRANSFORMATIONS_FROM_JPTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR variable, i8 field,
                                            std::string_view name, const TRANSFORMATION_VARIABLES& vars,
                                            TRANSFORMATION_LIST& tl, fvector<i2>& level_coding, RANDOM_STATE& rs) {
  MIV_ROUTINE(eh, "PROCESS_DATA_TRANSFORMATIONS_FROM_JPTR");
  bool found = false;
  const JPTR list = json.child_named(variable, "transformations", found);
  // A variable without "transformations" is normal and leaves the list as it is, as does an empty
  // array.
  if (!found) return;
  if (json.kind(list) != json_array) {
    json.raise_error("the value of transformations is not an array of strings");
    PARSE_ANY_JSON_ERRORS(eh, json);
    return;
  }
  const i8 k = json.count(list);
  if (k == 0) return;

  // No string makes more than two entries.
  const i8 room = tl.NTRAN + 2 * k;
  if (!reserve_entries(eh, tl, room)) return;
  REALLOCATE_INTEGER_I2B_1D(eh, level_coding, {.new_size = room, .keep = true, .exact = false, .fill = 0});
  if (eh.terminate) return;

  // Declared outside the loop because the strings share it: once one of them has moved it, the
  // next starts from there and not from field.
  i8 target = field;
  for (i8 i = 1; i <= k; ++i) {
    const JPTR element = json.child_at(list, i);
    if (json.kind(element) != json_string) {
      json.raise_error("element " + INTEGER_I8B_TO_STRING(i) + " of transformations is not a string");
      break;
    }
    std::string text;
    json.get_string(element, text);
    bool accepted = false;
    // The order matters only for strings that are declined: a reader that doesn't recognise the
    // text returns without a message, so trying the next one leaves no stray errors behind.
    L_PROCESS_MATHS_TRANSFORMATIONS(eh, target, name, text, tl, accepted, vars);
    if (!accepted) PROCESS_FUNCTION_TRANSFORMATIONS(eh, target, name, text, tl, accepted, vars, rs);
    if (!accepted) PROCESS_MISS_DROP_TRANSFORMATIONS(eh, target, name, text, tl, accepted);
    if (!accepted) {
      add_syntax_error(eh, "an unknown transformation (" + text + ") was specified for variable " + std::string(name));
      // Leaving the loop drops the remaining strings, but entries already recorded for this
      // variable stay in the list.
      break;
    }
  }
  // Reached after a break as well, so that an error raised on json for an element that is not a
  // string is handed on to eh.
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
