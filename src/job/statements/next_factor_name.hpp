// The derived factor that a model function or an interaction of the
// statement syntax builds over its base factor, appended to the factor list
// by the model-term parser.
// Holds MI_NEXTFACT, NEXT_NONBLANK_POSITION.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "run/communication_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// The arguments of one term: the kind code K, the base factor L (the first
// factor of an interaction), the second argument S (the second factor; the
// extra levels of xfa; the variable number within a group), the count C, the
// flag F of pow, the real argument R and the number of variables V of vec.
struct MI_NEXTFACT_TERM {
  i8 K = 0, L = 0, S = 0, C = 0, F = 0;
  wp R = 0.0;
  i8 V = 0;
};

// Appends factor n = NFACT + 1, whose name (and, for some kinds, INTER(4) or
// FACONST) the caller has written into slot n, and sets its entries by kind.
// `failed` becomes 1 when the base does not suit the function (no message).
// Messages: the GRM structure checks of kind -2 (internal "unexpected array
// sizes for GRM structure for model term ", Warnings "GRM structure not
// defined for model term " and "GRM structure is smaller than model factor
// for term ", Notice "GRM structure seems larger than model factor for term "),
// the sat range Warning, the transforms' Warning "check definition for model
// term ", the vec Error "invalid argument for ...", the internal "NOT
// EXPECTING TO HANDLE SPLINES HERE ANYMORE".  A "!REN word" on the line
// renames an mbf term (both words blanked out of the line); the slot after n
// then holds "mbf(" and the new name.
void MI_NEXTFACT(ERROR_HANDLER& eh, const COMMUNICATION& comm, std::string& line, const MI_NEXTFACT_TERM& t,
                 i8& NFACT, fvector<i8>& NLEV, fmatrix<i8>& INTER, fvector<i8>& FLEVEL, fvector<wp>& FACONST,
                 fixed_text_vector& FACTOR, const AINV_MTXS& known, i8& failed);

// The 1-based position of the first non-blank character of text(1:end) at or
// after start (default 1; end defaults to the text's length, clipped to it
// and to at least 0).  When start lies past the last non-blank character:
// start with `past_end` set, or 0 when no flag is passed; otherwise the flag
// is cleared.
i8 NEXT_NONBLANK_POSITION(std::string_view text, std::optional<i8> start = std::nullopt,
                          std::optional<i8> end = std::nullopt, bool* past_end = nullptr);

}  // namespace miv
