// The rank of each of a list of integer keys in ascending order.
// Holds RANK_INTEGER_KEYS.
#pragma once

#include <span>

#include "core/base/kinds.hpp"

namespace miv {

// ranks[i - 1] becomes the position of keys[i - 1] in ascending order (1 the
// smallest) for i = 1 ... n.  A non-decreasing list costs one pass (the ranks
// are 1 ... n); otherwise the keys are index-sorted into `ranks` and the
// permutation is inverted in place, the sign marking the entries not yet
// placed.  Equal keys of an unsorted list take consecutive ranks in the
// order the sort leaves them.  Nothing is written for n below 1.
void RANK_INTEGER_KEYS(std::span<const i8> keys, std::span<i8> ranks, i8 n);

}  // namespace miv
