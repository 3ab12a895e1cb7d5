/*
 * Both overloads record one shared terminating error and leave their matrix, marker and state
 * arguments untouched.
 */
#include "relmat/gblupgiv.hpp"

#include <string>
#include <string_view>

namespace miv {
namespace {

constexpr std::string_view NOT_AVAILABLE =
    "the genomic relationship matrix of a pass (GBLUPGIV) is not available in this build";

// Control returns normally from here, so callers learn of the failure only through the error
// handler.
void report_not_available(ERROR_HANDLER& eh) {
  EHT_ADD_MESSAGE(eh, {.message = std::string(NOT_AVAILABLE), .ecode = ehc_not_implemented, .terminate = true});
}

}  // namespace

void GBLUPGIV(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "GBLUPGIV");
  report_not_available(eh);
}

void GBLUPGIV(ERROR_HANDLER& eh, AINV_MTX& /*matrix*/, MARKER_DATA& /*markers*/, bool /*print_codes*/) {
  MIV_ROUTINE(eh, "GBLUPGIV");
  report_not_available(eh);
}

}  // namespace miv
