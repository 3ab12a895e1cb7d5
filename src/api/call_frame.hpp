// The frame every exported call runs in: one call at a time, a fresh error
// handler, the handle resolved, the work, and the status of the call.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include "api/handle_record.hpp"
#include "core/base/processor_load.hpp"

namespace miv {

// Serialises the exported calls of the process and refuses a call made from
// inside another one (a monitor callback calling back into the library).
// While the call runs, the calling thread's thread count stays within the
// runtime's thread limit (THREAD_LIMIT_CAP).
class EXPORT_LOCK {
 public:
  EXPORT_LOCK();
  ~EXPORT_LOCK();
  EXPORT_LOCK(const EXPORT_LOCK&) = delete;
  EXPORT_LOCK& operator=(const EXPORT_LOCK&) = delete;
  // True when this call came from inside another exported call and must not run.
  bool refused() const noexcept { return refused_; }

 private:
  bool refused_;
  THREAD_LIMIT_CAP threads_;
};

// Reports a refused nested call on standard error and gives its status.
void REPORT_NESTED_CALL(std::int32_t* status, const char* export_name);

// Runs body, turning any exception that escapes it into a recorded message:
// an allocation failure as ehc_alloc_fail, anything else as an internal error.
template <class Body>
void RUN_GUARDED(ERROR_HANDLER& eh, Body&& body) noexcept;

void RECORD_EXCEPTION(ERROR_HANDLER& eh, std::exception_ptr e) noexcept;

template <class Body>
void RUN_GUARDED(ERROR_HANDLER& eh, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    RECORD_EXCEPTION(eh, std::current_exception());
  }
}

// The frame of an export with a status: the routine name pushed, the work run
// guarded, then the status step `finish`, which runs also when the work threw
// (the exception is then one of the call's messages).  When the status step
// itself cannot complete, the status is the internal type 999.
template <class Work, class Finish>
void RUN_FRAMED_CALL(ERROR_HANDLER& eh, const char* rname, std::int32_t* status, Work&& work,
                     Finish&& finish) noexcept {
  bool finished = false;
  RUN_GUARDED(eh, [&] {
    MIV_ROUTINE(eh, rname);
    RUN_GUARDED(eh, work);
    finish();
    finished = true;
  });
  if (!finished && status != nullptr) *status = static_cast<std::int32_t>(ETYPE_INTERNAL);
}

// Resolves the handle argument of an export under the name "HND": the
// host's variable, or no handle at all when its address is NULL.  `info` is
// given only by a call that serves the general-information object.
inline void RESOLVE_EXPORT_HANDLE(ERROR_HANDLER& eh, void* const* handle, i8& kind, MIV_OBJECT*& miv,
                                  AINV_OBJECT*& ainv, GENERAL_INFO_OBJECT** info = nullptr) {
  RESOLVE_HANDLE(eh, handle ? *handle : nullptr, kind, &miv, &ainv, info, "HND");
}

// The status of a call, and its messages (those already shown among them, in
// front) moved into the object.
void SET_CALL_STATUS(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, std::int32_t* status,
                     ERROR_HANDLER& eh, std::optional<GENERAL_INFO_OBJECT*> info = std::nullopt);

// The dispatch by object kind shared by the dispatchers behind the exports:
// the object pointer of the kind is checked first (its message recorded when
// it is missing), then the object of the kind takes the work; any other kind
// records "Unknown handle" (internal).
template <class MivFn, class AinvFn>
void DISPATCH_BY_KIND(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh, MivFn&& on_miv,
                      AinvFn&& on_ainv) {
  CHECK_OBJECT_POINTER(kind, miv, ainv, std::nullopt, nullptr, &eh);
  if (eh.terminate) return;
  if (kind == handle_for_miv_object)
    on_miv(*miv);
  else if (kind == handle_for_ainv_object)
    on_ainv(*ainv);
  else
    EHT_ADD_MESSAGE(eh, {.message = "Unknown handle", .etype = ETYPE_INTERNAL});
}

void XXX_CHECK(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh);
void XXX_PROCESS(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh, std::string_view options);

}  // namespace miv
