// Holds NEW_PARSE_LINEAR_MODEL (declared in job/terms/linear_model_parser.hpp).

#include "job/terms/linear_model_parser.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "run/communication_type.hpp"
#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/terms/factor_lookup.hpp"
#include "job/vocabulary/glm_family.hpp"
#include "job/terms/model_formula_terms.hpp"
#include "job/terms/model_function_terms.hpp"
#include "job/vocabulary/term_node_tests.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "job/vocabulary/name_lookup.hpp"

namespace miv {

namespace {

// Reads the model node of a job into LINEAR_MODEL and the factor tables. NEW_PARSE_LINEAR_MODEL
// builds the term context and runs parse_linear_model, whose numbered steps depend on their order:
// the responses give factor numbers, the families then shape the trait count, and both settle
// scale, GLM flag and weights before the formula parts are parsed. The model options come after
// those parts, and a quadrature factor found there can still replace or reject the family. An
// early return from a step still passes through the outer routine, which collects pending JSON
// errors.
constexpr wp unset_power = -1e-37;
// Upper bound for NLEV of a response: 91 fields still pass, 92 are refused.
constexpr i8 most_response_fields = 91;

// Kind codes of the response functions log(), inv() and sqrt().
constexpr i8 KIND_LOG = -21;
constexpr i8 KIND_INV = -20;
constexpr i8 KIND_SQRT = -18;

// The model options: residual kind, fitted-values scale, offset, quadrature
// and "aod".  A null node leaves every key unread.
void L_HANDLE_VARIOUS_OPTIONS(const COMMUNICATION& ct, ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, i8 nvar,
                              const fixed_text_vector& FACTOR, LINEAR_MODEL& lm) {
  lm.RESIDUAL_KIND = 0;
  lm.FITTED_VALUES_SCALE = 0;
  bool nqp_found = false;
  if (node != nullptr) {
    std::string text;
    bool found = false;
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, node, "yht_residuals", text, {.found = &found});
    if (found) {
      const std::string_view words[] = {"deviance", "pearson", "response", "work"};
      // The position in this list is the code, counted from 1: "pearson" is second and gives 2,
      // matching RESIDUALS_PEARSON. Reordering the words would change the codes.
      const auto* w = std::find_if(std::begin(words), std::end(words), [&](std::string_view x) { return text_eq(text, x); });
      if (w != std::end(words)) {
        // The residual word also presets the fitted-values scale, so "work" gives 4 for both;
        // "fitted_values_scale" is read afterwards and overrides the preset.
        lm.RESIDUAL_KIND = lm.FITTED_VALUES_SCALE = static_cast<i8>(w - std::begin(words)) + 1;
      } else {
        REPORT_JSON_ERROR(eh, {.value = text, .key = "yht_residuals", .kind = JSON_REPORT_INVALID_VALUE,
                               .json = &json, .jptr = node});
        lm.FITTED_VALUES_SCALE = 0;
      }
    }
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, node, "fitted_values_scale", text, {.found = &found});
    if (found) {
      if (text_eq(text, "response")) {
        lm.FITTED_VALUES_SCALE = FITTED_SCALE_RESPONSE;
      } else if (text_eq(text, "linear_predictor")) {
        lm.FITTED_VALUES_SCALE = FITTED_SCALE_LINEAR_PREDICTOR;
      } else {
        REPORT_JSON_ERROR(eh, {.value = text, .key = "fitted_values_scale", .kind = JSON_REPORT_INVALID_VALUE,
                               .json = &json, .jptr = node});
      }
    }
    // `found` is not passed, so a missing key just leaves 0 while an unknown name terminates.
    GET_FACTOR_ID_FROM_JPTR(eh, ct, json, node, nvar, FACTOR, lm.OFFSET_FACTOR, {.key = "offset"});
    GET_FACTOR_ID_FROM_JPTR(eh, ct, json, node, nvar, FACTOR, lm.QUADRATURE_FACTOR, {.key = "quadgf"});
    GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, "nqp", lm.NQP, {.if_missing = 0, .found = &nqp_found});
    GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, "zcol", lm.ZCOL, {.if_missing = 0});
    if (eh.terminate) return;
  }

  lm.NQP_TOTAL = 0;
  if (lm.QUADRATURE_FACTOR != 0) {
    // Presence of the key decides, not its value: only a job without "nqp" gets the default of 10
    // points.
    if (!nqp_found) lm.NQP = DEFAULT_QUADRATURE_POINTS;
    // 0 stands both for a missing key and for an explicit 0, and either becomes one dimension.
    if (lm.ZCOL == 0) lm.ZCOL = 1;
    if (lm.ZCOL != 1 && lm.ZCOL != 2) {
      EHT_ADD_MESSAGE(eh, {.message = INTEGER_I8B_TO_STRING(lm.ZCOL) +
                                      " is an invalid value for zcol, zcol should be either 1 or 2",
                           .ecode = ehc_invalid_syntax});
      return;
    }
    // Points of the whole grid: 10 per dimension give 10 for zcol 1 and 100 for zcol 2.
    lm.NQP_TOTAL = lm.ZCOL == 1 ? lm.NQP : lm.NQP * lm.NQP;
  }

  bool aod = false;
  if (node != nullptr) GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, node, "aod", aod, {.if_missing = false});
  lm.AOD = aod ? 2 : 0;
  // Without a quadrature factor a "zcol" given in the job is discarded, while NQP keeps the value
  // read.
  if (lm.QUADRATURE_FACTOR < 1) {
    lm.ZCOL = 0;
    lm.NQP_TOTAL = 0;
  }
}

