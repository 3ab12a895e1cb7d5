// PVAL statements: the points at which a covariate is to be predicted.
// Holds RDPVAL.
#pragma once

#include <string>

#include "core/errors/error_handler_type.hpp"
#include "job/statements/statement_model.hpp"

namespace miv {

// Reads one "!PVAL" (or "!pval") statement.  When the word after the
// qualifier names an existing file, the statement is
//   !PVAL <file> <column> <column> ...   (a column "skip" is passed over)
// and every line of the file gives one point to each named covariate
// (heading lines before the first line of numbers are passed over);
// otherwise it is
//   !PVAL <covariate> <value list>
// read with steps taken from the values (20 30 : 60 is 20 30 40 50 60), at
// most 1001 points, for a plain variate that has no points yet.  The points
// of each covariate go to a new known-matrix entry of kind storage_pval,
// whose id and point count go to INTER(2) and INTER(4) of the covariate.
// The first 80 columns of `text` are blanked.  `error` is set when the
// statement names nothing usable (with a warning for the list form); a file
// that cannot be read or a column that is no data variable is a terminating
// error.
void RDPVAL(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& text, bool& error);

}  // namespace miv
