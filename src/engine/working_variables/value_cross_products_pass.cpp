// The direct path's cross products of one data value, bound to the pass.
// Cross products of one data value on the direct path, bound to the pass: W7KWV1
#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"
#include "engine/working_variables/working_variable_cross_products.hpp"

namespace miv {

void W7KWV1(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  W7KITR_LISTS& L = *a.lists;
  // A value without a design row has no response entry to start from.
  const i8 P = a.row_first.allocated() && p.value <= a.row_first.ubound() ? a.row_first(p.value) : 0;
  if (P < 1) return;
  if (p.rhs_summed) {
    W7KWV1(eh, p.wv, a.design_values, a.design_eqns, L.g, P, a.n, a.AI, p.rhs_sums, p.value_weight, a.equation_list,
           &p.wv_work);
    return;
  }
  const WV_ROW_STORE rhs{L.ai, L.ai_used, L.ai_free_head, L.ai_free_count, L.ai_capacity};
  W7KWV1(eh, p.wv, a.design_values, a.design_eqns, L.g, P, a.n, a.AI, rhs, p.value_weight, a.equation_list,
         &p.wv_work);
}

void W7KWV1_START_SUMS(ERROR_HANDLER& eh, W7KITR_PASS& p) { WV_RHS_SUMS_START(eh, p.rhs_sums, p.a.NEQ, p.a.n); }

void W7KWV1_SUMS_TO_ROWS(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_LISTS& L = *p.a.lists;
  const WV_ROW_STORE rhs{L.ai, L.ai_used, L.ai_free_head, L.ai_free_count, L.ai_capacity};
  WV_RHS_SUMS_TO_ROWS(eh, p.rhs_sums, rhs, p.a.NEQ);
}

}  // namespace miv
