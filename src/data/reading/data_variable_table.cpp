// Holds NEW_AIDTIN, L_RECODE_FACTOR_LABELS, L_CALCULATE_LREAD, L_PREPARE_DATA_REORDER.

#include "data/reading/data_variable_table.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/text/value_to_text.hpp"
#include "data/identifiers/factor_labels.hpp"
#include "job/statements/line_reader.hpp"
#include "data/transformations/transformation_list.hpp"
#include "job/vocabulary/variable_names.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "json/json_list_getters.hpp"

namespace miv {

namespace {

void add_syntax_error(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .ecode = ehc_invalid_syntax});
}

// Tells only whether the key is there; its value is not looked at, so callers must still check the
// type and content themselves.
bool has_key(JSON_CORE& json, JPTR node, std::string_view key) {
  bool found = false;
  json.child_named(node, key, found);
  return found;
}

std::string name_of(ERROR_HANDLER& eh, JSON_CORE& json, JPTR variable) {
  std::string name;
  GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, variable, "name", name);
  return name;
}

// The per-field and transformation arrays exist (empty) even after a stop,
// whatever the state of the handler.
void ensure_allocated(DATA_VARIABLE_TABLE& t) {
  // Only arrays that are not allocated are replaced, so whatever a stopped run had already filled
  // stays in place.
  TRANSFORMATION_LIST& tl = t.transformations;
  if (!tl.constants.allocated()) tl.constants = fvector<wp>(std::vector<wp>{});
  if (!tl.target.allocated()) tl.target = fvector<i8>(std::vector<i8>{});
  if (!tl.code.allocated()) tl.code = fvector<i8>(std::vector<i8>{});
  if (!tl.operand.allocated()) tl.operand = fvector<wp>(std::vector<wp>{});
  if (!t.FLLCODE.allocated()) t.FLLCODE = fvector<i2>(std::vector<i2>{});
}

