// Sorting of a coded pedigree so that every parent comes before its progeny.
// Holds SORTPED, REPORT_MOVED_PARENTS.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Passes after which a pedigree that still moves parents counts as unsortable.
inline constexpr i8 SORTPED_MAX_PASSES = 1000;

// Reorders uid, pedigree (k x 3: own code, male-parent code, female-parent
// code, codes being row numbers and 0 a missing parent; own code r in row r)
// and values (k values, or unallocated) in place so that every known parent
// code of row r is below r.  Each pass moves the parents that stand after one
// of their progeny to the front, in the order a scan of the rows meets them
// (male parent before female), and keeps everybody else in their order; the
// parents moved are listed in a warning.  A pedigree still out of order after
// the last pass (a cycle) is an error naming the first row out of order, and
// is left in the order the last pass reached.
void SORTPED(ERROR_HANDLER& eh, STRING_ARRAY& uid, fmatrix<i8>& pedigree, fvector<wp>& values);

// Records the warning that lists the moved individuals (moved[r - 1] == -1
// for row r) in their order, on lines of about 80 characters; from the fifth
// line on, when more than five remain, the rest are given as a count.
void REPORT_MOVED_PARENTS(ERROR_HANDLER& eh, i8 k, i8 n_moved, std::span<const i4> moved, const STRING_ARRAY& uid);

}  // namespace miv
