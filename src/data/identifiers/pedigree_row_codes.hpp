// The pedigree row of an identifier that reaches the data as a number (binary
// data, a user matrix) rather than as text.
// Holds PDCODE.
#pragma once

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The pedigree row of `value` looked up by AIPACK in the closed identifier
// table (codes, lookup order, mode, count); 0 when there is none.  A missing
// value gives 0 with not_found cleared; |value| above 1e8 gives 0 with
// not_found set, without a look-up; otherwise the value is truncated to a
// 32-bit integer and looked up as its decimal text.  `pedigree_count` is the
// number of identifiers (the second of the two counts the callers pass).
i8 PDCODE(ERROR_HANDLER& eh, wp value, fvector<i8>& lookup, i8 mode, i8 pedigree_count, fvector<i8>& codes,
          bool& not_found, i8& not_found_count);

}  // namespace miv
