// The variance parameters turned into variance components for the report:
// ratios to the residual variance (gamma form) scaled to components, and the
// sampling variance matrix of the parameters carried along as J V J'.
// Variance parameters turned into components: GAMMAS_TO_COMPONENTS, CHUNK_OF_AIDRPT
#pragma once

#include <span>
#include <vector>

#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/registry/output_table_store_type.hpp"

namespace miv {

// What GAMMAS_TO_COMPONENTS reads (and V, which it changes).
struct GAMMAS_TO_COMPONENTS_ARGS {
  i8 ngamma = 0;
  i8 m = 0;                           // order of V
  std::span<const wp> gammas;         // the fitted parameters
  std::span<wp> V;                    // packed lower triangle by rows of the parameters' variance matrix
  wp sigma2 = 0.0;                    // the residual variance
  wp sqrt_scale = 1.0;                // the square root of the scale
  wp scale = 1.0;
  i8 nsect = 0;
  const fmatrix<i8>* nrsect = nullptr;  // (2, 1): the residual parameter of the first section
  std::span<const i8> kinds;          // kind code by parameter
  i8 ntrt = 0;
  std::span<const i8> ai_positions;   // position in V by parameter, 0 for none
};

// Row and column k of the packed symmetric matrix V of order m after the
// change of variable x_k -> b x_k + c x_s (values before the change used):
// V(k,k) = c^2 V(s,s) + 2 b c V(s,k) + b^2 V(k,k), V(k,j) = b V(k,j) + c V(s,j).
void PACKED_JACOBIAN_ROW_UPDATE(std::span<wp> V, i8 m, i8 s, i8 k, wp b, wp c);

// The component of every parameter by its position in V (0 for the residual
// and the parameters skipped), and V turned into J V J': kinds 3, 5 and from
// 7 unscaled, kind 6 times the square root of the scale, others times the
// scale.  A component vector that cannot be allocated records code -999 with
// ngamma.
void GAMMAS_TO_COMPONENTS(ERROR_HANDLER& eh, const GAMMAS_TO_COMPONENTS_ARGS& args, std::vector<wp>& components);

// What the variance-components section of the report reads and changes.
// The run switches are OUTPUT_TO_FILE (listings on units 7 and 10) and
// SA_LIKE (the stand-alone column layout) of `comm`.
struct CHUNK_OF_AIDRPT_ARGS {
  const COMMUNICATION& comm;
  OUTPUT_TABLE_STORE& store;
  i8 nsect;
  i8 ntrt;
  const fmatrix<i8>& nrsect;          // (2, 1): the residual parameter of the first section
  i8 ngamma;
  fvector<wp>& gammas;                // missing values before the residual become 0
  const fvector<i8>& codes;           // constraint codes
  const fvector<i8>& types;           // kind (parameter-type) codes
  const fvector<i8>& ai_positions;    // position in V, 0 for none
  fvector<wp>& V;                     // packed lower triangle by rows, order m; becomes J V J'
  i8 m;
  wp sigma2;                          // residual variance, already clipped at 0
  i8 rbg;                             // above 0: the components are RBG averages
  i8 vvp_level;                       // 2 or more: parameter lines on the .vvp file
  const fixed_text_vector& factor;    // term names
  // Handed through to the walk of the parameters.
  i8 nstruc;
  const fmatrix<i8>& struc;
  i8 nplain;
  i8 nspat;
  i8 nrecords;
  const fvector<i8>& link;
  const fvector<i8>& position_counts;
  i8 weight_indicator;
  const fvector<i8>& plain_counts;
  const fvector<i8>& plain_terms;
  const STRUCTURE_NAME_TABLE& kind_names;
  const fmatrix<i8>& inter;
  const fvector<i8>& flevel;
  const fvector<i8>& excluded;
  const fvector<wp>& previous;        // the parameters of the iteration before the last
  const fvector<i8>& groups;
  // The kind codes as the fit left them, when given: they set the scale of
  // each component (the factor-analytic structures make their loadings
  // loadings only at their first evaluation, after the set-up's codes).
  const fvector<i8>* fitted_types = nullptr;
};

// What later sections of the report use.
struct CHUNK_OF_AIDRPT_RESULT {
  wp scale = 1.0;          // sigma^2 in gamma form, else 1
  wp sqrt_scale = 1.0;     // the scale of standard errors
  bool gamma_form = false; // the parameters are ratios to the residual variance
};

// The variance-components section: registers TABLE_VARCOMP (one row per
// reported parameter, its legend or RBG footnotes and the confounding note)
// and TABLE_VARVAR (the packed variance matrix of the reported components,
// the rows left out of the table removed), printing them on units 7 and 10
// when listings are wanted.
void CHUNK_OF_AIDRPT(ERROR_HANDLER& eh, const CHUNK_OF_AIDRPT_ARGS& a, CHUNK_OF_AIDRPT_RESULT& out);

}  // namespace miv
