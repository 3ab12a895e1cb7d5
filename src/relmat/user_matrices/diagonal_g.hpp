// A diagonal G matrix: registered as a diagonal known matrix and inverted
// element by element.
// Holds L_GETGIV_CREATE_AND_INVERT_DIAGONAL, L_INVERT_DIAGONAL.
#pragma once

#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

// The note "diagonal matrix of <n> rows from from <name>" and its values
// line; add > 0 raises every non-zero value by add_amount; the entry is
// made diagonal (groups max(group, 0), the values taken over) and inverted;
// then the notice "!ADD <add> has instructed Mivern to add <amount> to
// non-zero diagonal".
void L_GETGIV_CREATE_AND_INVERT_DIAGONAL(ERROR_HANDLER& eh, AINV_MTX& entry, i8 n, wp log_det, fvector<wp>& values,
                                         i8 group, i8 add, wp criterion, wp add_amount, std::string_view name,
                                         i8& message_type);

// Each non-zero value d becomes 1/d and adds ln|d| to the entry's
// log-determinant; zeros stay 0.  Counts values below -criterion (negative),
// within +-criterion (near zero) and exactly 0, and reports them when any.
void L_INVERT_DIAGONAL(ERROR_HANDLER& eh, AINV_MTX& entry, wp criterion, i8& message_type);

}  // namespace miv
