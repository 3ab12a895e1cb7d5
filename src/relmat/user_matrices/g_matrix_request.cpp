// Holds IS_GIV_FILE, IS_GRM_FILE, IS_MARKER_FILE, IS_GRR_FILE, GETGIV_OPTIONS, GETGIV.

#include "relmat/user_matrices/g_matrix_request.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "core/base/ftext.hpp"
#include "core/fileio/file_names.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/value_to_text.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "relmat/user_matrices/g_matrix_checks.hpp"
#include "relmat/user_matrices/g_matrix_options.hpp"
#include "relmat/user_matrices/g_inverse_entry.hpp"
#include "relmat/user_matrices/g_matrix_inversion.hpp"

namespace miv {
namespace {

// Sorts matrix files into kinds by their extension and turns one job entry into a matrix.
// GETGIV_OPTIONS resets a G_MATRIX_OPTIONS and fills it from the entry's keys, first setting what
// the kind of entry implies, then reading the keys, then deriving values from them. GETGIV hands
// that same object by reference to the step that reads an inverse and to the one that inverts.
// Between the steps eh.terminate decides whether to go on and o.invert decides which way.
bool extension_is_one_of(std::string_view extension, std::initializer_list<std::string_view> accepted) {
  // Works on a copy because TO_UPPER changes its argument; the accepted names must therefore be
  // written in upper case.
  std::string upper(extension);
  TO_UPPER(upper);
  return std::any_of(accepted.begin(), accepted.end(), [&](std::string_view a) { return text_eq(upper, a); });
}

}  // namespace

bool IS_GIV_FILE(std::string_view extension) {
  return extension_is_one_of(extension, {"GIV", "BGIV", "SGIV", "DGIV"});
}

bool IS_GRM_FILE(std::string_view extension) {
  return extension_is_one_of(extension, {"GRM", "SGRM", "DGRM", "BGRM", "RGRM"});
}

bool IS_MARKER_FILE(std::string_view extension) { return extension_is_one_of(extension, {"MKR", "MAT"}); }

bool IS_GRR_FILE(std::string_view extension) { return extension_is_one_of(extension, {"GRR"}); }

namespace {

// The singularity criterion that `precision` selects: 1e-10 below 2, 1e-4
// for 2 and 3, and from 4 on 10 to the power -precision in single precision.
wp singularity_criterion(i8 precision) {
  if (precision < 2) return 1e-10;
  if (precision < 4) return 1e-4;
  // The detour through single precision is part of the value: precision 7 gives about
  // 1.00000001e-7, not the double nearest to 1e-7.
  return static_cast<wp>(static_cast<sp>(std::pow(10.0, -static_cast<wp>(precision))));
}

// The singularity mode: a present "psd" alone decides, else a present "nsd",
// else "nd".
i8 singularity_mode(ERROR_HANDLER& eh, JSON_CORE& json, JPTR entry) {
  bool value = false;
  bool present = false;
  GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, entry, "psd", value, {.if_missing = false, .found = &present});
  // Presence counts, not truth: "psd": false together with "nsd": true gives G_SINGULARITY_NONE,
  // and "nsd" is not read.
  if (present) return value ? G_SINGULARITY_PSD : G_SINGULARITY_NONE;
  GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, entry, "nsd", value, {.if_missing = false, .found = &present});
  if (present) return value ? G_SINGULARITY_NSD : G_SINGULARITY_NONE;
  GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, entry, "nd", value, {.if_missing = false});
  return value ? G_SINGULARITY_ND : G_SINGULARITY_NONE;
}