// Reads the variables; false when the table stopped among them.
bool read_variables(ERROR_HANDLER& eh, JSON_CORE& json, const COMMUNICATION& ct, JPTR variables, i8 n, i8& nfact,
                    DATA_VARIABLE_TABLE& t, RANDOM_STATE& rs, i8& extra, bool& user_columns) {
  std::unordered_set<std::string> seen;
  seen.reserve(static_cast<std::size_t>(n));
  for (i8 i = 1; i <= n; ++i) {
    // Set before any check, so after a failure nfact counts the variable that failed as well. The
    // steps below rely on it being equal to i.
    nfact = i;
    t.NLEV(i) = 1;
    t.VARCODE(i) = VARCODE_DESCRIBED;
    // The variable's first field: extra is the number of additional fields that the groups before
    // it take. If variable 2 is a group of four (e = 3), it has fields 2 to 5 and variable 3
    // starts at 3 + 3 = 6.
    const i8 f = i + extra;
    // FLLCODE starts with one place per variable, so it must grow before f, which can reach n +
    // extra, is used as an index. NEW_AIDTIN sets the final size once NFLD is known.
    if (extra > 0 && t.FLLCODE.size() < n + extra) {
      REALLOCATE_INTEGER_I2B_1D(eh, t.FLLCODE, {.new_size = n + extra, .keep = true, .exact = false, .fill = 0});
      if (eh.terminate) return false;
    }
    const JPTR v = json.child_at(variables, i);

    bool found = false;
    std::string name;
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, v, "name", name, {.found = &found});
    if (eh.terminate) return false;
    if (!found) {
      REPORT_JSON_ERROR(eh, {.key = "name", .object_name = "variables", .idx = i, .kind = JSON_REPORT_MISSING_KEY});
      return false;
    }
    t.FACTOR(i) = fixed_length(name, FACTOR_NAME_LENGTH);
    CHECK_VARIABLE_NAME_VALIDITY(ct, name, &eh);
    if (eh.terminate) return false;
    // Names compare as stored: cut to 48 characters, trailing blanks ignored.
    if (!seen.insert(trim(t.FACTOR(i))).second) {
      add_syntax_error(eh, "duplicate variable name, " + trim(name) +
                               ", has been supplied, variable names must be unique");
      return false;
    }

    const bool labelled = has_key(json, v, "factor_labels");
    std::string type;
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, v, "field_type", type, {.found = &found});
    if (eh.terminate) return false;
    // Remembered beyond the type itself: a label table whose type was inferred from its labels
    // gets a different code in FLLCODE below.
    const bool inferred = !found;
    if (inferred) {
      type = labelled ? "vt_string_factor" : "vt_variate";
    } else if (type != "vt_string_factor" && type != "vt_integer_factor" && type != "vt_integer_factor_1_to_n" &&
               type != "vt_variate") {
      REPORT_JSON_ERROR(eh, {.value = type, .key = "field_type", .object_name = "variables", .idx = i,
                             .kind = JSON_REPORT_INVALID_VALUE});
      return false;
    }
    const bool string_factor = type == "vt_string_factor";
    const bool integer_factor = type == "vt_integer_factor";

    if (string_factor) {
      i8 length = 0;
      GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, v, "label_length", length, {.if_missing = 0});
      if (eh.terminate) return false;
      // A label is a field of a data line: it cannot be longer than the line.
      if (length > static_cast<i8>(GTLINE_LINE_LENGTH)) {
        EHT_ADD_MESSAGE(eh, {.message = "invalid label length supplied for " + name + ", supplied value = " +
                                        INTEGER_I8B_TO_STRING(length),
                             .ecode = ehc_invalid_syntax});
        EHT_ADD_MESSAGE(eh, {.message = "a label holds at most " + INTEGER_I8B_TO_STRING(GTLINE_LINE_LENGTH) +
                                        " characters",
                             .etype = ETYPE_CONTINUATION});
        return false;
      }
      t.MAXLABLEN = std::max(t.MAXLABLEN, length);
    }

    i8 indexed_from = 1;
    GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, v, "factor_labels_indexed_from", indexed_from,
                                       {.found = &found});
    if (eh.terminate) return false;
    // The shift moves the first level to 1: levels counted from 0 get +1, levels counted from 5
    // get -4. Levels that already start at 1 need no entry, so the adjustments may stay unset.
    if (found && indexed_from != 1) {
      if (!t.factor_adjustments.is_set) {
        FAMT_INITIALISE(t.factor_adjustments, eh, n);
        if (eh.terminate) return false;
      }
      t.factor_adjustments.entries(i).index_shift = static_cast<wp>(1 - indexed_from);
    }

    bool pedigree = false;
    GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, v, "is_pedigree_factor", pedigree, {.if_missing = false});
    if (eh.terminate) return false;
    i8 e = 0;
    // A pedigree factor has no level count of its own here: -1 stands in FLEVEL, the level and
    // group keys are not processed, and e stays 0, so it takes exactly one field.
    if (pedigree) {
      t.FLEVEL(i) = -1;
      t.PEDFACTOR = true;
    } else {
      PROCESS_NUMBER_OF_LEVELS(eh, json, v, i, name, type, nfact, t.NLEV, t.FLEVEL, t.FACTOR.vec(), e, f,
                               t.FLLCODE);
      if (eh.terminate) return false;
      // The groups together may not make a record longer than a record may be.
      if (e > 0 && n + extra + e > MAXIMUM_RECORD_FIELDS) {
        // The message gives e + 1 because e leaves out the group's first field, which n already
        // counts.
        EHT_ADD_MESSAGE(eh, {.message = "invalid group size supplied for " + name + ", supplied value = " +
                                        INTEGER_I8B_TO_STRING(e + 1),
                             .ecode = ehc_invalid_syntax});
        EHT_ADD_MESSAGE(eh, {.message = "a data record holds at most " + INTEGER_I8B_TO_STRING(MAXIMUM_RECORD_FIELDS) +
                                        " fields",
                             .etype = ETYPE_CONTINUATION});
        return false;
      }
    }

    if (string_factor || integer_factor) {
      // Tables are numbered from 1 in the order of their variables, at most one per variable, so k
      // stays within the n + 1 columns of FLLKEY and the places of declared_labels.
      const i8 k = ++t.NLABTAB;
      // Table 3 is stored as 3 when the field type was given, and as -1003 when the type was
      // inferred from the labels. Code that looks up the table must handle both forms.
      t.FLLCODE(f) = static_cast<i2>(labelled && inferred ? -k - 1000 : k);
      // The table holds the labels listed (the level count of the variable
      // may differ: it is at least 2, and a group multiplies it).
      bool listed = false;
      const i8 labels = labelled ? json.count(json.child_named(v, "factor_labels", listed)) : 0;
      t.FLLKEY(FLLKEY_LEVELS, k) = labels;
      // The labels of a text factor without a level count of its own are its
      // declared levels, however few (the summary compares the data with them).
      if (string_factor && !has_key(json, v, "number_of_levels") && !has_key(json, v, "code_levels_as"))
        t.declared_labels(k) = labels;
      bool sort = false;
      GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, v, "sort", sort, {.if_missing = false});
      if (eh.terminate) return false;
      // 0 asks for sorting and -1 for the order as it stands. One sorted table is enough to turn
      // SORTLABELS from -1 to 1 for the whole job.
      t.FLLKEY(FLLKEY_SORT, k) = sort ? 0 : -1;
      if (sort) t.SORTLABELS = 1;
      t.FLLKEY(FLLKEY_FIELD, k) = f;
      if (string_factor) {
        // The offset is the space used so far, so it must be taken before LFCTRLL grows. A first
        // table with 3 levels and 3 labels gets offset 0 and reserves max(3, 3, 5) + 1 = 6; a
        // second with 12 labels gets offset 6 and brings the total to 19. The floor of 5 also
        // covers the -1 of a pedigree factor.
        t.FLLKEY(FLLKEY_OFFSET, k) = t.LFCTRLL;
        t.LFCTRLL += std::max<i8>({t.FLEVEL(i), labels, 5}) + 1;
        t.FLLKEY(FLLKEY_KIND, k) = 1;
      } else {
        // Integer tables share one fixed offset and add nothing to LFCTRLL, which counts the space
        // of text labels only.
        t.FLLKEY(FLLKEY_OFFSET, k) = FLLKEY_INTEGER_OFFSET;
        t.FLLKEY(FLLKEY_KIND, k) = 2;
      }
    }
    // Must follow the table block: a pedigree factor of a labelled type gets its table and FLLKEY
    // column there, but its field is marked -1 instead of with the table number.
    if (pedigree) t.FLLCODE(f) = -1;

    // As nfact equals i, the count covers this variable and those before it, not the ones still to
    // come, whose names are blank so far.
    const TRANSFORMATION_VARIABLES vars{.count = nfact, .names = t.FACTOR.vec(), .group_sizes = t.NLEV.span()};
    PROCESS_DATA_TRANSFORMATIONS_FROM_JPTR(eh, json, v, f, name, vars, t.transformations, t.FLLCODE, rs);
    if (eh.terminate) return false;

    // Added last, since this variable's own f and the size check on FLLCODE must see only the
    // groups before it.
    extra += e;
    // A single variable with the key starts the reordering, which then demands it of them all.
    user_columns = user_columns || has_key(json, v, "user_column_number");
  }
  return true;
}

