// The HGLM settings of one fit: the link and distribution codes of the HGLM
// part, the number of HGLM sections and ten further settings, filled by the
// GLM step of the passes and read by the set-up of the fit.
// The HGLM settings of one fit: HGLM_INFO, HIT_RESET, HIT_DUMP
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

inline constexpr i8 HGLM_SETTINGS = 10;  // elements of HG after a reset

struct HGLM_INFO {
  i8 HLINK = 0;   // link code; 0 until set by the GLM step
  i8 HDIST = 0;   // distribution code; 0 until set by the GLM step
  i8 NHSECT = 0;  // HGLM sections; above 0 selects the HGLM branches
  fvector<i8> HG; // not allocated until the first reset
};

// HLINK, HDIST and NHSECT back to 0; HG resized to exactly 10 elements,
// keeping the ones it holds (new ones 0).  A failed reallocation terminates
// the handler.
void HIT_RESET(HGLM_INFO& hi, ERROR_HANDLER& eh);

// Diagnostic print on standard output of the four fields under their names;
// with a second record each of its fields beside the first one's.
void HIT_DUMP(const HGLM_INFO& hi, const HGLM_INFO* other = nullptr);

}  // namespace miv
