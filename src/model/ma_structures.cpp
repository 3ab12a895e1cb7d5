/*
 * Answers requests for the moving-average kinds with a report that they are unavailable, passing
 * the caller's status on to that report.
 */
#include "model/structure_routines.hpp"
#include "model/variance_structures.hpp"

namespace miv {

// Not built yet.
void W7KVM1(STRUCTURE_CONTEXT& ctx, i8& status) {
  STRUCTURE_NOT_AVAILABLE(ctx, "first-order moving-average (MA1)", status);
}
void W7KVMA(STRUCTURE_CONTEXT& ctx, i8& status) {
  STRUCTURE_NOT_AVAILABLE(ctx, ctx.kind == KIND_ARMA ? "ARMA(1,1)" : "second-order moving-average (MA2)", status);
}

}  // namespace miv