// A transformation changes a field of the record: a target beyond the
// record's fields would size the record by it.
void check_targets(ERROR_HANDLER& eh, const TRANSFORMATION_LIST& tl, i8 fields) {
  // A target of 0 or less is refused like one past the last field. Only the first bad
  // transformation is reported.
  for (i8 d = 1; d <= tl.NTRAN; ++d) {
    const i8 target = tl.target(d);
    if (target >= 1 && target <= fields) continue;
    EHT_ADD_MESSAGE(eh, {.message = "transformation " + INTEGER_I8B_TO_STRING(d) + " (" +
                                    TRANSFORMATION_CODE_TO_STRING(tl.code(d)) + ") on field V" +
                                    INTEGER_I8B_TO_STRING(target) + " lies outside the record of " +
                                    INTEGER_I8B_TO_STRING(fields) + " fields",
                         .ecode = ehc_invalid_syntax});
    return;
  }
}

}  // namespace

void NEW_AIDTIN(ERROR_HANDLER& eh, JSON_CORE& json, const COMMUNICATION& ct, JPTR description, i8& nfact,
                DATA_VARIABLE_TABLE& t, RANDOM_STATE& rs) {
  MIV_ROUTINE(eh, "NEW_AIDTIN");
  TRANSFORMATION_LIST& tl = t.transformations;
  // Everything is released first, so no size or content of an earlier table survives, even when
  // "variables" is missing and the function goes straight to its end.
  t.VARCODE.release();
  t.FLLKEY.release();
  t.declared_labels.release();
  tl.target.release();
  tl.code.release();
  tl.operand.release();
  tl.constants.release();
  t.NLEV.release();
  t.FLEVEL.release();
  t.FACTOR.release();
  t.FLLCODE.release();
  t.factor_adjustments = FACTOR_ADJUSTMENTS{};

  bool found = false;
  const JPTR variables = json.child_named(description, "variables", found);
  if (!found) {
    REPORT_JSON_ERROR(eh, {.key = "variables", .kind = JSON_REPORT_MISSING_KEY, .json = &json, .jptr = description});
  } else {
    t.SORTLABELS = -1;
    t.PEDFACTOR = false;
    tl.NTRAN = 0;
    // One constant, 0.0, exists from the start, so the count is 1 even before any transformation
    // is read.
    tl.constants_count = 1;
    t.NLABTAB = 0;
    t.LFCTRLL = 0;
    nfact = 0;
    const i8 n = json.count(variables);
    REALLOCATE_REAL_WP_1D(eh, tl.constants, {.new_size = 1, .fill = 0.0});
    REALLOCATE_INTEGER_I8B_1D(eh, tl.target, {.new_size = 0});
    REALLOCATE_INTEGER_I8B_1D(eh, tl.code, {.new_size = 0});
    REALLOCATE_REAL_WP_1D(eh, tl.operand, {.new_size = 0});
    REALLOCATE_INTEGER_I8B_1D(eh, t.FLEVEL, {.new_size = n, .fill = 0});
    REALLOCATE_INTEGER_I8B_1D(eh, t.VARCODE, {.new_size = n, .fill = 0});
    REALLOCATE_INTEGER_I8B_1D(eh, t.NLEV, {.new_size = n, .fill = 0});
    REALLOCATE_INTEGER_I2B_1D(eh, t.FLLCODE, {.new_size = n, .fill = 0});
    // One row for each of the five FLLKEY_ keys and one column per possible table; the extra
    // column keeps the array from being empty when there are no variables.
    REALLOCATE_INTEGER_I8B_2D(eh, t.FLLKEY, {.new_rows = 5, .new_columns = n + 1, .fill = 0});
    REALLOCATE_INTEGER_I8B_1D(eh, t.declared_labels, {.new_size = n + 1, .fill = 0});
    REALLOCATE_CHARACTER_1D(eh, t.FACTOR, {.new_size = n, .fill = ""});
    i8 extra = 0;
    bool user_columns = false;
    if (!eh.terminate && read_variables(eh, json, ct, variables, n, nfact, t, rs, extra, user_columns)) {
      // The lists may have grown beyond the entries in use while being filled, so they are set to
      // the exact counts here, before anything relies on their size.
      if (tl.NTRAN > 0) {
        REALLOCATE_INTEGER_I8B_1D(eh, tl.target, {.new_size = tl.NTRAN, .keep = true});
        REALLOCATE_INTEGER_I8B_1D(eh, tl.code, {.new_size = tl.NTRAN, .keep = true});
        REALLOCATE_REAL_WP_1D(eh, tl.operand, {.new_size = tl.NTRAN, .keep = true});
      }
      if (tl.constants_count > 0) REALLOCATE_REAL_WP_1D(eh, tl.constants, {.new_size = tl.constants_count, .keep = true});
      if (!eh.terminate) {
        // Three variables of which one is a group of four give 3 + 3 = 6 fields.
        t.NFLD = n + extra;
        REALLOCATE_INTEGER_I2B_1D(eh, t.FLLCODE, {.new_size = t.NFLD, .keep = true, .fill = 0});
      }
      if (!eh.terminate) check_targets(eh, tl, t.NFLD);
      // Recoding has to come before the reordering: it finds entries by variable number, while the
      // reordering turns them into one entry per field.
      if (!eh.terminate) L_RECODE_FACTOR_LABELS(eh, json, variables, t.factor_adjustments);
      if (!eh.terminate) {
        t.LREAD = L_CALCULATE_LREAD(eh, t.NFLD, tl, t.NLEV.span().first(static_cast<std::size_t>(nfact)));
        if (user_columns && !eh.terminate) L_PREPARE_DATA_REORDER(eh, json, variables, t.LREAD, t.factor_adjustments);
      }
    }
  }
  // Reached on success and on failure alike, so callers find the arrays allocated and the pending
  // JSON errors are handled in either case.
  ensure_allocated(t);
  PARSE_ANY_JSON_ERRORS(eh, json);
}

