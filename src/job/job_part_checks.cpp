/*
 * Words the shared refusal and tests a node for a key. Only the presence of the key counts, its
 * value is not read, and a null node counts as having none.
 */
#include "job/job_part_checks.hpp"

#include <string>

namespace miv {

void REPORT_NOT_AVAILABLE(ERROR_HANDLER& eh, std::string_view what) {
  EHT_ADD_MESSAGE(eh, {.message = std::string(what) + " is not available in this build", .ecode = ehc_not_implemented});
}

bool REFUSE_JOB_KEY(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, std::string_view key) {
  if (node == nullptr) return false;
  bool present = false;
  json.child_named(node, key, present);
  if (present) REPORT_NOT_AVAILABLE(eh, key);
  return present;
}

}  // namespace miv
