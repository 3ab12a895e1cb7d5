// What the reports after a fit read from its last pass, taken from the
// records of the iteration (W7KITR_ARGS and the records it points at) into
// the fit's report record (AIWORK_FIT::REPORT).
// The report record filled from the last pass: AIWORK_REPORT_FILL
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_FIT;

// Fills, from *fit.EQUATIONS after the last pass:
// - AI_VARIANCE, AI_ORDER, AI_POSITIONS: the inverse AI matrix that the last
//   parameter update left (packed by rows, order n) and, by parameter, its
//   position there (0 for a parameter outside the matrix);
// - DESIGN_VALUES, DESIGN_EQUATIONS, RECORD_STARTS: the design rows of the
//   fit.NROWS analysis records, each the response (equation 1) followed by its items in rising
//   equation order; a record without a response entry points at one missing
//   response appended after the rows;
// - NUMERATOR_DF, INCREMENTAL_SS by term: the equations the absorption kept
//   of each term and the term's share of the reduction in the sum of squares;
// - MARGINALITY_TABLE: the Wald term table, when the absorption formed it.
// A part whose source the iteration did not leave stays unallocated (the
// reports then say which part they miss).  A failed allocation is recorded
// (code ehc_alloc_fail) and terminates.
void AIWORK_REPORT_FILL(ERROR_HANDLER& eh, AIWORK_FIT& fit);

}  // namespace miv
