// The use, except, onlyuse and ignore lists of a predict statement: which
// model terms enter its predicted values.
// Holds DROP_PREDICT_STATEMENT, PROCESS_PREDICT_IUEO, SETUP_IVALS_IUEO.
#pragma once

#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "job/predict/predict_model.hpp"
#include "json/json_core.hpp"
#include "run/prediction_tables_type.hpp"

namespace miv {

// Column s of PRDCTL marks a dropped statement: rows 1 to 15 = 0, row 16 = -1.
void DROP_PREDICT_STATEMENT(PREDICTION_TABLES& p, i8 s);

// The member `key` ("use", "except", "onlyuse" or "ignore") of statement s.
// A new block of NFACTP codes, one per model term, is reserved after LIVALS
// (PRDCTL(14, s) its start, so only the last such member of a statement
// counts) and filled with the code of terms not named; the terms named get
// the code of named terms:
//   use 0 / 1   except 1 / -1   onlyuse -1 / 1   ignore 0 / -1.
// "onlyuse" in a statement that also has "except" is ignored with the
// warning (kind 1005) for predict.onlyuse; another key is an internal error.
// `drop` comes back true when a named term is no model term of section 0.
void PROCESS_PREDICT_IUEO(ERROR_HANDLER& eh, JSON_CORE& json, JPTR statement, JPTR member, std::string_view key,
                          PREDICTION_TABLES& p, i8 s, const PREDICT_MODEL& model, bool& drop);

// Writes `code` for each term named by `member` into the block that starts
// after IVALS(c): the first model term of section 0 with that factor-table
// entry.  A name without such a term is the warning (code 6)
//   "in predict <what> statement, <name> is not a term in the model"
// (+ ", although it is part of one" when a term of another section has it),
// `drop` is set and the names after it are not looked at.
void SETUP_IVALS_IUEO(ERROR_HANDLER& eh, JSON_CORE& json, JPTR member, i8 c, PREDICTION_TABLES& p, i8 code,
                      const PREDICT_MODEL& model, std::string_view what, bool& drop);

}  // namespace miv
