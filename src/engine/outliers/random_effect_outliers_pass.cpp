// The outlier statistics of random effects bound to the state of the pass:
// the solution table the fit hands the pass (column 1 receives the pass's
// solutions), the outlier level in AIOPT(51) and the iteration's linked work
// list.
// Random-effect outlier statistics bound to the pass: W7KGIUA
#include <algorithm>
#include <vector>

#include "engine/outliers/random_effect_outliers.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"

namespace miv {

void W7KGIUA(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  W7KITR_STRUCTURES* x = a.structures;
  fmatrix<wp>* table = a.outlier_table;
  if (x == nullptr || a.known == nullptr || a.absorption == nullptr || a.lists == nullptr || p.factor == nullptr ||
      table == nullptr || table->rows() < a.NEQ || table->columns() < 3 || a.SOLUTIONS.size() < a.NEQ) {
    W7KITR_NOT_CONNECTED(eh, "W7KGIUA", "the outlier statistics");
    return;
  }
  if (!x->derivative_desc.allocated()) x->derivative_desc = fmatrix<i8>(std::vector<i8>(6, 0), 6, 1);
  // The table as one contiguous NEQ x 3 block, copied back afterwards.
  fmatrix<wp> t(std::vector<wp>(static_cast<std::size_t>(3 * a.NEQ), 0.0), a.NEQ, 3);
  for (i8 e = 1; e <= a.NEQ; ++e) {
    t(e, 1) = a.SOLUTIONS(e);
    t(e, 2) = (*table)(e, 2);
    t(e, 3) = (*table)(e, 3);
  }
  const ABSORBED_EQUATIONS q = W7KITR_ABSORBED(p);
  // The scale: 1 when the first section's residual parameter is fixed (code
  // 4), sigma^2 otherwise.
  const i8 first_scale = a.NSECT >= 1 ? a.NRSECT(2, 1) : 0;
  const bool fixed = first_scale >= 1 && first_scale <= a.NGAMMA && a.CONSTRAINT(first_scale) == 4;
  i8 level = p.opt[51 - 1];
  W7KGIUA(eh, {.NFACT = a.NFACT,
               .RLEVEL = a.RLEVEL,
               .TERM_GROUP = a.term_status,
               .CURRENT_GROUP = a.active_status,
               .TYFACT = a.VCODE,
               .GAMMAS = a.GAMMAS,
               .table = t,
               .STRUC = a.STRUC,
               .structure_descriptors = x->table,
               .parameter_descriptors = x->derivative_desc,
               .equations = q,
               .level = level,
               .scale = fixed ? 1.0 : a.SIGMA2,
               .nodes = a.lists->outliers,
               .capacity = a.lists->outliers_capacity,
               .links = x->work,
               .known = *a.known,
               .work = x->work_record});
  // A shortage of list space sets the level to 1 for the rest of the fit.
  p.opt[51 - 1] = level;
  if (a.AIOPT.size() >= 51) a.AIOPT[51 - 1] = level;
  for (i8 e = 1; e <= a.NEQ; ++e) {
    (*table)(e, 1) = t(e, 1);
    (*table)(e, 2) = t(e, 2);
    (*table)(e, 3) = t(e, 3);
  }
}

}  // namespace miv
