// Residual sections of a job that states its own residual model: a scale
// parameter and a chain of R structures per section.
// Holds SETRCOV.
#pragma once

#include <span>

#include "run/communication_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The arguments of SETRCOV, in its order.
struct SETRCOV_ARGS {
  const COMMUNICATION& comm;        // 2  OUTPUT_TO_FILE
  i8 nsect;                         // 3
  fmatrix<i8>& nrsect;              // 4  3 x NSECT: cells, scale position, first column
  fmatrix<i8>& struc;               // 5
  const fvector<i8>& rterms;        // 6  element 2: count; element 2 + i: residual term of section i
  std::span<wp> start;              // 7  start values S
  i8& records;                      // 8  out: R, the data records the sections imply
  i8& ngamma;                       // 9
  fvector<i8>& types;               // 10 parameter types
  i8 n;                             // 11 entries of the factor list
  i8 lbin;                          // 12
  const fvector<i8>& nlev;          // 13
  fmatrix<i8>& inter;               // 14 placeholder sizes resolved here
  fvector<i8>& flevel;              // 15 placeholder sizes resolved here
  fvector<i8>& codes;               // 16
  fvector<wp>& gammas;              // 17
  const fvector<wp>& faconst;       // 18
  const fixed_text_vector& factor;  // 19
  i8 ntrt;                          // 20
  i8 ntraits;                       // 21 T
  i8 family;                        // 22
  i8 nrecords;                      // 23 N
  i8 ncells;                        // 24 D
  i8& nspat;                        // 25 R structures per section
  wp varscale;                      // 26
  i8& scale_state;                  // 27 variance-scale state
  i8 asmv;                          // 28
  i8& rowfac;                       // 29 row factor of the job (0: not given)
  i8& colfac;                       // 30 column factor
  i8& secfac;                       // 31 section factor
  wp given_start;                   // 32 start value of the scale parameters (used when positive)
};

// Resolves the placeholder sizes of terms over the data records, then forms
// every section: its scale parameter, its R structures (SETSTR in residual
// mode), NRSECT, the section, row and column factors not given, and the
// record count R.  Stored (not terminating) Errors:
//   "R structures inconsistent: <term>"
//   "!SECTION confusion: <A> != <B>", "!ROWFAC confusion: ...", "!COLFAC confusion: ..."
//   For multinomial write "residual units.mthr(Trait)"
// A variance-scale state 2 becomes 1 with the first section's scale fixed.
void SETRCOV(ERROR_HANDLER& eh, const SETRCOV_ARGS& a);

}  // namespace miv
