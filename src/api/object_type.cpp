// Holds MOPT_RESET, MOPT_FROM_JPTR, MOPT_TO_JSTR, MOPT_PRINT, ALLOCATE_MIV_OBJECT, MOT_CLEAR,
//   MOT_RESET, MOT_RESET_FLAGGED, MIV_MT_STORE_JSTR, MOT_REGISTER_FUNCTION,
//   MOT_CHECK_FOR_API_OPTIONS_FROM_JPTR, MOT_CHECK_FOR_API_OPTIONS_FROM_JSTR.

#include "api/object_type.hpp"

#include <algorithm>
#include <new>

#include "core/base/alloc_point.hpp"

namespace miv {

std::unique_ptr<MIV_OBJECT> ALLOCATE_MIV_OBJECT(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "ALLOCATE_MIV_OBJECT");
  std::unique_ptr<MIV_OBJECT> obj;
  try {
    if (allocation_permitted(sizeof(MIV_OBJECT))) obj = std::make_unique<MIV_OBJECT>();
  } catch (const std::bad_alloc&) {
    obj.reset();
  }
  if (!obj) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = static_cast<i8>(sizeof(MIV_OBJECT))});
    return nullptr;
  }
  MOT_CLEAR(*obj);
  obj->n_stored_jstr = 0;
  CT_INITIALISE(obj->communication, false);
  // A failure here stays in the handler; the caller decides about the object.
  CDT_INITIALISE(obj->core_data, eh);
  obj->core_data.interface_kind() = INTERFACE_KIND_API;
  return obj;
}

void MOT_CLEAR(MIV_OBJECT& obj) {
  EHT_CLEAR_MESSAGES(obj.error_handler);
  MOPT_RESET(obj.options);
  OTST_RESET(obj.output_store);
  obj.stored_jstr.SAT_RESET();
  obj.n_stored_jstr = 0;
}

void MOT_RESET(MIV_OBJECT& obj, std::optional<bool> keep) {
  if (keep.value_or(false)) return;
  obj.stored_jstr.SAT_RESET();
  obj.n_stored_jstr = 0;
  CDT_RESET(obj.core_data);
}

void MOT_RESET_FLAGGED(MIV_OBJECT& obj) { MOT_RESET(obj, true); }

void MIV_MT_STORE_JSTR(MIV_OBJECT& obj, ERROR_HANDLER& eh, std::string_view text) {
  MIV_ROUTINE(eh, "MIV_MT_STORE_JSTR");
  // Room for five texts from the first store on, then exactly one more per
  // text; the texts already stored are kept.
  obj.stored_jstr.SAT_RESIZE(eh, std::max<i8>(obj.n_stored_jstr, MOT_STORED_JSTR_MIN_CAPACITY - 1) + 1,
                             obj.n_stored_jstr);
  if (eh.terminate) return;
  obj.stored_jstr.SAT_ADD_STRING(eh, text, &obj.n_stored_jstr);
}

void MOT_REGISTER_FUNCTION(MIV_OBJECT& obj, ERROR_HANDLER& eh, MONITOR_FUNCTION_PTR function,
                           std::string_view name) {
  MIV_ROUTINE(eh, "MOT_REGISTER_FUNCTION");
  CT_REGISTER_FUNCTION(obj.communication, eh, function, name);
}

}  // namespace miv
