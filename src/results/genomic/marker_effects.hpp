// Marker effects of a genomic model: the fitted genomic values of the marker
// term turned into one effect per marker, and, for the marker methods that
// re-weight markers, the new weights that the next genomic relationship
// matrix is formed from.  Diagnostics go to the .res file (unit 11).
// Marker effects and marker re-weighting: GBLUPEFFECTS, L_MARKER_TERM_EQUATION, L_GENOMIC_VARIANCE
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/marker_data_type.hpp"

namespace miv {

struct AIWORK_STATE;

// The parts of the fitted model that the marker routines read.
struct GBLUP_MODEL {
  i8 nstruc = 0;
  const fmatrix<i8>* struc = nullptr;       // row 3 the model code, row 4 the parameter index
  i8 nfact = 0;
  const fvector<i8>* term_index = nullptr;  // by model term: its term number
  const fmatrix<i8>* inter = nullptr;       // 4 x term numbers
  const fvector<i8>* nlev = nullptr;        // equations by term number
  std::span<const wp> gammas;               // parameter p at [p - 1]
  std::span<const i8> constraint_codes;     // parameter p at [p - 1]
  wp scale = 1.0;                           // multiplies the parameters (the residual variance)
};

// First equation of the marker term of the given marker set, counted with the
// response row as 0 (the first model term begins at 1): the first term whose
// INTER row 1 is -2 and row 4 the marker set.  0 when no term qualifies.
i8 L_MARKER_TERM_EQUATION(const GBLUP_MODEL& model, i8 marker_set);

// The first variance structure built on the marker set's matrix (STRUC row 3
// equal to -(marker set + 1)); 0 when there is none.
i8 L_MARKER_STRUCTURE(const GBLUP_MODEL& model, i8 marker_set);

// The genomic variance of structure s: GAMMAS at its row 4 times the scale;
// false when the structure's parameter index lies outside GAMMAS.
bool L_GENOMIC_VARIANCE(const GBLUP_MODEL& model, i8 s, wp& v);

// Centred values of the markers first ... first + count - 1 for every
// genotyped individual: X[(k - 1) * ld + j - 1] = value of marker first + k - 1
// for individual j less the marker's centre.  A packed value is its code times
// the step in single precision; a code at or above the missing code gives 0.
void L_CENTRED_MARKER_BLOCK(const MARKER_DATA& md, i8 first, i8 count, wp* X, i8 ld);

// The effects of the markers from the solutions of the marker term and, with
// a method above 2, the new weights (with the zeroing of the fbb option and
// the scale terms).  `giv` is the inverse genomic matrix packed by rows;
// `solutions` element e holds equation e + 1.  A marker term missing from the
// model switches the method off and sets the marker set to 0.
void GBLUPEFFECTS(ERROR_HANDLER& eh, std::span<const wp> giv, MARKER_DATA& md, std::span<const wp> solutions,
                  const GBLUP_MODEL& model, i8& marker_set);

// The step of a pass of the fit: the known-matrix entry of the genomic
// relationship matrix, the fit's marker data and its current solutions.
void GBLUPEFFECTS(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