i8 L_CALCULATE_LREAD(ERROR_HANDLER& eh, i8 nfld, const TRANSFORMATION_LIST& tl, std::span<const i8> group_sizes) {
  MIV_ROUTINE(eh, "L_CALCULATE_LREAD");
  if (tl.NTRAN == 0) return nfld;
  // The codes 6 and 22 are written as plain numbers below. This test ties them to the operator
  // texts, so a renumbered list gives an internal error and the full record length instead of a
  // wrong one.
  if (TRANSFORMATION_CODE_TO_STRING(6).substr(0, 4) != "=   " ||
      TRANSFORMATION_CODE_TO_STRING(22).substr(0, 4) != "=  V") {
    EHT_ADD_MESSAGE(eh, {.message = "check the assign op codes", .etype = ETYPE_INTERNAL});
    return nfld;
  }
  // 0 marks a field that is read, -1 one that a transformation assigns.
  std::vector<i4> assigned(static_cast<std::size_t>(std::max<i8>(nfld, 0)), 0);
  for (i8 d = 1; d <= tl.NTRAN; ++d) {
    const i8 target = tl.target(d);
    if (target >= 1 && target <= nfld && (tl.code(d) == 6 || tl.code(d) == 22))
      assigned[static_cast<std::size_t>(target - 1)] = -1;
  }
  // The fields of a grouped variable are always read.
  i8 p = 1;
  // p is the first field of the current variable. Group sizes 1, 4, 1 give p = 1, 2, 6, and fields
  // 2 to 5 are set back to read even if assigned. The bound nfld keeps the marks inside the array.
  for (const i8 g : group_sizes) {
    if (g >= 2) {
      for (i8 f = p; f <= std::min(p + g - 1, nfld); ++f) assigned[static_cast<std::size_t>(f - 1)] = 0;
      p += g;
    } else {
      p += 1;
    }
  }
  // Only assigned fields at the end shorten the record. With five fields, assigning 4 and 5 gives
  // 3, but assigning 2 alone still gives 5, as field 5 must be reached.
  for (i8 f = nfld; f >= 1; --f)
    if (assigned[static_cast<std::size_t>(f - 1)] == 0) return f;
  return 0;
}

