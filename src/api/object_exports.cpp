// The exported C functions that create, check, process and release objects.
#include <cctype>
#include <string>

#include "api/call_frame.hpp"
#include "api/handle_record.hpp"
#include "api/object_type.hpp"
#include "core/base/ftext.hpp"
#include "json/error_information.hpp"
#include "core/text/c_strings.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "mivern_api.h"
#include "relmat/pedigree/pedigree_inverse_object.hpp"

namespace miv {
namespace {

// The object kind a type word names; 0 when it names none.
i8 kind_of_type_word(std::string word) {
  // Only ASCII a to z are raised, independent of the locale: "Ainv" becomes "AINV" and matches
  // below. The word is a copy, so the caller's text keeps its case.
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (text_eq(word, "MIV") || text_eq(word, "MIVERN")) return handle_for_miv_object;
  if (text_eq(word, "AINV") || text_eq(word, "AINVERSE")) return handle_for_ainv_object;
  if (text_eq(word, "GENERAL_INFO")) return handle_for_general_info_object;
  return 0;
}

void initialise(std::int32_t* status, void** handle, const char* type, std::int32_t type_length) {
  ERROR_HANDLER eh;
  *status = 0;
  std::string word = "MIV";
  // With length 0 the type pointer is not looked at and the default "MIV" stands.
  if (type_length != 0) {
    word = STRING_FROM_C_CHARS(eh, type, type_length);
    if (eh.terminate) {
      *status = 2;
      return;
    }
  }
  if (!word.empty() && word.front() == '{') {
    // {"type": word}: the parsed document serves this call only.
    JSON_CORE json;
    JSON_OWNED doc = json.parse(word);
    PARSE_ANY_JSON_ERRORS(eh, json);
    bool found = false;
    std::string value;
    // A document without "type" leaves found false and ends in status 2, whereas a word that names
    // no kind ends in status 1 further down. So {"type": "ainv"} gives a pedigree-inverse object
    // and {"type": "abc"} gives status 1.
    if (!eh.terminate) GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, doc.get(), "type", value, {.found = &found});
    if (eh.terminate || !found) {
      *status = 2;
      return;
    }
    word = std::move(value);
  }
  const i8 kind = kind_of_type_word(std::move(word));
  if (kind == 0) {
    *status = 1;
    return;
  }
  if (handle == nullptr) {
    // No variable to hand the new handle to: an object made now could never
    // be reached nor released.
    *status = 2;
    return;
  }
  ALLOCATE_HANDLE(eh, kind, *handle);
  // Stricter than the tests above: a message that does not terminate also counts as a failed
  // creation.
  if (eh.n_messages > 0 || eh.terminate) {
    *status = 2;
    return;
  }
  i8 resolved = 0;
  MIV_OBJECT* miv = nullptr;
  AINV_OBJECT* ainv = nullptr;
  GENERAL_INFO_OBJECT* info = nullptr;
  // Resolves the new handle at once, so one that cannot be resolved is reported here and not at
  // its first use. The pointers obtained are not used further.
  RESOLVE_HANDLE(eh, *handle, resolved, &miv, &ainv, &info);
  if (eh.terminate) *status = 2;
}

}  // namespace
}  // namespace miv

using namespace miv;

