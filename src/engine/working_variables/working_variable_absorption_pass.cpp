// The working variables of the AI step on the state of the pass.
// The working-variable absorption and inversion bound to the pass: W7KWVA, W7KWVA_PASS_ARGS
#include <algorithm>

#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"
#include "engine/working_variables/working_variable_absorption.hpp"

namespace miv {

W7KWVA_ARGS W7KWVA_PASS_ARGS(W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  W7KITR_ABSORPTION& x = *a.absorption;
  W7KITR_LISTS& L = *a.lists;
  return {.COMBINED = x.combined,
          .K_SWITCH = p.opt[3 - 1],
          .P = a.XSMD,
          .NP = a.NEQD * (a.NEQD + 1) / 2,
          .INVERSE = x.inverse,
          .L = x.factor,
          .nodes = L.ai,
          .lx = L.ai_used,
          .free_head = L.ai_free_head,
          .nwvfr = L.ai_free_count,
          .mx = L.ai_capacity,
          .nwv = a.n,
          .A = a.AI,
          .ndense = a.NEQD,
          .neq = a.NEQ,
          .ORDER = a.equation_list,
          .C = x.factor_start,
          .D = x.pivots,
          .unit = p.dump_unit,
          .threads = std::max<i8>(1, p.threads),
          .solution_mode = p.wv_negative_32,
          // The absorption's infill mode: 1 keeps both its chain
          // absorption and the inversion's supernodes off.
          .no_supernodes = p.opt[61 - 1],
          .NFACT = a.NFACT,
          .RLEVEL = a.RLEVEL.span(),
          .TERM_CODES = a.VCODE.span(),
          .STRUC = &a.STRUC,
          .GAMMAS = a.GAMMAS.span(),
          // The pass reads the inverse from L (below).
          .inverse_rows = false,
          .renumbering = &x.renumbering};
}

void W7KWVA(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  if (a.absorption == nullptr || a.lists == nullptr || p.factor == nullptr) {
    W7KITR_NOT_CONNECTED(eh, "W7KWVA", "the working variables of the average-information step");
    return;
  }
  W7KITR_ABSORPTION& x = *a.absorption;
  W7KWVA(eh, W7KWVA_PASS_ARGS(p));
  x.inverse.SPMT_RESET();
  if (eh.terminate) return;
  // The inverse for the scores, in equation order: its dense block in XSMD,
  // the diagonal, and the sparse part at the factor's pattern.
  p.inverse_diagonal = &x.pivots;
  p.inverse_sparse = &x.factor;
  p.inverse_pointers = &x.factor_start;
}

}  // namespace miv
