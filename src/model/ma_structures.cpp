#include "model/structure_routines.hpp"

namespace miv {

// Not built yet: the structure cannot be evaluated, so the driver ends in
// its failure error.
void W7KVM1(STRUCTURE_CONTEXT& /*ctx*/, i8& status) { status = STRUCTURE_FAILED; }
void W7KVMA(STRUCTURE_CONTEXT& /*ctx*/, i8& status) { status = STRUCTURE_FAILED; }

}  // namespace miv
