// The variance-parameter update of one average-information iteration: a
// damped Newton step with the AI matrix, with linked parameters folded into
// their masters, boundary rules per kind of parameter and repeated passes
// with stronger damping or a shorter step when parameters are restrained,
// poorly determined or oscillate.
// The variance-parameter update of a pass: W7KUPD
#pragma once

#include <array>
#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/scores/score_steps.hpp"

namespace miv {

// STEP_CONTROL words.
inline constexpr std::size_t STEP_NSINGULAR = 0;        // parameters coded S at the end of the call
inline constexpr std::size_t STEP_PERMILLE = 1;         // 1000 x the step scaling used
inline constexpr std::size_t STEP_MARK_ITERATION = 2;   // release of held-back XFA loadings
inline constexpr std::size_t STEP_DAMPING_PERCENT = 3;  // -1 keeps the damping fixed

// The arguments, numbered as the routine's argument list.  Arguments 17 to
// 26 and 28 belong to the EM updates of unstructured structures: the update
// passes them on (the term and section tables at the end of the record).
struct W7KUPD_ARGS {
  fvector<wp>& GAMMAS;                 // 2  in/out
  i8 NGAMMA;                           // 3
  const fmatrix<i8>& PARAMETER_MAP;    // 4  2 x NGAMMA: (1, g) position of g, (2, k) parameter at k
  i8 NPAR;                             // 5
  fvector<wp>& AI_MATRIX;              // 6  packed; out: the inverse of the damped matrix
  fvector<wp>& KEPT_AI;                // 7  out
  fvector<wp>& SCORES;                 // 8  by position
  fmatrix<wp>& KEPT_STEP;              // 9  out, NGAMMA x 2
  i8 NSTRUC;                           // 10
  const fmatrix<i8>& STRUC;            // 11
  i8& EM_UPDATE_COUNT;                 // 12
  i8& EM_CONTROL;                      // 13 in/out: may become 5 before a known-matrix partner
  std::array<i8, 4>& STEP_CONTROL;     // 14
  wp LOGL_CHANGE;                      // 15
  fvector<wp>& STRUCTURE_QUADRATIC;    // 16 out, NSTRUC
  wp& ESTIMATED_COUNT;                 // 27 out
  fvector<wp>& PREVIOUS_GAMMAS;        // 29 in/out
  fvector<i8>& GAMMA_TYPES;            // 30
  fvector<i8>& CONSTRAINT_CODES;       // 31 in/out
  const fvector<i8>& CONSTRAINT_LINKS; // 32
  const fvector<wp>& CONSTRAINT_COEFFICIENTS;  // 33, entry g at (g - 1) * stride + 1
  i8 R = 0, C = 0;                     // 34, 35 extents before the VCM cell
  const fvector<wp>& LOWER_BOUNDS;     // 36
  i8 RELAX_COUNT;                      // 37
  wp& STEP_FACTOR;                     // 38
  i8 KEEP_COPIES;                      // 39
  i8& LARGEST_CHANGE;                  // 40 out
  i8 HELD_PARAMETER;                   // 41
  i8& RESTRAINED_COUNT;                // 42 out
  i8 ITERATION;                        // 43
  wp& DIAGONAL_MULTIPLIER;             // 44
  wp& SAVED_STEP_FACTOR;               // 45
  i8& SINGULAR_COUNT;                  // 46
  i8 coefficient_stride = 1;
  // The residual variance of the pass (1 when the parameters are the
  // variances themselves): a variance parameter (kind 1) is GAMMAS times it
  // in the units of the response.
  wp SCALE = 1.0;
  // For the EM updates: the variance code of each model term (a direct
  // product of structures above 20000) and the first structure of each
  // residual section's R.
  std::span<const i8> TERM_CODES = {};
  std::span<const i8> SECTION_STRUCTURES = {};
  // For the refined EM steps: the inverse coefficient matrix of the pass,
  // the solutions by equation and the number of equations of each term.
  const INVERSE_BLOCKS* INVERSE = nullptr;
  std::span<const wp> SOLUTIONS = {};
  std::span<const i8> TERM_SIZES = {};
};

// Unstructured (US) matrices that the AI step would take out of the positive
// definite cone are held back (a halved step factor), pulled back towards
// their previous values, or updated by EM instead (em_us_update.hpp).  A
// VCM group (link -p at its head) is stepped in its VCM parameters
// (parameter_update_vcm.hpp).
void W7KUPD(ERROR_HANDLER& eh, W7KUPD_ARGS& a);

}  // namespace miv
