#include "model/structure_routines.hpp"

namespace miv {

// Not built yet.
void W7KVAN(STRUCTURE_CONTEXT& ctx, i8& status) { STRUCTURE_NOT_AVAILABLE(ctx, "antedependence (ANTE)", status); }

}  // namespace miv
