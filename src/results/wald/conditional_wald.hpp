// Conditional Wald F statistics (F-con) of the fixed terms: the usual tests
// that follow marginality and the tests whose models the user defines with
// !FOWN lists, the model codes and the marginality pattern of every test.
// Conditional Wald F statistics of the fixed terms, with !FOWN tests: W7KFCON
#pragma once

#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The structure record of a term identifier: code above 0 with second above 0
// an interaction of the terms `code` and `second`; code -8 an elementary
// component of the special kind; code -12 a term without equations; factor
// the identifier of an elementary factor.
struct TERM_STRUCTURE_RECORD {
  i8 code = 0;
  i8 second = 0;
  i8 factor = 0;
};

// Arguments of W7KFCON.  Terms are addressed by position p = 1 ... nterms in
// the layout of the augmented matrix (the last fitted term first); arrays by
// position are indexed [p-1], arrays by term identifier [id-1].
struct W7KFCON_ARGS {
  bool detail;                                 // write the marginality pattern to the listing
  const i8* df;                                // by position
  i8 rowlimit;
  i8 n;                                        // order of the augmented matrix
  i8 nterms;
  const i8* term_id;                           // by position
  const i8* size;                              // by position
  i8 work_count;                               // first size of the component stack
  const TERM_STRUCTURE_RECORD* structure;      // by identifier
  const i8* id_size;                           // by identifier
  const std::string* names;                    // by identifier (trailing blanks ignored)
  const i8* component_code;                    // by identifier
  fvector<i8>& model_code;                     // out, by position (allocated anew)
  fmatrix<i8>& N;                              // in: NUMdf table N(p, q); out: the pattern
  i8 L;                                        // n(n+1)/2
  wp* Fcon;                                    // out, by position
  bool fown_present;
  fvector<i8>& lists;                          // !FOWN lists; a disabled list gets count 0
  const wp* A;                                 // augmented matrix, not changed
  i4 unit;                                     // listing unit
  i8 kenwrd;
};

// F-con of every handled term (Fcon(1 ... U) start at -1e-37; positions past
// U keep their values), with the !FOWN checks and their messages, the model
// codes (1 ... K usual, 15 on !FOWN, 32 - c for a code c <= 0) and the
// pattern (3 '*', 1 'I', 4 'C', 5 'c', 0 '.', 2 no df) in N.  Component sets
// have one member per distinct component, however many.  A terminated
// handler ends the routine with the F values so far.
void W7KFCON(ERROR_HANDLER& eh, const W7KFCON_ARGS& a);

}  // namespace miv
