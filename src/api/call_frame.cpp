/*
 * Serialises exported calls with a process-wide mutex and a per-thread flag, turns escaped
 * exceptions into recorded messages, and reduces a call's messages to one status number. An export
 * takes the lock first; when refused, it only reports that and returns. In a call with a status,
 * the work fills a local ERROR_HANDLER, then SET_CALL_STATUS hands its messages to the resolved
 * object.
 */
#include "api/call_frame.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <string>

#include "api/object_type.hpp"
#include "api/object_processing.hpp"
#include "relmat/pedigree/pedigree_inverse_object.hpp"

namespace miv {
namespace {
std::mutex g_export_mutex;
thread_local bool t_in_export = false;
}  // namespace

// The flag is per thread, so another thread waits at the mutex, while a nested call is refused
// before it would deadlock on the mutex its own thread holds.
EXPORT_LOCK::EXPORT_LOCK() : refused_(t_in_export) {
  if (refused_) return;
  g_export_mutex.lock();
  t_in_export = true;
}

EXPORT_LOCK::~EXPORT_LOCK() {
  // A refused lock took nothing, so the flag and mutex stay with the outer call.
  if (refused_) return;
  t_in_export = false;
  g_export_mutex.unlock();
}

void REPORT_NESTED_CALL(std::int32_t* status, const char* export_name) {
  std::fprintf(stderr,
               " Internal: %s was called while another call of the library was running (from a "
               "monitor callback?); the library is not re-entrant and the call was refused\n",
               export_name);
  std::fflush(stderr);
  if (status) *status = static_cast<std::int32_t>(ETYPE_INTERNAL);
}

void RECORD_EXCEPTION(ERROR_HANDLER& eh, std::exception_ptr e) noexcept {
  try {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail});
    } catch (const std::exception& ex) {
      EHT_ADD_MESSAGE(eh, {.message = std::string("unexpected internal failure: ") + ex.what(),
                           .etype = ETYPE_INTERNAL});
    } catch (...) {
      EHT_ADD_MESSAGE(eh, {.message = "unexpected internal failure", .etype = ETYPE_INTERNAL});
    }
  } catch (...) {
    // Not even the message could be stored: stop the call all the same.
    eh.terminate = true;
  }
}

void SET_CALL_STATUS(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, std::int32_t* status,
                     ERROR_HANDLER& eh, std::optional<GENERAL_INFO_OBJECT*> info) {
  // Messages already shown during the call are reported with the others.
  EHT_RESTORE_SHOWN(eh);
  std::int32_t result = 0;
  if (eh.n_messages > 0) {
    i8 flag = 0;
    // Kind 999 passes this check only with a non-null info, which makes the dereference in the
    // last branch below valid.
    CHECK_OBJECT_POINTER(kind, miv, ainv,
                         info ? std::optional<const GENERAL_INFO_OBJECT*>(*info) : std::nullopt, &flag,
                         nullptr);
    if (flag != 0) {
      // No object can keep the messages, so the host gets only this 1.
      result = 1;
    } else {
      if (kind == handle_for_miv_object)
        miv->error_handler = eh;
      else if (kind == handle_for_ainv_object)
        ainv->error_handler = eh;
      else
        EHT_APPEND_MESSAGES((*info)->error_handler, eh);
      i8 t = 0;
      for (i8 i = 1; i <= eh.n_messages; ++i)
        if (eh.message(i).etype != ETYPE_CONTINUATION) t = std::max(t, eh.message(i).etype);
      // The sign tells whether the call was stopped: a highest type of 999 gives 999 if
      // terminated, otherwise -999.
      result = static_cast<std::int32_t>(eh.terminate ? t : -t);
    }
  }
  // A terminated call never reports success: when the message that stopped
  // it could not be kept, the call ends as an internal failure.
  if (eh.terminate && result == 0) result = static_cast<std::int32_t>(ETYPE_INTERNAL);
  if (status) *status = result;
}

void XXX_CHECK(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "XXX_CHECK");
  DISPATCH_BY_KIND(kind, miv, ainv, eh, [&](MIV_OBJECT& o) { MIV_CHECK(eh, o); },
           [&](AINV_OBJECT& o) { AINV_CHECK(eh, o); });
}

void XXX_PROCESS(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh, std::string_view options) {
  MIV_ROUTINE(eh, "XXX_PROCESS");
  // The options reach model objects only; AINV_PROCESS takes none.
  DISPATCH_BY_KIND(kind, miv, ainv, eh, [&](MIV_OBJECT& o) { MIV_PROCESS(eh, o, options); },
           [&](AINV_OBJECT& o) { AINV_PROCESS(eh, o); });
}

}  // namespace miv
