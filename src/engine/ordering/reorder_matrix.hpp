// The ordering branch of an iteration (L_REORDER_MATRIX): decides before the
// absorption whether the mixed-model equations need a new elimination order
// and, when they do, has W7KEORB compute it into the equation list.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "run/core_data_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// The last order the ordering computed in a fit, with a 128-bit fold of
// everything it read: the pattern of the rows (with which head and last
// cells hold exactly 0), the sizes, term tables, structure table, leading
// equations, ISORT, the designated block and the storage of the known
// matrices it asks about.  The ordering is a function of these alone, so an
// order due on the same input is this one.
struct ORDER_MEMO {
  bool valid = false;
  std::array<std::uint64_t, 2> key{};
  std::vector<i8> order;  // the equation at each position
};

struct L_REORDER_MATRIX_ARGS {
  const SPARSE_MTX_LLIST& rows;       // the sparse rows of the pass
  i8 NEQ = 0;
  i8 iteration = 0;                   // 1 in the first pass
  i8 NEQD = 0;
  i8 ISORT = 0;                       // AIOPT(2)
  i8 lagrangian_count = 0;            // reorder pairs left by the last absorption
  bool dropped = false;               // a variance component was dropped in this pass
  const fmatrix<i8>& STRUC;
  fmatrix<i8>& EQN_LIST;              // 2 x NEQ; row 2 (the equation at each position) receives the order
  i8 NFACT = 0;                       // number of model terms
  const fvector<i8>& TYFACT;          // variance code of each term
  const fvector<i8>& RLEVEL;          // number of equations of each term
  NUMBERED_WORDS<i8, 80>& AIOPT;      // the module copy of the pass
  std::span<const i8> LEADING_EQNS;   // passed on to the ordering
  const AINV_MTXS& registry;          // known matrices
  ORDER_MEMO* memo = nullptr;         // the fit's last order (absent: always ordered afresh)
};

// A new order is due when there is none yet (AIOPT(27) = 0) in passes 1 and 2
// with ISORT >= 0 and more than two sparse equations, or whenever a component
// was dropped; none while the Lagrangian count is positive.  ISORT <= 6 is
// handed to W7KEORB with the designated block (start, E, F) of AIOPT(28) ...
// (30): E and F are the orders of the two structures of a term coded
// 20000 ... 29999, else E = AIOPT(29) and F = the term's equations / E.
// AIOPT(29) and (30) keep the caller's values.  ISORT >= 7 is an internal
// error.  The equation list keeps its order when the ordering fails.  With a
// memo, an order due on the same input as the memo's is taken from it
// (passes 1 and 2 usually form the same pattern).
void L_REORDER_MATRIX(ERROR_HANDLER& eh, const L_REORDER_MATRIX_ARGS& a);

}  // namespace miv
