// The VCM group of the variance-parameter update: NL modelled parameters
// that are linear functions of NV VCM parameters, sigma_m = M sigma_n.
// Before its step the update carries its system over to the VCM parameters
// (values, scores, AI matrix); after the step it maps the new values, the
// step and the inverse back to the modelled parameters, restrains them to
// their parameter spaces and, when restrained, projects them back onto the
// values the VCM model can produce.
// The VCM group of the parameter update: VCM_READ_GROUP, VCM_TRANSFORM, VCM_BACK_MAP, VCM_RESTRAIN
#pragma once

#include <cstddef>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/update/parameter_update.hpp"

namespace miv {

// The lists and blocks of the group, shared by its steps within one call of
// the update.
struct VCM_GROUP {
  i8 NV = 0, NL = 0;
  std::vector<i8> L, P;    // NL: the modelled parameters in GAMMAS order, and their positions
  std::vector<i8> D;       // NV: kind differences added to the VCM slots
  std::vector<wp> blocks;  // B1, then B2; NV values per modelled parameter
  bool types_moved = false;  // set by the first transformation of a call
  // B1(k, m): coefficient of VCM parameter k in modelled parameter m.
  wp B1(i8 k, i8 m) const { return blocks[static_cast<std::size_t>((m - 1) * NV + k - 1)]; }
  // B2(k, m): the map from modelled values to VCM values.
  wp B2(i8 k, i8 m) const { return blocks[static_cast<std::size_t>(NV * NL + (m - 1) * NV + k - 1)]; }
  i8 l(i8 k) const { return L[static_cast<std::size_t>(k - 1)]; }
  i8 p(i8 k) const { return P[static_cast<std::size_t>(k - 1)]; }
};

// The update's data that the steps read and write: W and V (packed lower
// triangles by rows of order NPAR), the step or right-hand side S and the
// pass-start values B.
struct VCM_FRAME {
  W7KUPD_ARGS& a;
  std::vector<wp>& W;
  std::vector<wp>& V;
  std::vector<wp>& S;
  std::vector<wp>& B;
};

// Reads the VCM cell (entry R C + 1 of CONSTRAINT_COEFFICIENTS: NV 1000 +
// NL) and the two blocks after it into g, contiguous whatever the stride of
// the coefficient vector.  False (terminate flag set) on failure.
bool VCM_READ_GROUP(ERROR_HANDLER& eh, const W7KUPD_ARGS& a, VCM_GROUP& g);

// The transformation of the update's system to the VCM parameters: values
// through B2 (the slots beyond NV emptied and coded C), scores through B1,
// W and V to B1 W B1' in the group with the cross terms B1 W; the types of
// the VCM slots take those of their first modelled parameters (once per
// call; a warning in iteration 1 when a slot links different kinds).
void VCM_TRANSFORM(ERROR_HANDLER& eh, VCM_FRAME& f, VCM_GROUP& g);

// The back-mapping: values, pass-start values, step and scores through B1;
// the inverse in AI_MATRIX to M C_n M' in the group and C_n M' across it;
// the types restored.
void VCM_BACK_MAP(ERROR_HANDLER& eh, VCM_FRAME& f, VCM_GROUP& g);

// The restraint of a member with new value n and previous value u to its
// parameter space; true when the value was changed.
bool VCM_RESTRAIN(wp& n, wp u, i8 kind);

// The projection of the modelled values onto the VCM model: B1' B2 gamma.
void VCM_PROJECT(ERROR_HANDLER& eh, const VCM_GROUP& g, fvector<wp>& GAMMAS);

}  // namespace miv
