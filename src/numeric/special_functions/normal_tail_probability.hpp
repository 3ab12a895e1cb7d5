// Tail areas of the standard normal distribution.
// Holds NORMAL_TAIL_PROBABILITY.
#pragma once

#include "core/base/kinds.hpp"

namespace miv {

// P(Z > x) when `upper`, else P(Z <= x), by the rational approximations of
// the normal integral (Applied Statistics algorithm 66) with coefficients held at single
// precision: cut-offs 1.28 and 7 (14.66 for an upper tail).  Reports nothing.
wp NORMAL_TAIL_PROBABILITY(wp x, bool upper);

}  // namespace miv
