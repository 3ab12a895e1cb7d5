// The cross products of a block of data values on the linked-list path,
// bound to the pass.
// Cross products of a block of data values on the linked-list path, bound to the pass: W7KWVX
#include <algorithm>

#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"
#include "engine/working_variables/working_variable_cross_products.hpp"

namespace miv {

// Fills in what the pass may still lack, turns the row positions of the current block into 0-based
// ones and calls the W7KWVX overload that takes a full argument record. The braced list selects
// that overload, so the call is not a recursion.
void W7KWVX(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  W7KITR_STRUCTURES* x = a.structures;
  if (x == nullptr || a.known == nullptr || a.lists == nullptr) {
    MIV_ROUTINE(eh, "W7KWVX");
    EHT_ADD_MESSAGE(eh, {.message = "the completion of the working variables of a section (W7KWVX) is not connected "
                                    "to the iteration in this build",
                         .ecode = ehc_not_implemented,
                         .terminate = true});
    return;
  }
  W7KITR_LISTS& L = *a.lists;
  // Tables are made on first need and then kept, so contents stored by an earlier call survive.
  // With NSTRUC = 0 the structure table still gets one column, because ns is at least 1.
  if (!x->derivative_desc.allocated()) x->derivative_desc = fmatrix<i8>(std::vector<i8>(6, 0), 6, 1);
  if (!x->table.allocated()) {
    const i8 ns = std::max<i8>(a.NSTRUC, 1);
    x->table = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(6 * ns), 0), 6, ns);
  }
  if (!p.wv_residuals.allocated()) p.wv_residuals = fmatrix<wp>(std::vector<wp>(1, 0.0), 1, 1);
  // The position before each value's design row (-1 for a value without one).
  const i8 n = p.block_count;
  // The buffer grows but is not shrunk here, so the span handed on below is cut to n: after a
  // block of 500 values, one of 200 passes the first 200 entries.
  if (static_cast<i8>(p.block_rows.size()) < n && !try_allocate_elements(p.block_rows, n)) {
    MIV_ROUTINE(eh, "W7KWVX");
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  for (i8 j = 1; j <= n; ++j) {
    // With block_first = 200, value j = 1 reads row_first(201). A position of 51 is stored as 50,
    // and 0, also taken past the end of row_first, as -1.
    const i8 i = p.block_first + j;
    const i8 k = a.row_first.allocated() && i <= a.row_first.ubound() ? a.row_first(i) : 0;
    p.block_rows[static_cast<std::size_t>(j - 1)] = k - 1;
  }
  const i8 s = p.section;
  // An r outside 1 ... NGAMMA names no variance parameter; sigma2 is then 1.0 and GAMMAS is not
  // read.
  const i8 r = a.NRSECT(2, s);
  const WV_ROW_STORE rhs{L.ai, L.ai_used, L.ai_free_head, L.ai_free_count, L.ai_capacity};
  W7KWVX(eh, {.coef = a.design_values,
              .eqn = a.design_eqns,
              .RECORD_WV_ROWS = L.values,
              .b = p.block_first,
              .NWV = a.n,
              .WV_CROSS = a.AI,
              .rhs = rhs,
              .record_row = std::span<const i8>(p.block_rows.data(), static_cast<std::size_t>(n)),
              .n = n,
              .first = a.NRSECT(3, s),
              .G = std::max<i8>(a.NSPAT, 1),
              .STRUC = a.STRUC,
              .structure_descriptors = x->table,
              .parameter_descriptors = x->derivative_desc,
              .GAMMAS = a.GAMMAS,
              .links = x->work,
              .sigma2 = (r >= 1 && r <= a.NGAMMA) ? a.GAMMAS(r) : 1.0,
              .NTRT = a.NTRT,
              .NECODE = a.NECODE,
              .trait_structures = W7KITR_BLOCK_PATTERNS(p),
              .m = p.weights_id > 0 ? AMTXS_BASE_ID(p.weights_id) : 0,
              .known = *a.known,
              .equation_status = a.equation_list,
              .residuals = p.wv_residuals,
              .columns = 1,
              .trait_table = a.pattern_table,
              .work = x->work_record});
}

}  // namespace miv
