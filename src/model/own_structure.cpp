#include "model/structure_routines.hpp"

namespace miv {

// Not built yet: the structure is not usable, so the driver ends in its
// failure error.
void W7KOWN(STRUCTURE_CONTEXT& /*ctx*/, AINV_MTX& /*entry*/, i8& status) { status = 1; }

}  // namespace miv
