// The classify set of a predict statement and the default levels of its
// factors.
// Holds PROCESS_PREDICT_CLASSIFY, CLASSIFY_USE_DEFAULT_VALUES.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "job/predict/predict_model.hpp"
#include "json/json_core.hpp"
#include "run/prediction_tables_type.hpp"

namespace miv {

// Reads the "classify" of statement s (block offset b = s * NPFAC): each term
// (interactions split into their components) is matched by its data key
// with a prediction factor j, whose statement column b + j receives the
// entry carrying the levels (row 1: a ref's target, the entry after a grm
// or zzz entry, else the term's own), the first value in PVALS (row 2) and
// the number of values (row 3); row 8 of column b + c holds j for the c-th
// classify factor.  Values come from the term's own "values", else from
// CLASSIFY_USE_DEFAULT_VALUES.  A factor without a data field is the one to
// move to the end of the classify order (st.move_last).
// Reports: a missing "classify" (kind 1001); "<name> does not appear in the
// model" and "<name> is repeated in the predict classify statement"
// (errors, code 6); the warnings (code 6) "predict levels for <name> seem
// out of range" for a model function of a factor, and, in statements 1 to
// 11, values outside the range of the data (from 1 to the level count for
// a factor): one warning per value for up to three values, else one
// warning counting them.
void PROCESS_PREDICT_CLASSIFY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR statement, PREDICTION_TABLES& p, i8 s,
                              const PREDICT_MODEL& model, PREDICT_STATEMENT_STATE& st);

// The default levels of classify factor j (factor-table entry m) of
// statement s, appended at PVALS(LPVALS) on (LPVALS is left to the caller,
// but for a marker map); `levels` receives their number (0 on a failure).
// The first rule that applies decides:
//   1 a spline-like term (block-0 row 6): its point record's first INTER(4)
//     points, or the error "default levels for predict <name> not
//     available" without a record; another kind: rows 1 to 3 of its data
//     summary column
//   2 kind -8: 1 ... n                    3 a plain covariate: its mean
//   4 a covariate with stored points: those points
//   5 INTER(4) = -1: 1 ... n + 1
//   6 a multi-column term: the column means, or with map positions the
//     marker map (its weight matrix after n zeros and n row divisors)
//   7 FLEVEL = n: the column means
//   8 an earlier statement's list of n values for the factor, taken over
//     (`shared`): the factor is then recorded here, nothing appended
//   9 1 ... n.
void CLASSIFY_USE_DEFAULT_VALUES(ERROR_HANDLER& eh, i8 j, i8 m, i8& levels, PREDICTION_TABLES& p, i8 s,
                                 const PREDICT_MODEL& model, PREDICT_STATEMENT_STATE& st, bool& shared);

}  // namespace miv
