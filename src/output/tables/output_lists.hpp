// Making the owned lists of the output records (columns, labels, lines,
// titles, cell stores).  Every request passes allocation_permitted() first,
// so that a failure can be injected and the caller's record stays as it was.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/kinds.hpp"

namespace miv {

// A list of max(n, 0) default entries in `out`; false (out untouched) when the
// memory cannot be had.
template <class T>
bool make_output_list(std::vector<T>& out, i8 n) {
  const auto count = static_cast<std::size_t>(n > 0 ? n : 0);
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return false;
  if (!allocation_permitted(count * sizeof(T))) return false;
  try {
    std::vector<T> v(count);
    out.swap(v);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

}  // namespace miv