void L_RECODE_FACTOR_LABELS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR variables, FACTOR_ADJUSTMENTS& fa) {
  MIV_ROUTINE(eh, "L_RECODE_FACTOR_LABELS");
  const i8 nvar = json.count(variables);
  for (i8 v = 1; v <= nvar; ++v) {
    const JPTR variable = json.child_at(variables, v);
    bool found = false;
    const JPTR recode = json.child_named(variable, "recode_factor_labels_from", found);
    if (!found) continue;
    // The entries may exist already because of a level offset; they are then kept, since
    // initialising again would lose the offsets.
    if (!fa.is_set) {
      FAMT_INITIALISE(fa, eh, nvar);
      if (eh.terminate) return;
    }
    const JPTR labels_node = json.child_named(variable, "factor_labels", found);
    if (!found) {
      REPORT_JSON_ERROR(eh, {.key = "factor_labels", .kind = JSON_REPORT_MISSING_KEY, .json = &json,
                             .jptr = variable});
      return;
    }
    std::vector<std::string> labels;
    GET_VALUE_FROM_JPTR_STRING_1D(eh, json, labels_node, labels);
    if (eh.terminate) return;
    const i8 n = static_cast<i8>(labels.size());
    STRING_ARRAY sorted;
    sorted.SAT_RESIZE(eh, n);
    if (eh.terminate) return;
    // Carries each label's original position through the sort. Labels B, A, C sort to A, B, C with
    // index 2, 1, 3, so finding A at place 1 leads back to position 2.
    std::vector<i8> index(static_cast<std::size_t>(n));
    for (i8 j = 1; j <= n; ++j) {
      sorted.SAT_ADD_STRING(eh, labels[static_cast<std::size_t>(j - 1)], nullptr, j);
      index[static_cast<std::size_t>(j - 1)] = j;
    }
    sorted.SAT_SORT(index, n);

    std::vector<std::string> wanted;
    if (json.kind(recode) == json_array) {
      GET_VALUE_FROM_JPTR_STRING_1D(eh, json, recode, wanted);
    } else {
      i8 m = 0;
      GET_VALUE_FROM_JPTR_INTEGER(eh, json, recode, m);
      // With factor_labels "3", "1", "2", a count of 0 becomes 3, the wanted labels are "1", "2",
      // "3" and the map is 2, 3, 1.
      if (m == 0) m = n;
      for (i8 k = 1; k <= m; ++k) wanted.push_back(INTEGER_I8B_TO_STRING(k));
    }
    if (eh.terminate) return;

    FACTOR_ADJUST& entry = fa.entries(v);
    // Sized by the wanted labels, not by factor_labels, so a selection of two out of five levels
    // gives a map of two.
    REALLOCATE_REAL_WP_1D(eh, entry.recode_map, {.new_size = static_cast<i8>(wanted.size()), .fill = 0.0});
    if (eh.terminate) return;
    for (i8 k = 1; k <= static_cast<i8>(wanted.size()); ++k) {
      const std::string& label = wanted[static_cast<std::size_t>(k - 1)];
      const i8 s = sorted.SAT_FIND(label, n, true);
      // Places count from 1, so 0 can only mean that the label was not found. The stop leaves the
      // rest of this map at 0.0.
      if (s == 0) {
        std::string because;
        GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, variable, "recode_factor_labels_because", because);
        add_syntax_error(eh, "in the function call " + because + ", when refactoring " + name_of(eh, json, variable) +
                                 ", " + label + " not found in the factor levels associated with the supplied matrix");
        return;
      }
      entry.recode_map(k) = static_cast<wp>(index[static_cast<std::size_t>(s - 1)]);
    }
  }
}