// The options after the name, in the order of the entry's key table.
void read_options(ERROR_HANDLER& eh, JSON_CORE& json, JPTR entry, G_MATRIX_OPTIONS& o) {
  // Reads one whole-number key. A missing key gives 0 for all of them, while no_value is handed to
  // the getter as its default_value. A missing "precision" thus becomes 0 and leads to the
  // criterion 1e-10.
  const auto integer = [&](std::string_view key, i8& value, i8 no_value) {
    GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, entry, key, value, {.default_value = no_value, .if_missing = 0});
  };
  integer("skip", o.skip, 0);
  integer("dense", o.dense, -1);
  o.singularity_mode = singularity_mode(eh, json, entry);
  integer("group", o.group, 0);
  integer("savegiv", o.savegiv, 0);
  integer("nullsing", o.nullsing, 1);
  integer("nonull", o.nonull, 1);
  integer("add", o.add, 1);
  GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY(eh, json, entry, "ldet", o.ldet,
                                     {.default_value = MISSING_VALUE, .if_missing = 0.0});
  // A missing key keeps the flag as the caller set it, so o.invert must hold the choice for the
  // kind of entry before this call.
  GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, entry, "invert", o.invert, {.if_missing = o.invert});
  integer("precision", o.precision, 7);
}

}  // namespace

void GETGIV_OPTIONS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR entry, i8 number, const USER_DATASET_STORE& datasets,
                    G_MATRIX_OPTIONS& o) {
  o = G_MATRIX_OPTIONS{};
  o.message_type = ETYPE_NOTE;
  o.number = number;

  // The kind of entry: "type" is read as it stands, without the getters'
  // conversions; only "ft_data" (case-sensitive) names a dataset variable.
  bool typed = false;
  std::string type;
  // With a null entry `typed` stays false, so the entry counts as a file.
  if (entry != nullptr) json.get_string(entry, "type", type, &typed);
  o.from_file = !(typed && text_eq(type, "ft_data"));
  GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, entry, "name", o.name, {.if_missing = ""});
  if (eh.terminate) return;

  if (o.from_file) {
    std::string extension;
    SPLIT_FILE_NAME(o.name, nullptr, nullptr, &extension);
    // Preset from the extension, before read_options lets an "invert" key override it: .grm starts
    // as true, .giv as false.
    o.invert = IS_GRM_FILE(extension);
    G_BLOCK_LINE(eh, "GRM " + INTEGER_I8B_TO_STRING(number) + ": " + trim(o.name), o.message_type);
  } else {
    datasets.UDST_FIND_VAR(eh, o.name, o.dataset, o.variable);
    if (eh.terminate) return;
    o.invert = false;
  }

  read_options(eh, json, entry, o);
  o.criterion = singularity_criterion(o.precision);
  // Multiplied in single precision and only then widened, so add = 1 gives about 9.99999997e-7.
  o.add_amount = static_cast<wp>(static_cast<sp>(o.add) * 0.000001F);
  // With add 5 and nonull 2 nullsing becomes -2, whatever "nullsing" said; with add 0 it stays as
  // read. nonull is cleared next because it serves as a count from here on.
  if (o.add > 0 && o.nonull > 0) o.nullsing = -o.nonull;
  o.nonull = 0;
}

void GETGIV(ERROR_HANDLER& eh, JSON_CORE& json, JPTR entry, i8& number, AINV_MTX& matrix, i8& count,
            USER_DATASET_STORE& datasets) {
  MIV_ROUTINE(eh, "GETGIV");
  AMTX_CLEAR(matrix);
  G_MATRIX_OPTIONS o;
  GETGIV_OPTIONS(eh, json, entry, number, datasets, o);
  // o goes in by reference and the flag is tested again on the next line, so if this step turns
  // invert on, the matrix goes on to the inversion.
  if (!eh.terminate && !o.invert) L_GETGIV_ALREADY_INVERSE(eh, o, datasets, matrix);
  if (!eh.terminate && o.invert) L_GETGIV_INVERT(eh, o, datasets, matrix);
  // Both counters move only on success, so after a failed entry `number` still stands at the
  // number its message block was opened with.
  if (!eh.terminate) {
    number += 1;
    count += 1;
    if (o.group > 0) G_BLOCK_LINE(eh, "genetic fixed groups declared in GIV matrix", o.message_type);
  }
  // Named whatever the outcome, with the name as given.
  matrix.name = o.name;
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
