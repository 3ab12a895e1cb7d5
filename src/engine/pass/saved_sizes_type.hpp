// Two storage sizes that one fit keeps as high-water marks from one iteration
// to the next: the iteration raises each to the larger of itself and its
// current need and sizes that storage from it, so it never shrinks in a fit.
// Storage sizes a fit keeps as high-water marks from pass to pass: SAVED_SIZES, SST_RESET, SST_DUMP
#pragma once

#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

struct SAVED_SIZES {
  i8 SMTX_LX = 0;  // raised during the iteration, and again at its end
  i8 SMTX_A = 0;   // raised at the end of each iteration
};

// Both sizes back to 0.
void SST_RESET(SAVED_SIZES& ss) noexcept;

// Diagnostic print on standard output: the title's opening marker, SMTX_LX
// and SMTX_A under their names, the closing marker.
void SST_DUMP(const SAVED_SIZES& ss, std::string_view title = {});

}  // namespace miv
