// The "predict" statements of a job read into the prediction tables.
// Holds NEW_W7KPRS.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "job/predict/predict_model.hpp"
#include "json/json_core.hpp"
#include "run/prediction_tables_type.hpp"

namespace miv {

// Rebuilds `p` from the "predict" array of the job: the prediction factors
// of the model, then per statement its options, classify set and members
// (associate, average, present, prwts, parallel, use, except, onlyuse,
// ignore, in the statement's key order).  A statement that cannot be formed
// keeps its number and is marked dropped (PRDCTL row 16 = -1); a reader
// that terminates the handler ends the reading.  Row 12 receives the cells
// of each statement's table; without an associate list or a
// present list, a table of 1 ... 5000 cells is counted against a running
// total of 50000 and a larger one is warned about (and dropped above
// 100000).  `power` is the response transformation's power (-1e-37 none):
// with one, every statement kept gets the link code 11.
void NEW_W7KPRS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, const PREDICT_MODEL& model, wp power,
                PREDICTION_TABLES& p);

}  // namespace miv
