#include "model/structure_routines.hpp"

namespace miv {

// Not built yet.
void W7KVDG(STRUCTURE_CONTEXT& ctx, AINV_MTX& /*entry*/, i8& flag) {
  i8 status = 0;
  STRUCTURE_NOT_AVAILABLE(ctx, "distance-based (metric)", status);
  flag = 1;
}

}  // namespace miv
