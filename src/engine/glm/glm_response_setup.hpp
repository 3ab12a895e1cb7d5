// The distribution and link of one response column of a generalised linear
// model before its first pass: the link actually used, the starting value of
// the linear predictor, the scale and overdispersion defaults, and the
// description of the model as a note.
// Link, start and description of a GLM response: INIQL
#pragma once

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/glm/hglm_settings.hpp"
#include "job/vocabulary/glm_family.hpp"

namespace miv {

// Link codes no job word gives, which the GLM steps accept: censored
// (normal only), LNR and INR (negative binomial only).
inline constexpr i8 LINK_CENSORED = 8;
inline constexpr i8 LINK_LNR = 15;
inline constexpr i8 LINK_INR = 17;

// Settles one response column: `link` becomes the distribution's default
// when the one given is not accepted (silently); `eta0` receives the
// starting linear predictor from `mean` (a binomial mean above 0.99 is a
// count: it is divided by `total_mean` and `counts` is set); `phi` at or
// below 0 becomes 1 for the normal, gamma and negative binomial.  Unless
// `category` > 1 of a cumulative multinomial, records the note
// "distribution and link: ..." and its continuation lines (variance,
// weights field, quadrature points, and the overdispersion, raised to at
// least 0.1, when it is not 1).  With `hglm` given and sections in it,
// records the internal "HGLM models not supported" (terminating) after the
// outputs are written.  A Poisson link replaced by log carries HLINK along
// when HLINK equals the link given.
void INIQL(ERROR_HANDLER& eh, i8 distribution, i8& link, i8 total_field, wp mean, wp total_mean, wp& eta0,
           i8 category, wp& overdispersion, wp& phi, i8 quadrature_points, bool& counts, HGLM_INFO* hglm);

}  // namespace miv
