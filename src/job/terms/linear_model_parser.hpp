// The linear model of a job: responses, the distribution of up to two
// traits, the trait count and trait factor, weights or binomial totals, the
// response transformation, the terms of the fixed, random and sparse parts,
// and the model options.
// Holds NEW_PARSE_LINEAR_MODEL.
#pragma once

#include <array>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/vocabulary/factor_information.hpp"
#include "job/terms/model_term_context.hpp"
#include "json/json_core.hpp"

namespace miv {

struct AINV_MTXS;
struct COMMUNICATION;
struct INITIAL_VALUES;
struct OUTPUT_TABLE_STORE;
struct USER_DATASET_STORE;

// Residual kinds and fitted-values scales of "yht_residuals" and
// "fitted_values_scale".
inline constexpr i8 RESIDUALS_DEVIANCE = 1;
inline constexpr i8 RESIDUALS_PEARSON = 2;
inline constexpr i8 RESIDUALS_RESPONSE = 3;
inline constexpr i8 RESIDUALS_WORK = 4;
inline constexpr i8 FITTED_SCALE_RESPONSE = 3;
inline constexpr i8 FITTED_SCALE_LINEAR_PREDICTOR = 4;

// Quadrature points per dimension when "quadgf" is given without "nqp".
inline constexpr i8 DEFAULT_QUADRATURE_POINTS = 10;

// The settings of the linear model.  The reader sets every field on entry
// except those marked "kept" (the caller's) and "out".
struct LINEAR_MODEL {
  fvector<i8> responses;      // factor of each response, at least 2 entries, 0 behind the last
  i8 NRESPONSES = 0;          // out
  i8 NYFAC = 0;               // kept when not 0: the first response
  i8 NTRT = 0;                // out: the trait count
  i8 NTRT_BEFORE_ORDINAL = 0; // out: the levels of the responses summed
  std::array<i8, 2> FAMILY{};  // family code of traits 1 and 2; 0 before reading
  std::array<i8, 2> LINK{};
  std::array<wp, 2> PHI{1.0, 1.0};
  std::array<i8, 2> TOTAL{};   // out: factor of the binomial total of each trait, 0 none
  i8 K = 1;                    // category count of the ordinal families
  wp DISPERSION = -1.0;        // out
  bool NO_DISPERSION = true;   // out: no dispersion was supplied (the scale is estimated)
  wp TRANSFORM_POWER = 0.0;    // 0 log, -1 inverse, 0.5 sqrt response; -1e-37 any other
  wp TRANSFORM_CONSTANT = 0.0;
  i8 SCALE_FIXED = 0;          // kept, then set from the family and "varscale"
  i8 GLM = 0;                  // kept, set to 1 for a model that is not normal-identity
  i8 MV_FACTOR = 0;            // kept, read only: the driver's mv factor number
  i8 WEIGHTS_FACTOR = 0;
  std::array<i8, 2> WEIGHT_COLUMN{};  // data column of the weights of traits 1 and 2, 0 none
  i8 RESIDUAL_KIND = 0;
  i8 FITTED_VALUES_SCALE = 0;
  i8 OFFSET_FACTOR = 0;
  i8 QUADRATURE_FACTOR = 0;
  i8 NQP = 0;                  // quadrature points per dimension
  i8 ZCOL = 0;                 // quadrature dimension
  i8 NQP_TOTAL = 0;            // NQP ** ZCOL
  i8 AOD = 0;                  // 2 when "aod" is true
  // The factor of the !NEST qualifier, which orders the equations nested on
  // it; 0 none.  Reset here: no part of a JSON job gives it.
  i8 NEST_FACTOR = 0;
  // The model terms (see MODEL_TERM_LISTS): the factor, link group,
  // starting value and sub-model code of each.
  i8 NFACTP = 0;
  fvector<i8> NEWORD;
  fvector<i8> link_groups;
  fvector<i8> submodels;
  fvector<wp> GAMMAS;
  // Kept for the driver, which uses them later; reset here.
  std::array<i8, 2> driver_counts{};
  i8 driver_setting = 50;
};

// Reads the model node (and "varscale" of the job options node, which may be
// null) into the settings, extending the factor list: the trait factor
// (named VARIABLE_NAME_TRAIT, levels = the trait count, no fields, INTER
// (-8, 0, -1, 0)) is appended, or an existing one of kind -8 updated, when
// the trait count or k is above 1; GMCSTR of the factors present on entry
// becomes 1.  The response node is kept as "INFO_RESPONSE" in the store.
// Failures are recorded; a response of no data fields ("error setting the
// dependent variable") is an Error that does not terminate.
void NEW_PARSE_LINEAR_MODEL(ERROR_HANDLER& eh, const COMMUNICATION& ct, OUTPUT_TABLE_STORE& store, JSON_CORE& json,
                            JPTR options, JPTR model, FACTOR_TABLES& f, LINEAR_MODEL& lm,
                            AINV_MTXS* known_matrices = nullptr, INITIAL_VALUES* initial_values = nullptr,
                            USER_DATASET_STORE* user_datasets = nullptr,
                            std::vector<OPEN_LEVEL_TERM>* open_level_terms = nullptr);

}  // namespace miv
