/*
 * Answers both factor-analytic kinds with a report that they are unavailable; ctx.kind only picks
 * the wording.
 */
#include "model/structure_routines.hpp"
#include "model/variance_structures.hpp"

namespace miv {

// Not built yet.
void W7KVFA(STRUCTURE_CONTEXT& ctx) {
  i8 status = 0;
  STRUCTURE_NOT_AVAILABLE(ctx, ctx.kind == KIND_FACV ? "factor-analytic covariance (FACV)" : "factor-analytic (FA)",
                          status);
}

}  // namespace miv
