// The model statement reader of the statement syntax: a statement text
// ("!FOWN A*B C") rewritten into plain terms and read, term by term, into an
// ordered list of term codes with the bracket group of each.
// Holds READMD.
#pragma once

#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/statements/statement_model.hpp"

namespace miv {

// The random flag: the terms that follow are fixed or random.
inline constexpr i8 READMD_FIXED = 0;
inline constexpr i8 READMD_RANDOM = 1;

// Limits of one statement.
inline constexpr i8 READMD_MAX_FACTORS = 7499;
inline constexpr i8 READMD_MAX_TERMS = 7500;

// The terms read: codes(1 ... count) and the bracket group of each (0 outside
// brackets); values are the initial values carried along with the codes.
struct READMD_TERMS {
  fvector<i8> codes;
  fvector<i8> groups;
  fvector<wp> values;
  i8 count = 0;
};

// Reads the statement `text` (handed over with at least 20 trailing blanks).
// Stage 1 rewrites the text in place: the scan starts after "!FOWN" (else
// after the first word); '+' separates terms (a last '+' becomes ','); A:B is
// A.B; ",c(x y)" is ",x y"; the first comma that separates terms becomes a
// blank; A/B is A A.B; A*B*C (up to four factors) adds the interactions in
// order; "random=~", "sparse=~", "hglm=~" and "fixed=" at the first '=' become
// qualifiers ("rcov=~" makes the text "RESIDUAL ..."); '~' goes; A.(B C -D)
// is A.B A.C -A.D; link( and str( become "![ ... !]"; then AIMSTRIP.
// Stage 2 scans the terms through MI_PICKDS (joined ones through DTSLSH),
// under the qualifiers !f !r !h (fixed, random), !G with U, P or F
// (GMCSTR 3, 1, 4 of the last term's factor), !SM (read and dropped),
// brackets (![ !], [ ], ; |) and at(F) per level of F.  Duplicates are dropped
// unless the text begins "Re".  On success the text is emptied, `random` is
// fixed and `failed` 0.  A text that cannot be read sets `failed` and writes
// the term report
//    Model term "<text>" is not valid/recognised.
// to the main listing; errors of the handler terminate as usual.
void READMD(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& text, READMD_TERMS& terms, i8& random,
            i8& failed);

}  // namespace miv
