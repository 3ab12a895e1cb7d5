// Interactions (a.b.c) and the nested form (one factor per level of a first
// factor) of a term of the statement-syntax model line: the factor entries
// they make and the codes of the term being read.
// Holds DTSLSH.
#pragma once

#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The text-model reader's record of the term it is reading: the signed
// factor-entry numbers of its names so far, codes(1 ... n), with the level
// chosen for the nested form at codes(n + 4) (0 all levels); one value and
// one attribute per code; the interaction and nesting flags and the number
// of "." in the term (above 0 an interaction, else the nested form).
struct DTSLSH_TERM {
  fvector<i8>& codes;
  i8& n;
  bool& interaction;
  bool& nesting;
  i8& dots;
  fvector<i8>& attributes;
  fvector<wp>& values;
};

// Replaces the last two codes a, b by the entries they make, appended to
// the factor tables (NFACT rises), each with NLEV 0 and FACTOR_FLAG 1:
//   - an interaction: one entry named by the term's text from the start of
//     its name segment to the term's end, INTER (a, b, max(1, FLEVEL(a)),
//     max(1, FLEVEL(b))), FLEVEL(a) * FLEVEL(b), built from the right
//     (b.c, then a.b.c from a and b.c) until one code stands for the term;
//   - the nested form: one entry per level v of a, 1 ... FLEVEL(a) (at least
//     one), or only the level chosen, named from two characters of a's name,
//     v in two columns ("_" before a single digit; all digits from 100 on),
//     "." and fifteen characters of b's name (si_3.col, si12.col,
//     si100.col); INTER (a, b, -v, max(1, FLEVEL(b))), FLEVEL(b).
// A new code takes the sign of a's code and its slot; the entries of the
// nested form take the attribute of that slot.  The values are not changed;
// the value, code and attribute lists are lengthened as codes are added.
// `position` is the column where the term ended: its last character, or the
// comma after it.  The flags and the dot count are reset on every return;
// a count below 2 makes nothing.  A failure to grow a table stops with the
// lists and tables as they stand (NFACT counting only complete entries).
void DTSLSH(ERROR_HANDLER& eh, std::string_view line, DTSLSH_TERM& term, i8 position, i8& NFACT, fvector<i8>& NLEV,
            fmatrix<i8>& INTER, fvector<i8>& FLEVEL, fvector<i8>& FACTOR_FLAG, fixed_text_vector& FACTOR);

}  // namespace miv
