#include "model/structure_driver.hpp"

namespace miv {

// Not built yet: the cached log-determinants are left as they are.
void KNOWN_MATRIX_LOGDETS(STRUCTURE_CONTEXT& /*ctx*/) {}

}  // namespace miv
