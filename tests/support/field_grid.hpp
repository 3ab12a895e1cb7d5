// A small field for the fits of spatial residuals: a 6 x 5 grid of plots,
// rows slowest, whose yields were simulated from AR1 x AR1 errors with
// correlations 0.45 and 0.35 around 10.
#pragma once

#include <vector>

#include "core/base/kinds.hpp"

namespace miv::testref {

inline constexpr i8 kGridRows = 6, kGridCols = 5;

inline const std::vector<wp> kGridYields = {9.49,  10.78, 9.85,  9.36,  8.03,  9.39,  12.08, 11.25, 11.91, 10.30,
                                            10.43, 11.49, 7.97,  11.38, 11.17, 11.08, 8.15,  5.29,  7.80,  8.75,
                                            11.03, 9.28,  8.79,  8.26,  9.69,  11.17, 8.82,  12.03, 11.05, 12.51};

}  // namespace miv::testref
