// The analysis header and the relationship-matrix list of the main listing,
// the first variance parameter that carries an initial value, and the
// default number of iterations.
// Holds WRITE_ANALYSIS_HEADER, WRITE_RELATIONSHIP_MATRIX_LIST, SKIP_EMPTY_PARAMETERS,
//   DEFAULT_MAXIMUM_ITERATIONS.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"

namespace miv {

struct AINV_MTXS;
struct COMMUNICATION;

// One line on the main listing (unit 7), only with OUTPUT_TO_FILE, for the m
// responses of the model: m 1 " Univariate analysis of " and VARNAME(NYFAC)
// in its full width; m 2 " Bivariate analysis of " and the trimmed names of
// NYFAC and of the factor |responses(2)| joined by " and "; otherwise
// " Multivariate analysis of" followed by " " and the trimmed name of each
// response up to the first that is not positive.
void WRITE_ANALYSIS_HEADER(const COMMUNICATION& ct, i8 m, i8 NYFAC, const fixed_text_vector& VARNAME,
                           const fvector<i8>& responses);

// Only with OUTPUT_TO_FILE, a registry whose list is set up and NRMNAMES
// relationship matrices (2 or more): for the ids p = 2 ... NRMNAMES whose
// entry has an order above 0, the line " GIV" p-2, two blanks, the entry's
// name left-justified in 12 characters, its order and storage kind (I8 each)
// and a value (G12.5): the first value of the entries "Dominance", "Cov_AD"
// and "H_Dominance", the log-determinant of the others.
void WRITE_RELATIONSHIP_MATRIX_LIST(const AINV_MTXS& store, const COMMUNICATION& ct, i8 NRMNAMES);

// From b below n, the first position up to n whose value is neither missing
// (-1e-37) nor 0; g(n) itself is never examined, so b stops at n.  A b of n
// or more, or whose value is neither, is left as it is.
void SKIP_EMPTY_PARAMETERS(i8& b, i8 n, const fvector<wp>& g);

// Only when maxiterations is -999 (the job gave none): 11 * impute when
// impute > 0; else 100 when either link code is above 0; else 10 with at most
// one residual section; else 20 + (n - b) / 10.
void DEFAULT_MAXIMUM_ITERATIONS(i8& maxiterations, i8 impute, i8 link1, i8 link2, i8 NSECT, i8 n, i8 b);

}  // namespace miv
