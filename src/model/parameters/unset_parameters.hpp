// Parameters set aside (GAMMAS holding the unset marker) and their removal:
// the structures of a term overlaid by another term's lose their parameters,
// runs of unset parameters are squeezed out, and parameter blocks close up
// over the gaps that initial values leave.
// Holds RESET_STRUCTURE_VALUES, SQUEEZE_UNSET_PARAMETERS, TRIM_UNSET_PARAMETERS.
#pragma once

#include <initializer_list>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"

namespace miv {

// The structures s ... s + k - 1 of link value v = 10000 k + s (k >= 1), last
// first: their parameters become unset with code F, and they become
// identities without parameters (rows 2, 3 and 4 cleared).
void RESET_STRUCTURE_VALUES(fvector<wp>& gammas, fvector<i8>& codes, i8 v, fmatrix<i8>& struc);

// Removes every run of unset parameters after position p + 1, moving the
// later parameters down together with their constraint codes and every
// per-parameter vector given in `alongside` (the parameter types, the
// equality groups, ...), so that each parameter keeps its own entries.  The
// first-parameter rows of the structures and the scale-parameter rows of the
// residual sections (NRSECT row 2) that lie after a run are lowered by its
// length.  The vacated tail is not cleared.
void SQUEEZE_UNSET_PARAMETERS(i8 p, i8 nsect, i8 nstruc, i8& ngamma, fvector<wp>& gammas, fvector<i8>& codes,
                              fmatrix<i8>& struc, fmatrix<i8>& nrsect,
                              std::initializer_list<fvector<i8>*> alongside = {});

// At an unset position k: cuts NGAMMA back to k - 1 when nothing set follows;
// otherwise moves the parameter block of the first structure that starts at
// the next set position p down to k (values, codes, equality groups, types
// and the further per-parameter vector), marks the positions it leaves as
// unset and points every later structure that started at p to k.
void TRIM_UNSET_PARAMETERS(i8 k, i8& ngamma, i8 nstruc, fvector<wp>& gammas, fvector<i8>& codes,
                           fvector<i8>& groups, fvector<i8>& types, fmatrix<i8>& struc, fvector<i8>& further);

}  // namespace miv
