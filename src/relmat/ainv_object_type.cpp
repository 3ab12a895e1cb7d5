/*
 * Creates, empties, prints and checks the object that carries a pedigree in and results out. A new
 * object passes through the same reset as a used one, so both start alike. Creation, checking and
 * processing report to the handler the caller passes; the object's own handler is only cleared
 * here. Processing runs the check first and stops when any message is present.
 */
#include "relmat/ainv_object_type.hpp"

#include <new>

#include "core/base/ftext.hpp"
#include "core/debug/debug_utilities.hpp"
#include "json/json_dumps.hpp"
#include "output/output_table_dump.hpp"

namespace miv {

std::unique_ptr<AINV_OBJECT> ALLOCATE_AINV_OBJECT(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "ALLOCATE_AINV_OBJECT");
  std::unique_ptr<AINV_OBJECT> obj;
  try {
    obj = std::make_unique<AINV_OBJECT>();
  } catch (const std::bad_alloc&) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = static_cast<i8>(sizeof(AINV_OBJECT))});
    return nullptr;
  }
  AINVT_RESET(*obj);
  return obj;
}

void AINVT_RESET(AINV_OBJECT& obj) {
  EHT_CLEAR_MESSAGES(obj.error_handler);
  obj.pedigree_jstr.reset();
  OTST_RESET(obj.output_store);
}

void AINVT_DUMP(const AINV_OBJECT& obj, std::optional<std::string_view> label) {
  const std::string_view title = label.value_or("MIV object");
  pp_section_marker(title, {.dots = true});
  // Absent and blank text are treated alike, here and in AINV_CHECK.
  if (obj.pedigree_jstr && !is_blank(*obj.pedigree_jstr)) pp_dump_jstr(*obj.pedigree_jstr, "JSON file");
  if (obj.output_store.ntables > 0 || obj.output_store.nscalars > 0)
    OTST_DUMP(obj.output_store, {.title = "ALL OUTPUT", .full = true});
  else
    pp_write(PP_DEFAULT_UNIT, "no information available\n");
  pp_section_marker(title, {.dots = true, .closing = true});
}

void AINV_CHECK(ERROR_HANDLER& eh, AINV_OBJECT& obj) {
  MIV_ROUTINE(eh, "AINV_CHECK");
  if (!obj.pedigree_jstr || is_blank(*obj.pedigree_jstr))
    EHT_ADD_MESSAGE(eh, {.message = "no information on the pedigree has been supplied", .etype = ETYPE_ERROR});
}

void AINV_PROCESS(ERROR_HANDLER& eh, AINV_OBJECT& obj) {
  MIV_ROUTINE(eh, "AINV_PROCESS");
  AINV_CHECK(eh, obj);
  // The check's error does not terminate, so the message count is tested as well. Messages already
  // in the handler before the call stop processing too.
  if (eh.terminate || eh.n_messages > 0) return;
  // The inverse relationship matrix of a pedigree is not part of this build
  // yet: say so rather than report a success.
  EHT_ADD_MESSAGE(eh, {.message = "processing of a pedigree-inverse object is not available in this build",
                       .ecode = ehc_not_implemented});
}

}  // namespace miv
