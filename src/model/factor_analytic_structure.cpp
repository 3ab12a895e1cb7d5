#include "model/structure_routines.hpp"

namespace miv {

// Not built yet: ends in the structure's failure error.
void W7KVFA(STRUCTURE_CONTEXT& ctx) { STRUCTURE_FAILURE_ERROR(ctx.eh, ctx.kind); }

}  // namespace miv