extern "C" {

MIVERN_API void cmiv_initialise(int32_t* status, void** handle, const char* type, int32_t type_length) {
  int32_t local = 0;
  int32_t* st = status ? status : &local;
  EXPORT_LOCK lock;
  if (lock.refused()) return REPORT_NESTED_CALL(status, "cmiv_initialise");
  ERROR_HANDLER eh;
  RUN_GUARDED(eh, [&] { initialise(st, handle, type, type_length); });
  // This handler is not the one inside initialise, which has already turned its own messages into
  // a status. What it holds comes from RUN_GUARDED, and it overrides the status set so far.
  if (eh.n_messages > 0 || eh.terminate) *st = 2;
}

MIVERN_API void cmiv_process(int32_t* status, void** handle, const char* options, int32_t options_length) {
  EXPORT_LOCK lock;
  if (lock.refused()) return REPORT_NESTED_CALL(status, "cmiv_process");
  ERROR_HANDLER eh;
  // Declared outside both lambdas: the first fills them in, and the second needs them to set the
  // status, even when the work stopped early.
  i8 kind = 0;
  MIV_OBJECT* miv = nullptr;
  AINV_OBJECT* ainv = nullptr;
  RUN_FRAMED_CALL(
      eh, "CMIV_PROCESS", status,
      [&] {
        RESOLVE_EXPORT_HANDLE(eh, handle, kind, miv, ainv);
        // Each step runs only while the handler has not terminated, so a failed look-up or check
        // leaves the options text unread and the object unprocessed.
        if (!eh.terminate) XXX_CHECK(kind, miv, ainv, eh);
        std::string text;
        if (!eh.terminate) text = STRING_FROM_C_CHARS(eh, options, options_length);
        if (!eh.terminate) XXX_PROCESS(kind, miv, ainv, eh, text);
      },
      [&] { SET_CALL_STATUS(kind, miv, ainv, status, eh); });
}

MIVERN_API void cmiv_check(int32_t* status, void** handle, char* buffer, int32_t* buffer_length) {
  EXPORT_LOCK lock;
  // The capacity is read once; until a text is handed back the host is told
  // that there is none, whatever way the call ends.
  const int32_t capacity = buffer_length ? *buffer_length : 0;
  // Done ahead of the lock test, so a refused nested call also leaves the length at 0.
  if (buffer_length) *buffer_length = 0;
  if (lock.refused()) return REPORT_NESTED_CALL(status, "cmiv_check");
  ERROR_HANDLER eh;
  i8 kind = 0;
  MIV_OBJECT* miv = nullptr;
  AINV_OBJECT* ainv = nullptr;
  RUN_FRAMED_CALL(
      eh, "CMIV_CHECK", status,
      [&] {
        RESOLVE_EXPORT_HANDLE(eh, handle, kind, miv, ainv);
        if (!eh.terminate) XXX_CHECK(kind, miv, ainv, eh);
      },
      [&] {
        SET_CALL_STATUS(kind, miv, ainv, status, eh);
        // Nothing to report, or no object whose information could be returned.
        if (eh.n_messages == 0 || eh.terminate) return;
        // The call's own messages have served their purpose as the signal that there is something
        // to report. The text returned is built from the handler stored in the object.
        EHT_CLEAR_MESSAGES(eh);
        const ERROR_HANDLER& object_eh = miv ? miv->error_handler : ainv->error_handler;
        const std::string text = STRING_TO_C_CHARS(eh, EHT_TO_JSTR(object_eh));
        // The handler had not terminated before the conversion, so this means the conversion
        // failed: the length stays 0 and the status set above stands.
        if (eh.terminate) return;
        const auto needed = static_cast<int32_t>(text.size());
        // The text is copied whole or not at all. With capacity 100 and 120 needed, the buffer
        // stays untouched, but the length becomes 120 and the status 4, which tells the host what
        // size to bring. std::string::copy adds no terminator, so the length is what delimits the
        // text.
        if (buffer && capacity >= needed) text.copy(buffer, text.size());
        if (buffer_length) *buffer_length = needed;
        if (status) *status = 4;
      });
}

MIVERN_API void cmiv_cleanup(void** handle) {
  EXPORT_LOCK lock;
  if (lock.refused()) return REPORT_NESTED_CALL(nullptr, "cmiv_cleanup");
  if (handle == nullptr) return;
  ERROR_HANDLER eh;
  // This call has no status argument, so messages recorded during the release end with the local
  // handler.
  RUN_GUARDED(eh, [&] { DEALLOCATE_HANDLE(eh, *handle); });
}

}  // extern "C"
