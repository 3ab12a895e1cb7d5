// The variance structures of one model term: one structure per component,
// plain identity components folded into the next structure, a traits matrix
// before a pedigree factor, and a common variance when no structure of the
// term carries a variance of its own.
// Holds SETSTR.
#pragma once

#include <array>
#include <span>

#include "run/communication_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The arguments of SETSTR, in its order.
struct SETSTR_ARGS {
  const COMMUNICATION& comm;       // 2
  fmatrix<i8>& struc;              // 3  grows by whole columns
  i8 s0;                           // 4  column of the term's first structure
  i8& made;                        // 5  out: structures formed (written only where a count is decided)
  i8& ngamma;                      // 6
  fvector<i8>& types;              // 7  parameter types
  std::span<wp> start;             // 8  start values of the traits' matrix
  i8 t;                            // 9  the model term (position in FACTOR)
  i8 m;                            // 10 copy-from plain parameter
  i8 scratch;                      // 11 seeds the correlation-count scratch of NEWSTR
  fvector<i8>& level_counts;       // 12 the caller's level count per plain parameter (entry m)
  i8& w;                           // 13 out: the variance count (99: some structure has its own)
  i8& scale_state;                 // 14 variance-scale state
  i8 nsect;                        // 15
  i8 lbin;                         // 16
  std::array<i8, 3>* sort_keys;    // 17 present in R mode: the section, row and column fields
  const fvector<i8>& nlev;         // 18
  fmatrix<i8>& inter;              // 19
  const fvector<i8>& flevel;       // 20
  fvector<i8>& codes;              // 21
  fvector<wp>& gammas;             // 22
  const fvector<wp>& faconst;      // 23
  const fixed_text_vector& factor; // 24
  i8 ntrt;                         // 25
  i8 ntraits;                      // 26 traits: the order of the start values
  i8 family;                       // 27
  i8 asmv;                         // 28
};

// Forms the structures of term t in columns s0, s0 + 1, ... (the caller adds
// the count to NSTRUC).  A G term none of whose components is a variance
// function, an xfa term, units, a pedigree factor or a known matrix of order
// above 1 gets none.  In R mode the term's sort-key fields are returned; a
// term of four or more key components gives the Notice
// "Assuming data is pre-sorted: <term>" and keys 0.  A common variance added
// to a component's structure gives the Warning
// "adding Variance parameter for <term>;<component>".
void SETSTR(ERROR_HANDLER& eh, const SETSTR_ARGS& a);

}  // namespace miv
