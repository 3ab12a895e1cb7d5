// Forming the variance structure of one factor: one column of STRUC and its
// parameters in GAMMAS, with their initial values, types and constraint codes.
// Holds NEWSTR, FORM_UNSTRUCTURED_PARAMETERS.
#pragma once

#include <span>

#include "run/communication_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The arguments of NEWSTR, in its order.
struct NEWSTR_ARGS {
  const COMMUNICATION& comm;      // 2  OUTPUT_TO_FILE; the formula symbols
  std::span<i8> column;           // 3  out: the 16 values of the structure's STRUC column
  i8 f;                           // 4  the factor to model (position in FACTOR)
  std::span<wp> start;            // 5  start values of the traits' matrix (a packed triangle); may be halved
  i8 m;                           // 6  copy-from plain parameter, 0 for none
  i8& correlation_count;          // 7  out: written for CORU, CORB and CORG only
  i8 term;                        // 8  the whole model term (position in FACTOR)
  i8& ngamma;                     // 9
  fvector<i8>& types;             // 10 parameter types
  bool residual;                  // 11 an R structure
  i8 nsect;                       // 12 residual sections
  i8 lbin;                        // 13 values in one data record
  fmatrix<i8>& inter;             // 14 INTER (row 2 of an xfa term becomes 31)
  const fvector<i8>& flevel;      // 15
  fvector<i8>& codes;             // 16 constraint codes
  fvector<wp>& gammas;            // 17
  const fvector<wp>& faconst;     // 18
  const fixed_text_vector& factor;  // 19
  i8 ntrt;                        // 20
  i8 ntraits;                     // 21 traits per record: the order of the start values
  i8 family;                      // 22 GLM family (1 gaussian)
  i8 asmv;                        // 23 "asmv"/"asuv" option value
  i8& scale_state;                // 24 variance-scale state (0, 1, 2); may become 2
};

// Fills the column for factor f: a plain factor is an identity, a pedigree
// factor or a known matrix; an xfa term or a variance-function call gets the
// kind, order and parameters of its function code, appended after NGAMMA
// (which advances by their number).  Does not change NSTRUC.  Warns about a
// structure on one level; a structure whose variance parameters cannot be
// placed records the stored error " Failed to form variance structure <F>"
// and is still completed.  Writes one line per structure with parameters to
// the residual listing when OUTPUT_TO_FILE is on.
void NEWSTR(ERROR_HANDLER& eh, const NEWSTR_ARGS& a);

// Parameters of an unstructured matrix of order n after ngamma (grown here):
// with n = ntrt the first n(n+1)/2 start values are halved in place and each
// parameter is half of the halved value; otherwise 0.01 x start(1), the
// diagonal 0.05 x start(1).  Returns the count n(n+1)/2.
i8 FORM_UNSTRUCTURED_PARAMETERS(ERROR_HANDLER& eh, i8 n, i8 ntrt, std::span<wp> start, i8 ngamma,
                                fvector<wp>& gammas, fvector<i8>& codes, fvector<i8>& types);

}  // namespace miv
