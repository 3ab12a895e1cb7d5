#include "model/structure_routines.hpp"

namespace miv {

// Not built yet.
void W7KVCH(STRUCTURE_CONTEXT& ctx, i8& status) { STRUCTURE_NOT_AVAILABLE(ctx, "Cholesky (CHOL)", status); }

}  // namespace miv
