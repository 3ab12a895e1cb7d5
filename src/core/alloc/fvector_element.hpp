// Checked reading of one element of a vector with a lower bound.
#pragma once

#include "core/alloc/reallocate.hpp"

namespace miv {

// Element i of `a` in its own indexing into `out`; false (out unchanged)
// when the vector is unallocated or i lies outside its bounds.
template <class T>
bool FVECTOR_ELEMENT(const fvector<T>& a, i8 i, T& out) {
  if (!a.allocated() || i < a.lbound() || i > a.ubound()) return false;
  out = a(i);
  return true;
}

}  // namespace miv
