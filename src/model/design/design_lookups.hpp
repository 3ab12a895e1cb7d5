// Small lookups that turn a record value into a design entry: one marker value
// out of the marker store, a level code mapped through a level table, a real
// found in an ascending list, and the Helmert-type coding of a factor level.
// The design matrix uses them record by record, prediction and tabulation in
// the same way.
// Holds GET_MARKER_VALUE, FIELD_LEVEL_NUMBER, FIND_REAL_IN_SORTED_LIST, AIHELM.
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/design_mtx_type.hpp"
#include "store/marker_data_type.hpp"

namespace miv {

// The value of marker j of individual (genotype) i, or -1e-37 when i or j lie
// outside the store or the code is missing.  Packed codes (smode bits each,
// per_word to a word) read as code * step in single precision, less 1.0; a
// code at or above `levels` is missing.  A store of 32-bit values gives the
// value held for (i, j).
wp GET_MARKER_VALUE(i8 i, i8 j, const MARKER_DATA& md);

// Entry trunc(x) of the level table (table[0] is entry 1), rounded to the
// nearest whole number with halves away from zero; 0 when trunc(x) is not in
// 1 ... n (a missing x included) or the table is shorter.
i8 FIELD_LEVEL_NUMBER(wp x, std::span<const wp> table, i8 n);

// The 1-based position of the first of the n entries of an ascending list
// within 1e-7 of x; 0 when none is.  For n of 9 or more the search bisects,
// with the same answer as a scan for any ascending list.
i8 FIND_REAL_IN_SORTED_LIST(wp x, std::span<const wp> list, i8 n);

// Appends the Helmert-type coding of level c of r levels, scaled by x, at
// columns offset + 1 ... offset + r: (c - 1) x at column c - 1 (for c > 1)
// and -x at columns c ... r.  Nothing for x = 0 or c < 1.
void AIHELM(ERROR_HANDLER& eh, DESIGN_MTX& dm, i8 c, i8 r, wp x, i8 offset);

}  // namespace miv
