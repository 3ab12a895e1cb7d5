// PVAL statements: the points at which a covariate is to be predicted.
#pragma once

#include <string>

#include "core/errors/error_handler_type.hpp"
#include "job/statement_model.hpp"

namespace miv {

// Reads one "!PVAL" statement: the points of the covariates it names go to
// new known-matrix entries, whose ids and point counts go to INTER(2) and
// INTER(4) of the covariates.  `error` is set when the statement cannot be
// used.
//
// Not built yet: records the terminating "the pval statement is not
// available in this build"; `error` stays false (the terminate flag
// tells the caller).
void RDPVAL(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& text, bool& error);

}  // namespace miv
