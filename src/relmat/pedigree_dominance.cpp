/*
 * Reports through the error handler that the additive-plus-dominance pedigree method is not
 * available, and reads none of its other arguments.
 */
#include "relmat/pedigree_dominance.hpp"

#include "job/job_part_checks.hpp"

namespace miv {

void L_METHOD_VERBYLA(ERROR_HANDLER& eh, PEDIGREE_WORK_DATA& /*w*/, const PEDIGREE_METHOD_OPTIONS& /*o*/,
                      const PEDIGREE_DOMINANCE_ARGS& /*a*/) {
  MIV_ROUTINE(eh, "L_METHOD_VERBYLA");
  REPORT_NOT_AVAILABLE(eh, "the additive-plus-dominance pedigree method");
}

}  // namespace miv
