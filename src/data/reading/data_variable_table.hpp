// Building the data-variable table from the "variables" of the job's primary
// data description, and the three steps that finish it: level recoding, the
// read length and the user columns.
// Holds NEW_AIDTIN, L_RECODE_FACTOR_LABELS, L_CALCULATE_LREAD, L_PREPARE_DATA_REORDER.
#pragma once

#include <span>

#include "run/communication_type.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "numeric/special_functions/random_numbers.hpp"
#include "run/data_variable_table.hpp"
#include "json/json_core.hpp"

namespace miv {

// Rebuilds the table from nothing: per variable (in order) its name (present,
// valid, unique), field type (one of "vt_string_factor", "vt_integer_factor",
// "vt_integer_factor_1_to_n", "vt_variate"; inferred from factor_labels when
// absent), label length, level offset, pedigree flag, levels and group,
// label table and transformations; then NFLD, the level recoding, LREAD and
// the user columns.  nfact receives the number of variables processed.  A
// failure stops the table where it stands (a stop among the variables leaves
// NFLD and LREAD as they were); the per-field and transformation arrays
// exist afterwards in any case.
void NEW_AIDTIN(ERROR_HANDLER& eh, JSON_CORE& json, const COMMUNICATION& ct, JPTR description, i8& nfact,
                DATA_VARIABLE_TABLE& t, RANDOM_STATE& rs);

// For each variable with "recode_factor_labels_from" (a list of labels, or a
// count m for the labels "1" ... "m", 0 meaning all of factor_labels), the
// recoding map of its adjustment entry: map(k) is the position in
// "factor_labels" of the k-th new label.
void L_RECODE_FACTOR_LABELS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR variables, FACTOR_ADJUSTMENTS& fa);

// The highest field number still read from each record: fields assigned by
// codes 6 and 22 are not read, the fields of a grouped variable always are;
// nfld without transformations, 0 when every field is assigned.
i8 L_CALCULATE_LREAD(ERROR_HANDLER& eh, i8 nfld, const TRANSFORMATION_LIST& tl, std::span<const i8> group_sizes);

// Rebuilds the adjustments with one entry per read field, each carrying the
// user column that supplies it ("user_column_number": an integer, or a list
// with one per field of the variable); the recoding map stays with the first
// field of its variable.  Every variable must give it; more columns than
// read fields are refused.  On failure the adjustments are left unchanged.
void L_PREPARE_DATA_REORDER(ERROR_HANDLER& eh, JSON_CORE& json, JPTR variables, i8 lread, FACTOR_ADJUSTMENTS& fa);

}  // namespace miv
