/*
 * Both evaluators only pass their context and status on to STRUCTURE_NOT_AVAILABLE with the
 * structure's name.
 */
#include "model/structure_routines.hpp"

namespace miv {

// Not built yet.
void W7KVS1(STRUCTURE_CONTEXT& ctx, i8& status) { STRUCTURE_NOT_AVAILABLE(ctx, "first-order SAR (SAR)", status); }
void W7KVS2(STRUCTURE_CONTEXT& ctx, i8& status) { STRUCTURE_NOT_AVAILABLE(ctx, "second-order SAR (SAR2)", status); }

}  // namespace miv
