// The prediction factors of the model: block 0 of PRDFAC.
// Holds PREDICT_SPLINE_LIKE, PREDICT_SPLINE_LIKE_NOT_DEV, PREDICT_FACTOR_WITH_KEY,
//   PREDICT_SYNTAX_ERROR, FIND_BASE_FACTORS.
#pragma once

#include <string>

#include "core/errors/error_handler_type.hpp"
#include "job/predict/predict_model.hpp"
#include "run/prediction_tables_type.hpp"

namespace miv {

// Spline-like kinds of INTER field 1 (spl, pol, dev, leg, mbf, mdz), and the
// same without dev.
bool PREDICT_SPLINE_LIKE(i8 kind) noexcept;
bool PREDICT_SPLINE_LIKE_NOT_DEV(i8 kind) noexcept;

// The first prediction factor (block-0 column) whose data key (row 2) is
// `key`, or with `last` the last one; 0 when there is none.
i8 PREDICT_FACTOR_WITH_KEY(const PREDICTION_TABLES& p, i8 key, bool last = false);

// A problem in a predict statement that stops the reading of the statements:
// an error with code 6.
void PREDICT_SYNTAX_ERROR(ERROR_HANDLER& eh, const std::string& text);

// Walks the model terms whose section is below 1 or the section being fitted
// and registers each factor they use as a prediction factor, one column of
// block 0 of PRDFAC per factor:
//   row 1  the base entry (the first earlier single-field entry on the same
//          data field, or for kind -26 the multi-field entry spanning it)
//   row 2  its data key (INTER(3) + 1) mod 1000
//   rows 3 to 6  how terms use it: 3 a one-level covariate, 4 a fixed and 5 a
//          random term (the entry, or minus its field count), 6 the
//          spline-like term.
// A term is random when its TYFACT is not 0; a -12 term takes the flag of
// the term walked before it.  Interactions are walked through their
// components (IVALS serves as the work stack), a ref (-40) through its
// target, a fac term with INTER(3) above 1000 through both fields; a -8
// entry registers a level-count factor (row 2 0, rows 3 to 5 its level
// count).  A field-less component that is no interaction gives the warning
// "<name> is ignored for prediction" (code 6).  A registration whose base
// entry is already a column fills only that column's empty rows.
// Allocates IVALS (max(NFACTP, NFACT) entries) and PRDFAC (8 rows, that
// times NPRED + 1 columns), both 0, and sets NPFAC; an allocation failure is
// the -999 message with the elements asked for.
void FIND_BASE_FACTORS(ERROR_HANDLER& eh, PREDICTION_TABLES& p, const PREDICT_MODEL& model);

}  // namespace miv
