/*
 * Entry points that do no numeric work: each records an ehc_not_implemented error through one
 * shared helper and leaves its matrix spans as they were.
 */
#include "model/small_matrix_services.hpp"

namespace miv {

namespace {
void not_available(ERROR_HANDLER& eh, const char* routine) {
  EHT_ADD_MESSAGE(eh, {.message = std::string(routine) + " is not available in this build", .ecode = ehc_not_implemented});
}
}  // namespace

// Not built yet: each records that it is not available.
void W7KVEV(ERROR_HANDLER& eh, i8, i8, i8, std::span<wp>, std::span<wp>, std::span<wp>, i8& status) {
  // 1 lies in the failed range of status, so a caller can tell that values and vectors were not
  // filled.
  status = 1;
  not_available(eh, "W7KVEV");
}

void W7KVUS(ERROR_HANDLER& eh, std::span<wp>, std::span<wp>, i8, i8&, i8, wp, i8&) { not_available(eh, "W7KVUS"); }

void W7KSMIGE1(ERROR_HANDLER& eh, std::span<wp>, wp& log_det, std::span<i8>, i8& zero, i8, i8& negative) {
  log_det = 0.0;
  zero = 0;
  negative = 0;
  not_available(eh, "W7KSMIGE1");
}

}  // namespace miv
