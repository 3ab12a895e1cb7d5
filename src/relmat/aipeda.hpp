// The pedigree of a job: its file read, the identifiers coded and the
// inverse relationship matrix formed.
#pragma once

#include "core/errors/error_handler_type.hpp"

namespace miv {

// Reads the pedigree of a job with a pedigree factor.  This build has no
// pedigree reading: the job stops with "a pedigree factor is not available
// in this build".
void AIPEDA(ERROR_HANDLER& eh);

}  // namespace miv
