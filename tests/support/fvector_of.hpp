// A 1-based engine vector holding the given values, for test fixtures.
#pragma once

#include <utility>
#include <vector>

#include "core/alloc/reallocate.hpp"

namespace miv {

template <class T>
fvector<T> fvector_of(std::vector<T> v) {
  fvector<T> f;
  f.adopt(std::move(v), 1);
  return f;
}

}  // namespace miv
