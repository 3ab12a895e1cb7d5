#include "model/structure_routines.hpp"

namespace miv {

// Not built yet.
void W7KOWN(STRUCTURE_CONTEXT& ctx, AINV_MTX& /*entry*/, i8& status) {
  i8 driver_status = 0;
  STRUCTURE_NOT_AVAILABLE(ctx, "user-defined (OWN)", driver_status);
  status = 1;
}

}  // namespace miv