void L_PREPARE_DATA_REORDER(ERROR_HANDLER& eh, JSON_CORE& json, JPTR variables, i8 lread, FACTOR_ADJUSTMENTS& fa) {
  MIV_ROUTINE(eh, "L_PREPARE_DATA_REORDER");
  // Built apart and sized by the fields read, because fa is still indexed by variable and is read
  // during the loop.
  FACTOR_ADJUSTMENTS fresh;
  FAMT_INITIALISE(fresh, eh, lread);
  if (eh.terminate) return;
  // c runs over the fields of all variables while v runs over the variables; the two part as soon
  // as one variable lists several columns.
  i8 c = 0;
  const i8 nvar = json.count(variables);
  for (i8 v = 1; v <= nvar; ++v) {
    const JPTR variable = json.child_at(variables, v);
    bool found = false;
    const JPTR columns = json.child_named(variable, "user_column_number", found);
    // A missing key is given a kind that fails the next test, so it is reported in the same way as
    // a value of the wrong type.
    const JSON_KIND kind = found ? json.kind(columns) : json_unknown;
    if (kind != json_array && kind != json_integer) {
      REPORT_JSON_ERROR(eh, {.key = "user_column_number", .kind = JSON_REPORT_GENERAL, .json = &json,
                             .jptr = variable});
      return;
    }
    const i8 count = kind == json_array ? json.count(columns) : 1;
    for (i8 j = 1; j <= count; ++j) {
      // Tested before c advances, so entries(c) never passes lread. With lread = 4, variables of
      // three and two columns are refused at the fifth.
      if (c + 1 > lread) {
        add_syntax_error(eh, "more user column numbers than the " + INTEGER_I8B_TO_STRING(lread) +
                                 " fields read from each record were supplied, at variable " +
                                 name_of(eh, json, variable));
        return;
      }
      ++c;
      FACTOR_ADJUST& entry = fresh.entries(c);
      // The first field of the variable takes over its adjustment; the
      // recoding map stays with that field only.  Copies, so that a failure
      // further on leaves the old adjustments whole.
      if (fa.is_set && v <= fa.entries.size()) {
        const FACTOR_ADJUST& old = fa.entries(v);
        // Unlike the map, the level offset goes to each field of the variable, so all members of a
        // group are shifted alike.
        entry.index_shift = old.index_shift;
        entry.variable_number = old.variable_number;
        if (j == 1) entry.recode_map = old.recode_map;
      }
      i8 column = 0;
      GET_VALUE_FROM_JPTR_INTEGER(eh, json, kind == json_array ? json.child_at(columns, j) : columns, column);
      if (eh.terminate) return;
      // Replaces the number copied from the old entry; the column supplied by the user has the
      // last word.
      entry.variable_number = column;
    }
  }
  // Reached only when every variable has passed, which is what leaves fa untouched by the returns
  // above.
  FAMT_MOVE_FROM(fa, fresh);
}

}  // namespace miv
