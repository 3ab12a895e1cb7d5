#include "model/structure_routines.hpp"

namespace miv {

// Not built yet: no entry is accepted, so the driver ends in its failure error.
void W7KVDG(STRUCTURE_CONTEXT& /*ctx*/, AINV_MTX& /*entry*/, i8& flag) { flag = 1; }

}  // namespace miv
