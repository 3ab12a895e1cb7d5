// Starting values for a structure whose form changed between an earlier run
// and this one: the earlier structure's values, as the restart file holds
// them, copied into the current structure or converted to its form.
// Holds RSV_STRUCTURE_CONVERSION.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// What a conversion reads and may change besides the values.
struct RSV_STRUCTURE_TARGET {
  fvector<wp>& GAMMAS;
  const fvector<i8>& GCODE;  // constraint codes
  fmatrix<i8>& STRUC;        // rows 1 order, 2 count, 3 model code, 4 first parameter, 8 set here
  i8& AIOPT38;               // the loadings option AIOPT(38)
  i8& AIOPT39_SOURCE;        // the aipenalty option
  i8 MAXIT = -999;           // -999 while unset
  bool& square_root;         // the restart reader's flag for the step size
};

// The earlier structure (order o, count c, model code k, values w(1..c))
// into current structure j, by the first rule that applies:
//   A  the same code, c = c' and o = o' (or o < o' for code 6): copy, a fixed
//      parameter (code 4) kept with the Warning "Fixed variance parameters
//      NOT updated from .rsv file" when its value differs; k >= 11 sets
//      STRUC(8, j) = 1;
//   with k' = 10 and o = o' only B (diagonal), C (common correlation) or
//      D (one factor fewer) into the factor-analytic form;
//   E  FACV with one more factor;  F  XFA with one more factor;
//   G  diagonal or unstructured into one-factor XFA;  H  unstructured into
//      XFA of three or more factors (through US2XFA);  I  diagonal or FA
//      into a correlation form;  J  XFA into unstructured;  K  diagonal,
//      correlation or FA into unstructured.
// A rule is applied only when every value it reads lies in w(1..c) and the
// structure's own parameters, and every value it writes in the structure;
// otherwise, as when no rule applies, the structure keeps its values.  The
// square-root flag is cleared on reaching the conditions of B-D, G, I or K.
// `w` may be changed (rules F and K).
void RSV_STRUCTURE_CONVERSION(ERROR_HANDLER& eh, i8 o, i8 c, i8 k, std::span<wp> w, i8 j,
                              const RSV_STRUCTURE_TARGET& t);

}  // namespace miv
