/*
 * Both routines pass their context and status on to STRUCTURE_NOT_AVAILABLE and differ only in the
 * structure named.
 */
#include "model/structure_routines.hpp"

namespace miv {

// Not built yet.
void W7KVR2(STRUCTURE_CONTEXT& ctx, i8& status) {
  STRUCTURE_NOT_AVAILABLE(ctx, "second-order autoregressive (AR2)", status);
}
void W7KVR3(STRUCTURE_CONTEXT& ctx, i8& status) {
  STRUCTURE_NOT_AVAILABLE(ctx, "third-order autoregressive (AR3)", status);
}

}  // namespace miv
