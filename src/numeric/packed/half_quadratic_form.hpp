// Half the quadratic form of a vector with a packed symmetric matrix over a
// range of indices.
// Holds HALF_QUADRATIC_FORM.
#pragma once

#include <span>

#include "core/base/kinds.hpp"

namespace miv {

// result = 1/2 sum over r, c in k0 ... k1 of v(r) A(r, c) v(c), with A packed
// (element (r, c), r <= c, at c(c-1)/2 + r; 1-based) and v indexed like A;
// 0 when k0 > k1.  Entries outside the range are not read.
void HALF_QUADRATIC_FORM(wp& result, std::span<const wp> v, std::span<const wp> a, i8 k0, i8 k1);

}  // namespace miv
