// Options of a fit that the job options set and the fitting driver reads.
#pragma once

#include <string_view>

namespace miv {

struct FIT_OPTIONS {
  bool drop_small_variance = true;  // job option drop_small_variance
  bool w7kxxail_tol_42 = false;     // job option w7kxxail_tol_42
};

// Back to the initial values: drop_small_variance true, w7kxxail_tol_42 false.
void FOT_INITIALISE(FIT_OPTIONS& fo) noexcept;

// Diagnostic print on standard output: the title's opening marker, both
// options as labelled logicals, the closing marker.
void FOT_PRINT(const FIT_OPTIONS& fo, std::string_view title);

}  // namespace miv
