#include "model/structure_routines.hpp"

namespace miv {

// Not built yet.
void W7KVCO(STRUCTURE_CONTEXT& ctx, i8& status) { STRUCTURE_NOT_AVAILABLE(ctx, "correlation (COR)", status); }

}  // namespace miv
