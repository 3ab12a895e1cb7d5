// The boundary rules of the variance-parameter step: they turn the proposal
// g + delta of one parameter into the value that is stored, keeping each kind
// of parameter inside its space, limiting large relative steps and pinning
// variances driven towards zero.
// Boundary rules of the parameter step: PARAMETER_STEP_RULE
#pragma once

#include "core/base/kinds.hpp"

namespace miv {

// Kinds of parameters (GAMMA_TYPES) that select a rule.
inline constexpr i8 STEP_KIND_CORRELATION = 3;
inline constexpr i8 STEP_KIND_UNIT_INTERVAL = 5;  // kept inside [0, 1)
inline constexpr i8 STEP_KIND_DAMPED = 6;         // unbounded, damped
inline constexpr i8 STEP_KIND_SIGN_FREE = 7;
inline constexpr i8 STEP_KIND_BOUNDED = 8;        // bounded below

// Transient codes of one update call: a variance set to be pinned (it
// becomes Z at the end of the call), and a free parameter restrained in the
// call (its code plus this offset).
inline constexpr i8 CONSTRAINT_PINNED = 77;
inline constexpr i8 CONSTRAINT_RESTRAINED_OFFSET = 50;

// Links above this mark select the bounded correlation step.
inline constexpr i8 STEP_LINK_BOUNDED_CORRELATION = 99990;

// One application to parameter p.  `gamma` is GAMMAS(p) (equal to the
// pass-start value on entry) and receives the stored value; `delta` is the
// step S(i) (a correlation's clamped step is written back); `start` is the
// pass-start value B(p) (written when a variance is pinned); `previous` is
// PREVIOUS_GAMMAS(p); `largest_damped` the largest relative step of damped
// parameters in the pass.
struct PARAMETER_STEP {
  wp& gamma;
  wp& delta;
  wp se;
  wp& start;
  wp previous;
  i8 kind;
  i8& code;
  i8 link;
  wp& step_factor;
  wp saved_step_factor;
  wp lower_bound;
  wp& largest_damped;
};

void PARAMETER_STEP_RULE(PARAMETER_STEP& s);

}  // namespace miv
