// Exports of the mixed-model equations at the three stages of an absorption:
// as formed (CWRITE), after the symbolic step (CPWRITE, WRITE_CA_EQN_ORDER)
// and absorbed (WRITE_CA_MAT).
//
// This build has no export writers: each records that it is not available
// (code ehc_not_implemented, terminating).
#pragma once

#include <span>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

void CWRITE(ERROR_HANDLER& eh, const fvector<wp>& XSMD, i8 nxsmd, const SPARSE_MTX_LLIST& MME_ROWS, i8 NDENSE,
            i8 NEQ, std::span<i8> switches);
void CPWRITE(ERROR_HANDLER& eh, std::string_view root, const fvector<wp>& XSMD, i8 nxsmd,
             const SPARSE_MTX_LLIST& MME_ROWS, const SPARSE_MTX_LLIST& ABSORB_ROWS, i8 NDENSE, i8 NEQ,
             const fvector<i8>& ROW_START, i8 switch2);
void WRITE_CA_EQN_ORDER(ERROR_HANDLER& eh, std::string_view root, const fmatrix<i8>& MME_ORDER, i8 NEQ);
void WRITE_CA_MAT(ERROR_HANDLER& eh, const fvector<wp>& XSMD, i8 nxsmd, const SPARSE_MTX_LLIST& FACTOR_ROWS,
                  const fvector<i8>& SAVED, i8 NDENSE, i8 NEQ, const fvector<i8>& FACTOR_START,
                  const fmatrix<i8>& MME_ORDER);

}  // namespace miv
