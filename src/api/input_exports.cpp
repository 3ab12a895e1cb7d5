// The exported C functions that hand input to an object (a job or pedigree
// text, a data matrix, the monitor callback) and the diagnostic dump export.
// Holds XXX_INPUT_INFO, XXX_INPUT_REAL_2D, XXX_REGISTER_FUNCTION.
#include <cstdint>
#include <string>

#include "api/call_frame.hpp"
#include "api/object_dumps.hpp"
#include "api/handle_record.hpp"
#include "api/input_calls.hpp"
#include "api/object_type.hpp"
#include "json/json_dumps.hpp"
#include "core/errors/error_printing.hpp"
#include "core/text/c_strings.hpp"
#include "core/text/string_utilities.hpp"
#include "mivern_api.h"
#include "relmat/pedigree/pedigree_inverse_object.hpp"

namespace miv {

void XXX_INPUT_INFO(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh, std::string& text) {
  MIV_ROUTINE(eh, "XXX_INPUT_INFO");
  DISPATCH_BY_KIND(
      kind, miv, ainv, eh,
      [&](MIV_OBJECT& o) {
        MOT_CHECK_FOR_API_OPTIONS_FROM_JSTR(o, eh, text);
        // A text whose API options are in error is not stored.
        if (!eh.terminate) MIV_MT_STORE_JSTR(o, eh, text);
      },
      [&](AINV_OBJECT& o) { o.pedigree_jstr = text; });
}

void XXX_INPUT_REAL_2D(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh,
                       std::string_view description, const double* data, std::int32_t rows,
                       std::int32_t cols) {
  MIV_ROUTINE(eh, "XXX_INPUT_REAL_2D");
  DISPATCH_BY_KIND(
      kind, miv, ainv, eh,
      [&](MIV_OBJECT& o) {
        // Sign-extended to 64 bits, so that the element count the store
        // computes from them cannot overflow and negative counts stay negative
        // (and are refused there).
        o.core_data.user_datasets.UDST_ADD(eh, description, data, static_cast<i8>(rows), static_cast<i8>(cols));
      },
      [&](AINV_OBJECT&) {
        EHT_ADD_MESSAGE(eh, {.message = HANDLE_KIND_NAME(kind, false, true) + " does not take any 2D reall arrays",
                             .etype = ETYPE_INTERNAL});
      });
}

void XXX_REGISTER_FUNCTION(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh,
                           cmiv_monitor_function function, std::string_view name) {
  MIV_ROUTINE(eh, "XXX_REGISTER_FUNCTION");
  DISPATCH_BY_KIND(
      kind, miv, ainv, eh, [&](MIV_OBJECT& o) { MOT_REGISTER_FUNCTION(o, eh, function, name); },
      [&](AINV_OBJECT&) {
        EHT_ADD_MESSAGE(eh, {.message = "it is not valid to register a function to a handle holding " +
                                        HANDLE_KIND_NAME(kind, false, true),
                             .etype = ETYPE_ERROR,
                             .terminate = true});
      });
}


// The frame of an input call that hands in a JSON text: the text is taken,
// the handle resolved, the work done, and the text printed when the object's
// INPUT_JSON switch is on, whatever the outcome, in the form the work left it.
template <class Work>
void input_with_json_text(int32_t* status, void** handle, const char* rname, const char* text,
                          int32_t text_length, Work&& work) {
  ERROR_HANDLER eh;
  i8 kind = 0;
  MIV_OBJECT* miv = nullptr;
  AINV_OBJECT* ainv = nullptr;
  std::string jstr;
  RUN_FRAMED_CALL(
      eh, rname, status,
      [&] {
        jstr = STRING_FROM_C_CHARS(eh, text, text_length);
        if (eh.terminate) return;
        RESOLVE_EXPORT_HANDLE(eh, handle, kind, miv, ainv);
        if (!eh.terminate) work(kind, miv, ainv, eh, jstr);
      },
      [&] {
        if (XXX_DUMP_REQUESTED(kind, miv, ainv, "input_json")) RUN_GUARDED(eh, [&] { pp_dump_jstr(jstr); });
        SET_CALL_STATUS(kind, miv, ainv, status, eh);
      });
}

}  // namespace miv

using namespace miv;

extern "C" {

MIVERN_API void cmiv_input_info(int32_t* status, void** handle, const char* text, int32_t text_length) {
  EXPORT_LOCK lock;
  if (lock.refused()) return REPORT_NESTED_CALL(status, "cmiv_input_info");
  input_with_json_text(status, handle, "CMIV_INPUT_INFO", text, text_length,
                       [](i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh, std::string& jstr) {
                         XXX_INPUT_INFO(kind, miv, ainv, eh, jstr);
                       });
}

MIVERN_API void cmiv_input_real_2d(int32_t* status, void** handle, const char* description,
                                   int32_t description_length, const double* data, int32_t rows,
                                   int32_t columns) {
  EXPORT_LOCK lock;
  if (lock.refused()) return REPORT_NESTED_CALL(status, "cmiv_input_real_2d");
  input_with_json_text(status, handle, "CMIV_INPUT_REAL_2D", description, description_length,
                       [&](i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh, std::string& jstr) {
                         XXX_INPUT_REAL_2D(kind, miv, ainv, eh, jstr, data, rows, columns);
                       });
}

MIVERN_API void cmiv_register_function(int32_t* status, void** handle, cmiv_monitor_function function,
                                       const char* name, int32_t name_length) {
  EXPORT_LOCK lock;
  if (lock.refused()) return REPORT_NESTED_CALL(status, "cmiv_register_function");
  ERROR_HANDLER eh;
  i8 kind = 0;
  MIV_OBJECT* miv = nullptr;
  AINV_OBJECT* ainv = nullptr;
  RUN_FRAMED_CALL(
      eh, "CMIV_REGISTER_FUNCTION", status,
      [&] {
        std::string fname = STRING_FROM_C_CHARS(eh, name, name_length);
        if (eh.terminate) return;
        TO_UPPER(fname);
        RESOLVE_EXPORT_HANDLE(eh, handle, kind, miv, ainv);
        if (!eh.terminate) XXX_REGISTER_FUNCTION(kind, miv, ainv, eh, function, fname);
      },
      [&] { SET_CALL_STATUS(kind, miv, ainv, status, eh); });
}

MIVERN_API void cmiv_dump(void** handle) {
  EXPORT_LOCK lock;
  if (lock.refused()) return REPORT_NESTED_CALL(nullptr, "cmiv_dump");
  ERROR_HANDLER eh;
  RUN_GUARDED(eh, [&] {
    MIV_ROUTINE(eh, "CMIV_DUMP");
    i8 kind = 0;
    MIV_OBJECT* miv = nullptr;
    AINV_OBJECT* ainv = nullptr;
    RUN_GUARDED(eh, [&] {
      RESOLVE_EXPORT_HANDLE(eh, handle, kind, miv, ainv);
      if (eh.n_messages == 0) XXX_DUMP(kind, miv, ainv);
    });
    // The call's messages (a handle that did not resolve, or a failure while
    // printing) reach the host only in this printed form.
    if (eh.n_messages > 0) EHT_DUMP(eh, {.details = true});
  });
}

}  // extern "C"
