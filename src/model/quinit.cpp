#include "model/quinit.hpp"

namespace miv {

void QUINIT(ERROR_HANDLER& eh, i8 /*ndim*/, i8 /*ncol*/, fmatrix<wp>& /*Z*/, std::span<const wp> /*values*/,
            std::span<const i8> /*columns*/, std::span<const i8> /*starts*/, fmatrix<wp>& /*nodes*/,
            fvector<wp>& /*weights*/, i8 /*nq*/, i8 /*qpoint*/) {
  MIV_ROUTINE(eh, "QUINIT");
  EHT_ADD_MESSAGE(eh, {.message = "quadrature points of a GLMM are not available in this build",
                       .ecode = ehc_not_implemented, .terminate = true});
}

}  // namespace miv
