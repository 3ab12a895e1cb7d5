// The G rows of the product-structure terms in the right-hand sides, bound
// to the pass.
// G rows of product-structure terms in the right-hand sides, bound to the pass: W7KWVC
#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"
#include "engine/working_variables/working_variable_cross_products.hpp"

namespace miv {

void W7KWVC(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  W7KITR_LISTS& L = *a.lists;
  const WV_ROW_STORE rhs{L.ai, L.ai_used, L.ai_free_head, L.ai_free_count, L.ai_capacity};
  W7KWVC(eh, L.g, rhs, a.n, a.NFACT, a.RLEVEL, a.term_status, a.active_status, a.VCODE, a.STRUC);
  if (eh.terminate) return;
  // The right-hand-side rows grow as they are written, so what they need is
  // what they hold now.
  L.ai_required = L.ai_used;
}

}  // namespace miv
