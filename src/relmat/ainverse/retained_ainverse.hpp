// The inverse relationship matrix cut down to the pedigree entries marked
// "!RETAIN": the entries are renumbered with the retained ones first and the
// others absorbed into them, so that the entry ends as the inverse of the
// relationship matrix of the retained entries, with its log-determinant.
// Holds REDUCEAI.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

// n: the entries (the order of `entry`, sparse storage); PED: 3 per entry
// (retain mark, then two rows the renumbering overwrites).  On success n is
// the number retained g, PED(3, i) the new position of entry i, PED(2, k) the
// entry now at position k, and `entry` the reduced inverse of order g with
// its log-determinant raised by ln d of every absorbed pivot d.  With no
// entry marked +1 the notice pair is recorded, `reduce` cleared and nothing
// else changes.
void REDUCEAI(ERROR_HANDLER& eh, i8& n, fvector<i8>& PED, AINV_MTX& entry, bool& reduce);

}  // namespace miv
