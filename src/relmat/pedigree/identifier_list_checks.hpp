// Checks and coding of a pedigree given as three lists of identifiers
// (individual, male parent, female parent).
// Holds IS_MISSING_ID, GET_UNIQUE_VALS, CHKPED.
#pragma once

#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "relmat/pedigree/pedigree_record.hpp"

namespace miv {

// True when the identifier stands for a missing parent: ignoring trailing
// blanks it is empty, "0", "nan" or "NA" (exact, case kept), or one of the
// texts of mv (whole identifiers, searched only when mv has elements).
bool IS_MISSING_ID(std::string_view id, const STRING_ARRAY& mv) noexcept;

// The distinct non-missing values among the first n elements of the column,
// in ascending text order, into unique (its former contents discarded), and
// their number into count.
void GET_UNIQUE_VALS(ERROR_HANDLER& eh, i8 n, const STRING_ARRAY& column, i8& count, STRING_ARRAY& unique,
                     const STRING_ARRAY& mv);

// Checks the pedigree of n rows and codes it into the record, which is put
// back to its initial values first.  fgen (selfing levels) and sex (0 male,
// 1 female) are absent when null; fgen2 is the selfing level of the parents
// that have no row; with mgs the female column holds maternal grandsires; the
// first `groups` identifiers are genetic groups.  The parents without a row
// take codes 1 ... k - n in text order, row i takes k - n + i, and the coded
// pedigree is then sorted so that parents precede their progeny.  Every error
// terminates and ends the check.
void CHKPED(ERROR_HANDLER& eh, const STRING_ARRAY& id, const STRING_ARRAY& male, const STRING_ARRAY& female,
            const fvector<wp>* fgen, const fvector<i8>* sex, i8 n, const STRING_ARRAY& mv, wp fgen2, bool mgs,
            i8 groups, TAINVERSE& record);

}  // namespace miv
