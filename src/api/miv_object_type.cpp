/*
 * Creates model objects, recording an allocation failure as a message and returning null, and
 * empties them.
 */
#include "api/miv_object_type.hpp"

#include <new>

namespace miv {

std::unique_ptr<MIV_OBJECT> ALLOCATE_MIV_OBJECT(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "ALLOCATE_MIV_OBJECT");
  std::unique_ptr<MIV_OBJECT> obj;
  try {
    obj = std::make_unique<MIV_OBJECT>();
  } catch (const std::bad_alloc&) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = static_cast<i8>(sizeof(MIV_OBJECT))});
    return nullptr;
  }
  MOT_CLEAR(*obj);
  return obj;
}

// DEALLOCATE_HANDLE also calls this, just before destroying the object.
void MOT_CLEAR(MIV_OBJECT& obj) { EHT_CLEAR_MESSAGES(obj.error_handler); }

}  // namespace miv
