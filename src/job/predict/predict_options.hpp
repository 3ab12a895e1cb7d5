// The "options" object of a predict statement.
// Holds PROCESS_PREDICT_OPTIONS.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "run/prediction_tables_type.hpp"

namespace miv {

// Reads the "options" of the statement node into column s of PRDCTL and the
// statement's crossass value and scalemmap switch.  Keys, tested in this
// order, each child of "options" in stored order:
//   "crossass" (integer, "NoValueSupplied" -1), "dec" (row 1; 7),
//   "est" 1, "nonest" -1, "aliased" -2, "print" -2 (row 2: the first true one;
//   a later true one is ignored with a warning), "turningpoints" (row 3; 1),
//   "fitmargin" (row 5 = 1), "vpv" (row 6 = 2 (r div 2) + 1), "sed"
//   (4 (r div 4) + 2), "twostageweights" ((r mod 4) + 4), "tdiff"
//   ((r mod 8) + 8), "link" (row 11, by LINK_NAME_TO_CODE; an unknown name is
//   a terminating error and ends the reading), "inrandom" (row 13 = 1),
//   "exrandom" (-1), "debug" (row 15 = 1), "scalemmap" (the value's truth),
//   "plot" (a notice: not implemented).  Switches act only when true.  Any
//   other key is a warning and ends the reading of the options; the
//   statement goes on.  Reports name the key and the path "options".
void PROCESS_PREDICT_OPTIONS(ERROR_HANDLER& eh, JSON_CORE& json, JPTR statement, PREDICTION_TABLES& p, i8 s,
                             PREDICT_STATEMENT_STATE& st);

}  // namespace miv
