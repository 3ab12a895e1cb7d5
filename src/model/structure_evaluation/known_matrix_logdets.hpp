// Log-determinants of the known matrices that structures use, cached in the
// registry entries and in the fit's vector of known-matrix log-determinants.
// Holds AMTX_ALLOWED_SINGULAR_PIVOTS, KNOWN_MATRIX_OF_COMPONENT.
#pragma once

#include "model/structure_evaluation/structure_driver.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

// The number of zero pivots a known matrix may have without a notice: the
// genetic-group degrees of freedom its producer stores.
inline i8 AMTX_ALLOWED_SINGULAR_PIVOTS(const AINV_MTX& a) noexcept { return AMTX_GROUP_EQUATIONS(a); }

// The registry entry of component m (1 ... NAINV); nullptr when it resolves
// to nothing.
AINV_MTX* KNOWN_MATRIX_OF_COMPONENT(AINV_MTXS& reg, i8 m);

}  // namespace miv
