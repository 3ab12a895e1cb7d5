// The averaging, present and present-weight lists of a predict statement.
// Holds PREDICT_MEMBER_VALUES, PROCESS_PREDICT_AVERAGE, PROCESS_PREDICT_PRESENT,
//   PROCESS_PREDICT_PRWTS.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "job/predict/predict_model.hpp"
#include "json/json_core.hpp"
#include "run/prediction_tables_type.hpp"

namespace miv {

// The values a member gives a term: the term node's own "values" when it
// has them, else the member's "values" when the member is an object (a
// list given as {"terms": [...], "values": [...]}); else none.
void PREDICT_MEMBER_VALUES(ERROR_HANDLER& eh, JSON_CORE& json, JPTR member, JPTR term, std::vector<wp>& values);

// The "average" member of statement s: each factor named (a ref through its
// target) is averaged over, with the weights its values give: they are
// appended to PVALS, the factor's statement column gets their start in row 4
// and their number in row 5 (row 4 = LPVALS and row 5 = 0 without weights).
// Errors (code 6): "invalid argument to the predict average statement" (a
// term outside the factor table, or a ref to nothing); "<name> in the
// predict average statement, is not a classifying factor in the model";
// "<name> is already in a predict average, present or via lists".
void PROCESS_PREDICT_AVERAGE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR member, PREDICTION_TABLES& p, i8 s,
                             const PREDICT_MODEL& model);

// The "present" member of statement s: each factor named joins the
// statement's present table, numbered -1, -2, ... in row 4 for the first
// present member and -101, -102, ... for every later one (st.present_count
// counts them).  Its levels (rows 2 and 3): the values given, unless levels
// were set already (the note "prediction levels for <name> have already
// been specified."); without values an earlier statement's list of the same
// length, else 1 ... the level count of the factor's level source (block-0
// row 4, else 5, else 3 with the note "<name> is a covariate. zero is
// treated as not present"; a negative source counts the levels of the base
// entry).  Errors (code 6): "<name> in predict present statement, is not a
// term in the model" (also for a level count below 1); "<name> is already in
// a predict average or present list"; the internal "failed parsing the
// predict present statement" once the counter reaches 112.
void PROCESS_PREDICT_PRESENT(ERROR_HANDLER& eh, JSON_CORE& json, JPTR member, PREDICTION_TABLES& p, i8 s,
                             const PREDICT_MODEL& model, PREDICT_STATEMENT_STATE& st);

// The "prwts" member (a list of k weights) of statement s: m, the cells of
// the first present table (the product of the level counts of its
// factors), is stored at q = LPVALS, then the first min(k, m) weights and
// -k in every place left; row 8 = q + 1 and LPVALS = q + m + 1.  m below 2
// is the error "there is a problem with the predict present statement"; k
// other than m the warning "expected <m> values supplied with the predict
// prwts statement, but only <k> were supplied".
void PROCESS_PREDICT_PRWTS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR member, PREDICTION_TABLES& p, i8 s);

}  // namespace miv
