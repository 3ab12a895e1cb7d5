// Exports of the mixed-model equations at the three stages of an absorption:
// as formed (CWRITE), after the symbolic step (CPWRITE, WRITE_CA_EQN_ORDER)
// and absorbed (WRITE_CA_MAT).
//
// Row and column i of every file are equation (or position) i + 1: the
// response does not appear.  The dense part is the packed lower triangle by
// rows of equations 1 ... NDENSE (element (i, 1) the right-hand side of i).
// M is the last sparse equation whose row in MME_ROWS has an entry (NDENSE
// when none has); rows after it are not written.  Unformatted files are
// sequential files of records; integers are 8 bytes except where a 4-byte
// one is named.  Files are created or truncated and closed on every way out.
#pragma once

#include <span>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The equations as formed: switches[0] = -1 the text files CMAT.RCV and
// RHS.TXT, n > 0 the files CMAT_<n/10>.bin and CXY_<n/10>.bin, 0 nothing.
// A failed open is the error "unable to open file " + the name (type 4,
// terminating); a failed allocation -999 with M.
void CWRITE(ERROR_HANDLER& eh, const fvector<wp>& XSMD, i8 nxsmd, const SPARSE_MTX_LLIST& MME_ROWS, i8 NDENSE,
            i8 NEQ, std::span<i8> switches);
// The equations after the symbolic step (ABSORB_ROWS by position, with
// fill) into <root>_CPMAT.bin and <root>_CPXY.bin when switch2 > 0.
void CPWRITE(ERROR_HANDLER& eh, std::string_view root, const fvector<wp>& XSMD, i8 nxsmd,
             const SPARSE_MTX_LLIST& MME_ROWS, const SPARSE_MTX_LLIST& ABSORB_ROWS, i8 NDENSE, i8 NEQ,
             const fvector<i8>& ROW_START, i8 switch2);
// <root>_CaEqnOrder.bin: the equation at each position 2 ... NEQ, less one.
void WRITE_CA_EQN_ORDER(ERROR_HANDLER& eh, std::string_view root, const fmatrix<i8>& MME_ORDER, i8 NEQ);
// The absorbed equations into CaMAT.bin, then the equation order into
// CaEqnOrder.bin.  A failed open is the error "unable to open file " + the
// name (type 4, terminating) and nothing more is written.
void WRITE_CA_MAT(ERROR_HANDLER& eh, const fvector<wp>& XSMD, i8 nxsmd, const SPARSE_MTX_LLIST& FACTOR_ROWS,
                  const fvector<i8>& SAVED, i8 NDENSE, i8 NEQ, const fvector<i8>& FACTOR_START,
                  const fmatrix<i8>& MME_ORDER);

}  // namespace miv
