#include "model/structure_routines.hpp"

namespace miv {

// Not built yet: the structure cannot be evaluated, so the driver ends in
// its failure error.
void W7KVDI(STRUCTURE_CONTEXT& /*ctx*/, i8& status) { status = STRUCTURE_FAILED; }

}  // namespace miv
