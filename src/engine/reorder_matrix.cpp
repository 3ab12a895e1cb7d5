/*
 * Decides whether the equations are due for a new order, has W7KEORB work it out in a scratch
 * matrix, and copies row 2 of the result into EQN_LIST. The scratch copy keeps the current order
 * in place until the ordering has succeeded.
 */
#include "engine/reorder_matrix.hpp"

#include <array>
#include <vector>

#include "engine/equation_ordering.hpp"

namespace miv {

namespace {

// The designated block (start, E, F) of AIOPT(28) ... (30), AIOPT(30) being a
// term number.  Worked out in locals: the next pass must find the term number
// in AIOPT(30) again.
std::array<i8, 3> designated_block(const L_REORDER_MATRIX_ARGS& a) {
  const i8 start = a.AIOPT(28);
  if (start <= 0) return {0, 0, 0};
  const i8 j = a.AIOPT(30);
  if (j < 1 || j > a.NFACT || j > a.TYFACT.size()) return {start, 0, 0};
  const i8 c = a.TYFACT(j);
  // Code 20005 gives m = 5, so E and F come from columns 5 and 6 of STRUC; both must exist.
  if (c >= 20000 && c <= 29999) {
    const i8 m = c % 10000;
    if (m < 1 || m + 1 > a.STRUC.cubound()) return {start, 0, 0};
    return {start, a.STRUC(1, m), a.STRUC(1, m + 1)};
  }
  const i8 E = a.AIOPT(29);
  // E is the divisor below, so zero leaves here; RLEVEL 12 with E 3 gives F 4.
  if (E == 0 || j > a.RLEVEL.size()) return {start, E, 0};
  return {start, E, a.RLEVEL(j) / E};
}

}  // namespace

void L_REORDER_MATRIX(ERROR_HANDLER& eh, const L_REORDER_MATRIX_ARGS& a) {
  // dropped overrides every other test here, though Lagrangian equations still stop the reordering
  // below. Otherwise NEQ must exceed NEQD by at least 3: NEQD 10 needs NEQ 13.
  const bool due = (a.AIOPT(27) == 0 && a.ISORT >= 0 && a.NEQD + 2 < a.NEQ && a.iteration < 3) || a.dropped;
  if (!due) return;
  const std::array<i8, 3> block = designated_block(a);
  if (a.lagrangian_count > 0) return;
  if (a.ISORT >= 7) {
    EHT_ADD_MESSAGE(eh, {.message = "unexpected value for ISORT in W7KITR",
                         .etype = ETYPE_INTERNAL,
                         .terminate = true,
                         .iv = a.ISORT});
    EHT_ADD_MESSAGE(eh, {.message = "METIS no longer available in W7KITR", .etype = ETYPE_CONTINUATION});
    return;
  }
  std::vector<i8> work;
  if (!try_allocate_elements(work, 2 * a.NEQ)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 2 * a.NEQ, .location = 10});
    return;
  }
  fmatrix<i8> order(std::move(work), 2, a.NEQ);
  W7KEORB(eh, {.rows = a.rows,
               .EQN_ORDER = order,
               .NDENSE = a.NEQD,
               .NEQ = a.NEQ,
               .RLEVEL = a.RLEVEL,
               .NFACT = a.NFACT,
               .TYFACT = a.TYFACT,
               .STRUC = a.STRUC,
               .LEADING_EQNS = a.LEADING_EQNS,
               .ISORT = a.ISORT,
               .DESIGNATED_BLOCK = block,
               .registry = a.registry});
  // Leaving before the copy keeps an unfinished order out of EQN_LIST.
  if (eh.terminate) return;
  for (i8 k = 1; k <= a.NEQ; ++k) a.EQN_LIST(2, k) = order(2, k);
}

}  // namespace miv
