/*
 * Refuses a function term after zeroing the factor number and, if the caller passed one, the level
 * counter, so neither keeps an old value.
 */
#include "job/model_function_terms.hpp"

#include "job/model_term_readers.hpp"

namespace miv {

void ADD_FUNCTION_FROM_JPTR(ERROR_HANDLER& eh, const COMMUNICATION& ct, std::string_view /*part*/, JSON_CORE& json,
                            JPTR node, i8& K, MODEL_TERM_CONTEXT& /*c*/, i8* RECURSE_LVL) {
  MIV_ROUTINE(eh, "ADD_FUNCTION_FROM_JPTR");
  K = 0;
  if (RECURSE_LVL != nullptr) *RECURSE_LVL = 0;
  REPORT_TERM_NOT_AVAILABLE(eh, ct, json, node);
}

}  // namespace miv
