// Applying the transformation list to one data record.
// Holds AIDTRN.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "numeric/special_functions/random_numbers.hpp"
#include "data/transformations/transformation_list.hpp"

namespace miv {

// Applies the entries of the list in order to the record (record[f - 1] is
// field f), in place.  status: 1 keep the record, 0 drop it, -1 stopped by
// an error (or by an op code above 71).  made_missing counts the values made
// missing by a division by zero or a power without a value.  An entry with
// code 63 sets the repeat count (target div 10) and the operand step of the
// entries after it.  Code 41 keeps its run number in levels(f) and its
// previous value in the entry's operand.
// Errors (code 6, status -1): an invalid date ("invalid date: n"), and a
// field or list position named by an entry that lies outside the record or
// the constants list.
void AIDTRN(ERROR_HANDLER& eh, std::span<wp> record, i8 record_number, i8& status, i8& made_missing,
            TRANSFORMATION_LIST& tl, fvector<i8>& levels, RANDOM_STATE& rs);

}  // namespace miv
