// The associate and parallel lists of a predict statement.
// Holds PROCESS_PREDICT_ASSOCIATE, PROCESS_PREDICT_PARALLEL.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "job/predict/predict_model.hpp"
#include "json/json_core.hpp"
#include "run/prediction_tables_type.hpp"

namespace miv {

// The most members one associate list (or the two lists of statement 1
// together) may hold: the places after the block's count code.
inline constexpr i8 PREDICT_ASSOCIATE_PLACES = 9;

// The "associate" member of statement s.  One associate block serves the
// whole job: the first member read (any statement) is stored after
// LIVALS, with PRDCTL(9, 1) naming its count code and the notice "this
// predict associate list applies to all predictions"; statement 1
// may add a second list, stored after the first (`first_list_size`, 0 until
// then, becomes the first list's size); any other associate member is
// ignored without a word.  The members, of 2 or more levels and one data
// field each, are put in order of increasing level count (crossass 0: a
// stable insertion; -1 or a member's entry: out-of-order members are
// assumed nested, with a notice; any other value: an out-of-order member is
// an error), then replaced by their prediction-factor columns.  The count
// code is n + 10 x first_list_size.
// Errors (code 6): "the predict associate statement requires more than one
// member"; "the predict associate statement allows at most 9 members" (the
// lists together; nothing is stored); "invalid term <name> in associate
// statement"; "unable to process cross association, maybe the associate
// factors are not in order of increasing size"; "the term <name> in the
// predict associate statement, is not in the model".
void PROCESS_PREDICT_ASSOCIATE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR member, PREDICTION_TABLES& p, i8 s,
                               const PREDICT_MODEL& model, i8& first_list_size, i8 crossass);

// The "parallel" member of statement s: the first prediction factor named
// gets the mark 1 in row 7 of its statement column and its column in
// PRDCTL(4, s), every later one -1; terms that are no prediction factor are
// passed over.  An empty list sets PRDCTL(4, s) to -1.
void PROCESS_PREDICT_PARALLEL(ERROR_HANDLER& eh, JSON_CORE& json, JPTR member, PREDICTION_TABLES& p, i8 s,
                              const PREDICT_MODEL& model);

}  // namespace miv
