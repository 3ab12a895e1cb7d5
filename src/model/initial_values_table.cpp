/*
 * Reports the table as not implemented through the error handler, and does nothing else.
 */
#include "model/initial_values_table.hpp"

#include <string>

namespace miv {

void STORE_INITIAL_VALUES_TABLE(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "STORE_INITIAL_VALUES_TABLE");
  EHT_ADD_MESSAGE(eh, {.message = "the table of initial values (STORE_INITIAL_VALUES_TABLE) is not available in this build", .ecode = ehc_not_implemented});
}

}  // namespace miv
