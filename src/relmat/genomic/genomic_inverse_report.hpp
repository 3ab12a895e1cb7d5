// The genomic relationship matrix of a marker file inverted in its entry,
// with its summaries on the .res listing.
// Holds L_RESWRITE.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtx_type.hpp"
#include "store/marker_data_type.hpp"

namespace miv {

// Singularity tolerance of the singularity-tolerant inverse.
inline constexpr wp GRM_SINGULAR_TOLERANCE = 1e-7;

// Inverts G (the dense entry of order n = markers.ids) in place.  On the
// .res listing: with print_codes the raw codes of the first 20 genotypes and
// markers (20I4, a line per genotype), then " GRR GRM 1st Lst Mean AveC" with
// the first value, the value at `last` (the caller's n(n+1)/2), the mean
// diagonal and mean covariance (4D16.8).  Without `semidefinite` a Cholesky
// inverse (the entry's logdet ln|G|); a leading minor k that is not positive
// definite is the error "failed to invert the GRM based on .grr file (leading
// minor order=k)".  With it the singularity-tolerant inverse at 1e-7, whose
// s added rows go into grm_work: s + q > 0 (q negative pivots) gives the
// notice "<s> singular rows and <q> negative pivots detected in GRR based
// GRM", with "the GRM matrix will always be singular when there are more
// genotypes than regressors!" when n > markers; s > 1 is the error "specify
// the NSD option to proceed using Singular GRM".  G and its inverse are
// listed (5G16.9) for n <= 4.  Then the summary " GRR GIV ..." of the
// inverse over rows 1 ... n with divisors n - s, and for save > 0 the inverse
// written as GRR.giv / GRR.dgiv at its order n + s.  Errors terminate.
void L_RESWRITE(ERROR_HANDLER& eh, AINV_MTX& matrix, MARKER_DATA& markers, bool print_codes,
                const fmatrix<i8>& codes, i8 last);

}  // namespace miv
