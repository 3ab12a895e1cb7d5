// Residual-structure steps of equation formation.
#pragma once

#include <optional>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// Classifies the residual structure of a section of G structures whose first
// is column r of STRUC, with scale s:
//   code -3  structured residuals (also whenever G is not 1);
//   code -1  an identity: f1 = 1 / s, divided by GAMMAS(w) (its square with
//            `squared`) when the structure has a parameter w (STRUC row 4);
//   code m   known diagonal matrix m (STRUC row 3 = -m): f2 = 1 / s, divided
//            by GAMMAS(w) when w > 0; another known matrix keeps -3 but also
//            sets f2.
// f1 and f2 are otherwise left as they were.  A known matrix of storage kind
// 6 is the internal error "unknown value of 6 for sparse matrix type".
void GET_WT_INFO_UNI(ERROR_HANDLER& eh, i8 G, const fmatrix<i8>& STRUC, const AINV_MTXS& store, i8 r, wp s,
                     const fvector<wp>& GAMMAS, i8& code, wp& f1, wp& f2,
                     std::optional<bool> squared = std::nullopt);

}  // namespace miv