// Steps 1 to 13 of the reader; every way out goes through the caller's end.
void parse_linear_model(ERROR_HANDLER& eh, const COMMUNICATION& ct, OUTPUT_TABLE_STORE& store, JSON_CORE& json,
                        JPTR options, JPTR model, FACTOR_TABLES& f, LINEAR_MODEL& lm, MODEL_TERM_CONTEXT& c) {
  // 1. Entry values.
  lm.NEWORD.release();
  lm.link_groups.release();
  lm.submodels.release();
  lm.GAMMAS.release();
  f.GMCSTR.release();
  lm.responses.release();
  // Later steps test NYFAC, SCALE_FIXED, GLM and MV_FACTOR as the caller left them, so they must
  // not be reset along with these fields.
  lm.FAMILY = {0, 0};
  lm.LINK = {0, 0};
  lm.PHI = {1.0, 1.0};
  lm.K = 1;
  lm.TRANSFORM_POWER = 0.0;
  lm.TRANSFORM_CONSTANT = 0.0;
  lm.WEIGHTS_FACTOR = 0;
  lm.WEIGHT_COLUMN = {0, 0};
  lm.RESIDUAL_KIND = lm.FITTED_VALUES_SCALE = 0;
  lm.OFFSET_FACTOR = lm.QUADRATURE_FACTOR = 0;
  lm.NQP = lm.ZCOL = lm.NQP_TOTAL = 0;
  lm.AOD = 0;
  lm.NEST_FACTOR = 0;
  lm.NFACTP = 0;
  lm.driver_counts = {0, 0};
  lm.driver_setting = 50;
  // The released lists are allocated again with no entries, so that the formula parts in step 13
  // have lists to extend.
  REALLOCATE_INTEGER_I8B_1D(eh, lm.NEWORD, {.new_size = 0});
  REALLOCATE_INTEGER_I8B_1D(eh, lm.link_groups, {.new_size = 0});
  REALLOCATE_INTEGER_I8B_1D(eh, lm.submodels, {.new_size = 0});
  REALLOCATE_REAL_WP_1D(eh, lm.GAMMAS, {.new_size = 0});
  if (eh.terminate) return;

  // 2. Every table holds the factors present, the rest cleared; their marks 1.
  GROW_AND_CLEAR_FACTOR_INFORMATION(eh, f);
  if (eh.terminate) return;
  for (i8 i = 1; i <= f.NFACT; ++i) f.GMCSTR(i) = 1;

  // 3. The response.
  bool found = false;
  JPTR response = json.child_named(model, "response", found);
  if (!found) {
    REPORT_JSON_ERROR(eh, {.key = "response", .object_name = "model", .kind = JSON_REPORT_MISSING_KEY});
    return;
  }

  // 4. The formula parts, the family and the model options, in order.
  const i8 nchildren = json.count(model);
  // The child count bounds the number of formula parts, so this one check covers each push_back in
  // the loop below.
  if (!allocation_permitted(static_cast<std::size_t>(std::max<i8>(nchildren, 0)) * sizeof(JPTR))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nchildren});
    return;
  }
  std::vector<JPTR> formulae;
  formulae.reserve(static_cast<std::size_t>(std::max<i8>(nchildren, 0)));
  JPTR family = nullptr;
  JPTR model_options = nullptr;
  // Walks the children in the job's order, which is also the order in which step 13 parses the
  // formula parts. If "family" or "options" occurs more than once the last one wins, while each
  // formula part is kept.
  for (JPTR child = nchildren > 0 ? json.child_at(model, 1) : nullptr; child != nullptr; child = json.next(child)) {
    const std::string name = json.name(child);
    if (name == "fixed" || name == "random" || name == "sparse") {
      formulae.push_back(child);
    } else if (name == "family") {
      family = child;
    } else if (name == "options") {
      model_options = child;
    }
  }

  // 5.
  if (formulae.empty()) {
    REPORT_JSON_ERROR(eh, {.msg = "at least one fixed, random or sparse is required", .object_name = "model"});
    return;
  }

  // 6. The responses.
  const bool response_list = json.kind(response) == json_array;
  const i8 n = response_list ? json.count(response) : 1;
  lm.NRESPONSES = n;
  // Two entries are allocated even for one response, because step 10 reads responses(2) to see
  // whether a second one exists.
  REALLOCATE_INTEGER_I8B_1D(eh, lm.responses, {.new_size = std::max<i8>(n, 2), .fill = 0});
  if (eh.terminate) return;
  for (i8 j = 1; j <= n; ++j) {
    JPTR node = response_list ? json.child_at(response, j) : response;
    i8 fr = 0;
    if (JPTR_IS_FUNCTION(json, node)) {
      // A response function gets its own context with a null in place of the initial-value table,
      // so it has no table to add starting values to.
      MODEL_TERM_CONTEXT response_context{c.factors, c.NTRAIT, c.known_matrices, nullptr, c.user_datasets};
      i8 level = 1;
      ADD_FUNCTION_FROM_JPTR(eh, ct, "response", json, node, fr, response_context, &level);
      if (eh.terminate) return;
    } else {
      std::string text;
      GET_VALUE_FROM_JPTR_STRING(eh, json, node, text);
      if (eh.terminate) return;
      // The text is passed on as it stands, without the standardising that GET_FACTOR_ID_FROM_JPTR
      // applies, and "3" is looked up as a name, not taken as factor 3.
      fr = FIND_NAME_IN_LIST(f.NFACT, f.FACTOR.vec(), text);
      if (fr == 0) {
        EHT_ADD_MESSAGE(eh, {.message = "the response variable, " + trim(text) + ", is unknown",
                             .ecode = ehc_invalid_syntax});
        return;
      }
    }
    // The first response becomes NYFAC only if the caller left it at 0; later responses do not
    // change it.
    if (lm.NYFAC == 0) lm.NYFAC = fr;
    lm.responses(j) = fr;
    if (f.NLEV(fr) < 1) {
      EHT_ADD_MESSAGE(eh, {.message = "error setting the dependent variable", .etype = ETYPE_ERROR});
      return;
    }
    if (f.NLEV(fr) > most_response_fields) {
      EHT_ADD_MESSAGE(eh, {.message = "the response variable is typically a variate. " + trim(f.FACTOR(fr)) +
                                      " has too many levels.",
                           .ecode = ehc_invalid_syntax});
      return;
    }
    // The transformation is taken once, from factor NYFAC: log() gives power 0, inv() -1 and
    // sqrt() 0.5. Any other response needs the -1e-37 marker, since 0 already means log.
    if (j == 1) {
      const i8 kind = f.INTER(1, lm.NYFAC);
      if (kind == KIND_LOG || kind == KIND_INV || kind == KIND_SQRT) {
        lm.TRANSFORM_POWER = kind == KIND_LOG ? 0.0 : (kind == KIND_INV ? -1.0 : 0.5);
        lm.TRANSFORM_CONSTANT = f.FACONST(lm.NYFAC);
      } else {
        lm.TRANSFORM_POWER = unset_power;
      }
      // -1 marks a dispersion not yet supplied. The parser of the first family may replace it, and
      // step 11 treats values up to 0 as none given.
      lm.DISPERSION = -1.0;
      lm.NO_DISPERSION = true;
    }
  }

  // 7. The family of trait 1.
  const bool family_list = family != nullptr && json.kind(family) == json_array;
  // With no family the count is taken as n, so the comparison in step 9 cannot fail; a family
  // outside an array counts as 1.
  const i8 m = family == nullptr ? n : (family_list ? json.count(family) : 1);
  JPTR family1 = family_list ? (m >= 1 ? json.child_at(family, 1) : nullptr) : family;
  PARSE_FAMILY_FROM_JPTR(eh, f.NFACT, f.FACTOR, json, family1,
                         {.family = lm.FAMILY[0], .link = lm.LINK[0], .phi = lm.PHI[0], .total = lm.TOTAL[0],
                          .k = lm.K, .dispersion = &lm.DISPERSION, .no_dispersion = &lm.NO_DISPERSION});
  if (eh.terminate) return;

  // 8.
  if (!lm.NO_DISPERSION) lm.SCALE_FIXED = 1;

  // 9. The family of trait 2.
  JPTR family2 = nullptr;
  if (n >= 2) {
    // GLM is still the caller's value here, as this routine sets it only in step 11.
    if (lm.GLM != 1 && lm.FAMILY[0] != FAMILY_ORDINAL) lm.SCALE_FIXED = 1;
    // An ordinal family may serve both traits: with 2 responses and one ordinal family, family1 is
    // used again for trait 2. For other families the counts have to agree, so 2 responses with 1
    // family are refused.
    if (m == n || lm.FAMILY[0] == FAMILY_ORDINAL) {
      family2 = family_list && m != 1 ? json.child_at(family, 2) : family1;
    } else {
      REPORT_JSON_ERROR(eh, {.msg = INTEGER_I8B_TO_STRING(n) + " response variables were supplied, but " +
                                    INTEGER_I8B_TO_STRING(m) + " distributions",
                             .object_name = "model"});
      return;
    }
  }
  // Also runs for a single response, then with a null node. No dispersion pointers are passed, so
  // the dispersion can only come from the first call, while K is shared by both.
  PARSE_FAMILY_FROM_JPTR(eh, f.NFACT, f.FACTOR, json, family2,
                         {.family = lm.FAMILY[1], .link = lm.LINK[1], .phi = lm.PHI[1], .total = lm.TOTAL[1],
                          .k = lm.K});
  if (eh.terminate) return;

  // 10. The traits.
  if (lm.FAMILY[0] == FAMILY_ORDINAL && f.NLEV(lm.NYFAC) == 1 && lm.responses(2) == 0)
    f.FLEVEL(lm.NYFAC) = lm.K + 1;
  // The sum must follow the level setting above: a single ordinal response of one field with K = 3
  // gets 4 levels, so NTRT_BEFORE_ORDINAL is 4 and NTRT then becomes 3.
  lm.NTRT = 0;
  for (i8 j = 1; j <= n; ++j) lm.NTRT += f.FLEVEL(lm.responses(j));
  lm.NTRT_BEFORE_ORDINAL = lm.NTRT;
  if (lm.FAMILY[0] == FAMILY_ORDINAL) lm.NTRT = lm.K;
  if (lm.NTRT > 1 || lm.K > 1) {
    i8 trait = 0;
    // Searched from the end, so the last trait factor is the one updated if there are several.
    for (i8 i = f.NFACT; i >= 1 && trait == 0; --i) {
      if (f.INTER(1, i) == KIND_TRAIT_FACTOR) trait = i;
    }
    if (trait != 0) {
      f.FLEVEL(trait) = lm.NTRT;
    } else {
      f.NFACT += 1;
      // NFACT is raised first because the tables are resized to it; the new factor is then the
      // last one, and its entry in each table is filled below.
      REALLOCATE_FACTOR_INFORMTAION(eh, f.NFACT, f.FLEVEL, f.FACTOR, f.NLEV, f.INTER, &f.FACONST, &f.GMCSTR);
      if (eh.terminate) return;
      const i8 t = f.NFACT;
      f.FACTOR(t) = fixed_length(ct.VARIABLE_NAME_TRAIT, static_cast<std::size_t>(f.FACTOR.length()));
      f.FLEVEL(t) = lm.NTRT;
      f.NLEV(t) = 0;
      f.INTER(1, t) = KIND_TRAIT_FACTOR;
      f.INTER(2, t) = 0;
      // Step 12 forms a data column as INTER(3) + 1, so -1 corresponds to column 0, which means
      // none.
      f.INTER(3, t) = -1;
      f.INTER(4, t) = 0;
      f.FACONST(t) = 0.0;
      f.GMCSTR(t) = 0;
    }
  }

  // 11. Scale and GLM.
  if (options != nullptr) {
    wp varscale = 0.0;
    GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY(eh, json, options, "varscale", varscale, {.found = &found});
    if (eh.terminate) return;
    // The cast truncates: 1.9 is stored as 1, and a value from 0 to below 1 clears a setting made
    // by the steps above.
    if (found) lm.SCALE_FIXED = static_cast<i8>(varscale);
  }
  const bool normal_identity = IS_NORMAL_IDENTITY(lm.FAMILY[0], lm.LINK[0], lm.FAMILY[1], lm.LINK[1]);
  // A normal response estimates its residual variance unless the job gives
  // a dispersion, whatever its link; the other families fix it at 1.
  if (lm.DISPERSION <= 0.0) {
    lm.DISPERSION = 1.0;
    lm.NO_DISPERSION = normal_identity || IS_NORMAL_FAMILY(lm.FAMILY[0], lm.FAMILY[1]);
  }
  // These overrides come after the default because they must win: a fixed scale, or a second trait
  // that is not normal with identity link, stops the scale from being estimated even when the
  // family is normal.
  if (lm.SCALE_FIXED > 0) lm.NO_DISPERSION = false;
  if (lm.NTRT >= 2 && !IS_NORMAL_IDENTITY(lm.FAMILY[1], lm.LINK[1])) lm.NO_DISPERSION = false;
  // The flag is only raised, so a GLM setting made by the caller survives a normal-identity model.
  if (!normal_identity && lm.FAMILY[0] != FAMILY_ORDINAL) lm.GLM = 1;
  if (lm.NTRT >= 2 && !lm.NO_DISPERSION && IS_NORMAL_FAMILY(lm.FAMILY[0], lm.FAMILY[1]) &&
      !IS_IDENTITY_LINK(lm.LINK[0], lm.LINK[1]))
    EHT_ADD_MESSAGE(eh, {.message = "Ensure residual variance is fitted for normal traits in GLM models.",
                         .etype = ETYPE_NOTICE});

  // 12. Weights: the binomial totals of a GLM, else the totals or "weights".
  const auto weights_from = [&](i8 factor, i8 trait) {
    // When both traits have totals the second call overwrites WEIGHTS_FACTOR, but each trait keeps
    // its own column. A factor whose INTER(3) is 4 gives column 5.
    lm.WEIGHTS_FACTOR = factor;
    lm.WEIGHT_COLUMN[static_cast<std::size_t>(trait)] = f.INTER(3, factor) + 1;
  };
  // Each trait takes its own totals in this branch, and the "weights" member is not read.
  if (lm.GLM != 0 || lm.MV_FACTOR != 0 || !normal_identity) {
    if (lm.TOTAL[0] > 0) weights_from(lm.TOTAL[0], 0);
    if (lm.TOTAL[1] > 0) weights_from(lm.TOTAL[1], 1);
  } else if (lm.TOTAL[1] > 0 || lm.TOTAL[0] > 0) {
    // Only one weight column is used here: the total of trait 2 is preferred over that of trait 1,
    // and either goes into the first slot.
    weights_from(lm.TOTAL[1] > 0 ? lm.TOTAL[1] : lm.TOTAL[0], 0);
  } else {
    std::string text;
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, model, "weights", text, {.found = &found});
    if (eh.terminate) return;
    if (found) {
      const i8 w = FIND_NAME_IN_LIST(f.NFACT, f.FACTOR.vec(), text);
      if (w == 0) {
        EHT_ADD_MESSAGE(eh, {.message = "the weight variable, " + trim(text) + ", is unknown",
                             .ecode = ehc_invalid_syntax});
        return;
      }
      weights_from(w, 0);
    }
  }

  // 13. The formula parts, the model options, the response kept.
  MODEL_TERM_LISTS lists{lm.NFACTP, lm.NEWORD, lm.link_groups, &lm.GAMMAS, &lm.submodels};
  for (JPTR part : formulae) {
    PARSE_MODEL_FORMULA_FROM_JPTR(eh, ct, json, part, c, lists);
    if (eh.terminate) return;
  }
  // Comes after the formula parts, so that "offset" and "quadgf" are looked up with the factor
  // count those parts leave behind.
  L_HANDLE_VARIOUS_OPTIONS(ct, eh, json, model_options, f.NFACT, f.FACTOR, lm);
  if (eh.terminate) return;
  if (lm.QUADRATURE_FACTOR != 0) {
    // A quadrature fit of a job that names no family is a binomial logit;
    // a family the job names is kept, and refused when the quadrature has
    // no mean for it.
    if (family == nullptr) {
      lm.FAMILY[0] = FAMILY_BINOMIAL;
      lm.LINK[0] = LINK_LOGIT;
    } else if (!QUADRATURE_TAKES(lm.FAMILY[0], lm.LINK[0])) {
      std::string name = "gaussian";
      // The test above concerns trait 1, so a list contributes only its first family to the
      // message.
      JPTR node = json.kind(family) == json_array ? json.child_at(family, 1) : family;
      if (node != nullptr && json.kind(node) == json_object)
        GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, node, "name", name, {.if_missing = "gaussian"});
      if (eh.terminate) return;
      EHT_ADD_MESSAGE(eh, {.message = "Quadrature not enabled for the " + name + " family with the " +
                                      std::string(LINK_CODE_TO_NAME(lm.LINK[0])) + " link",
                           .etype = ETYPE_ERROR, .ecode = ehc_invalid_input, .terminate = true});
      // This continues the message just added, so the two calls must stay together in this order.
      EHT_ADD_MESSAGE(eh, {.message = "quadrature takes a binomial response (identity, logit, probit or cloglog "
                                      "link) or a poisson response (identity, log or sqrt link)",
                           .etype = ETYPE_CONTINUATION});
      return;
    }
  }
  // Reached only when no step returned early, so a read that stopped before this point stores no
  // "INFO_RESPONSE".
  STORE_BASIC_MODEL_INFO(eh, store, json, response);
}

}  // namespace

void NEW_PARSE_LINEAR_MODEL(ERROR_HANDLER& eh, const COMMUNICATION& ct, OUTPUT_TABLE_STORE& store, JSON_CORE& json,
                            JPTR options, JPTR model, FACTOR_TABLES& f, LINEAR_MODEL& lm,
                            AINV_MTXS* known_matrices, INITIAL_VALUES* initial_values,
                            USER_DATASET_STORE* user_datasets, std::vector<OPEN_LEVEL_TERM>* open_level_terms) {
  MIV_ROUTINE(eh, "NEW_PARSE_LINEAR_MODEL");
  MODEL_TERM_CONTEXT c{f, lm.NTRT, known_matrices, initial_values, user_datasets, open_level_terms};
  parse_linear_model(eh, ct, store, json, options, model, f, lm, c);
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
