// Holds W7KVID.

#include <cmath>

#include "model/structure_evaluation/known_matrix_logdets.hpp"
#include "model/structure_evaluation/structure_routines.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

// sigma^2 G with G the identity (kind 0) or known matrix -kind: single-value
// working matrices, the known matrix used where it is stored.
void W7KVID(STRUCTURE_CONTEXT& ctx, i8& status) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  status = STRUCTURE_EVALUATED;
  const wp s2 = ctx.leading;
  // A zero s2 has to be refused before anything else, because the steps below divide by it and by
  // its square and take its logarithm.
  if (ctx.p > 1 || s2 == 0.0) {
    status = STRUCTURE_FAILED;
    return;
  }
  W7KVA0(eh, ctx.matrix_column(), a.work, s2, 1.0 / s2);
  if (eh.terminate) return;
  const wp n = static_cast<wp>(ctx.n);
  if (ctx.first >= 1) {
    // The second value is G^-1 dG G^-1, which is minus the derivative of 1/s2, so it is stored
    // positive: s2 = 4 gives 1 and 0.0625.
    W7KVA0(eh, ctx.derivative_column(ctx.first), a.work, 1.0, 1.0 / (s2 * s2));
    if (eh.terminate) return;
    wp numerator = 1.0;
    if (ctx.kind == KIND_ID) {
      numerator = n;
    } else if (ctx.kind == KIND_WEIGHTS) {
      numerator = a.weights_numerator > 0 ? static_cast<wp>(a.weights_numerator) + n : a.weights_total;
    }
    a.dlogdet(ctx.first) = numerator / s2;
    a.types(ctx.first) = ctx.variance_type;
  }
  if (ctx.kind >= 0) {
    ctx.logdet() = n * std::log(std::abs(s2));
    return;
  }
  const i8 m = -ctx.kind;
  const AINV_MTX* e = KNOWN_MATRIX_OF_COMPONENT(a.known, m);
  const wp s = e != nullptr ? static_cast<wp>(AMTX_ALLOWED_SINGULAR_PIVOTS(*e)) : 0.0;
  const wp lm = (a.known_logdets.allocated() && m <= a.known_logdets.size())
                    ? a.known_logdets(a.known_logdets.lbound() + m - 1)
                    : 0.0;
  // ln|s2 G| takes one ln|s2| for each pivot that counts, so allowed singular pivots are left out.
  // With n = 10, s = 1 and s2 = 2 the result is 9 ln 2 + lm; lm stays 0 when no log-determinant is
  // held for matrix m.
  ctx.logdet() = (n - s) * std::log(std::abs(s2)) + lm;
}

}  // namespace miv
