// The analysis header and the relationship-matrix list of the main listing,
// and the default number of iterations.
#pragma once

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The list of relationship matrices on the main listing.  This build
// writes no listing files, so it writes nothing.
void WRITE_RELATIONSHIP_MATRIX_LIST();

// The analysis header on the main listing; nothing in this build (see
// above).
void WRITE_ANALYSIS_HEADER();

// The default of maxiterations when the job gave none (-999).  This build
// has no default: such a job stops with the error "the default number of
// iterations is not available in this build, give the option maxiterations".
void DEFAULT_MAXIMUM_ITERATIONS(ERROR_HANDLER& eh, i8& maxiterations);

}  // namespace miv
