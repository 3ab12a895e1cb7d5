#include "model/structure_routines.hpp"

namespace miv {

// Not built yet.
void W7KVXA(STRUCTURE_CONTEXT& ctx) {
  i8 status = 0;
  STRUCTURE_NOT_AVAILABLE(ctx, "extended factor-analytic (XFA)", status);
}

}  // namespace miv
